#include "codecs/pcd/pcd_reader.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/file_ops.h"
#include "base/mapped_temp_store.h"

namespace velmora {

namespace {

// Smaller files cannot hold the three base pictures where packs keep them.
constexpr uint32_t kMinimumPackBytes = 1u << 20;
// Every pack carries its image-pack-information signature at the start of sector 1; without it the
// bytes at the picture offsets are something else entirely.
constexpr long kSignatureOffset = 2048;
constexpr std::array<char, 7> kSignature = {'P', 'C', 'D', '_', 'I', 'P', 'I'};

struct PictureLayout {
    int kind;
    uint32_t width;
    uint32_t height;
    long offset;
};
constexpr std::array<PictureLayout, 3> kPictures = {{
    {kPcdKindBase16, 192, 128, 0x2000},
    {kPcdKindBase4, 384, 256, 0xB800},
    {kPcdKindBase, 768, 512, 0x30000},
}};

// Neutral chroma: the stored samples are offset by these values.
constexpr int kChroma1Neutral = 156;
constexpr int kChroma2Neutral = 137;

// Row buffers for one row pair, in temporary files deleted when the Read ends.
struct RowBuffers {
    MappedTempStore lumaRow1;
    MappedTempStore lumaRow2;
    MappedTempStore chromaRow;
    ~RowBuffers() {
        lumaRow1.Release(true);
        lumaRow2.Release(true);
        chromaRow.Release(true);
    }
};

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

bool ReadInto(FILE* file, MappedTempStore& store) {
    return std::fread(store.View(), 1, store.Size(), file) == store.Size();
}

const PictureLayout* LayoutOf(int kind) {
    for (const PictureLayout& picture : kPictures) {
        if (picture.kind == kind) return &picture;
    }
    return nullptr;
}

// Shapes the image and converts one row pair at a time; false at the first failure.
bool DecodePicture(FILE* file, const PictureLayout& picture, RasterImage& image, ProgressFn progress,
                   RowBuffers& rows) {
    const int height = static_cast<int>(picture.height);
    if (!image.Create(static_cast<int>(picture.width), height, 24, 0)) return false;
    if (!rows.lumaRow1.Create(picture.width, "PXLSTORE") ||
        !rows.lumaRow2.Create(picture.width, "PXLSTORE") ||
        !rows.chromaRow.Create(picture.width, "PXLSTORE")) {
        return false;
    }
    if (std::fseek(file, picture.offset, SEEK_SET) != 0) return false;
    for (int pair = 0; pair < height / 2; ++pair) {
        if (!ReadInto(file, rows.lumaRow1) || !ReadInto(file, rows.lumaRow2) ||
            !ReadInto(file, rows.chromaRow)) {
            return false;
        }
        ConvertRow(rows.lumaRow1.View(), rows.chromaRow.View(), picture.width, image.Row(2 * pair));
        ConvertRow(rows.lumaRow2.View(), rows.chromaRow.View(), picture.width, image.Row(2 * pair + 1));
        ReportProgress(progress, kProgressReading, 2 * pair, height);
    }
    return true;
}

}  // namespace

int PcdReader::Reset() {
    file_.reset();
    progress_ = nullptr;
    readReady_ = false;
    kind_ = 0;
    width_ = 0;
    height_ = 0;
    image_ = nullptr;
    return 1;
}

int PcdReader::Fail() {
    Reset();
    return 0;
}

int PcdReader::BeginRead(const char* path, RasterImage* image, int resolution, ProgressFn progress) {
    // Reset first so a reader used twice never keeps an earlier pack open.
    Reset();
    if (path == nullptr || image == nullptr) return Fail();
    file_.reset(std::fopen(path, "rb"));
    if (!file_) return Fail();
    if (FileSize(file_.get()) < kMinimumPackBytes) return Fail();
    std::array<char, kSignature.size()> signature{};
    if (std::fseek(file_.get(), kSignatureOffset, SEEK_SET) != 0) return Fail();
    if (std::fread(signature.data(), 1, signature.size(), file_.get()) != signature.size()) return Fail();
    if (signature != kSignature) return Fail();
    // Only the low 8 bits of the resolution count.
    const unsigned choice = static_cast<unsigned>(resolution) & 0xFFu;
    if (choice >= kPictures.size()) return Fail();
    const PictureLayout& picture = kPictures[choice];
    kind_ = picture.kind;
    width_ = picture.width;
    height_ = picture.height;
    progress_ = progress;
    image_ = image;
    readReady_ = true;
    return 1;
}

int PcdReader::Read() {
    if (!readReady_) return Fail();
    const int height = static_cast<int>(height_);
    bool ok = false;
    {
        RowBuffers rows;
        ok = DecodePicture(file_.get(), *LayoutOf(kind_), *image_, progress_, rows);
        // The last report comes on failure too.
        if (height > 0) ReportProgress(progress_, kProgressReading, height - 1, height);
    }
    Reset();
    return ok ? 1 : 0;
}

}  // namespace velmora
