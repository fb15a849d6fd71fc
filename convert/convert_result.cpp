/*
 * Maps a numeric result code to a fixed English phrase; a value outside the five named codes gives
 * "unknown result", so callers get a non-null string literal they must not free.
 */
#include "convert/convert_result.h"

namespace velmora {

const char* ResultReason(int code) {
    switch (code) {
        case VELMORA_OK:
            return "converted";
        case VELMORA_SOURCE_MISSING:
            return "source file not found";
        case VELMORA_NO_READER:
            return "no reader recognises or can decode the source";
        case VELMORA_WRITE_FAILED:
            return "cannot write the target";
        case VELMORA_BAD_ARGUMENTS:
            return "bad arguments";
        default:
            return "unknown result";
    }
}

}  // namespace velmora
