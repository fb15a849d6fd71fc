#include "tests/app/fixtures.h"

#include <algorithm>
#include <map>

namespace velmora::test {

namespace {

void PutLe16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void PutLe32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Run-length encodes one line: runs of up to 63, and a byte of 0xC0 or more always as a run.
void EncodePcxLine(const std::vector<uint8_t>& line, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < line.size()) {
        size_t run = 1;
        while (i + run < line.size() && line[i + run] == line[i] && run < 63) ++run;
        if (run > 1 || line[i] >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        }
        out.push_back(line[i]);
        i += run;
    }
}

std::vector<uint8_t> PcxHeader(int version, int bitsPerPixel, int width, int height, int planes,
                               int bytesPerLine) {
    std::vector<uint8_t> header(128, 0);
    header[0] = 0x0A;
    header[1] = static_cast<uint8_t>(version);
    header[2] = 1;
    header[3] = static_cast<uint8_t>(bitsPerPixel);
    PutLe16(header, 8, static_cast<uint32_t>(width - 1));
    PutLe16(header, 10, static_cast<uint32_t>(height - 1));
    header[65] = static_cast<uint8_t>(planes);
    PutLe16(header, 66, static_cast<uint32_t>(bytesPerLine));
    return header;
}

int EvenUp(int n) {
    return n + (n % 2);
}

}  // namespace

std::vector<uint8_t> Bmp24(int width, int height, const PixelFn& pixel) {
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> out(54 + rowBytes * static_cast<size_t>(height), 0);
    out[0] = 'B';
    out[1] = 'M';
    PutLe32(out, 2, static_cast<uint32_t>(out.size()));
    PutLe32(out, 10, 54);
    PutLe32(out, 14, 40);
    PutLe32(out, 18, static_cast<uint32_t>(width));
    PutLe32(out, 22, static_cast<uint32_t>(height));
    PutLe16(out, 26, 1);
    PutLe16(out, 28, 24);
    PutLe32(out, 34, static_cast<uint32_t>(rowBytes * static_cast<size_t>(height)));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = out.data() + 54 + rowBytes * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            row[3 * x] = c[2];
            row[3 * x + 1] = c[1];
            row[3 * x + 2] = c[0];
        }
    }
    return out;
}

std::vector<uint8_t> Gif1x1() {
    return {'G',  'I',  'F',  '8',  '9',  'a',  0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
            0x00, 200,  40,   60,   0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00,
            0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

std::vector<uint8_t> Pcx8(int width, int height, const PixelFn& pixel) {
    const int bytesPerLine = EvenUp(width);
    std::vector<uint8_t> out = PcxHeader(5, 8, width, height, 1, bytesPerLine);
    std::map<Rgb, uint8_t> indexes;
    std::vector<uint8_t> palette(768, 0);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine), 0);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            auto [it, added] = indexes.emplace(c, static_cast<uint8_t>(indexes.size()));
            if (added) std::copy(c.begin(), c.end(), palette.begin() + 3 * it->second);
            line[static_cast<size_t>(x)] = it->second;
        }
        EncodePcxLine(line, out);
    }
    out.push_back(0x0C);
    out.insert(out.end(), palette.begin(), palette.end());
    return out;
}

std::vector<uint8_t> Pcx24(int width, int height, const PixelFn& pixel) {
    const int bytesPerLine = EvenUp(width);
    std::vector<uint8_t> out = PcxHeader(5, 8, width, height, 3, bytesPerLine);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * 3, 0);
        for (int x = 0; x < width; ++x) {
            const Rgb c = pixel(x, y);
            for (size_t plane = 0; plane < 3; ++plane) {
                line[plane * static_cast<size_t>(bytesPerLine) + static_cast<size_t>(x)] = c[plane];
            }
        }
        EncodePcxLine(line, out);
    }
    return out;
}

std::vector<uint8_t> PcxMono(int width, int height, const std::function<bool(int x, int y)>& white) {
    const int bytesPerLine = EvenUp((width + 7) / 8);
    std::vector<uint8_t> out = PcxHeader(3, 1, width, height, 1, bytesPerLine);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine), 0);
        for (int x = 0; x < width; ++x) {
            if (white(x, y)) line[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
        EncodePcxLine(line, out);
    }
    return out;
}

std::vector<uint8_t> PhotoCdPack(const std::function<uint8_t(int x, int y)>& luma, uint8_t c1, uint8_t c2,
                                 size_t totalBytes) {
    constexpr int kWidth = 192;
    constexpr int kHeight = 128;
    std::vector<uint8_t> out(std::max<size_t>(totalBytes, 8192 + 64 * 576), 0xFF);
    const std::string signature = "PCD_IPI";
    std::copy(signature.begin(), signature.end(), out.begin() + 2048);
    size_t at = 8192;
    for (int pair = 0; pair < kHeight / 2; ++pair) {
        for (int half = 0; half < 2; ++half) {
            for (int x = 0; x < kWidth; ++x) out[at++] = luma(x, 2 * pair + half);
        }
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), kWidth / 2, c1);
        at += kWidth / 2;
        std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(at), kWidth / 2, c2);
        at += kWidth / 2;
    }
    out.resize(totalBytes);
    return out;
}

}  // namespace velmora::test
