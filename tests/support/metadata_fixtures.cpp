#include "tests/support/metadata_fixtures.h"

namespace velmora::test {

namespace {

struct Writer {
    std::vector<uint8_t> bytes;
    bool big = false;
    void U16(unsigned v) {
        if (big) {
            bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        } else {
            bytes.push_back(static_cast<uint8_t>(v));
            bytes.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    void U32(uint32_t v) {
        if (big) {
            U16(v >> 16);
            U16(v & 0xFFFF);
        } else {
            U16(v & 0xFFFF);
            U16(v >> 16);
        }
    }
    void Entry(unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        U16(tag);
        U16(type);
        U32(count);
        U32(value);
    }
};

void Be32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

std::vector<uint8_t> ExifBlock(int orientation, bool bigEndian) {
    Writer w;
    w.big = bigEndian;
    w.bytes = bigEndian ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    w.U16(42);
    w.U32(8);
    const unsigned entries = orientation != 0 ? 4 : 3;
    w.U16(entries);
    const uint32_t data = 8 + 2 + entries * 12 + 4;
    // Orientation first among the entries when present, so its value sits at a fixed place.
    if (orientation != 0) {
        const unsigned value = static_cast<unsigned>(orientation);
        w.U16(0x0112);
        w.U16(3);
        w.U32(1);
        w.U16(value);
        w.U16(0);
    }
    w.Entry(0x010F, 2, 8, data);       // Make
    w.Entry(0x011A, 5, 1, data + 8);   // XResolution
    w.Entry(0x011B, 5, 1, data + 16);  // YResolution
    w.U32(0);                          // no IFD1
    for (char c : std::string("Velmora")) w.bytes.push_back(static_cast<uint8_t>(c));
    w.bytes.push_back(0);
    w.U32(300);
    w.U32(1);
    w.U32(300);
    w.U32(1);
    return w.bytes;
}

std::vector<uint8_t> IccProfile(size_t bytes, const std::string& colourSpace) {
    std::vector<uint8_t> profile(bytes, 0);
    Be32(profile, 0, static_cast<uint32_t>(bytes));
    const std::string fields[] = {"mntr", colourSpace, "XYZ "};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 4; ++j) profile[12 + 4 * i + j] = static_cast<uint8_t>(fields[i][j]);
    profile[8] = 4;  // version 4.x
    // The connection space's illuminant is D50, as ICC.1 requires (libpng checks it).
    Be32(profile, 68, 0x0000F6D6);
    Be32(profile, 72, 0x00010000);
    Be32(profile, 76, 0x0000D32D);
    for (size_t j = 0; j < 4; ++j) profile[36 + j] = static_cast<uint8_t>("acsp"[j]);
    Be32(profile, 128, 1);
    // One private tag holding everything after the table.
    profile[132] = 'v';
    profile[133] = 'l';
    profile[134] = 'm';
    profile[135] = 'a';
    Be32(profile, 136, 144);
    Be32(profile, 140, static_cast<uint32_t>(bytes - 144));
    for (size_t i = 144; i < bytes; ++i) profile[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return profile;
}

std::pair<int, int> StoredAt(int orientation, int x, int y, int width, int height) {
    switch (orientation) {
        case 2:  // 0th row top, 0th column right
            return {width - 1 - x, y};
        case 3:  // 0th row bottom, 0th column right
            return {width - 1 - x, height - 1 - y};
        case 4:  // 0th row bottom, 0th column left
            return {x, height - 1 - y};
        case 5:  // 0th row left, 0th column top
            return {y, x};
        case 6:  // 0th row right, 0th column top
            return {y, width - 1 - x};
        case 7:  // 0th row right, 0th column bottom
            return {height - 1 - y, width - 1 - x};
        case 8:  // 0th row left, 0th column bottom
            return {height - 1 - y, x};
        default:
            return {x, y};
    }
}

std::vector<uint8_t> UprightFromStored(const std::vector<uint8_t>& stored, int storedWidth, int storedHeight,
                                       int components, int orientation) {
    const bool swap = orientation >= 5 && orientation <= 8;
    const int width = swap ? storedHeight : storedWidth;
    const int height = swap ? storedWidth : storedHeight;
    std::vector<uint8_t> upright(stored.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto [sx, sy] = StoredAt(orientation, x, y, width, height);
            for (int c = 0; c < components; ++c)
                upright[(static_cast<size_t>(y) * width + x) * components + c] =
                    stored[(static_cast<size_t>(sy) * storedWidth + sx) * components + c];
        }
    }
    return upright;
}

}  // namespace velmora::test
