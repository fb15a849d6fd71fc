#pragma once

#include <cstdint>

namespace velmora {

// Multi-byte values in a stated byte order, never the host's. These take bytes the caller has
// already checked are there; ByteReader (base/byte_reader.h) is the cursor for bytes that are not.

constexpr uint16_t LoadLe16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] | in[1] << 8);
}
constexpr uint32_t LoadLe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}
// WebP's frame fields are three bytes.
constexpr uint32_t LoadLe24(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16;
}
constexpr uint64_t LoadLe64(const uint8_t* in) {
    return uint64_t{LoadLe32(in)} | uint64_t{LoadLe32(in + 4)} << 32;
}
constexpr uint16_t LoadBe16(const uint8_t* in) {
    return static_cast<uint16_t>(in[0] << 8 | in[1]);
}
constexpr uint32_t LoadBe32(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) << 24 | static_cast<uint32_t>(in[1]) << 16 |
           static_cast<uint32_t>(in[2]) << 8 | static_cast<uint32_t>(in[3]);
}
// ISO boxes' flags are three bytes.
constexpr uint32_t LoadBe24(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) << 16 | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]);
}
constexpr uint64_t LoadBe64(const uint8_t* in) {
    return uint64_t{LoadBe32(in)} << 32 | uint64_t{LoadBe32(in + 4)};
}
// For TIFF and EXIF, whose files say their order ("II" little, "MM" big).
constexpr uint16_t Load16(const uint8_t* in, bool bigEndian) {
    return bigEndian ? LoadBe16(in) : LoadLe16(in);
}
constexpr uint32_t Load32(const uint8_t* in, bool bigEndian) {
    return bigEndian ? LoadBe32(in) : LoadLe32(in);
}
// BigTIFF's offsets and counts.
constexpr uint64_t Load64(const uint8_t* in, bool bigEndian) {
    return bigEndian ? LoadBe64(in) : LoadLe64(in);
}

constexpr void PutLe16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void PutLe32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
constexpr void PutBe16(uint8_t* out, uint16_t v) {
    out[0] = static_cast<uint8_t>(v >> 8);
    out[1] = static_cast<uint8_t>(v);
}
constexpr void PutBe32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
constexpr void Put16(uint8_t* out, uint16_t v, bool bigEndian) {
    bigEndian ? PutBe16(out, v) : PutLe16(out, v);
}
constexpr void Put32(uint8_t* out, uint32_t v, bool bigEndian) {
    bigEndian ? PutBe32(out, v) : PutLe32(out, v);
}

// A four-character code as ICC profiles and ISO boxes store it: big-endian, first character
// highest ("ftyp", "RGB ").
constexpr uint32_t FourCc(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

}  // namespace velmora
