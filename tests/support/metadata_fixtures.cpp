/*
 * Builds Exif blocks and ICC profiles in memory, and works out where the pixels of an upright
 * picture lie in a stored one. ExifMaker gathers encoded entries per directory; Build then sorts
 * them, points the primary directory to the others, and lays out the header, three directories and
 * the long values. Offsets come from entry counts before the values are written, so the size
 * formula and the writing loop must change together. UprightFromStored turns whole pictures with
 * the mapping of StoredAt.
 */
#include "tests/support/metadata_fixtures.h"

#include <algorithm>

namespace velmora::test {

namespace {

// Appends numbers in the byte order given by big, which must be set before the first number. U32
// goes through U16, so 8 becomes 0 0 0 8 when big and 8 0 0 0 when not.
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
    // The value goes out as one 32-bit number, which suits longs and offsets; a 16-bit value would
    // land in the last two bytes in big-endian order.
    void Entry(unsigned tag, unsigned type, uint32_t count, uint32_t value) {
        U16(tag);
        U16(type);
        U32(count);
        U32(value);
    }
};

// Overwrites four bytes in place, highest first; out must already reach to at + 4.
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
    // First byte after the directory, where the long values start: 62 with four entries, 50 with
    // three. The text takes 8 bytes with its zero, hence the rationals at data + 8 and data + 16.
    const uint32_t data = 8 + 2 + entries * 12 + 4;
    // Orientation first among the entries when present, so its value sits at a fixed place.
    if (orientation != 0) {
        const unsigned value = static_cast<unsigned>(orientation);
        w.U16(0x0112);
        w.U16(3);
        w.U32(1);
        // The short fills the first half of the value field in both byte orders, as TIFF wants, at
        // byte 18 of the block.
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

void ExifMaker::U16(std::vector<uint8_t>& out, unsigned value) const {
    const auto high = static_cast<uint8_t>(value >> 8);
    const auto low = static_cast<uint8_t>(value);
    out.push_back(big_ ? high : low);
    out.push_back(big_ ? low : high);
}

void ExifMaker::U32(std::vector<uint8_t>& out, uint32_t value) const {
    U16(out, big_ ? value >> 16 : value & 0xFFFF);
    U16(out, big_ ? value & 0xFFFF : value >> 16);
}

// The closing zero counts, so "N" has count 2.
ExifMaker& ExifMaker::Ascii(Directory directory, uint16_t tag, const std::string& text) {
    std::vector<uint8_t> value(text.begin(), text.end());
    value.push_back(0);
    const auto count = static_cast<uint32_t>(value.size());
    entries_[directory].push_back({tag, 2, count, std::move(value)});
    return *this;
}

// The count is of values, not bytes: two shorts fill the four-byte field, a third moves them all
// to the value area.
ExifMaker& ExifMaker::Shorts(Directory directory, uint16_t tag, const std::vector<uint16_t>& values) {
    std::vector<uint8_t> value;
    for (uint16_t v : values) U16(value, v);
    entries_[directory].push_back({tag, 3, static_cast<uint32_t>(values.size()), std::move(value)});
    return *this;
}

ExifMaker& ExifMaker::Longs(Directory directory, uint16_t tag, const std::vector<uint32_t>& values) {
    std::vector<uint8_t> value;
    for (uint32_t v : values) U32(value, v);
    entries_[directory].push_back({tag, 4, static_cast<uint32_t>(values.size()), std::move(value)});
    return *this;
}

// Numbers are cut to 32 bits, so a signed -1 is stored as 0xFFFFFFFF, and type 10 marks it as
// signed. Each pair takes 8 bytes, too many for the value field.
ExifMaker& ExifMaker::Rationals(Directory directory, uint16_t tag,
                                const std::vector<std::pair<int64_t, int64_t>>& values, bool isSigned) {
    std::vector<uint8_t> value;
    for (const auto& [numerator, denominator] : values) {
        U32(value, static_cast<uint32_t>(numerator));
        U32(value, static_cast<uint32_t>(denominator));
    }
    entries_[directory].push_back({tag, static_cast<uint16_t>(isSigned ? 10 : 5),
                                   static_cast<uint32_t>(values.size()), std::move(value)});
    return *this;
}

ExifMaker& ExifMaker::Bytes(Directory directory, uint16_t tag, uint16_t type,
                            const std::vector<uint8_t>& values) {
    entries_[directory].push_back({tag, type, static_cast<uint32_t>(values.size()), values});
    return *this;
}

// Count and value field are written exactly as given and no value bytes are added, so an entry can
// name data that is not there.
ExifMaker& ExifMaker::Raw(Directory directory, uint16_t tag, uint16_t type, uint32_t count,
                          uint32_t valueField) {
    entries_[directory].push_back({tag, type, count, {}, true, valueField});
    return *this;
}

// Works on a copy, so the pointers added here never get into entries_ and Build can run more than
// once.
std::vector<ExifMaker::Entry> ExifMaker::Entries(Directory directory) const {
    std::vector<Entry> entries = entries_[directory];
    if (directory == kPrimary) {
        const uint16_t pointers[] = {0x8769, 0x8825};
        for (int sub = kExif; sub <= kGps; ++sub) {
            const uint16_t tag = pointers[sub - 1];
            // A pointer the caller put in stays as it is, and no second one is added.
            const bool given =
                std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.tag == tag; });
            if (!entries_[sub].empty() && !given) {
                Entry pointer{tag, 4, 1, {}, true, DirectoryOffset(static_cast<Directory>(sub))};
                entries.push_back(pointer);
            }
        }
    }
    // TIFF wants ascending tags; the stable sort keeps entries with the same tag in the order they
    // were added.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return entries;
}

uint32_t ExifMaker::DirectoryOffset(Directory directory) const {
    uint32_t offset = 8;
    for (int d = kPrimary; d < directory; ++d) {
        // Counts from entries_ because Entries(kPrimary) calls this method, and calling it back
        // would never end. With two primary entries, some Exif entries and no GPS, the Exif
        // directory starts at 8 + 2 + 12 * 3 + 4 = 50.
        size_t count = entries_[d].size();
        if (d == kPrimary) count += (entries_[kExif].empty() ? 0 : 1) + (entries_[kGps].empty() ? 0 : 1);
        offset += static_cast<uint32_t>(2 + 12 * count + 4);
    }
    return offset;
}

std::vector<uint8_t> ExifMaker::Build() const {
    std::vector<uint8_t> out = big_ ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    U16(out, 42);
    U32(out, 8);
    std::vector<Entry> all[3] = {Entries(kPrimary), Entries(kExif), Entries(kGps)};
    uint32_t data = 8;
    for (const auto& entries : all) data += static_cast<uint32_t>(2 + 12 * entries.size() + 4);
    std::vector<uint8_t> values;
    for (const auto& entries : all) {
        U16(out, static_cast<unsigned>(entries.size()));
        for (const Entry& e : entries) {
            U16(out, e.tag);
            U16(out, e.type);
            U32(out, e.count);
            if (e.raw) {
                U32(out, e.valueField);
            } else if (e.value.size() <= 4) {
                std::vector<uint8_t> field = e.value;
                field.resize(4, 0);
                out.insert(out.end(), field.begin(), field.end());
            } else {
                U32(out, data + static_cast<uint32_t>(values.size()));
                values.insert(values.end(), e.value.begin(), e.value.end());
                // Keeps the next offset even, as TIFF asks; data is even already. The pad is not
                // part of the count.
                if (values.size() % 2 != 0) values.push_back(0);
            }
        }
        U32(out, 0);
    }
    out.insert(out.end(), values.begin(), values.end());
    return out;
}

std::vector<uint8_t> CameraExifBlock(int orientation, bool bigEndian) {
    ExifMaker maker(bigEndian);
    if (orientation != 0) maker.Shorts(ExifMaker::kPrimary, 0x0112, {static_cast<uint16_t>(orientation)});
    maker.Ascii(ExifMaker::kPrimary, 0x010F, "VelmoraCam")
        .Ascii(ExifMaker::kPrimary, 0x0110, "Phone 6")
        .Rationals(ExifMaker::kPrimary, 0x011A, {{72, 1}})
        .Rationals(ExifMaker::kPrimary, 0x011B, {{72, 1}})
        .Shorts(ExifMaker::kPrimary, 0x0128, {2})
        .Ascii(ExifMaker::kPrimary, 0x0131, "Camera 1.0")
        .Ascii(ExifMaker::kPrimary, 0x0132, "2024:05:06 07:08:09")
        .Shorts(ExifMaker::kPrimary, 0x0213, {1})
        .Shorts(ExifMaker::kPrimary, 0x4746, {5});
    maker.Rationals(ExifMaker::kExif, 0x829A, {{1, 60}})
        .Rationals(ExifMaker::kExif, 0x829D, {{28, 10}})
        .Shorts(ExifMaker::kExif, 0x8827, {200})
        .Bytes(ExifMaker::kExif, 0x9000, 7, {'0', '2', '3', '1'})
        .Ascii(ExifMaker::kExif, 0x9003, "2024:05:06 07:08:09")
        .Rationals(ExifMaker::kExif, 0x9204, {{-1, 3}}, true)
        .Rationals(ExifMaker::kExif, 0x920A, {{43, 10}})
        .Bytes(ExifMaker::kExif, 0x9286, 7, {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 'h', 'e', 'l', 'l', 'o'})
        .Shorts(ExifMaker::kExif, 0x9999, {7})
        .Shorts(ExifMaker::kExif, 0xA001, {1})
        .Longs(ExifMaker::kExif, 0xA002, {4032})
        .Shorts(ExifMaker::kExif, 0xA003, {3024})
        .Shorts(ExifMaker::kExif, 0xA407, {1});
    maker.Bytes(ExifMaker::kGps, 0x0000, 1, {2, 3, 0, 0})
        .Ascii(ExifMaker::kGps, 0x0001, "N")
        .Rationals(ExifMaker::kGps, 0x0002, {{48, 1}, {51, 1}, {2980, 100}})
        .Bytes(ExifMaker::kGps, 0x0005, 1, {0})
        .Rationals(ExifMaker::kGps, 0x0006, {{35, 1}});
    // With an orientation the primary directory has 12 entries, two of them pointers, so the Exif
    // directory starts at 158, GPS at 320 and the values at 386.
    return maker.Build();
}

// Needs at least 144 bytes (a 128-byte header, the tag count and one 12-byte tag entry) and a
// colourSpace of four characters, such as "RGB ".
std::vector<uint8_t> IccProfile(size_t bytes, const std::string& colourSpace) {
    std::vector<uint8_t> profile(bytes, 0);
    Be32(profile, 0, static_cast<uint32_t>(bytes));
    const std::string fields[] = {"mntr", colourSpace, "XYZ "};
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 4; ++j) profile[12 + 4 * i + j] = static_cast<uint8_t>(fields[i][j]);
    profile[8] = 4;  // version 4.x
    // The connection space's illuminant is D50, as ICC.1 requires (libpng checks it).
    Be32(profile, 68, 0x0000F6D6);
    // These are 16.16 fixed-point numbers: 0xF6D6 / 65536 is 0.9642, then come 1.0 and 0.8249.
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
    // Without i / 251 the bytes would repeat every 256, and a piece moved by that much would look
    // right. As it is, byte 144 is 112 and byte 400 is 113.
    for (size_t i = 144; i < bytes; ++i) profile[i] = static_cast<uint8_t>(i * 31 + i / 251);
    return profile;
}

// Takes a place in the upright picture, with the upright width and height, and returns the stored
// column and row. Any orientation outside 2 to 8 changes nothing.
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
            // In an upright picture 2 wide and 3 high, the top right pixel (1, 0) gives (0, 0),
            // the first stored pixel.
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
            // Rows are packed without padding. The target steps by the upright width and the
            // source by storedWidth; the two differ when the sides are swapped.
            for (int c = 0; c < components; ++c)
                upright[(static_cast<size_t>(y) * width + x) * components + c] =
                    stored[(static_cast<size_t>(sy) * storedWidth + sx) * components + c];
        }
    }
    return upright;
}

}  // namespace velmora::test
