#pragma once

#include "velmora/velmora.h"

namespace velmora {

// The result codes, named; the one place they are defined is the public header.
enum class Result : int {
    Ok = VELMORA_OK,
    SourceMissing = VELMORA_SOURCE_MISSING,
    NoReader = VELMORA_NO_READER,
    WriteFailed = VELMORA_WRITE_FAILED,
    BadArguments = VELMORA_BAD_ARGUMENTS,
};

const char* ResultReason(int code);

}  // namespace velmora
