#pragma once

#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>

#include "base/status.h"

namespace velmora {

// libjxl is opened when the first JPEG XL picture is read or written, not linked: loading it runs
// libhwy's timer calibration and maps libjxl, libhwy and brotli, which took a third of every
// start's CPU, for pictures most runs never see.

// Every libjxl function the JPEG XL reader and writer call, listed once: the table's members and
// the names looked up are both made from this list, so neither can miss one the other has.
#define VELMORA_JXL_FUNCTIONS(X)          \
    X(JxlColorEncodingSetToSRGB)          \
    X(JxlDecoderCloseInput)               \
    X(JxlDecoderCreate)                   \
    X(JxlDecoderDestroy)                  \
    X(JxlDecoderFlushImage)               \
    X(JxlDecoderGetBasicInfo)             \
    X(JxlDecoderGetBoxType)               \
    X(JxlDecoderGetColorAsEncodedProfile) \
    X(JxlDecoderGetColorAsICCProfile)     \
    X(JxlDecoderGetICCProfileSize)        \
    X(JxlDecoderImageOutBufferSize)       \
    X(JxlDecoderProcessInput)             \
    X(JxlDecoderReleaseBoxBuffer)         \
    X(JxlDecoderReleaseJPEGBuffer)        \
    X(JxlDecoderSetBoxBuffer)             \
    X(JxlDecoderSetDecompressBoxes)       \
    X(JxlDecoderSetImageOutBuffer)        \
    X(JxlDecoderSetInput)                 \
    X(JxlDecoderSetJPEGBuffer)            \
    X(JxlDecoderSetKeepOrientation)       \
    X(JxlDecoderSetParallelRunner)        \
    X(JxlDecoderSubscribeEvents)          \
    X(JxlEncoderAddBox)                   \
    X(JxlEncoderAddImageFrame)            \
    X(JxlEncoderAddJPEGFrame)             \
    X(JxlEncoderCloseBoxes)               \
    X(JxlEncoderCloseInput)               \
    X(JxlEncoderCreate)                   \
    X(JxlEncoderDestroy)                  \
    X(JxlEncoderFrameSettingsCreate)      \
    X(JxlEncoderFrameSettingsSetOption)   \
    X(JxlEncoderGetError)                 \
    X(JxlEncoderInitBasicInfo)            \
    X(JxlEncoderInitExtraChannelInfo)     \
    X(JxlEncoderProcessOutput)            \
    X(JxlEncoderSetBasicInfo)             \
    X(JxlEncoderSetColorEncoding)         \
    X(JxlEncoderSetExtraChannelInfo)      \
    X(JxlEncoderSetFrameDistance)         \
    X(JxlEncoderSetFrameLossless)         \
    X(JxlEncoderSetICCProfile)            \
    X(JxlEncoderSetParallelRunner)        \
    X(JxlEncoderStoreJPEGMetadata)        \
    X(JxlEncoderUseBoxes)                 \
    X(JxlEncoderUseContainer)

// The thread runner, from libjxl_threads.
#define VELMORA_JXL_THREADS_FUNCTIONS(X) \
    X(JxlThreadParallelRunner)           \
    X(JxlThreadParallelRunnerCreate)     \
    X(JxlThreadParallelRunnerDestroy)

// libjxl's functions by their own names, typed by their declarations in libjxl's headers.
struct JxlLibrary {
#define VELMORA_JXL_MEMBER(name) decltype(&::name) name = nullptr;
    VELMORA_JXL_FUNCTIONS(VELMORA_JXL_MEMBER)
    VELMORA_JXL_THREADS_FUNCTIONS(VELMORA_JXL_MEMBER)
#undef VELMORA_JXL_MEMBER

    // Ok when every function was found. Otherwise Unsupported, saying which library could not be
    // opened or which function it lacks, and every function above is null.
    Status status;
};

// libjxl 0.7's sonames; its ABI is not stable across minor versions, so the soname names 0.7.
inline constexpr const char* kJxlSoname = "libjxl.so.0.7";
inline constexpr const char* kJxlThreadsSoname = "libjxl_threads.so.0.7";

// Opens both libraries (the dynamic loader's search, as for linked ones) and finds every function.
// They are never closed: the runner's threads end with it, but libjxl keeps static state. A
// failure is the status alone: nothing is printed or thrown.
JxlLibrary LoadJxlLibrary(const char* soname, const char* threadsSoname);

// The process's libjxl, opened by the first call from whichever thread; later calls return the
// same table, whether that load succeeded or not.
const JxlLibrary& SharedJxlLibrary();

}  // namespace velmora
