#include "codecs/jpeg/jpeg_damage.h"

#include <algorithm>

#include "codecs/jpeg/jpeg_errors.h"
#include "codecs/libjpeg_warnings.h"

namespace velmora::jpeg {

namespace {

// The blocks of 8 x 8 samples the components of the current scan have, counted without the
// padding an interleaved scan's MCUs add, so the count can only be too low.
uint64_t BlocksInScan(const jpeg_decompress_struct& decompressor) {
    uint64_t blocks = 0;
    for (int i = 0; i < decompressor.comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* component = decompressor.cur_comp_info[i];
        if (component == nullptr) continue;
        blocks += static_cast<uint64_t>(component->width_in_blocks) *
                  static_cast<uint64_t>(component->height_in_blocks);
    }
    return blocks;
}

// Stray bytes before a marker that a scan's coded data reaches: up to this many are padding some
// writers leave (webcams' frames end with two); more are coded data the decoder did not use, which
// a damaged Huffman table leaves from a few bytes to most of the scan.
constexpr long kPaddingBytes = 3;

// Whether libjpeg's warning is of bytes left over at the end of a scan's coded data, more than
// padding: the data did not decode as it was written (a flipped bit in a Huffman table makes the
// codes end early), so the rows it gave are not the picture. Stray bytes among the markers before
// the first scan are harmless.
bool CodedDataUnused(j_common_ptr object) {
    if (!object->is_decompressor || object->err->msg_code != JWRN_EXTRANEOUS_DATA) return false;
    const auto* decompressor = reinterpret_cast<const jpeg_decompress_struct*>(object);
    return decompressor->input_scan_number >= 1 && object->err->msg_parm.i[0] > kPaddingBytes;
}

DecodePosition PositionOf(j_common_ptr object) {
    DecodePosition at;
    if (!object->is_decompressor) return at;
    const auto* decompressor = reinterpret_cast<const jpeg_decompress_struct*>(object);
    at.iMcuRow = decompressor->input_iMCU_row;
    at.iMcuRows = decompressor->total_iMCU_rows;
    at.scan = decompressor->input_scan_number;
    // Output rows per band: the tallest sampling factor's blocks, as scaled for output.
#if JPEG_LIB_VERSION >= 70
    const int scaledBlock = decompressor->min_DCT_v_scaled_size;
#else
    const int scaledBlock = decompressor->min_DCT_scaled_size;
#endif
    at.outputRowsPerIMcuRow =
        static_cast<uint32_t>(std::max(0, decompressor->max_v_samp_factor * scaledBlock));
    return at;
}

}  // namespace

uint32_t DecodePosition::RowsBefore(uint32_t outputHeight) const {
    return static_cast<uint32_t>(std::min<uint64_t>(outputHeight, uint64_t{iMcuRow} * outputRowsPerIMcuRow));
}

void KeepWarning(j_common_ptr object, int level) {
    if (level >= 0) return;  // trace messages
    jpeg_error_mgr* manager = object->err;
    ++manager->num_warnings;
    WarningLog& log = reinterpret_cast<ErrorFrame*>(manager)->log;
    const bool unused = CodedDataUnused(object);
    switch (unused ? LibjpegWarning::Corrupt : ClassifyLibjpegWarning(manager->msg_code)) {
        case LibjpegWarning::EndOfFile:
            if (!log.endOfFile) log.endOfFileAt = PositionOf(object);
            log.endOfFile = true;
            return;
        case LibjpegWarning::Corrupt:
            if (!log.corrupt) {
                log.corruptAt = PositionOf(object);
                log.corruptUnused = unused;
                (*manager->format_message)(object, log.corruptMessage);
            }
            log.corrupt = true;
            return;
        case LibjpegWarning::Harmless:
            break;
    }
    for (int i = 0; i < log.harmlessKinds; ++i) {
        if (log.harmlessCode[i] == manager->msg_code) {
            ++log.harmlessCount[i];
            return;
        }
    }
    if (log.harmlessKinds == WarningLog::kDistinctHarmless) return;
    const int slot = log.harmlessKinds++;
    log.harmlessCode[slot] = manager->msg_code;
    log.harmlessCount[slot] = 1;
    (*manager->format_message)(object, log.harmlessMessage[slot]);
}

bool ProgressionComplete(const jpeg_decompress_struct& decompressor) {
    if (!decompressor.progressive_mode) return true;
    if (decompressor.coef_bits == nullptr) return false;
    for (int c = 0; c < decompressor.num_components; ++c) {
        // -1: no scan has brought this coefficient; above 0: its last bits are still to come.
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (decompressor.coef_bits[c][k] != 0) return false;
        }
    }
    return true;
}

uint64_t MinimumCodedBits(const jpeg_decompress_struct& decompressor) {
    // The adaptive arithmetic coder spends ever less on a decision it keeps seeing, and its
    // encoder drops the zero bytes at the end of a scan (the decoder reads zeros at the marker),
    // so a flat picture of any size can take a few bytes: no bound holds for it.
    if (decompressor.arith_code) return 0;
    // Only the first scan counts: a file of several scans may end after any of them (missing
    // components come out grey without a warning), but the first scan must arrive whole or
    // libjpeg warns of the end of its data.
    const uint64_t blocks = BlocksInScan(decompressor);
    if (!decompressor.progressive_mode) {
        // Sequential Huffman coding codes every block of the scan with a DC difference and at
        // least one AC symbol (an end-of-block, or the last coefficient's own symbol): two codes
        // of at least one bit each.
        return 2 * blocks;
    }
    // Progressive Huffman coding: a DC scan, first or refining, gives every block of its
    // components a DC difference code (at least one bit) or its one refinement bit. A first scan
    // that is an AC scan is a broken progression (libjpeg warns of it and the read fails unless
    // salvaged), and it bounds nothing itself: one end-of-band-run code ends the bands of up to
    // 32767 blocks. But its component's first DC scan must still come after it for any pixel of
    // that component to be right, and it costs the same bit per block; so the same bound holds
    // whatever kind the first scan is, and a few hundred bytes claiming a huge picture are
    // refused here instead of after libjpeg has made its coefficient buffers.
    return blocks;
}

}  // namespace velmora::jpeg
