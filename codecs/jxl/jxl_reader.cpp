/*
 * Turns a JPEG XL file into pixels and metadata by driving libjxl's event loop twice over.
 * BeginRead runs a decoder only as far as the colour description, on the first 64 KiB if they
 * suffice, and fills header_ with size, layout, profile and orientation. Read then loads the whole
 * file and hands it to Decode, which relies on those header_ fields to shape the store in image_
 * and adds EXIF, warnings and a rebuilt JPEG to header_. Between the two calls just a pointer to
 * the source is kept, so the source must outlive Read. Failures travel as Status values until
 * BeginRead or Read passes them to Fail.
 */
#include "codecs/jxl/jxl_reader.h"

#include <jxl/decode.h>
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/source_bytes.h"
#include "base/thread_budget.h"
#include "codecs/jxl/jxl_library.h"
#include "image/exif_orientation.h"
#include "image/orientation.h"

namespace velmora {

namespace {

// Every libjxl call here goes through this table. BeginRead checks its status once; Decode and the
// deleters rely on that check and do not repeat it.
const JxlLibrary& Jxl() {
    return SharedJxlLibrary();
}

constexpr std::array<uint8_t, 2> kCodestreamSignature = {0xFF, 0x0A};
constexpr std::array<uint8_t, 12> kContainerSignature = {0,   0,   0,    0x0C, 'J',  'X',
                                                         'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
// Tried for the header before the whole file is read: enough for the basic info and most
// profiles.
constexpr size_t kHeaderTryBytes = size_t{64} << 10;
// A box's first output buffer; it doubles up to kMaxMetadataBytes.
constexpr size_t kFirstBoxBytes = size_t{4} << 10;
// A rebuilt JPEG's first buffer, beside the file's own size; it doubles as needed.
constexpr size_t kFirstJpegBytes = size_t{64} << 10;

struct DecoderDeleter {
    void operator()(JxlDecoder* decoder) const noexcept { Jxl().JxlDecoderDestroy(decoder); }
};
using DecoderHolder = std::unique_ptr<JxlDecoder, DecoderDeleter>;

struct RunnerDeleter {
    void operator()(void* runner) const noexcept { Jxl().JxlThreadParallelRunnerDestroy(runner); }
};
using RunnerHolder = std::unique_ptr<void, RunnerDeleter>;

std::string Bytes(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Cut(1, "inside its header") reads "JPEG XL file ends after 1 byte, inside its header". The
// Truncated code matters to Read: it ends the read, where Corrupt may lead to a second pass.
Status Cut(uint64_t size, const char* where) {
    return Status::Make(StatusCode::Truncated, "JPEG XL file ends after " + Bytes(size) + ", " + where);
}

// The Corrupt code is what lets Read try again without the JPEG reconstruction, so a failure that
// a plain pixel pass could get round has to be reported through here.
Status Damaged(const char* where) {
    return Status::Make(StatusCode::Corrupt, std::string("damaged JPEG XL data in ") + where);
}

// Whether the decoded samples are plain sRGB (or grey with its curve), which need no profile
// beside them.
bool PlainSrgb(const JxlColorEncoding& c) {
    if (c.white_point != JXL_WHITE_POINT_D65 || c.transfer_function != JXL_TRANSFER_FUNCTION_SRGB)
        return false;
    // Grey has no primaries to compare, so they are tested for RGB alone.
    return c.color_space == JXL_COLOR_SPACE_GRAY ||
           (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB);
}

// The EXIF block as the image model keeps it: an Exif box starts with the offset of the TIFF
// header in what follows.
std::vector<uint8_t> ExifFromBox(std::span<const uint8_t> box) {
    if (box.size() < 4) return {};
    // The sum is made in 64 bits: an offset of 0xFFFFFFFF would wrap to 3 in 32 bits and pass the
    // test below. An offset of 0 starts the TIFF data at byte 4, an offset of 6 at byte 10; a
    // start at or past the end gives an empty result.
    const uint64_t start = 4 + uint64_t{LoadBe32(box.data())};
    if (start >= box.size()) return {};
    std::vector<uint8_t> tiff(box.begin() + static_cast<std::ptrdiff_t>(start), box.end());
    if (!ExifLayoutValid(tiff)) return {};
    return tiff;
}

// One box's contents as libjxl gives them out, in a buffer that grows while it asks for more.
class BoxCollector {
  public:
    // libjxl writes straight into bytes_ from here on, so the vector must not be resized until the
    // buffer has been released, as Grow and Finish do first.
    void Start(JxlDecoder* decoder) {
        bytes_.assign(kFirstBoxBytes, 0);
        given_ = 0;
        dropped_ = false;
        Jxl().JxlDecoderSetBoxBuffer(decoder, bytes_.data(), bytes_.size());
    }
    // The decoder needs more room; false when the box is past the metadata bound (it is then
    // skipped).
    bool Grow(JxlDecoder* decoder) {
        // Releasing returns how many bytes at the buffer's end were left unwritten. With 4096
        // bytes and 10 left, given_ becomes 4086 and the next buffer starts there, so the contents
        // stay in one piece.
        given_ = bytes_.size() - Jxl().JxlDecoderReleaseBoxBuffer(decoder);
        // At the bound no new buffer is set, and without one libjxl passes over the rest of the
        // box.
        if (bytes_.size() >= kMaxMetadataBytes) {
            dropped_ = true;
            return false;
        }
        // The minimum makes the last step land on the bound itself when doubling would overshoot
        // it.
        bytes_.resize(std::min<size_t>(bytes_.size() * 2, kMaxMetadataBytes));
        Jxl().JxlDecoderSetBoxBuffer(decoder, bytes_.data() + given_, bytes_.size() - given_);
        return true;
    }
    // The box is over: its contents, or empty when it was dropped.
    std::span<const uint8_t> Finish(JxlDecoder* decoder) {
        // The release comes before the dropped test so that libjxl lets go of the memory either
        // way. Each buffer given ends where bytes_ ends, so size minus `left` is the total over
        // all the growth steps. The span returned views bytes_ and holds until the next Start.
        const size_t left = Jxl().JxlDecoderReleaseBoxBuffer(decoder);
        if (dropped_) return {};
        return std::span<const uint8_t>(bytes_).first(bytes_.size() - left);
    }
    // Tells a dropped box from one that was simply empty, since Finish returns an empty span for
    // both.
    bool Dropped() const { return dropped_; }

  private:
    std::vector<uint8_t> bytes_;
    size_t given_ = 0;
    bool dropped_ = false;
};

}  // namespace

uint64_t JxlCodablePixels(uint64_t fileBytes) {
    constexpr uint64_t kGroupPixels = uint64_t{1024 * 8} * uint64_t{1024 * 8};
    constexpr uint64_t kEntryBits = 12;
    // A file of 100 bytes has 800 bits, room for 66 entries, and so at most 66 x 67,108,864 =
    // 4,429,185,024 pixels. A file too small for one entry still counts as one group, because a
    // single group needs none.
    const uint64_t groups = std::max<uint64_t>(1, fileBytes * 8 / kEntryBits);
    // Saturates instead of wrapping, so a huge file never ends up with a small limit.
    return groups > UINT64_MAX / kGroupPixels ? UINT64_MAX : groups * kGroupPixels;
}

namespace {

Status CheckClaimedSize(const JxlBasicInfo& info, uint64_t fileBytes) {
    // Both sides are 32-bit values, so the 64-bit product cannot overflow.
    const uint64_t pixels = uint64_t{info.xsize} * info.ysize;
    const uint64_t codable = JxlCodablePixels(fileBytes);
    if (pixels > codable) {
        return Status::Make(StatusCode::TooLarge,
                            "JPEG XL file of " + Bytes(fileBytes) + " claims " + std::to_string(info.xsize) +
                                " x " + std::to_string(info.ysize) + " pixels; it can code at most " +
                                std::to_string(codable));
    }
    // The pixel limit alone would let a long, thin picture through; BeginRead casts both sides to
    // int, so each must fit by itself.
    if (info.xsize > INT32_MAX || info.ysize > INT32_MAX)
        return Status::Make(StatusCode::TooLarge, "JPEG XL picture too large");
    return Status::Ok();
}

}  // namespace

bool ProbeJxl(std::span<const uint8_t> head) {
    // The length is tested first because std::equal reads as many bytes from `head` as the
    // signature has. A head too short for the container may still match the two-byte codestream
    // signature; an empty one matches neither.
    if (head.size() >= kContainerSignature.size() &&
        std::equal(kContainerSignature.begin(), kContainerSignature.end(), head.begin()))
        return true;
    return head.size() >= kCodestreamSignature.size() &&
           std::equal(kCodestreamSignature.begin(), kCodestreamSignature.end(), head.begin());
}

std::unique_ptr<ImageReader> MakeJxlReader() {
    return std::make_unique<JxlReader>();
}

// The source is borrowed, so forgetting the pointer is all there is to do for it.
void JxlReader::EndSession() {
    source_ = nullptr;
    animated_ = false;
}

// Returns 1 once header_ is complete. The loop makes one attempt on the start of the file and, if
// libjxl wants more, another on all of it.
int JxlReader::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbeJxl, "JPEG XL file")) return 0;
    if (!Jxl().status.IsOk()) return Fail(Jxl().status);
    // The header and profile usually sit in the first kilobytes; the whole file is read only when
    // they do not.
    std::vector<uint8_t> start(static_cast<size_t>(std::min<uint64_t>(source.Size(), kHeaderTryBytes)));
    Status readError;
    // A short read that reports no error of its own is treated as a file cut inside its header; a
    // real read error is passed on unchanged.
    if (source.ReadAt(0, start, &readError) != start.size())
        return Fail(readError.IsOk() ? Cut(source.Size(), "inside its header") : readError);
    // Declared outside the loop because `data` may view it during the second attempt.
    ByteBuffer whole;
    std::span<const uint8_t> data = start;
    for (;;) {
        // Each attempt gets a new decoder, as the whole file is fed again from its first byte
        // rather than continued. The holder sits inside the loop, so the old decoder is gone
        // before its input is replaced.
        const DecoderHolder decoder(Jxl().JxlDecoderCreate(nullptr));
        if (!decoder) return Fail(Status::Make(StatusCode::NoMemory, "no memory for the JPEG XL decoder"));
        // Keeping the orientation stops libjxl from turning the picture, which could swap width
        // and height. Decode sets the same option, and the two must agree or the store would have
        // the wrong shape. The input is not copied, so `data` has to stay valid while this decoder
        // lives.
        if (Jxl().JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING) !=
                JXL_DEC_SUCCESS ||
            Jxl().JxlDecoderSetKeepOrientation(decoder.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
            Jxl().JxlDecoderSetInput(decoder.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
            return Fail(Status::Make(StatusCode::Unsupported, "libjxl refused the decoder's settings"));
        JxlBasicInfo info{};
        bool haveInfo = false;
        bool needMore = false;
        while (!needMore) {
            // The basic info comes before the colour encoding, and the loop stops at the latter,
            // before any pixels are decoded. A status not named here, even success, means damage,
            // and haveInfo picks the part the message names.
            const JxlDecoderStatus status = Jxl().JxlDecoderProcessInput(decoder.get());
            if (status == JXL_DEC_NEED_MORE_INPUT) {
                needMore = true;
            } else if (status == JXL_DEC_BASIC_INFO) {
                if (Jxl().JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                    return Fail(Damaged("its header"));
                // Before anything else is read: a few bytes may claim any size.
                Status plausible = CheckClaimedSize(info, source.Size());
                if (!plausible.IsOk()) return Fail(std::move(plausible));
                haveInfo = true;
            } else if (status == JXL_DEC_COLOR_ENCODING) {
                break;
            } else {
                return Fail(Damaged(haveInfo ? "its colour description" : "its header"));
            }
        }
        if (needMore) {
            // A 200 KiB file that needs more than its first 65,536 bytes is read whole and tried
            // again. A file of 64 KiB or less was already complete, so wanting more means that it
            // is cut.
            if (data.size() < source.Size()) {
                Status read = SourceBytes(source, whole, &data);
                if (!read.IsOk()) return Fail(std::move(read));
                continue;
            }
            return Fail(Cut(source.Size(), haveInfo ? "inside its colour description" : "inside its header"));
        }
        const bool alpha = info.alpha_bits > 0;
        // Grey without alpha stays one sample a pixel, as every grey source; grey with alpha is
        // widened to R,G,B,A by libjxl, the one layout with transparency.
        const ColourKind colour = alpha                          ? ColourKind::Rgba
                                  : info.num_color_channels == 1 ? ColourKind::Grey
                                                                 : ColourKind::Rgb;
        // Decode and Read take the size and layout from header_ and do not ask libjxl again, so
        // this must succeed before either can work.
        Status described =
            SetPixelHeader(static_cast<int>(info.xsize), static_cast<int>(info.ysize), colour, "JPEG XL");
        if (!described.IsOk()) return Fail(std::move(described));
        JxlColorEncoding encoding{};
        // The target is the profile of the samples as decoded, which for lossy files can differ
        // from the original's. The call fails when the colour is described only by an ICC profile,
        // and then the ICC path below is taken.
        const bool known =
            Jxl().JxlDecoderGetColorAsEncodedProfile(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                     &encoding) == JXL_DEC_SUCCESS;
        if (!known || !PlainSrgb(encoding)) {
            size_t iccBytes = 0;
            if (Jxl().JxlDecoderGetICCProfileSize(decoder.get(), nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                  &iccBytes) == JXL_DEC_SUCCESS &&
                iccBytes > 0) {
                // The size is checked before the buffer is allocated. Failing to get a profile
                // does not fail the read; the picture goes on without one.
                if (iccBytes > kMaxMetadataBytes) {
                    header_.warnings.push_back("dropped an oversized ICC profile");
                } else {
                    std::vector<uint8_t> icc(iccBytes);
                    if (Jxl().JxlDecoderGetColorAsICCProfile(decoder.get(), nullptr,
                                                             JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                                             icc.size()) == JXL_DEC_SUCCESS)
                        header_.metadata.icc = std::move(icc);
                }
            }
        }
        // libjxl numbers its orientations 1 to 8 as EXIF does, so the value can be cast as it is;
        // any other value leaves the header's orientation alone.
        if (info.orientation >= JXL_ORIENT_IDENTITY && info.orientation <= JXL_ORIENT_ROTATE_90_CCW)
            header_.metadata.orientation = static_cast<int>(info.orientation);
        animated_ = info.have_animation != 0;
        std::string variant = animated_ ? "animated JPEG XL" : "JPEG XL";
        if (colour == ColourKind::Grey) variant = "grey " + variant;
        // Without the original profile the samples are coded in libjxl's own XYB space, which is
        // taken here as the sign of lossy coding. The prefixes stack up to names such as "lossy
        // grey animated JPEG XL".
        if (info.uses_original_profile == 0) variant = "lossy " + variant;
        if (alpha) variant += " with alpha";
        header_.variant = variant;
        source_ = &source;
        return 1;
    }
}

// Works by answering libjxl's events until the file ends or nothing more is wanted from it. A
// failed pass leaves *pixelsOut false, but may already have added warnings, EXIF data or a pixel
// store, which Read and the next pass allow for.
Status JxlReader::Decode(std::span<const uint8_t> data, bool rebuildJpeg, bool* pixelsOut) {
    const DecoderHolder decoder(Jxl().JxlDecoderCreate(nullptr));
    if (!decoder) return Status::Make(StatusCode::NoMemory, "no memory for the JPEG XL decoder");
    JxlDecoder* dec = decoder.get();
    const HelperThreads helpers(CoreBudget() - 1);
    RunnerHolder runner;
    // Three helpers granted make a runner of four threads. With no helpers, or if the runner
    // cannot be created, libjxl works on the calling thread, which is not an error.
    if (helpers.Granted() > 0) {
        runner.reset(
            Jxl().JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(helpers.Granted() + 1)));
        if (runner && Jxl().JxlDecoderSetParallelRunner(dec, Jxl().JxlThreadParallelRunner, runner.get()) !=
                          JXL_DEC_SUCCESS)
            return Status::Make(StatusCode::Unsupported, "libjxl refused its threads");
    }
    // Basic info and colour are not subscribed again, since BeginRead has already put them in
    // header_.
    int events = JXL_DEC_FULL_IMAGE | JXL_DEC_BOX;
    if (rebuildJpeg) events |= JXL_DEC_JPEG_RECONSTRUCTION;
    if (Jxl().JxlDecoderSubscribeEvents(dec, events) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetKeepOrientation(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetDecompressBoxes(dec, JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl().JxlDecoderSetInput(dec, data.data(), data.size()) != JXL_DEC_SUCCESS)
        return Status::Make(StatusCode::Unsupported, "libjxl refused the decoder's settings");

    const int height = static_cast<int>(header_.height);
    const bool alpha = header_.hasAlpha;
    *pixelsOut = false;
    const bool grey = header_.colour == ColourKind::Grey;
    const JxlPixelFormat format{alpha ? 4u : grey ? 1u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    BoxCollector box;
    bool inExif = false;
    // A pass that failed after creating the store leaves it in place, and the next pass paints
    // over it instead of creating it again.
    bool shaped = image_->Pixels() != nullptr;
    bool pictureDone = false;
    // The input is closed once the picture is whole: only then can libjxl tell the last box's end
    // from a file cut inside a box.
    bool closed = false;
    std::vector<uint8_t> jpeg;
    // libjxl's next box event, or the end of the file, is what shows that a box is over, so this
    // runs at both and does nothing unless an Exif box is open.
    const auto endExifBox = [&] {
        if (!inExif) return;
        inExif = false;
        const bool dropped = box.Dropped();
        const std::span<const uint8_t> contents = box.Finish(dec);
        if (dropped) {
            header_.warnings.push_back("dropped an oversized EXIF block");
            return;
        }
        // The first usable block wins. This also keeps a second pass from replacing what the first
        // one stored.
        if (!header_.metadata.exif.empty()) return;
        std::vector<uint8_t> exif = ExifFromBox(contents);
        if (exif.empty()) {
            header_.warnings.push_back("dropped an EXIF block that is not in TIFF layout");
            return;
        }
        // The codestream's orientation is what viewers of the file follow; the block says the same.
        WriteExifOrientation(exif, header_.metadata.orientation);
        header_.metadata.exif = std::move(exif);
    };
    for (;;) {
        const JxlDecoderStatus code = Jxl().JxlDecoderProcessInput(dec);
        if (code == JXL_DEC_SUCCESS) {
            endExifBox();
            break;
        }
        if (code == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (!shaped) {
                if (!image_->Create(static_cast<int>(header_.width), height, alpha ? 32 : grey ? 8 : 24, 0))
                    return NoRoomFor(image_->StoreFailure(), "the JPEG XL's pixels");
                shaped = true;
            }
            size_t wanted = 0;
            // The store must be exactly as large as libjxl's unpadded picture: 100 x 50 in RGB is
            // 15,000 bytes on both sides. A mismatch is refused before libjxl gets the pointer.
            if (Jxl().JxlDecoderImageOutBufferSize(dec, &format, &wanted) != JXL_DEC_SUCCESS ||
                wanted != image_->PixelBytes() ||
                Jxl().JxlDecoderSetImageOutBuffer(dec, &format, image_->Pixels(), wanted) != JXL_DEC_SUCCESS)
                return Damaged("its frame layout");
        } else if (code == JXL_DEC_FULL_IMAGE) {
            // This event also comes on a pass that rebuilds a JPEG and paints nothing, which is
            // why pictureDone and the result in *pixelsOut are kept apart. The loop goes on, as an
            // Exif box may follow the picture.
            pictureDone = true;
            ReportProgress(progress_, kProgressReading, height - 1, height);
            // Of an animation only the first frame is kept; boxes after the frames go with them.
            if (animated_) {
                header_.warnings.push_back("animated JPEG XL: only the first frame is converted");
                break;
            }
        } else if (code == JXL_DEC_BOX) {
            endExifBox();
            JxlBoxType type{};
            // JXL_TRUE asks for the type inside a Brotli-compressed box, so a compressed Exif box
            // matches too. The type is four characters with no terminator, hence memcmp. Other
            // boxes get no buffer and are skipped.
            if (Jxl().JxlDecoderGetBoxType(dec, type, JXL_TRUE) == JXL_DEC_SUCCESS &&
                std::memcmp(type, "Exif", 4) == 0) {
                box.Start(dec);
                inExif = true;
            }
        } else if (code == JXL_DEC_BOX_NEED_MORE_OUTPUT) {
            if (!inExif) return Damaged("a metadata box");
            // The result can be ignored: the collector remembers the drop, and endExifBox asks for
            // it when the box ends.
            box.Grow(dec);
        } else if (code == JXL_DEC_JPEG_RECONSTRUCTION) {
            jpeg.assign(std::max<size_t>(kFirstJpegBytes, data.size()), 0);
            Jxl().JxlDecoderSetJPEGBuffer(dec, jpeg.data(), jpeg.size());
        } else if (code == JXL_DEC_JPEG_NEED_MORE_OUTPUT) {
            // As in BoxCollector::Grow, the bytes already written are counted before the resize,
            // which may move them, and the new buffer begins right after them.
            const size_t given = jpeg.size() - Jxl().JxlDecoderReleaseJPEGBuffer(dec);
            jpeg.resize(jpeg.size() * 2);
            Jxl().JxlDecoderSetJPEGBuffer(dec, jpeg.data() + given, jpeg.size() - given);
        } else if (code == JXL_DEC_NEED_MORE_INPUT) {
            // The first request for input after the whole picture only closes the input and tries
            // again; a second one means the file really ends inside a box.
            if (pictureDone && !closed) {
                Jxl().JxlDecoderCloseInput(dec);
                closed = true;
                continue;
            }
            if (pictureDone) {
                if (!options_.salvage) return Cut(data.size(), "after its picture, inside its metadata");
                header_.warnings.push_back("JPEG XL file ends after " + Bytes(data.size()) +
                                           ", inside its metadata; the picture is whole");
                break;
            }
            // Without a pixel store there is nothing to salvage, so a file cut before its picture
            // fails even when salvage is asked for.
            if (!options_.salvage || !shaped)
                return Cut(data.size(), shaped ? "inside its picture" : "before its picture");
            // libjxl paints what the groups present hold; the rest stays blank.
            if (Jxl().JxlDecoderFlushImage(dec) != JXL_DEC_SUCCESS)
                return Status::Make(StatusCode::Truncated,
                                    "JPEG XL file ends after " + Bytes(data.size()) +
                                        ", inside its picture, before any part of it can be shown");
            header_.warnings.push_back("JPEG XL file ends after " + Bytes(data.size()) +
                                       ", inside its picture; kept what decoded before it");
            // Set although the picture is partial, so that the check after the loop accepts it.
            pictureDone = true;
            break;
        } else if (closed) {
            // With the input closed, libjxl fails a box the file cuts short.
            if (!options_.salvage) return Cut(data.size(), "after its picture, inside its metadata");
            header_.warnings.push_back("JPEG XL file ends after " + Bytes(data.size()) +
                                       ", inside its metadata; the picture is whole");
            break;
        } else {
            return Damaged(pictureDone ? "its metadata boxes" : "its picture");
        }
    }
    // Reached without a picture when libjxl reports success for a file that held no frame.
    if (!pictureDone) return Damaged("its picture");
    *pixelsOut = shaped;
    if (!jpeg.empty()) {
        const size_t left = Jxl().JxlDecoderReleaseJPEGBuffer(dec);
        // The rebuilt JPEG is kept only if something was written and header_ holds no warning at
        // all, including one from BeginRead.
        if (left < jpeg.size() && header_.warnings.empty()) {
            jpeg.resize(jpeg.size() - left);
            try {
                header_.codedJpeg = std::make_shared<const CodedJpeg>(CodedJpeg{std::move(jpeg), true});
            } catch (const std::bad_alloc&) {
                // Without it the pixels are coded again; nothing is lost.
            }
        }
    }
    return Status::Ok();
}

int JxlReader::Read() {
    if (!Reading()) return FailUnopened();
    // `data` may view this buffer, so it has to stay in scope through both passes.
    ByteBuffer holder;
    std::span<const uint8_t> data;
    Status status = SourceBytes(*source_, holder, &data);
    if (!status.IsOk()) return Fail(std::move(status));

    // libjxl rebuilding a JPEG gives no pixels on that pass; a second one decodes them.
    bool pixels = false;
    const size_t warnings = header_.warnings.size();
    status = Decode(data, options_.keepCodedJpeg, &pixels);
    // Only corruption is retried; a truncated file or a lack of memory fails at once. `pixels` is
    // still false after a failed pass, so clearing the status leads into the plain pass below.
    if (!status.IsOk() && options_.keepCodedJpeg && status.Code() == StatusCode::Corrupt) {
        // Reconstruction data libjxl cannot rebuild from leaves the picture itself readable.
        header_.warnings.resize(warnings);
        header_.codedJpeg.reset();
        status = Status::Ok();
    }
    if (status.IsOk() && !pixels) {
        status = Decode(data, false, &pixels);
        header_.warnings.resize(warnings);
        if (status.IsOk() && !pixels) status = Damaged("its picture");
    }
    if (!status.IsOk()) return Fail(std::move(status));
    const bool alpha = header_.hasAlpha;
    if (alpha) {
        // libjxl gives R,G,B,A; the store holds A,R,G,B.
        uint8_t* pixel = image_->Pixels();
        const uint64_t count = uint64_t{header_.width} * header_.height;
        // Moves the last byte of each pixel to the front: 10, 20, 30, 255 becomes 255, 10, 20, 30.
        // The walk takes the rows as adjoining, which the size check in Decode has established.
        for (uint64_t i = 0; i < count; ++i, pixel += 4) std::rotate(pixel, pixel + 3, pixel + 4);
    }
    return Finish();
}

}  // namespace velmora
