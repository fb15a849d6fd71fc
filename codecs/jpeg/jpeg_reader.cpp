#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/byte_buffer.h"
#include "base/source_bytes.h"
#include "codecs/jpeg/jpeg_cmyk.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "codecs/jpeg/jpeg_damage.h"
#include "codecs/jpeg/jpeg_errors.h"
#include "codecs/jpeg/jpeg_markers.h"
#include "codecs/jpeg/jpeg_scans.h"
#include "image/shape_image.h"

namespace velmora {

using jpeg::kRowsPerCall;

namespace {

constexpr unsigned char kMarkerPrefix = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
// libjpeg pulls compressed bytes in pieces of this size from a file source.
constexpr size_t kSourceBufferBytes = 64 * 1024;

// A libjpeg source manager over a SourceCursor. libjpeg holds the manager and hands it back to
// the callbacks, which find the rest of the struct from it; so the manager must stay first.
struct CursorInput {
    jpeg_source_mgr manager;
    SourceCursor* cursor;
    JOCTET buffer[kSourceBufferBytes];
};

void InitInput(j_decompress_ptr /*decompressor*/) {}
void TermInput(j_decompress_ptr /*decompressor*/) {}

boolean FillInput(j_decompress_ptr decompressor) {
    auto* input = reinterpret_cast<CursorInput*>(decompressor->src);
    size_t got = input->cursor->Read(std::span<uint8_t>(input->buffer, kSourceBufferBytes));
    if (!input->cursor->Error().IsOk()) ERREXIT(decompressor, JERR_FILE_READ);
    if (got == 0) {
        // As libjpeg's own sources do: data ending early is a warning and an end marker. The
        // reader judges the warning afterwards: a missing end marker alone is harmless, missing
        // data fails the read unless the caller salvages the rows that arrived.
        WARNMS(decompressor, JWRN_JPEG_EOF);
        input->buffer[0] = kMarkerPrefix;
        input->buffer[1] = JPEG_EOI;
        got = 2;
    }
    input->manager.next_input_byte = input->buffer;
    input->manager.bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr decompressor, long count) {
    if (count <= 0) return;
    auto* input = reinterpret_cast<CursorInput*>(decompressor->src);
    const auto wanted = static_cast<unsigned long>(count);
    if (wanted <= input->manager.bytes_in_buffer) {
        input->manager.next_input_byte += wanted;
        input->manager.bytes_in_buffer -= wanted;
        return;
    }
    // Skipped segments (large APPn blocks) are jumped over, not read; a skip past the end leaves
    // the cursor at the end, and the next fill ends the data.
    const uint64_t target = input->cursor->Tell() + (wanted - input->manager.bytes_in_buffer);
    input->manager.bytes_in_buffer = 0;
    if (!input->cursor->Seek(target)) input->cursor->Seek(input->cursor->Size());
}

// What the guarded start found.
enum class StartOutcome {
    Started,
    // Stopped among the scans at damage that fails the read; Read says why.
    StoppedAtDamage,
    LibraryError,
    UnsupportedColour,
    EmptyPicture,
    TooLarge,
    Implausible,
    TooManyScans,
};

// Why the scan watch below ended jpeg_start_decompress early.
enum class ScanStop { None, ScanLimit, Damage };

}  // namespace

struct JpegReadSession;

// libjpeg calls the progress monitor before each step of its input; while the scans of a
// progressive or multi-scan file are read, it stops them at the scan limit or at damage that fails
// the read anyway, instead of after every scan. libjpeg hands the manager back, so it stays first.
struct ScanWatch {
    jpeg_progress_mgr manager;
    JpegReadSession* session;
};

// Everything one read holds. The libjpeg object is destroyed before the source it reads.
struct JpegReadSession {
    explicit JpegReadSession(const ByteSource& source) : cursor(source) {}
    JpegReadSession(const JpegReadSession&) = delete;
    JpegReadSession& operator=(const JpegReadSession&) = delete;
    ~JpegReadSession() {
        // jpeg_destroy reports no errors, and on an object whose creation failed it does nothing.
        if (created) jpeg_destroy_decompress(&decompressor);
    }

    jpeg::ErrorFrame error{};
    jpeg_decompress_struct decompressor{};
    bool created = false;
    SourceCursor cursor;
    CursorInput input{};
    const ByteSource* source = nullptr;
    RasterImage* image = nullptr;
    ProgressSink progress = nullptr;
    // The header fits the codec but the picture's bytes would not fit a pixel store; decompression
    // was never started, so nothing large was allocated, and Read fails.
    bool tooLarge = false;
    // Bytes of the file after the first scan's header, and the fewest a complete picture of the
    // claimed size needs there.
    uint64_t codedBytes = 0;
    uint64_t minimumCodedBits = 0;
    // CMYK and YCCK files: libjpeg delivers four components (YCCK turned to CMYK) into
    // `cmykRows`, and each batch of rows is converted into the image's R,G,B.
    bool cmyk = false;
    CmykToRgb cmykToRgb;
    ByteBuffer cmykRows;
    // Each batch of rows is decoded (or converted from CMYK) here, where it stays in the cache, and
    // copied into the image through its file; `stored` says why that copy failed.
    ByteBuffer strip;
    Status stored;
    // Keep decoding past damage (ReadOptions::salvage); otherwise the row loop stops at the first
    // damage that is sure to fail the read.
    bool salvage = false;
    // Told the rows final so far after each batch (ReadOptions::rowsReady).
    RowsReadyListener* rowsReady = nullptr;
    // ReadOptions::maxScans; the scans found when the file had more.
    uint32_t maxScans = 0;
    uint64_t scans = 0;
    ScanWatch watch{};
    // Set only while jpeg_start_decompress reads the scans.
    bool watching = false;
    ScanStop stopped = ScanStop::None;
    JSAMPROW rows[kRowsPerCall]{};
};

namespace {

// The guarded steps below call setjmp. A libjpeg error longjmps back into them, so they hold only
// trivially destructible locals, and none is changed after setjmp and read after the jump.

// Damage that fails the read whatever comes after it: corrupt data, or (in an arithmetic-coded
// file, where nothing else shows it) the end of the bytes.
bool SurelyDamaged(const JpegReadSession& session) {
    const jpeg::WarningLog& log = session.error.log;
    return log.corrupt || (log.endOfFile && session.decompressor.arith_code);
}

void WatchScans(j_common_ptr object) {
    JpegReadSession& session = *reinterpret_cast<ScanWatch*>(object->progress)->session;
    if (!session.watching) return;
    const auto* decompressor = reinterpret_cast<const jpeg_decompress_struct*>(object);
    if (session.maxScans != 0 && static_cast<uint64_t>(decompressor->input_scan_number) > session.maxScans) {
        session.scans = static_cast<uint64_t>(decompressor->input_scan_number);
        session.stopped = ScanStop::ScanLimit;
    } else if (!session.salvage && SurelyDamaged(session)) {
        session.stopped = ScanStop::Damage;
    } else {
        return;
    }
    std::longjmp(session.error.recovery, 1);
}

// The smallest scale n/8 whose picture still covers `fitWithin` pixels on its longer side.
void ChooseScale(j_decompress_ptr decompressor, uint32_t fitWithin) {
    if (fitWithin == 0) return;
    const uint64_t longer = std::max(decompressor->image_width, decompressor->image_height);
    for (unsigned n = 1; n < 8; ++n) {
        // libjpeg rounds scaled sizes up.
        if ((longer * n + 7) / 8 >= fitWithin) {
            decompressor->scale_num = n;
            decompressor->scale_denom = 8;
            return;
        }
    }
}

// The least size a conversion asks of the picture (ReadOptions::leastSize), told the stored size
// and the orientation the markers read so far name. Its own function: the metadata it collects
// has destructors, which the function calling setjmp must not hold.
StoredSize LeastSizeAsked(j_decompress_ptr decompressor, const ReadOptions& options) noexcept {
    try {
        ImageMetadata metadata;
        std::vector<std::string> unused;
        CollectJpegMetadata(decompressor, metadata, unused);
        return options.leastSize(decompressor->image_width, decompressor->image_height, metadata.orientation);
    } catch (...) {
        return {};
    }
}

// The largest of the halvings to 1/8 whose picture still covers the least size asked on both
// sides; the filter after the decode does the rest. The DCT scaling averages the pixels each
// coefficient block covers, so it loses nothing a filter shrinking as far would keep.
void ChooseHalving(j_decompress_ptr decompressor, const ReadOptions& options) {
    if (!options.leastSize) return;
    const StoredSize least = LeastSizeAsked(decompressor, options);
    if (least.width == 0 || least.height == 0) return;
    const uint64_t width = decompressor->image_width;
    const uint64_t height = decompressor->image_height;
    for (unsigned denominator = 8; denominator >= 2; denominator /= 2) {
        // libjpeg rounds scaled sizes up.
        if ((width + denominator - 1) / denominator >= least.width &&
            (height + denominator - 1) / denominator >= least.height) {
            decompressor->scale_num = 1;
            decompressor->scale_denom = denominator;
            return;
        }
    }
}

// Header, output shape and start of decompression. For a progressive or multi-scan file,
// jpeg_start_decompress already reads all of its scans.
StartOutcome StartDecompressGuarded(JpegReadSession* session, const ReadOptions& options) {
    j_decompress_ptr decompressor = &session->decompressor;
    jpeg::ArmErrors(reinterpret_cast<j_common_ptr>(decompressor), session->error);
    if (setjmp(session->error.recovery)) {
        session->watching = false;
        if (session->stopped == ScanStop::ScanLimit) return StartOutcome::TooManyScans;
        if (session->stopped == ScanStop::Damage) return StartOutcome::StoppedAtDamage;
        return StartOutcome::LibraryError;
    }
    jpeg_CreateDecompress(decompressor, JPEG_LIB_VERSION, sizeof(jpeg_decompress_struct));
    session->created = true;
    const std::span<const uint8_t> memory = session->source->Memory();
    if (!memory.empty()) {
        jpeg_mem_src(decompressor, memory.data(), static_cast<unsigned long>(memory.size()));
    } else {
        session->input.manager.init_source = InitInput;
        session->input.manager.fill_input_buffer = FillInput;
        session->input.manager.skip_input_data = SkipInput;
        session->input.manager.resync_to_restart = jpeg_resync_to_restart;
        session->input.manager.term_source = TermInput;
        session->input.cursor = &session->cursor;
        decompressor->src = &session->input.manager;
    }
    SaveJpegMetadataMarkers(decompressor);
    if (jpeg_read_header(decompressor, TRUE) != JPEG_HEADER_OK) return StartOutcome::LibraryError;
    // The header is read up to the first scan's data: what is left of the file is all the coded
    // data can use (stuffed bytes, markers and later scans only take more).
    const uint64_t buffered = decompressor->src->bytes_in_buffer;
    if (!memory.empty()) {
        session->codedBytes = buffered;
    } else {
        const uint64_t size = session->cursor.Size();
        session->codedBytes = buffered + (size - std::min(size, session->cursor.Tell()));
    }
    // Before any buffer of libjpeg's or the pixel store exists: a header claiming a picture that
    // even the whole rest of the file could not code is refused, salvage or not. (A file cut
    // short keeps salvageable rows only when its bytes could have coded the claim.)
    session->minimumCodedBits = jpeg::MinimumCodedBits(*decompressor);
    if (session->minimumCodedBits / 8 > session->codedBytes) return StartOutcome::Implausible;
    // libjpeg's defaults stand for the rest: grey out of one component, RGB out of YCbCr or RGB.
    // CMYK and YCCK come out as CMYK, which the rows convert.
    session->cmyk = decompressor->jpeg_color_space == JCS_CMYK || decompressor->jpeg_color_space == JCS_YCCK;
    if (session->cmyk) decompressor->out_color_space = JCS_CMYK;
    ChooseScale(decompressor, options.fitWithin);
    ChooseHalving(decompressor, options);
    jpeg_calc_output_dimensions(decompressor);
    if (decompressor->output_width < 1 || decompressor->output_height < 1) return StartOutcome::EmptyPicture;
    const int components = decompressor->out_color_components;
    if (components != 1 && components != 3 && !(session->cmyk && components == 4))
        return StartOutcome::UnsupportedColour;
    if (PixelByteCount(decompressor->output_width, decompressor->output_height, components == 1 ? 8 : 24) >
        kMaxPixelBytes) {
        session->tooLarge = true;
        return StartOutcome::TooLarge;
    }
    // Scans are counted before any is decoded: each costs a pass over the whole picture.
    if (session->maxScans != 0 && jpeg_has_multiple_scans(decompressor)) {
        session->scans = jpeg::CountScans(*session->source, session->maxScans);
        if (session->scans > session->maxScans) return StartOutcome::TooManyScans;
    }
    session->watch.manager.progress_monitor = WatchScans;
    session->watch.session = session;
    decompressor->progress = &session->watch.manager;
    session->watching = true;
    jpeg_start_decompress(decompressor);
    session->watching = false;
    return StartOutcome::Started;
}

// Rows first .. first + count - 1, decoded into the strip, into the image.
bool StoreStrip(JpegReadSession* session, JDIMENSION first, JDIMENSION count) {
    const RasterImage& image = *session->image;
    const size_t bytes = static_cast<size_t>(image.RowBytes()) * count;
    session->stored = session->image->StoreRows(static_cast<int>(first), static_cast<int>(count),
                                                session->strip.Bytes().first(bytes));
    return session->stored.IsOk();
}

// 1: every row decoded; 0: libjpeg failed or the rows could not be stored; 2: stopped at damage
// that fails the read.
int ReadRowsGuarded(JpegReadSession* session) {
    if (setjmp(session->error.recovery)) return 0;
    j_decompress_ptr decompressor = &session->decompressor;
    const JDIMENSION height = decompressor->output_height;
    const JDIMENSION width = decompressor->output_width;
    const size_t rowBytes = static_cast<size_t>(session->image->RowBytes());
    while (decompressor->output_scanline < height) {
        if (!session->salvage && SurelyDamaged(*session)) return 2;
        const JDIMENSION first = decompressor->output_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, height - first);
        // libjpeg hands out one row group (a row or two) per call: the strip is filled by as many
        // calls as it takes and stored with one write, not one write per group.
        JDIMENSION filled = 0;
        bool damaged = false;
        while (filled < count && !damaged) {
            for (JDIMENSION i = filled; i < count; ++i) {
                session->rows[i - filled] = session->cmyk ? session->cmykRows.Data() + uint64_t{4} * width * i
                                                          : session->strip.Data() + rowBytes * i;
            }
            const JDIMENSION read = jpeg_read_scanlines(decompressor, session->rows, count - filled);
            // Only a suspending source returns no rows; ours never do, but a loop waiting for rows
            // that cannot come must not spin.
            if (read == 0) return 0;
            if (session->cmyk) {
                for (JDIMENSION i = 0; i < read; ++i)
                    session->cmykToRgb.Convert(session->rows[i],
                                               session->strip.Data() + rowBytes * (filled + i), width);
            }
            filled += read;
            // The rows of the call that met the damage are kept, as a row at a time would.
            damaged = !session->salvage && SurelyDamaged(*session);
        }
        if (!StoreStrip(session, first, filled)) return 0;
        if (session->rowsReady != nullptr) session->rowsReady->RowsReady(first + filled);
        if (session->progress != nullptr) {
            for (JDIMENSION i = 0; i < filled; ++i)
                ReportProgress(session->progress, kProgressReading, static_cast<int>(first + i),
                               static_cast<int>(height));
        }
        if (damaged) return 2;
    }
    return 1;
}

// After the last row: reads on to the end marker, so that what libjpeg says of the rest of the
// coded data (bytes the rows did not use, markers out of place) is heard. False when libjpeg fails
// there.
bool FinishGuarded(JpegReadSession* session) {
    if (setjmp(session->error.recovery)) return false;
    jpeg_finish_decompress(&session->decompressor);
    return true;
}

std::string SizeText(uint32_t width, uint32_t height) {
    return std::to_string(width) + " x " + std::to_string(height);
}

// libjpeg's words for corrupt data begin with what the reason already says.
std::string CorruptDetail(const char* message) {
    constexpr std::string_view kPrefix = "Corrupt JPEG data: ";
    std::string_view text(message);
    if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    return std::string(text);
}

// What the warnings of a finished (or stopped) decode say: Ok, or why the picture is not whole.
// Where the rows are, the reason says how many arrived whole, in the words the other readers use.
// `progressionComplete`: jpeg::ProgressionComplete, taken before the decode was finished (which
// frees what it reads).
Status JudgeWarnings(const jpeg_decompress_struct& decompressor, const jpeg::WarningLog& log,
                     bool progressionComplete) {
    const uint32_t height = decompressor.output_height;
    const bool progressive = decompressor.progressive_mode;
    auto where = [&](const jpeg::DecodePosition& at) {
        std::string text = std::to_string(at.RowsBefore(height)) + " of " + std::to_string(height) + " rows";
        if (progressive) text += " of scan " + std::to_string(at.scan);
        return text;
    };
    if (log.endOfFile) {
        // The bytes ran out. In Huffman-coded data, libjpeg also warns of the corrupt (missing)
        // data when a row needed bytes past the end; an arithmetic coder reads zeros there
        // without a word, so for it the early end is itself the damage. A progressive file may
        // also end between scans, with coefficients still to come.
        if (log.corrupt || decompressor.arith_code) {
            // Whichever came first; libjpeg reads a few bytes ahead of the row it decodes.
            const jpeg::DecodePosition& eof = log.endOfFileAt;
            const jpeg::DecodePosition& hit = log.corruptAt;
            const bool hitFirst =
                log.corrupt && (hit.scan < eof.scan || (hit.scan == eof.scan && hit.iMcuRow < eof.iMcuRow));
            const jpeg::DecodePosition& at = hitFirst ? hit : eof;
            return Status::Make(StatusCode::Truncated, "JPEG file ends after " + where(at));
        }
        if (!progressionComplete) {
            return Status::Make(StatusCode::Truncated, "progressive JPEG file ends after scan " +
                                                           std::to_string(decompressor.input_scan_number) +
                                                           ", before its finer scans");
        }
        // Only the end marker is missing: every row's data arrived. (Not told apart: a sequential
        // file whose components come in separate scans, cut exactly between two of them; libjpeg
        // keeps no public record of which components arrived, and the missing ones come out grey.)
    }
    if (log.corrupt && log.corruptUnused) {
        // Found where the scan's data ended, which says nothing of where decoding went wrong.
        return Status::Make(StatusCode::Corrupt, "JPEG data corrupt in scan " +
                                                     std::to_string(log.corruptAt.scan) +
                                                     ": its coded data does not decode as written (" +
                                                     CorruptDetail(log.corruptMessage) + ")");
    }
    if (log.corrupt) {
        return Status::Make(StatusCode::Corrupt, "JPEG data corrupt after " + where(log.corruptAt) + ": " +
                                                     CorruptDetail(log.corruptMessage));
    }
    return Status::Ok();
}

// Warnings that leave the picture whole, for the caller to read. `whole`: the picture was judged
// whole, so an end of the bytes was only a missing end marker.
// `endMarkerMissing`: the bytes ended after the last of the coded data.
void PassOnHarmless(const jpeg::WarningLog& log, bool whole, bool endMarkerMissing,
                    std::vector<std::string>& warnings) {
    for (int i = 0; i < log.harmlessKinds; ++i) {
        std::string text = log.harmlessMessage[i];
        if (log.harmlessCount[i] > 1) text += " (" + std::to_string(log.harmlessCount[i]) + " times)";
        warnings.push_back(std::move(text));
    }
    if ((whole && log.endOfFile) || endMarkerMissing)
        warnings.push_back("the JPEG file ends without its end marker");
}

// The source's own bytes, for a writer that keeps a JPEG's coefficients; null when they cannot
// be had, and the pixels are then coded instead.
std::shared_ptr<const CodedJpeg> SourceJpeg(const ByteSource& source) {
    ByteBuffer holder;
    std::span<const uint8_t> bytes;
    if (!SourceBytes(source, holder, &bytes).IsOk()) return nullptr;
    try {
        return std::make_shared<const CodedJpeg>(
            CodedJpeg{std::vector<uint8_t>(bytes.begin(), bytes.end()), false});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

bool ProbeJpeg(std::span<const uint8_t> head) {
    return head.size() >= 2 && head[0] == kMarkerPrefix && head[1] == kStartOfImage;
}

JpegCodec::JpegCodec() = default;

JpegCodec::~JpegCodec() {
    Reset();
}

int JpegCodec::Kind() const {
    if (!read_) return 0;
    return header_.channels == 1 ? kJpegKindGrey : kJpegKindColour;
}

void JpegCodec::EndSession() {
    read_.reset();
}

int JpegCodec::BeginRead(const ByteSource& source, RasterImage* image, ProgressSink progress) {
    if (!StartRead(source, image, progress, ProbeJpeg, "JPEG file")) return 0;
    try {
        read_ = std::make_unique<JpegReadSession>(source);
    } catch (const std::bad_alloc&) {
        return Fail(Status::Make(StatusCode::NoMemory));
    }
    JpegReadSession* session = read_.get();
    session->source = &source;
    session->image = image;
    session->progress = progress;
    session->salvage = options_.salvage;
    session->rowsReady = options_.rowsReady;
    session->maxScans = options_.maxScans;
    const StartOutcome outcome = StartDecompressGuarded(session, options_);
    const jpeg_decompress_struct& decompressor = session->decompressor;
    switch (outcome) {
        case StartOutcome::LibraryError:
            if (!session->cursor.Error().IsOk()) return Fail(session->cursor.Error());
            return Fail(
                Status::Make(StatusCode::Corrupt, std::string("JPEG header: ") + session->error.message));
        case StartOutcome::Implausible: {
            const uint64_t needed = (session->minimumCodedBits + 7) / 8;
            return Fail(Status::Make(StatusCode::TooLarge,
                                     "JPEG header claims " +
                                         SizeText(decompressor.image_width, decompressor.image_height) +
                                         " pixels, which need at least " + std::to_string(needed) +
                                         " bytes of coded data; the file has " +
                                         std::to_string(session->codedBytes) + " after its header"));
        }
        case StartOutcome::EmptyPicture:
            return Fail(Status::Make(StatusCode::Corrupt,
                                     "JPEG picture size " +
                                         SizeText(decompressor.output_width, decompressor.output_height) +
                                         " is empty"));
        case StartOutcome::UnsupportedColour:
            if (decompressor.jpeg_color_space == JCS_CMYK)
                return Fail(Status::Make(StatusCode::Unsupported, "CMYK JPEG: not supported"));
            if (decompressor.jpeg_color_space == JCS_YCCK)
                return Fail(Status::Make(StatusCode::Unsupported, "YCCK JPEG: not supported"));
            return Fail(Status::Make(StatusCode::Unsupported, std::to_string(decompressor.num_components) +
                                                                  "-component JPEG: not supported"));
        case StartOutcome::TooManyScans:
            return Fail(Status::Make(StatusCode::TooLarge,
                                     "JPEG with more than " + std::to_string(session->maxScans) +
                                         " scans, past the scan limit (real encoders write a few "
                                         "dozen at most)"));
        case StartOutcome::TooLarge:
        case StartOutcome::StoppedAtDamage:
        case StartOutcome::Started:
            break;
    }
    header_.width = decompressor.output_width;
    header_.height = decompressor.output_height;
    header_.scales = HeaderInfo::Scales::Halvings;
    if (header_.width != decompressor.image_width || header_.height != decompressor.image_height) {
        header_.fullWidth = decompressor.image_width;
        header_.fullHeight = decompressor.image_height;
    }
    header_.bitsPerSample = 8;
    header_.channels = decompressor.out_color_components;
    CollectJpegMetadata(&decompressor, header_.metadata, header_.warnings);
    const char* kind = header_.channels == 3 ? "colour JPEG" : "grey JPEG";
    header_.colour = header_.channels == 3 ? ColourKind::Rgb : ColourKind::Grey;
    if (session->cmyk) {
        const bool ycck = decompressor.jpeg_color_space == JCS_YCCK;
        header_.colour = ycck ? ColourKind::Ycck : ColourKind::Cmyk;
        kind = ycck ? "YCCK JPEG" : "CMYK JPEG";
        // Adobe's writers (Photoshop among them) store CMYK inverted and mark the file with
        // their APP14 segment.
        const std::string unused =
            session->cmykToRgb.Prepare(decompressor.saw_Adobe_marker, header_.metadata.icc);
        if (!unused.empty()) header_.warnings.push_back(unused + "; CMYK converted by the plain inverse");
        // The rows come out in sRGB (or the plain inverse's RGB), no longer in the profile's CMYK:
        // the profile does not travel with them.
        header_.metadata.icc.clear();
    }
    header_.variant = std::string(decompressor.progressive_mode ? "progressive " : "baseline ") + kind;
    // libjpeg hands out finished rows only, top down, progressive files included; CMYK rows are
    // converted as they come, before they are reported.
    header_.rowsInOrder = true;
    return 1;
}

int JpegCodec::Read() {
    if (!read_) return FailUnopened();
    JpegReadSession& session = *read_;
    const uint32_t width = header_.width;
    const uint32_t height = header_.height;
    Status outcome;
    if (session.tooLarge) {
        outcome = Status::Make(StatusCode::TooLarge,
                               "a JPEG of " + SizeText(width, height) + " pixels does not fit in 4 GiB");
    } else if (!session.salvage && SurelyDamaged(session)) {
        // A progressive or multi-scan file was read whole when the decode started.
        outcome = JudgeWarnings(session.decompressor, session.error.log,
                                jpeg::ProgressionComplete(session.decompressor));
    } else {
        // A grey picture is 8-bit grey levels without a palette.
        outcome = ShapeImage(*session.image, width, height, header_.channels == 1 ? 8 : 24, 0,
                             MappedTempStore::Filling::ThroughFile);
    }
    // Four bytes per pixel of a batch of rows: the width is at most 65500, so this fits.
    if (outcome.IsOk() && session.cmyk && !session.cmykRows.Allocate(4 * width * kRowsPerCall))
        outcome = Status::Make(StatusCode::NoMemory);
    if (outcome.IsOk() &&
        !session.strip.Allocate(static_cast<uint32_t>(session.image->RowBytes()) * kRowsPerCall))
        outcome = Status::Make(StatusCode::NoMemory);
    const int rows = outcome.IsOk() ? ReadRowsGuarded(&session) : 1;
    if (rows == 0) {
        if (!session.stored.IsOk()) {
            outcome = session.stored;
        } else if (!session.cursor.Error().IsOk()) {
            outcome = session.cursor.Error();
        } else {
            outcome = Status::Make(StatusCode::Corrupt,
                                   "JPEG data damaged after " +
                                       std::to_string(session.decompressor.output_scanline) + " of " +
                                       std::to_string(height) + " rows: " + session.error.message);
        }
    }
    // Every row decoded: read on to the end marker, as a decoder that checks the whole file does.
    // The bytes ending there leave the rows whole; only the end marker is missing.
    bool endMarkerMissing = false;
    const bool progressionComplete =
        rows != 0 && outcome.IsOk() && jpeg::ProgressionComplete(session.decompressor);
    if (rows == 1 && outcome.IsOk() && !session.tooLarge) {
        jpeg::WarningLog& log = session.error.log;
        const bool endedBefore = log.endOfFile;
        const bool finished = FinishGuarded(&session);
        if (!endedBefore && log.endOfFile) {
            log.endOfFile = false;
            endMarkerMissing = true;
        }
        if (!finished) {
            Status damage = session.cursor.Error().IsOk()
                                ? Status::Make(StatusCode::Corrupt, "JPEG data damaged after the last row: " +
                                                                        std::string(session.error.message))
                                : session.cursor.Error();
            if (session.salvage && session.cursor.Error().IsOk()) {
                header_.warnings.push_back(damage.Message() + "; kept what the decoder made of it");
            } else {
                outcome = std::move(damage);
            }
        }
    }
    bool whole = false;
    if (rows != 0 && outcome.IsOk()) {
        Status damage = JudgeWarnings(session.decompressor, session.error.log, progressionComplete);
        whole = damage.IsOk();
        if (!whole && session.salvage) {
            header_.warnings.push_back(damage.Message() + "; kept what the decoder made of it");
        } else {
            outcome = std::move(damage);
        }
    }
    PassOnHarmless(session.error.log, whole, endMarkerMissing, header_.warnings);
    // Bytes after the end marker are never read: trailing garbage does not fail a picture.
    if (height != 0)
        ReportProgress(session.progress, kProgressReading, static_cast<int>(height) - 1,
                       static_cast<int>(height));
    if (!outcome.IsOk()) return Fail(std::move(outcome));
    // Only a whole picture at full size stands for its file; libjxl takes no CMYK.
    if (options_.keepCodedJpeg && whole && !session.cmyk && options_.fitWithin == 0)
        header_.codedJpeg = SourceJpeg(*session.source);
    return Finish();
}

}  // namespace velmora
