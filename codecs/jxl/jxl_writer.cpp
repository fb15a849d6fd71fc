/*
 * Writes a picture as a JPEG XL file through libjxl, by one of two routes. If a coded JPEG was
 * handed over and re-encoding is not asked for, Encode has its coefficients coded into memory,
 * decodes the result to compare it with the original, and only then writes it. If libjxl refuses
 * that JPEG, nothing has reached the output yet, so Encode adds a warning and takes the other
 * route: it packs the pixels, sets header, colour, quality and EXIF in the order libjxl expects,
 * and streams the result to the file.
 */
#include "codecs/jxl/jxl_writer.h"

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_budget.h"
#include "codecs/jxl/jxl_library.h"

namespace velmora {

namespace {

const JxlLibrary& Jxl() {
    return SharedJxlLibrary();
}

struct EncoderHolder {
    // May be null when memory is short, so users test it before the first call. The struct must
    // not be copied, as both copies would destroy the same encoder.
    JxlEncoder* encoder = Jxl().JxlEncoderCreate(nullptr);
    ~EncoderHolder() {
        if (encoder != nullptr) Jxl().JxlEncoderDestroy(encoder);
    }
};

struct RunnerHolder {
    void* runner = nullptr;
    ~RunnerHolder() {
        if (runner != nullptr) Jxl().JxlThreadParallelRunnerDestroy(runner);
    }
};

// `step` completes the sentence "the JPEG XL encoder refused ...", so it is worded as an object or
// as "to ...". Running out of memory gets its own code, as it says nothing about the picture or
// settings.
Status EncoderFailure(JxlEncoder* encoder, const char* step) {
    const JxlEncoderError error = Jxl().JxlEncoderGetError(encoder);
    if (error == JXL_ENC_ERR_OOM)
        return Status::Make(StatusCode::NoMemory, "the JPEG XL encoder ran out of memory");
    return Status::Make(StatusCode::Unsupported,
                        std::string("cannot write the target: the JPEG XL encoder refused ") + step +
                            " (error " + std::to_string(static_cast<int>(error)) + ")");
}

// Takes the encoder's output into `out` until the file is complete.
Status DrainOutput(JxlEncoder* encoder, std::FILE* out) {
    std::vector<uint8_t> chunk(1 << 20);
    for (;;) {
        uint8_t* next = chunk.data();
        size_t room = chunk.size();
        const JxlEncoderStatus status = Jxl().JxlEncoderProcessOutput(encoder, &next, &room);
        // libjxl lowers `room` by what it produced, so the difference is this turn's output. It is
        // written before the status is looked at; otherwise the last piece, which comes with
        // success, would be lost.
        if (Status written = WriteAll(out, std::span(chunk).first(chunk.size() - room)); !written.IsOk())
            return written;
        if (status == JXL_ENC_SUCCESS) return Status::Ok();
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return EncoderFailure(encoder, "to code the picture");
    }
}

// Takes the encoder's whole output into memory.
Status CollectOutput(JxlEncoder* encoder, std::vector<uint8_t>& file) {
    file.resize(size_t{1} << 20);
    size_t used = 0;
    for (;;) {
        // Worked out anew each turn because the resize below may move the buffer. When the first 1
        // MiB is full, the buffer grows to 2 MiB and writing goes on at offset 1,048,576.
        uint8_t* next = file.data() + used;
        size_t room = file.size() - used;
        const JxlEncoderStatus status = Jxl().JxlEncoderProcessOutput(encoder, &next, &room);
        used = file.size() - room;
        if (status == JXL_ENC_SUCCESS) {
            file.resize(used);
            return Status::Ok();
        }
        if (status != JXL_ENC_NEED_MORE_OUTPUT) return EncoderFailure(encoder, "to code the picture");
        file.resize(file.size() * 2);
    }
}

// Whether libjxl's decoder rebuilds exactly `jpeg` from `file`: the promise of the reconstruction
// data, which libjxl 0.7 does not keep for every JPEG it takes (a profile after the frame header).
// With a JPEG buffer and no image buffer the decoder only restores the coefficients, no pixels;
// `runner` (may be null) gives it the encoder's threads.
bool RebuildsExactly(std::span<const uint8_t> file, std::span<const uint8_t> jpeg, void* runner) {
    struct DecoderDeleter {
        void operator()(JxlDecoder* decoder) const noexcept { Jxl().JxlDecoderDestroy(decoder); }
    };
    const std::unique_ptr<JxlDecoder, DecoderDeleter> decoder(Jxl().JxlDecoderCreate(nullptr));
    // The full-image event is subscribed as well so that the decoder goes through the frame, where
    // the JPEG's bytes are produced, instead of stopping at the header.
    if (!decoder || Jxl().JxlDecoderSubscribeEvents(
                        decoder.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS)
        return false;
    if (runner != nullptr && Jxl().JxlDecoderSetParallelRunner(decoder.get(), Jxl().JxlThreadParallelRunner,
                                                               runner) != JXL_DEC_SUCCESS)
        return false;
    Jxl().JxlDecoderSetInput(decoder.get(), file.data(), file.size());
    Jxl().JxlDecoderCloseInput(decoder.get());
    // One byte more than the original: a longer rebuild shows as a full buffer.
    std::vector<uint8_t> rebuilt(jpeg.size() + 1);
    bool started = false;
    for (;;) {
        const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
        if (status == JXL_DEC_JPEG_RECONSTRUCTION) {
            started = true;
            Jxl().JxlDecoderSetJPEGBuffer(decoder.get(), rebuilt.data(), rebuilt.size());
        } else if (status != JXL_DEC_FULL_IMAGE) {
            // A request for more JPEG room lands here too, so a rebuild longer than the buffer
            // fails at once. Success without the reconstruction event means the file carries no
            // such data, and that fails as well.
            if (status != JXL_DEC_SUCCESS || !started) return false;
            break;
        }
    }
    // For a JPEG of 5,000 bytes the buffer has 5,001: an exact rebuild leaves 1 and makes 5,000,
    // while a longer one fills it and fails the length test.
    const size_t made = rebuilt.size() - Jxl().JxlDecoderReleaseJPEGBuffer(decoder.get());
    return made == jpeg.size() && std::equal(jpeg.begin(), jpeg.end(), rebuilt.begin());
}

// Runs the encoder on the conversion's cores; the holder keeps the runner for the encoding.
Status UseThreads(JxlEncoder* encoder, RunnerHolder& runner) {
    const HelperThreads helpers(CoreBudget() - 1);
    if (helpers.Granted() > 0) {
        runner.runner =
            Jxl().JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(helpers.Granted() + 1));
        if (runner.runner != nullptr &&
            Jxl().JxlEncoderSetParallelRunner(encoder, Jxl().JxlThreadParallelRunner, runner.runner) !=
                JXL_ENC_SUCCESS)
            return EncoderFailure(encoder, "its threads");
    }
    return Status::Ok();
}

// Codes a JPEG's coefficients with the data to rebuild it. `refused`: libjxl does not take this
// JPEG or cannot rebuild it exactly, and nothing was written.
Status EncodeCodedJpeg(const CodedJpeg& coded, int effort, std::FILE* out, bool* refused) {
    *refused = false;
    EncoderHolder holder;
    JxlEncoder* encoder = holder.encoder;
    if (encoder == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for the JPEG XL encoder");
    RunnerHolder runner;
    if (Status threads = UseThreads(encoder, runner); !threads.IsOk()) return threads;
    // The reconstruction data (the JPEG's markers, profile and EXIF) lives in boxes of the container.
    if (Jxl().JxlEncoderUseContainer(encoder, JXL_TRUE) != JXL_ENC_SUCCESS ||
        Jxl().JxlEncoderStoreJPEGMetadata(encoder, JXL_TRUE) != JXL_ENC_SUCCESS)
        return EncoderFailure(encoder, "the JPEG reconstruction data");
    // The frame settings belong to the encoder and are freed with it, so they need no holder.
    JxlEncoderFrameSettings* frame = Jxl().JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (frame == nullptr) return EncoderFailure(encoder, "the frame settings");
    if (Jxl().JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, effort) !=
        JXL_ENC_SUCCESS)
        return EncoderFailure(encoder, "the effort");
    // No basic info or colour is set on this route, because libjxl takes both from the JPEG
    // itself.
    if (Jxl().JxlEncoderAddJPEGFrame(frame, coded.bytes.data(), coded.bytes.size()) != JXL_ENC_SUCCESS) {
        // Lack of memory is not a refusal: `refused` stays false and Encode returns the error
        // instead of turning to the pixels.
        if (Jxl().JxlEncoderGetError(encoder) == JXL_ENC_ERR_OOM)
            return Status::Make(StatusCode::NoMemory, "the JPEG XL encoder ran out of memory");
        // A JPEG libjxl cannot keep (arithmetic coding, an unusual sampling): the pixels go instead.
        *refused = true;
        return EncoderFailure(encoder, "the JPEG");
    }
    Jxl().JxlEncoderCloseInput(encoder);
    // Collected in memory rather than streamed, so that a file failing the check below never
    // touches `out`.
    std::vector<uint8_t> file;
    if (Status collected = CollectOutput(encoder, file); !collected.IsOk()) return collected;
    if (!RebuildsExactly(file, coded.bytes, runner.runner)) {
        *refused = true;
        return Status::Make(StatusCode::Unsupported, "libjxl cannot rebuild this JPEG exactly");
    }
    return WriteAll(out, file);
}

}  // namespace

float JxlDistanceForQuality(int quality) {
    // Quality 90 gives 0.1 + 10 x 0.09 = 1.0, and 100 gives 0.1, not 0: only the lossless setting
    // codes without loss. Below 30 the distance climbs exponentially; quality 20 gives 6.4 + 2.5^2
    // / 6.25 = 7.4.
    if (quality >= 30) return 0.1f + static_cast<float>(100 - quality) * 0.09f;
    return 6.4f + static_cast<float>(std::pow(2.5, (30 - quality) / 5.0) / 6.25);
}

// The one place where the ranges of quality and effort are checked; Encode repeats only the
// library check.
Status JxlWriter::Refusal(const RasterImage& /*pixels*/) const {
    if (!Jxl().status.IsOk()) return Jxl().status;
    if (settings_.quality < 0 || settings_.quality > 100 || settings_.effort < 1 || settings_.effort > 9)
        return Status::Make(StatusCode::Unsupported, "JPEG XL quality must be 0..100, effort 1..9");
    return Status::Ok();
}

Status JxlWriter::Encode(const RasterImage& pixels, const ImageMetadata* metadata, ProgressSink /*progress*/,
                         std::FILE* out) {
    warnings_.clear();
    if (!Jxl().status.IsOk()) return Jxl().status;
    // The exchange empties coded_, so a coded JPEG serves a single Encode, even when reencode
    // makes it go unused.
    if (const std::shared_ptr<const CodedJpeg> coded = std::exchange(coded_, nullptr);
        coded != nullptr && !settings_.reencode) {
        bool refused = false;
        Status kept = EncodeCodedJpeg(*coded, settings_.effort, out, &refused);
        // Success and real failures both end here; only a refusal goes on to the pixels.
        // `metadata` is not consulted on this route, as the JPEG brings its own.
        if (!refused) return kept;
        warnings_.push_back("libjxl cannot keep this JPEG's coefficients; its pixels were coded instead");
    }
    const int width = pixels.Width();
    const int height = pixels.Height();
    const bool alpha = pixels.Depth() == 32;
    // libjxl takes the whole picture at once, packed R,G,B(,A).
    std::vector<uint8_t> packed;
    if (Status loaded = PackPicture(pixels, "JPEG XL", packed); !loaded.IsOk()) return loaded;

    EncoderHolder holder;
    JxlEncoder* encoder = holder.encoder;
    if (encoder == nullptr) return Status::Make(StatusCode::NoMemory, "no memory for the JPEG XL encoder");
    RunnerHolder runner;
    if (Status threads = UseThreads(encoder, runner); !threads.IsOk()) return threads;
    const bool withExif = metadata != nullptr && !metadata->exif.empty();
    // Boxes have to be announced before any output is produced, and CloseBoxes must follow later,
    // so this is done only when there is EXIF to store.
    if (withExif && Jxl().JxlEncoderUseBoxes(encoder) != JXL_ENC_SUCCESS)
        return EncoderFailure(encoder, "boxes");

    JxlBasicInfo info;
    Jxl().JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<uint32_t>(width);
    info.ysize = static_cast<uint32_t>(height);
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // libjxl wants alpha declared twice, as a bit depth and as an extra channel; the channel
    // itself is described below under index 0.
    if (alpha) {
        info.alpha_bits = 8;
        info.num_extra_channels = 1;
    }
    // Lossless coding needs the samples kept in their own colour space, as the conversion to XYB
    // would already lose precision.
    info.uses_original_profile = settings_.lossless ? JXL_TRUE : JXL_FALSE;
    // The orientation is only recorded; the pixels are not turned. A value outside 1..8 leaves the
    // default, upright.
    if (metadata != nullptr && metadata->orientation >= 1 && metadata->orientation <= 8)
        info.orientation = static_cast<JxlOrientation>(metadata->orientation);
    if (Jxl().JxlEncoderSetBasicInfo(encoder, &info) != JXL_ENC_SUCCESS)
        return EncoderFailure(encoder, "the header");
    if (alpha) {
        JxlExtraChannelInfo channel;
        Jxl().JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &channel);
        channel.bits_per_sample = 8;
        if (Jxl().JxlEncoderSetExtraChannelInfo(encoder, 0, &channel) != JXL_ENC_SUCCESS)
            return EncoderFailure(encoder, "the alpha channel");
    }
    bool colourSet = false;
    if (metadata != nullptr && !metadata->icc.empty()) {
        colourSet = Jxl().JxlEncoderSetICCProfile(encoder, metadata->icc.data(), metadata->icc.size()) ==
                    JXL_ENC_SUCCESS;
        if (!colourSet) warnings_.push_back("libjxl cannot use the picture's ICC profile; it was left out");
    }
    if (!colourSet) {
        // A profile libjxl cannot parse is left out, as the pixels are then taken as sRGB.
        JxlColorEncoding srgb;
        // JXL_FALSE means not grey, which has to match the three colour channels declared above.
        Jxl().JxlColorEncodingSetToSRGB(&srgb, JXL_FALSE);
        if (Jxl().JxlEncoderSetColorEncoding(encoder, &srgb) != JXL_ENC_SUCCESS)
            return EncoderFailure(encoder, "the colour space");
    }
    JxlEncoderFrameSettings* frame = Jxl().JxlEncoderFrameSettingsCreate(encoder, nullptr);
    if (frame == nullptr) return EncoderFailure(encoder, "the frame settings");
    if (Jxl().JxlEncoderFrameSettingsSetOption(frame, JXL_ENC_FRAME_SETTING_EFFORT, settings_.effort) !=
        JXL_ENC_SUCCESS)
        return EncoderFailure(encoder, "the effort");
    if (settings_.lossless) {
        if (Jxl().JxlEncoderSetFrameDistance(frame, 0.0f) != JXL_ENC_SUCCESS ||
            Jxl().JxlEncoderSetFrameLossless(frame, JXL_TRUE) != JXL_ENC_SUCCESS)
            return EncoderFailure(encoder, "lossless coding");
    } else if (Jxl().JxlEncoderSetFrameDistance(frame, JxlDistanceForQuality(settings_.quality)) !=
               JXL_ENC_SUCCESS) {
        return EncoderFailure(encoder, "the quality");
    }
    if (withExif) {
        // The Exif box starts with the offset of the TIFF header in what follows: none.
        std::vector<uint8_t> box(4 + metadata->exif.size(), 0);
        std::copy(metadata->exif.begin(), metadata->exif.end(), box.begin() + 4);
        if (Jxl().JxlEncoderAddBox(encoder, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
            return EncoderFailure(encoder, "the EXIF block");
        // Until the boxes are closed libjxl expects more of them and would not finish the file.
        Jxl().JxlEncoderCloseBoxes(encoder);
    }
    const JxlPixelFormat format{alpha ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (Jxl().JxlEncoderAddImageFrame(frame, &format, packed.data(), packed.size()) != JXL_ENC_SUCCESS)
        return EncoderFailure(encoder, "the picture");
    // Marks the frame just added as the last one; without it DrainOutput would never see the file
    // completed.
    Jxl().JxlEncoderCloseInput(encoder);
    return DrainOutput(encoder, out);
}

}  // namespace velmora
