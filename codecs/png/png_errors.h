#pragma once

// Private to codecs/png: what the reader and the writer share. Included only by this folder's
// .cpp files, so libpng's types stay out of every other header.

#include <png.h>

#include <csetjmp>
#include <cstring>

namespace velmora::png {

// libpng's words for the error that ended the last guarded step (the failure reason) and, for a
// read, its warnings (for HeaderInfo::warnings). Fixed storage: the callbacks run inside libpng
// frames, where nothing may allocate or throw.
struct ErrorText {
    static constexpr int kMaxWarnings = 8;
    static constexpr size_t kMessageBytes = 256;
    char message[kMessageBytes] = {};
    char warnings[kMaxWarnings][kMessageBytes] = {};
    int warningCount = 0;
    // Warnings past kMaxWarnings, counted only.
    int warningsDropped = 0;
};

// The error pointer given to png_create_*_struct is an ErrorText.
[[noreturn]] inline void ErrorExit(png_structp png, png_const_charp message) {
    auto* text = static_cast<ErrorText*>(png_get_error_ptr(png));
    if (text != nullptr && message != nullptr) {
        std::strncpy(text->message, message, sizeof text->message - 1);
        text->message[sizeof text->message - 1] = '\0';
    }
    png_longjmp(png, 1);
}

// libpng's own warning output would print on stderr; warnings never reach the user.
inline void WarningIgnored(png_structp /*png*/, png_const_charp /*message*/) {}

// Keeps libpng's warning in the ErrorText for the caller to read; stderr never sees it.
inline void WarningKept(png_structp png, png_const_charp message) {
    auto* text = static_cast<ErrorText*>(png_get_error_ptr(png));
    if (text == nullptr || message == nullptr) return;
    if (text->warningCount >= ErrorText::kMaxWarnings) {
        ++text->warningsDropped;
        return;
    }
    char* slot = text->warnings[text->warningCount++];
    std::strncpy(slot, message, ErrorText::kMessageBytes - 1);
    slot[ErrorText::kMessageBytes - 1] = '\0';
}

using GuardedStep = void (*)(png_structp png, png_infop info, void* context);

// The only frame that arms the jump: a libpng error inside `step` lands here and gives 0. The
// steps and the libpng frames under them hold only trivially destructible locals, and nothing in
// this frame changes after setjmp, so the jump skips no destructor and clobbers nothing.
inline int RunGuarded(png_structp png, png_infop info, GuardedStep step, void* context) {
    if (setjmp(png_jmpbuf(png))) return 0;
    step(png, info, context);
    return 1;
}

// The libpng structures of one read or write; destroying the holder destroys them.
struct LibState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    bool writing = false;

    LibState() = default;
    LibState(const LibState&) = delete;
    LibState& operator=(const LibState&) = delete;
    ~LibState() {
        if (png == nullptr) return;
        if (writing) {
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        } else {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
    }
};

constexpr int kMaxPaletteEntries = 256;

}  // namespace velmora::png
