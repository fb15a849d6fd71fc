#include "codecs/pcd/pcd_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <string_view>

#include "base/byte_buffer.h"
#include "image/shape_image.h"

namespace velmora {

namespace {

// Smaller files cannot hold the three base pictures where packs keep them.
constexpr uint64_t kMinimumPackBytes = uint64_t{1} << 20;
// Every pack carries its image-pack-information signature at the start of sector 1; without it the
// bytes at the picture offsets are something else entirely.
constexpr size_t kSignatureOffset = 2048;
constexpr std::string_view kSignature = "PCD_IPI";

struct PictureLayout {
    int kind;
    uint32_t width;
    uint32_t height;
    uint64_t offset;
    // A row pair: two rows of luma, then one row of chroma (half C1, half C2).
    uint64_t EndOffset() const { return offset + uint64_t{height} / 2 * 3 * width; }
};
constexpr std::array<PictureLayout, 3> kPictures = {{
    {kPcdKindBase16, 192, 128, 0x2000},
    {kPcdKindBase4, 384, 256, 0xB800},
    {kPcdKindBase, 768, 512, 0x30000},
}};
// The conversion commands read the 768 x 512 picture.
constexpr unsigned kFullPicture = 2;

// Neutral chroma: the stored samples are offset by these values.
constexpr int kChroma1Neutral = 156;
constexpr int kChroma2Neutral = 137;

uint8_t RoundAndClamp(double value) {
    const double rounded = std::floor(value + 0.5);
    if (rounded < 0.0) return 0;
    if (rounded > 255.0) return 255;
    return static_cast<uint8_t>(rounded);
}

// The evaluation order is part of the result: these sums round the same way on every build.
void ConvertRow(const uint8_t* luma, const uint8_t* chroma, uint32_t width, uint8_t* out) {
    const uint32_t half = width / 2;
    for (uint32_t x = 0; x < width; ++x) {
        const double y = luma[x];
        const double c1 = static_cast<int>(chroma[x / 2]) - kChroma1Neutral;
        const double c2 = static_cast<int>(chroma[half + x / 2]) - kChroma2Neutral;
        const double red = (c2 * 1.3230336 + c1 * 0.0000256) + y * 1.407488;
        const double green = y * 1.407488 - (c2 * 0.67392 + c1 * 0.3954176);
        const double blue = (c2 * 0.0000256 + c1 * 2.0360448) + y * 1.407488;
        out[3 * x] = RoundAndClamp(red);
        out[3 * x + 1] = RoundAndClamp(green);
        out[3 * x + 2] = RoundAndClamp(blue);
    }
}

const PictureLayout* LayoutOf(int kind) {
    for (const PictureLayout& picture : kPictures) {
        if (picture.kind == kind) return &picture;
    }
    return nullptr;
}

// The smallest picture covering `fitWithin` on its longer side, else the largest.
unsigned ChoiceFor(uint32_t fitWithin) {
    if (fitWithin == 0) return kFullPicture;
    for (unsigned i = 0; i < kPictures.size(); ++i) {
        if (kPictures[i].width >= fitWithin) return i;
    }
    return kFullPicture;
}

}  // namespace

bool ProbePcd(std::span<const uint8_t> head) {
    if (head.size() < kSignatureOffset || kSignature.size() > head.size() - kSignatureOffset) return false;
    return std::equal(kSignature.begin(), kSignature.end(), head.begin() + kSignatureOffset,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

int PcdReader::BeginRead(const char* path, RasterImage* image, int resolution, ProgressFn progress) {
    // Only the low 8 bits of the resolution count.
    requested_ = static_cast<unsigned>(resolution) & 0xFFu;
    const int begun = BeginReadFromPath(path, image, progress);
    requested_.reset();
    return begun;
}

int PcdReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    const unsigned choice = requested_.value_or(ChoiceFor(options_.fitWithin));
    return Begin(source, image, choice, progress);
}

int PcdReader::Begin(const ByteSource& source, RasterImage* image, unsigned choice, ProgressSink progress) {
    // Starts with Reset, so a reader used twice never keeps an earlier pack open.
    if (!StartRead(source, image, progress, ProbePcd, "PhotoCD pack")) return 0;
    if (choice >= kPictures.size()) {
        return Fail(Status::Make(StatusCode::Unsupported, "PhotoCD resolution " + std::to_string(choice) +
                                                              ": not supported (0, 1 or 2)"));
    }
    const PictureLayout& picture = kPictures[choice];
    // A full read keeps the rule that a pack is at least 1 MiB; a scaled read (a preview) only
    // needs the bytes of its picture, since packs holding no more than the base pictures are
    // smaller.
    const uint64_t needed = options_.fitWithin != 0 ? picture.EndOffset() : kMinimumPackBytes;
    if (source.Size() < needed) {
        return Fail(Status::Make(StatusCode::Truncated, "PhotoCD pack of " + std::to_string(source.Size()) +
                                                            " bytes is shorter than " +
                                                            std::to_string(needed)));
    }
    header_.width = picture.width;
    header_.height = picture.height;
    header_.bitsPerSample = 8;
    header_.channels = 3;
    header_.colour = ColourKind::Rgb;
    header_.variant = "PhotoCD " + std::to_string(picture.width) + " x " + std::to_string(picture.height);
    read_.emplace();
    read_->source = &source;
    read_->image = image;
    read_->progress = progress;
    read_->kind = picture.kind;
    return 1;
}

int PcdReader::Read() {
    if (!read_) return FailUnopened();
    const ReadSession& session = *read_;
    const PictureLayout& picture = *LayoutOf(session.kind);
    const int height = static_cast<int>(picture.height);
    Status outcome = ShapeImage(*session.image, picture.width, picture.height, 24, 0);
    ByteBuffer pair;
    if (outcome.IsOk() && !pair.Allocate(3 * picture.width)) outcome = Status::Make(StatusCode::NoMemory);
    const uint8_t* const luma1 = pair.Data();
    const uint8_t* const luma2 = luma1 + picture.width;
    const uint8_t* const chroma = luma2 + picture.width;
    for (int i = 0; outcome.IsOk() && i < height / 2; ++i) {
        const uint64_t offset = picture.offset + static_cast<uint64_t>(i) * pair.Size();
        if (session.source->ReadAt(offset, pair.Bytes(), &outcome) != pair.Size()) {
            if (outcome.IsOk())
                outcome =
                    Status::Make(StatusCode::Truncated, "PhotoCD pack ends after " + std::to_string(2 * i) +
                                                            " of " + std::to_string(height) + " rows");
            break;
        }
        ConvertRow(luma1, chroma, picture.width, session.image->Row(2 * i));
        ConvertRow(luma2, chroma, picture.width, session.image->Row(2 * i + 1));
        ReportProgress(session.progress, kProgressReading, 2 * i, height);
    }
    // The last report comes on failure too.
    ReportProgress(session.progress, kProgressReading, height - 1, height);
    if (!outcome.IsOk()) return Fail(std::move(outcome));
    return Finish();
}

}  // namespace velmora
