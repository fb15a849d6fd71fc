#include "codecs/jpeg/jpeg_damage.h"

#include <algorithm>

// The message codes (JWRN_...) are an enum in jerror.h, which jpeglib.h does not include.
#include <jerror.h>

namespace velmora::jpeg {

namespace {

// In the QM arithmetic coder a decision costs at least its share of the interval: the smallest
// probability estimate is 1/0x8000 of the interval, so at most 0x8000 likely decisions fit in one
// output bit before the interval must be renormalised.
constexpr uint64_t kArithmeticDecisionsPerBit = 0x8000;

}  // namespace

WarningKind ClassifyWarning(int messageCode) {
    switch (messageCode) {
        case JWRN_JPEG_EOF:  // premature end of the file
            return WarningKind::Truncated;
        case JWRN_HIT_MARKER:         // a segment's coded data stops at a marker
        case JWRN_HUFF_BAD_CODE:      // a Huffman code no table has
        case JWRN_ARITH_BAD_CODE:     // an arithmetic-coding state that cannot occur
        case JWRN_MUST_RESYNC:        // a restart marker missing or out of order
        case JWRN_NOT_SEQUENTIAL:     // scan parameters a sequential file cannot have
        case JWRN_BOGUS_PROGRESSION:  // a progressive scan refining what was never sent
            return WarningKind::Corrupt;
        default:
            // JWRN_EXTRANEOUS_DATA (stray bytes between markers, which many cameras write),
            // JWRN_JFIF_MAJOR, JWRN_ADOBE_XFORM, JWRN_BOGUS_ICC: the pixels are all there.
            return WarningKind::Harmless;
    }
}

uint64_t MinimumCodedBits(const jpeg_decompress_struct& decompressor) {
    // Blocks of 8 x 8 samples each component has, counted without the padding an interleaved
    // scan's MCUs add, so the count can only be too low.
    uint64_t allBlocks = 0;
    uint64_t fewestBlocks = UINT64_MAX;
    for (int c = 0; c < decompressor.num_components; ++c) {
        const jpeg_component_info& component = decompressor.comp_info[c];
        const uint64_t blocks =
            static_cast<uint64_t>(component.width_in_blocks) * static_cast<uint64_t>(component.height_in_blocks);
        allBlocks += blocks;
        fewestBlocks = std::min(fewestBlocks, blocks);
    }
    if (decompressor.num_components < 1) return 0;
    // Sequential: every block of every component is coded, each with a DC difference and at least
    // one AC symbol (an end-of-block), two Huffman codes of at least one bit each.
    // Progressive: AC bands may skip up to 32767 blocks with one end-of-band run, and a component
    // may even lack its AC scans; but its DC scan must come first (otherwise libjpeg warns of a
    // bogus progression, which fails the read), and that scan gives every block of the component a
    // code of at least one bit. So at least the smallest component's blocks, one bit each.
    const uint64_t decisions = decompressor.progressive_mode ? fewestBlocks : 2 * allBlocks;
    if (decompressor.arith_code) return decisions / kArithmeticDecisionsPerBit;
    return decisions;
}

}  // namespace velmora::jpeg
