#include "codecs/pcx/pcx_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/byte_reader.h"
#include "codecs/pcx/pcx_data.h"
#include "codecs/pcx/pcx_planes.h"
#include "image/row_band.h"
#include "image/shape_image.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

constexpr uint8_t kManufacturer = 0x0A;
constexpr size_t kBitsPerPixelOffset = 3;
constexpr size_t kHeaderPaletteOffset = 16;
constexpr size_t kPlanesOffset = 65;
constexpr size_t kPaletteEntries = 256;
constexpr size_t kPaletteBytes = kPaletteEntries * 3;
// The byte a writer puts before the 256-colour palette.
constexpr uint8_t kPaletteMarker = 0x0C;
constexpr uint8_t kRunMark = 0xC0;
constexpr uint8_t kRunLengthMask = 0x3F;
// A run pair of two bytes gives at most 63 decoded bytes, a literal byte one: the compressed data
// never decodes to more than 63 / 2 bytes per byte.
constexpr uint64_t kMaxRunBytes = 63;
constexpr uint64_t kRunPairBytes = 2;
// Pictures of up to 4 bits in all planes: 1, 2 or 4 bits in one plane, or 1 bit in several.
constexpr int kMaxFewColourBits = 4;

bool IsFewColours(const PcxHeader& header) {
    const int bits = header.bitsPerPixel;
    const int bitCount = bits * header.planes;
    return (bits == 1 || bits == 2 || bits == 4) && header.planes >= 1 && bitCount <= kMaxFewColourBits &&
           (header.planes == 1 || bits == 1);
}

// The bytes of a line that hold a row (`heldBytes`) must cover the picture's width at
// `bitsPerPixel`, and the compressed data must be able to decode to every line the header claims;
// checked before anything is made, so a tiny file claiming a huge picture costs nothing, and a
// bytes-per-line of 0 no longer gives a blank picture.
Status CheckGeometry(const PcxHeader& header, uint64_t heldBytes, uint64_t bitsPerPixel,
                     uint64_t compressedBytes) {
    if (header.width < 1 || header.height < 1)
        return Status::Make(StatusCode::Corrupt, "PCX bounds the wrong way round");
    const uint64_t width = static_cast<uint64_t>(header.width);
    const uint64_t height = static_cast<uint64_t>(header.height);
    if (heldBytes * 8 < width * bitsPerPixel) {
        return Status::Make(StatusCode::Corrupt, "PCX lines of " + std::to_string(header.bytesPerLine) +
                                                     " bytes per plane are narrower than the picture's " +
                                                     std::to_string(width) + " pixels");
    }
    const uint64_t lineBytes = uint64_t{header.planes} * header.bytesPerLine;
    if (lineBytes * height * kRunPairBytes > compressedBytes * kMaxRunBytes) {
        return Status::Make(StatusCode::Truncated, "PCX claims " + std::to_string(width) + " x " +
                                                       std::to_string(height) + " pixels, more than its " +
                                                       std::to_string(compressedBytes) +
                                                       " bytes of data can hold");
    }
    return Status::Ok();
}

// The lines before the end are in the image and reported, as each whole line is. Salvaging
// (`kept` not null), they stay and the reason goes there as a warning; with no line, there is
// nothing to keep.
Status EndsEarly(RowBand& rows, int32_t row, int32_t height, std::vector<std::string>* kept) {
    Status stored = rows.Flush();
    if (!stored.IsOk()) return stored;
    const std::string ended =
        "PCX file ends after " + std::to_string(row) + " of " + std::to_string(height) + " rows";
    if (kept == nullptr) return Status::Make(StatusCode::Truncated, ended);
    if (row == 0) return Status::Make(StatusCode::Truncated, ended + ": nothing to salvage");
    kept->push_back(ended + "; kept the rows before it");
    return Status::Ok();
}

// Copies the literal bytes (those below the run mark) at the start of `in` to `out`, at most
// `room` of them and of the `available` input bytes; returns how many. Photos are mostly literals,
// and a byte at a time they were half of a PCX to BMP conversion, so sixteen are tested and copied
// at once while both sides have that many. Bytes of `out` past those copied may be overwritten
// while `room` allows.
size_t CopyLiterals(uint8_t* out, size_t room, const uint8_t* in, size_t available) {
    size_t copied = 0;
#if defined(__SSE2__)
    constexpr size_t kLanes = 16;
    const __m128i mark = _mm_set1_epi8(static_cast<char>(kRunMark));
    while (room - copied >= kLanes && available - copied >= kLanes) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + copied));
        const unsigned runs =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, mark), mark)));
        // All sixteen are stored even when fewer are literals: the line has room for them, and
        // the bytes past the literals are written again by what follows.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + copied), bytes);
        if (runs != 0) return copied + static_cast<size_t>(__builtin_ctz(runs));
        copied += kLanes;
    }
#endif
    while (copied < room && copied < available && (in[copied] & kRunMark) != kRunMark) {
        out[copied] = in[copied];
        ++copied;
    }
    return copied;
}

}  // namespace

bool ProbePcx(std::span<const uint8_t> head) {
    return !head.empty() && head[0] == kManufacturer;
}

std::optional<PcxHeader> ParsePcxHeader(std::span<const uint8_t> bytes) {
    if (bytes.size() < kPcxHeaderBytes) return std::nullopt;
    ByteReader in(bytes.first(kPcxHeaderBytes));
    PcxHeader header;
    in.skip(1);  // manufacturer
    header.version = in.u8();
    header.encoding = in.u8();
    in.seek(kBitsPerPixelOffset);
    header.bitsPerPixel = in.u8();
    const uint16_t xmin = in.le16();
    const uint16_t ymin = in.le16();
    const uint16_t xmax = in.le16();
    const uint16_t ymax = in.le16();
    in.seek(kHeaderPaletteOffset);
    for (uint8_t& byte : header.headerPalette) byte = in.u8();
    in.seek(kPlanesOffset);
    header.planes = in.u8();
    header.bytesPerLine = in.le16();
    if (!in.ok()) return std::nullopt;
    header.width = int32_t{xmax} - int32_t{xmin} + 1;
    header.height = int32_t{ymax} - int32_t{ymin} + 1;
    return header;
}

std::optional<size_t> DecodePcxLine(std::span<uint8_t> line, std::span<const uint8_t> data) {
    const size_t lineBytes = line.size();
    size_t produced = 0;
    size_t position = 0;
    while (produced < lineBytes) {
        const size_t literals = CopyLiterals(line.data() + produced, lineBytes - produced,
                                             data.data() + position, data.size() - position);
        produced += literals;
        position += literals;
        if (produced == lineBytes) break;
        // Stopped short of the line's end: at a run pair, or at the end of the data.
        if (position >= data.size()) return std::nullopt;
        const uint8_t code = data[position++];
        if (position >= data.size()) return std::nullopt;
        const uint8_t value = data[position++];
        // A run never crosses the line end: what is left of it is dropped and the next line starts
        // with the next input byte. A run of 0 writes nothing but still takes its value byte.
        const size_t run = std::min<size_t>(code & kRunLengthMask, lineBytes - produced);
#if defined(__SSE2__)
        // Most runs in photos are single bytes of 0xC0 and up; one store of sixteen covers them
        // where the line has room, the bytes past the run being written again by what follows.
        if (run <= 16 && lineBytes - produced >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line.data() + produced),
                             _mm_set1_epi8(static_cast<char>(value)));
            produced += run;
            continue;
        }
#endif
        std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(produced), run, value);
        produced += run;
    }
    return position;
}

int PcxReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbePcx, "PCX file")) return 0;
    const std::optional<PcxHeader> header = ParsePcxHeader(source.Head());
    if (!header) return Fail(Status::Make(StatusCode::Truncated, "PCX file ends inside its 128-byte header"));
    // Equal bounds (a picture one pixel wide or high) are refused; bounds the wrong way round give
    // a width or height below 1, which Read fails on.
    if (header->width == 1 || header->height == 1) {
        return Fail(
            Status::Make(StatusCode::Unsupported, "PCX picture one pixel wide or high: not supported"));
    }
    const int bitCount = header->planes * header->bitsPerPixel;
    const bool fewColours = IsFewColours(*header);
    // For 8 and 24 bits only the product counts: 1 bit in 8 planes reads as 8-bit indexes, 8 bits
    // in 3 planes as RGB.
    if (bitCount != 8 && bitCount != 24 && !fewColours) {
        return Fail(Status::Make(StatusCode::Unsupported,
                                 std::to_string(bitCount) + "-bit PCX (" +
                                     std::to_string(header->bitsPerPixel) + " bits in " +
                                     std::to_string(header->planes) +
                                     " planes): not supported (1, 2 or 4 bits in one plane, 1 bit in up "
                                     "to four planes, 8-bit and 24-bit only)"));
    }
    header_.width = static_cast<uint32_t>(std::max(header->width, 0));
    header_.height = static_cast<uint32_t>(std::max(header->height, 0));
    header_.bitsPerSample = fewColours ? bitCount : 8;
    header_.channels = bitCount == 24 ? 3 : 1;
    header_.colour = bitCount == 24 ? ColourKind::Rgb : ColourKind::Indexed;
    header_.variant = fewColours      ? std::to_string(1 << bitCount) + "-colour PCX"
                      : bitCount == 8 ? "8-bit palette PCX"
                                      : "24-bit PCX";
    // Every variant decodes its lines top down, each reported once it is in the image.
    header_.rowsInOrder = true;
    read_.emplace();
    read_->source = &source;
    read_->image = image;
    read_->progress = progress;
    read_->header = *header;
    return 1;
}

int PcxReader::Read() {
    if (!read_) return FailUnopened();
    const ReadSession& session = *read_;
    const int bitCount = session.header.planes * session.header.bitsPerPixel;
    Status outcome = IsFewColours(session.header) ? ReadFewColours(session)
                     : bitCount == 8              ? ReadIndexed(session)
                                                  : ReadPlanar(session);
    if (!outcome.IsOk()) return Fail(std::move(outcome));
    ReportProgress(session.progress, kProgressReading, session.header.height - 1, session.header.height);
    return Finish();
}

Status PcxReader::ReadIndexed(const ReadSession& session) {
    const PcxHeader& header = session.header;
    const ByteSource& source = *session.source;
    const uint64_t fileSize = source.Size();
    RasterImage& image = *session.image;
    // The palette is always the last 768 bytes; the marker byte before it is not examined and just
    // ends the compressed area. Salvaging a file cut too short to hold one, all of it is lines.
    const bool salvage = options_.salvage;
    if (fileSize <= kPcxHeaderBytes + kPaletteBytes && !salvage)
        return Status::Make(StatusCode::Truncated, "8-bit PCX file too short for its 768-byte palette");
    if (fileSize <= kPcxHeaderBytes)
        return Status::Make(StatusCode::Truncated, "PCX file holds no picture data");
    const uint64_t allBytes = fileSize - kPcxHeaderBytes;
    const bool paletteRoom = allBytes > kPaletteBytes;
    const uint64_t compressedBytes = paletteRoom ? allBytes - kPaletteBytes : allBytes;
    // The indexes are the line's bytes whatever the planes: the whole line must cover the width.
    Status outcome = CheckGeometry(header, uint64_t{header.planes} * header.bytesPerLine, 8,
                                   salvage ? allBytes : compressedBytes);
    if (!outcome.IsOk()) return outcome;
    // The byte before the palette and the palette: a file cut short has lines there instead.
    std::array<uint8_t, kPaletteBytes + 1> tail{};
    if (paletteRoom) {
        Status error;
        const uint64_t tailAt = kPcxHeaderBytes + compressedBytes - 1;
        if (source.ReadAt(tailAt, tail, &error) != tail.size()) {
            return error.IsOk() ? Status::Make(StatusCode::Truncated, "the PCX file shrank while it was read")
                                : error;
        }
    }
    PcxData data(source, kPcxHeaderBytes, kPcxHeaderBytes + compressedBytes);
    outcome = ShapeImage(image, header.width, header.height, 8, static_cast<int>(kPaletteEntries),
                         MappedTempStore::Filling::ThroughFile);
    if (!outcome.IsOk()) return outcome;

    ColorEntry* const entries = image.PaletteEntries();
    std::vector<std::string>* const kept = salvage ? &header_.warnings : nullptr;
    bool paletteLost = false;
    // Lines that run out before an unmarked palette (or a file too short for one): the file was
    // cut, and what would be the palette is the last of its lines. They are kept, as grey levels.
    const auto losePalette = [&] {
        paletteLost = true;
        data.ExtendTo(kPcxHeaderBytes + allBytes);
        for (size_t i = 0; i < kPaletteEntries; ++i) {
            const auto level = static_cast<uint8_t>(i);
            entries[i] = ColorEntry{level, level, level, 0, 0};
        }
        kept->push_back("PCX palette lost with the end of the file; colour indexes kept as grey levels");
    };
    if (paletteRoom) {
        const uint8_t* const palette = tail.data() + 1;
        for (size_t i = 0; i < kPaletteEntries; ++i)
            entries[i] = ColorEntry{palette[3 * i], palette[3 * i + 1], palette[3 * i + 2], 0, 0};
    } else {
        losePalette();
    }
    const bool marked = paletteRoom && compressedBytes > 0 && tail[0] == kPaletteMarker;

    const uint64_t lineBytes = static_cast<uint64_t>(header.planes) * header.bytesPerLine;
    ByteBuffer line;
    if (!line.Allocate(static_cast<uint32_t>(lineBytes))) return Status::Make(StatusCode::NoMemory);
    // A line covers the width (checked above); its pad bytes are dropped.
    const size_t copied = static_cast<size_t>(header.width);
    RowBand rows(image, session.progress, options_.rowsReady);
    if (outcome = rows.Start(); !outcome.IsOk()) return outcome;
    for (int32_t y = 0; y < header.height; ++y) {
        bool complete = false;
        if (outcome = data.NextLine(line.Bytes(), &complete); !outcome.IsOk()) return outcome;
        if (!complete && kept != nullptr && !marked && !paletteLost) {
            losePalette();
            if (outcome = data.NextLine(line.Bytes(), &complete); !outcome.IsOk()) return outcome;
        }
        if (!complete) return EndsEarly(rows, y, header.height, kept);
        std::memcpy(rows.Next(), line.Data(), copied);
        if (outcome = rows.Done(); !outcome.IsOk()) return outcome;
    }
    return rows.Flush();
}

Status PcxReader::ReadPlanar(const ReadSession& session) {
    const PcxHeader& header = session.header;
    const uint64_t fileSize = session.source->Size();
    RasterImage& image = *session.image;
    // Green and blue sit one and two planes after red; with fewer than three planes, or planes
    // narrower than the picture, they would lie outside the decoded line, so such files fail.
    const uint64_t planeBytes = header.bytesPerLine;
    if (header.planes < 3)
        return Status::Make(StatusCode::Unsupported,
                            "24-bit PCX in " + std::to_string(header.planes) + " plane(s): not supported");
    if (header.width < 1 || planeBytes < static_cast<uint64_t>(header.width))
        return Status::Make(StatusCode::Corrupt, "PCX lines of " + std::to_string(planeBytes) +
                                                     " bytes are narrower than the picture");
    if (fileSize <= kPcxHeaderBytes)
        return Status::Make(StatusCode::Truncated, "PCX file holds no picture data");
    const uint64_t compressedBytes = fileSize - kPcxHeaderBytes;
    Status outcome = CheckGeometry(header, planeBytes, 8, compressedBytes);
    if (!outcome.IsOk()) return outcome;
    PcxData data(*session.source, kPcxHeaderBytes, kPcxHeaderBytes + compressedBytes);
    outcome = ShapeImage(image, header.width, header.height, 24, 0, MappedTempStore::Filling::ThroughFile);
    if (!outcome.IsOk()) return outcome;
    const uint64_t lineBytes = static_cast<uint64_t>(header.planes) * header.bytesPerLine;
    ByteBuffer line;
    if (!line.Allocate(static_cast<uint32_t>(lineBytes))) return Status::Make(StatusCode::NoMemory);

    const uint8_t* const red = line.Data();
    const uint8_t* const green = red + planeBytes;
    const uint8_t* const blue = green + planeBytes;
    RowBand rows(image, session.progress, options_.rowsReady);
    if (outcome = rows.Start(); !outcome.IsOk()) return outcome;
    for (int32_t y = 0; y < header.height; ++y) {
        bool complete = false;
        if (outcome = data.NextLine(line.Bytes(), &complete); !outcome.IsOk()) return outcome;
        if (!complete)
            return EndsEarly(rows, y, header.height, options_.salvage ? &header_.warnings : nullptr);
        InterleavePlanes(red, green, blue, rows.Next(), static_cast<size_t>(header.width));
        if (outcome = rows.Done(); !outcome.IsOk()) return outcome;
    }
    return rows.Flush();
}

Status PcxReader::ReadFewColours(const ReadSession& session) {
    const PcxHeader& header = session.header;
    const uint64_t fileSize = session.source->Size();
    RasterImage& image = *session.image;
    const int bits = header.bitsPerPixel;
    const int planes = header.planes;
    const int colours = 1 << (bits * planes);
    if (fileSize <= kPcxHeaderBytes)
        return Status::Make(StatusCode::Truncated, "PCX file holds no picture data");
    // Whatever follows the lines (some writers add a 256-colour palette anyway) is never reached.
    const uint64_t compressedBytes = fileSize - kPcxHeaderBytes;
    Status outcome = CheckGeometry(header, header.bytesPerLine, static_cast<uint64_t>(bits), compressedBytes);
    if (!outcome.IsOk()) return outcome;
    PcxData data(*session.source, kPcxHeaderBytes, kPcxHeaderBytes + compressedBytes);
    outcome =
        ShapeImage(image, header.width, header.height, 8, colours, MappedTempStore::Filling::ThroughFile);
    if (!outcome.IsOk()) return outcome;

    ColorEntry* const entries = image.PaletteEntries();
    if (colours == 2) {
        // Two colours are black and white: writers often leave a two-colour header palette zero.
        entries[0] = ColorEntry{0, 0, 0, 0, 0};
        entries[1] = ColorEntry{255, 255, 255, 0, 0};
    } else {
        const std::array<uint8_t, 48>& p = header.headerPalette;
        for (size_t i = 0; i < static_cast<size_t>(colours); ++i)
            entries[i] = ColorEntry{p[3 * i], p[3 * i + 1], p[3 * i + 2], 0, 0};
    }

    const size_t planeBytes = header.bytesPerLine;
    ByteBuffer line;
    if (!line.Allocate(static_cast<uint32_t>(planeBytes * static_cast<size_t>(planes))))
        return Status::Make(StatusCode::NoMemory);
    const unsigned mask = (1u << bits) - 1;
    const size_t width = static_cast<size_t>(header.width);
    RowBand rows(image, session.progress, options_.rowsReady);
    if (outcome = rows.Start(); !outcome.IsOk()) return outcome;
    for (int32_t y = 0; y < header.height; ++y) {
        bool complete = false;
        if (outcome = data.NextLine(line.Bytes(), &complete); !outcome.IsOk()) return outcome;
        if (!complete)
            return EndsEarly(rows, y, header.height, options_.salvage ? &header_.warnings : nullptr);
        uint8_t* const row = rows.Next();
        // Leftmost pixel in the top bits of each byte; plane p gives bits p * bits and up of the index.
        for (size_t x = 0; x < width; ++x) {
            const size_t bit = x * static_cast<size_t>(bits);
            const unsigned shift = 8 - static_cast<unsigned>(bits) - static_cast<unsigned>(bit % 8);
            unsigned index = 0;
            for (int p = 0; p < planes; ++p) {
                const uint8_t byte = line.Data()[static_cast<size_t>(p) * planeBytes + bit / 8];
                index |= ((byte >> shift) & mask) << (p * bits);
            }
            row[x] = static_cast<uint8_t>(index);
        }
        if (outcome = rows.Done(); !outcome.IsOk()) return outcome;
    }
    return rows.Flush();
}

}  // namespace velmora
