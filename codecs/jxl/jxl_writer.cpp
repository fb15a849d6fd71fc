#include "codecs/jxl/jxl_writer.h"

#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "base/thread_budget.h"

namespace velmora {

namespace {

struct EncoderHolder {
    JxlEncoder* encoder = JxlEncoderCreate(nullptr);
    ~EncoderHolder() {
        if (encoder != nullptr) JxlEncoderDestroy(encoder);
    }
};

struct RunnerHolder {
    void* runner = nullptr;
    ~RunnerHolder() {
        if (runner != nullptr) JxlThreadParallelRunnerDestroy(runner);
    }
};

Status EncoderFailure(JxlEncoder* encoder, const char* step) {
    const JxlEncoderError error = JxlEncoderGetError(encoder);
    if (error == JXL_ENC_ERR_OOM)
        return Status::Make(StatusCode::NoMemory, "the JPEG XL encoder ran out of memory");
    return Status::Make(StatusCode::Unsupported,
                        std::string("cannot write the target: the JPEG XL encoder refused ") + step +
                            " (error " + std::to_string(static_cast<int>(error)) + ")");
}

}  // namespace

float JxlDistanceForQuality(int quality) {
    if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

bool JxlWriter::Fail(Status why) {
    output_.reset();
    pixels_ = nullptr;
    failure_ = std::move(why);
    return false;
}

bool JxlWriter::Begin(const char* path, const RasterImage& pixels, const ImageMetadata* metadata,
                      ProgressFn progress, const RowGate* gate) {
    Abandon();
    if (gate != nullptr)
        return Fail(Status::Make(StatusCode::Unsupported,
                                 "the JPEG XL writer takes the whole picture, not one still being read"));
    if (path == nullptr || pixels.Width() < 1 || pixels.Height() < 1 || pixels.Depth() != 24)
        return Fail(Status::Make(StatusCode::Unsupported, "no 24-bit picture to write"));
    if (settings_.quality < 0 || settings_.quality > 100 || settings_.effort < 1 || settings_.effort > 9)
        return Fail(Status::Make(StatusCode::Unsupported, "JPEG XL quality must be 0..100, effort 1..9"));
    output_.emplace();
    if (!output_->Open(path)) return Fail(output_->Failure());
    pixels_ = &pixels;
    metadata_ = metadata;
    progress_ = progress;
    failure_ = Status::Ok();
    return true;
}

bool JxlWriter::Commit() {
    if (!output_ || pixels_ == nullptr) {
        if (failure_.IsOk()) failure_ = Status::Make(StatusCode::Unsupported, "no picture to write");
        return false;
    }
    const int width = pixels_->Width();
    const int height = pixels_->Height();
    // libjxl takes the whole picture at once, packed R,G,B.
    const uint64_t rowBytes = static_cast<uint64_t>(pixels_->RowBytes());
    const uint64_t packedBytes = uint64_t{3} * static_cast<uint64_t>(width);
    const uint64_t totalBytes = packedBytes * static_cast<uint64_t>(height);
    std::vector<uint8_t> rgb;
    try {
        rgb.resize(static_cast<size_t>(totalBytes));
    } catch (const std::bad_alloc&) {
        return Fail(
            Status::Make(StatusCode::NoMemory, "no memory for the picture given to the JPEG XL encoder"));
    }
    if (rowBytes == packedBytes) {
        if (Status loaded = pixels_->LoadRows(0, height, rgb); !loaded.IsOk()) return Fail(std::move(loaded));
    } else {
        for (int y = 0; y < height; ++y) {
            std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
            if (Status loaded = pixels_->LoadRows(y, 1, row); !loaded.IsOk()) return Fail(std::move(loaded));
            std::copy(row.begin(), row.begin() + static_cast<ptrdiff_t>(packedBytes),
                      rgb.begin() + static_cast<ptrdiff_t>(packedBytes * y));
        }
    }

    EncoderHolder holder;
    JxlEncoder* encoder = holder.encoder;
    if (encoder == nullptr)
        return Fail(Status::Make(StatusCode::NoMemory, "no memory for the JPEG XL encoder"));
    const HelperThreads helpers(CoreBudget() - 1);
    RunnerHolder runner;
    if (helpers.Granted() > 0) {
        runner.runner = JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(helpers.Granted() + 1));
        if (runner.runner != nullptr &&
            JxlEncoderSetParallelRunner(encoder, JxlThreadParallelRunner, runner.runner) != JXL_ENC_SUCCESS)
            return Fail(EncoderFailure(encoder, "its threads"));
    }
    const bool withExif = metadata_ != nullptr && !metadata_->exif.empty();
    if (withExif && JxlEncoderUseBoxes(encoder) != JXL_ENC_SUCCESS)
        return Fail(EncoderFailure(encoder, "boxes"));

    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(width);
    info.ysize = static_cast<uint32_t>(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.uses_original_profile = settings_.lossless ? JXL_TRUE : JXL_FALSE;
    if (metadata_ != nullptr && metadata_->orientation >= 1 && metadata_->orientation <= 8)
        info.orientation = static_cast<JxlOrientation>(metadata_->orientation);
    if (JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS)
        return Fail(EncoderFailure(encoder, "the header"));
    bool colourSet = false;
    if (metadata_ != nullptr && !metadata_->icc.empty())
        colourSet =
            JxlEncoderSetICCProfile(encoder, metadata_->icc.data(), metadata_->icc.size()) == JXL_ENC_SUCCESS;
    if (!colourSet) {
        // A profile libjxl cannot parse is left out, as the pixels are then taken as sRGB.
        JxlColorEncoding srgb;
        JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS)
            return Fail(EncoderFailure(encoder, "the colour space"));
    }
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (frame == nullptr) return Fail(EncoderFailure(encoder, "the frame settings"));
    if (JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, settings_.effort) !=
        JXL_ENC_SUCCESS)
        return Fail(EncoderFailure(encoder, "the effort"));
    if (settings_.lossless) {
        if (JxlEncoderSetFrameDistance(frame, 0.0f) != JXL_ENC_SUCCESS ||
            JxlEncoderSetFrameLossless(frame, JXL_TRUE) != JXL_ENC_SUCCESS)
            return Fail(EncoderFailure(encoder, "lossless coding"));
    } else if (JxlEncoderSetFrameDistance(frame, JxlDistanceForQuality(settings_.quality)) !=
               JXL_ENC_SUCCESS) {
        return Fail(EncoderFailure(encoder, "the quality"));
    }
    if (withExif) {
        // The Exif box starts with the offset of the TIFF header in what follows: none.
        std::vector<uint8_t> box(4 + metadata_->exif.size(), 0);
        std::copy(metadata_->exif.begin(), metadata_->exif.end(), box.begin() + 4);
        if (JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            return Fail(EncoderFailure(encoder, "the EXIF block"));
        JxlEncoderCloseBoxes(encoder);
    }
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(frame, &format, rgb.data(), rgb.size()) != JXL_ENC_SUCCESS)
        return Fail(EncoderFailure(encoder, "the picture"));
    JxlEncoderCloseInput(encoder);

    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        uint8_t* next = chunk.data();
        size_t room = chunk.size();
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder, &next, &room);
        const size_t made = chunk.size() - room;
        if (made > 0 && std::fwrite(chunk.data(), made, 1, output_->Stream()) != 1)
            return Fail(Status::FromErrno(errno, "cannot write the target"));
        if (status == JXL_ENC_SUCCESS) break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return Fail(EncoderFailure(encoder, "to code the picture"));
    }
    if (output_->Commit() != 1) return Fail(output_->Failure());
    ReportProgress(progress_, kProgressWriting, height - 1, height);
    output_.reset();
    pixels_ = nullptr;
    return true;
}

void JxlWriter::Abandon() {
    output_.reset();
    pixels_ = nullptr;
}

}  // namespace velmora
