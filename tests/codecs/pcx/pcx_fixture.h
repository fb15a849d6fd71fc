#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmora::test {

// Run-length encodes one scan line the way PCX writers do: runs of up to 63 equal bytes as a count
// byte (0xC0 | n) and the value, and single bytes below 0xC0 as themselves.
inline std::vector<uint8_t> EncodePcxLine(std::span<const uint8_t> line) {
    std::vector<uint8_t> out;
    size_t i = 0;
    while (i < line.size()) {
        size_t run = 1;
        while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
        if (run == 1 && line[i] < 0xC0) {
            out.push_back(line[i]);
        } else {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(line[i]);
        }
        i += run;
    }
    return out;
}

struct PcxHeaderFields {
    uint8_t manufacturer = 0x0A;
    uint8_t bitsPerPixel = 8;
    uint16_t xmin = 0;
    uint16_t ymin = 0;
    uint16_t xmax = 0;
    uint16_t ymax = 0;
    uint8_t planes = 1;
    uint16_t bytesPerLine = 0;
    // The header's 16-colour palette, R, G, B per entry (zero when empty).
    std::vector<uint8_t> headerPalette = {};
};

inline std::vector<uint8_t> PcxHeader(const PcxHeaderFields& fields) {
    std::vector<uint8_t> header(128, 0);
    header[0] = fields.manufacturer;
    header[1] = 5;  // version
    header[2] = 1;  // run-length encoding
    header[3] = fields.bitsPerPixel;
    auto put16 = [&](size_t at, uint16_t v) {
        header[at] = static_cast<uint8_t>(v);
        header[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    put16(4, fields.xmin);
    put16(6, fields.ymin);
    put16(8, fields.xmax);
    put16(10, fields.ymax);
    for (size_t i = 0; i < fields.headerPalette.size() && i < 48; ++i)
        header[16 + i] = fields.headerPalette[i];
    header[65] = fields.planes;
    put16(66, fields.bytesPerLine);
    return header;
}

// A whole 8-bit file: header, the encoded lines, a marker byte and the 768-byte palette.
inline std::vector<uint8_t> PcxIndexedFile(const PcxHeaderFields& fields,
                                           const std::vector<std::vector<uint8_t>>& lines,
                                           const std::vector<uint8_t>& palette, uint8_t marker = 0x0C) {
    std::vector<uint8_t> file = PcxHeader(fields);
    for (const auto& line : lines) {
        const auto encoded = EncodePcxLine(line);
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    file.push_back(marker);
    file.insert(file.end(), palette.begin(), palette.end());
    return file;
}

// A palette whose entry i is (i, 255 - i, i * 7 mod 256): every index gives a distinct colour.
inline std::vector<uint8_t> PcxTestPalette() {
    std::vector<uint8_t> palette(768);
    for (size_t i = 0; i < 256; ++i) {
        palette[3 * i] = static_cast<uint8_t>(i);
        palette[3 * i + 1] = static_cast<uint8_t>(255 - i);
        palette[3 * i + 2] = static_cast<uint8_t>(i * 7);
    }
    return palette;
}

}  // namespace velmora::test
