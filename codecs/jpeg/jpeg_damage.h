#pragma once

// Private to codecs/jpeg: where in the picture the first damaging warning of libjpeg's came (which
// ones damage it is decided in codecs/libjpeg_warnings.h), and the least number of bytes a
// complete file of a given shape can have. Included only by this folder's .cpp files, so
// libjpeg's types stay out of every other header.

#include <cstdint>
#include <cstdio>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace velmora::jpeg {

// Where the decoder was when a warning came: the iMCU row (a band of 8 or 16 rows) being decoded
// out of the picture's total, and the scan.
struct DecodePosition {
    uint32_t iMcuRow = 0;
    uint32_t iMcuRows = 0;
    uint32_t outputRowsPerIMcuRow = 0;
    int scan = 0;
    // Output rows wholly decoded before that band, of `outputHeight`.
    uint32_t RowsBefore(uint32_t outputHeight) const;
};

// What libjpeg warned of during one read. Filled from inside libjpeg's frames, so it holds only
// fixed storage: nothing there may allocate or throw.
struct WarningLog {
    static constexpr int kDistinctHarmless = 8;

    // The first warning of each damaging kind, with libjpeg's words and where it came.
    bool endOfFile = false;
    DecodePosition endOfFileAt;
    bool corrupt = false;
    DecodePosition corruptAt;
    char corruptMessage[JMSG_LENGTH_MAX];
    // The first damage was coded data left unused at the end of a scan: it did not decode as
    // written.
    bool corruptUnused = false;
    // Harmless warnings: the first text of each distinct message code and how often it came.
    int harmlessKinds = 0;
    int harmlessCode[kDistinctHarmless];
    long harmlessCount[kDistinctHarmless];
    char harmlessMessage[kDistinctHarmless][JMSG_LENGTH_MAX];
};

// libjpeg's emit_message: warnings (level -1) go into the log of the ErrorFrame whose manager
// `object->err` is; trace messages are dropped. Nothing is printed.
void KeepWarning(j_common_ptr object, int level);

// True when every coefficient of every component has arrived in full: after a progressive file's
// scans, the last refinement of each band has come. Valid after jpeg_start_decompress.
bool ProgressionComplete(const jpeg_decompress_struct& decompressor);

// The fewest bits the entropy-coded data of a complete picture of this header can take, from the
// coding's own arithmetic (see the definition for the bound and why); 0 where no bound holds.
// Valid once jpeg_read_header has returned (the first scan's header has been read).
uint64_t MinimumCodedBits(const jpeg_decompress_struct& decompressor);

}  // namespace velmora::jpeg
