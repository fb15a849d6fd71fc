#pragma once

// Private to codecs/jpeg: the error handling the reader and the writer share. Included only by
// this folder's .cpp files, so libjpeg's types stay out of every other header.

#include <csetjmp>
#include <cstdio>
#include <string>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
// After jpeglib.h: the message codes and the ERREXIT/WARNMS macros.
#include <jerror.h>

#include "codecs/jpeg/jpeg_damage.h"

namespace velmora::jpeg {

// libjpeg's error manager with the recovery point right behind it. libjpeg hands the manager back
// to ErrorExit, which finds the recovery point from it; so the manager must stay first.
struct ErrorFrame {
    jpeg_error_mgr manager;
    std::jmp_buf recovery;
    // libjpeg's words for the error that ended the last guarded step: the failure reason.
    char message[JMSG_LENGTH_MAX];
    // The warnings of the read (a writer's stay empty): what the reader fails on or passes on.
    WarningLog log;
};

// libjpeg's error exit must not return; it jumps back into the guarded step that armed the frame.
[[noreturn]] inline void ErrorExit(j_common_ptr object) {
    auto* frame = reinterpret_cast<ErrorFrame*>(object->err);
    (*object->err->format_message)(object, frame->message);
    std::longjmp(frame->recovery, 1);
}

// libjpeg's own output_message writes to stderr; the library prints nothing, so every message
// goes through ErrorExit (the reason) or KeepWarning (the log) instead, and this one is silent.
inline void DropMessage(j_common_ptr /*object*/) {}

inline void ArmErrors(j_common_ptr object, ErrorFrame& frame) {
    object->err = jpeg_std_error(&frame.manager);
    frame.manager.error_exit = ErrorExit;
    frame.manager.emit_message = KeepWarning;
    frame.manager.output_message = DropMessage;
    frame.message[0] = '\0';
    frame.log = WarningLog{};
}

// Rows handed to libjpeg per call. They go straight between libjpeg and the image's mapped rows,
// which lie back to back, so a batch costs nothing but the pointer array.
constexpr JDIMENSION kRowsPerCall = 32;

}  // namespace velmora::jpeg
