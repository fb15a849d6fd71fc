#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "codecs/libjpeg_warnings.h"
#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_handle.h"

namespace velmora {

namespace tiff {

namespace {

// The read running on this thread, if any: where libtiff's handle-less messages go.
thread_local Messages* tCurrent = nullptr;

std::string Text(const char* format, va_list arguments, const std::string& fileName) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string_view kept = text;
    if (!fileName.empty() && kept.starts_with(fileName) && kept.substr(fileName.size()).starts_with(": "))
        kept.remove_prefix(fileName.size() + 2);
    return std::string(kept);
}

std::string WithModule(const char* module, std::string text) {
    // libtiff names the function or the file as the module; the file's name is the caller's to
    // show, so only a function's name is kept.
    if (module == nullptr || module[0] == '\0' || std::strchr(module, '/') != nullptr ||
        std::strchr(module, '.') != nullptr) {
        return text;
    }
    return std::string(module) + ": " + text;
}

// The modules under which libtiff's JPEG codec (tif_jpeg.c) and old-style JPEG codec
// (tif_ojpeg.c) pass on libjpeg's own messages.
bool FromLibjpeg(const char* module) {
    return module != nullptr && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0);
}

// The fax decoders (tif_fax3.c) warn, and fill the rest with white, when the data runs out before
// the strip's rows do ("Premature EOF") or a row breaks off before its width ("Premature EOL"):
// coded data missing or broken, so the strip is damaged. A row longer than the width ("Line
// length mismatch") is only cut to it and stays a warning.
bool FaxDamage(const char* module, std::string_view text) {
    if (module == nullptr || std::strncmp(module, "Fax", 3) != 0) return false;
    return text.starts_with("Premature EOF") || text.starts_with("Premature EOL");
}

int KeepError(TIFF* /*tiff*/, void* userData, const char* module, const char* format, va_list arguments) {
    if (userData != nullptr) static_cast<Messages*>(userData)->AddError(module, format, arguments);
    // 1: handled, libtiff's process-wide handler need not run.
    return 1;
}

int KeepWarning(TIFF* /*tiff*/, void* userData, const char* module, const char* format, va_list arguments) {
    if (userData != nullptr) static_cast<Messages*>(userData)->AddWarning(module, format, arguments);
    return 1;
}

void ForwardError(const char* module, const char* format, va_list arguments) {
    if (tCurrent != nullptr) tCurrent->AddError(module, format, arguments);
}

void ForwardWarning(const char* module, const char* format, va_list arguments) {
    if (tCurrent != nullptr) tCurrent->AddWarning(module, format, arguments);
}

}  // namespace

void Messages::AddError(const char* module, const char* format, va_list arguments) {
    if (error.empty()) error = WithModule(module, Text(format, arguments, fileName));
}

void Messages::AddWarning(const char* module, const char* format, va_list arguments) {
    std::string text = Text(format, arguments, fileName);
    // libjpeg goes on past corrupt or missing coded data (grey rows, or wrong ones), and libtiff
    // only passes its warning on: the strip reads as if whole. Those warnings are damage, by the
    // JPEG reader's list. libjpeg's default emitter hands over only the first warning of each
    // strip, so the end of a strip's bytes counts as damage here on its own: for a strip cut
    // inside its data it is all that comes (a strip whole but for its end marker, which no writer
    // leaves, is refused alike), and damage after a harmless warning in the same strip goes unseen.
    if ((FromLibjpeg(module) && ClassifyLibjpegWarningText(text) != LibjpegWarning::Harmless) ||
        FaxDamage(module, text)) {
        if (codecDamage.empty()) codecDamage = WithModule(module, std::move(text));
        return;
    }
    text = WithModule(module, std::move(text));
    if (std::find(warnings.begin(), warnings.end(), text) != warnings.end()) return;
    if (warnings.size() < kMaxWarnings) {
        warnings.push_back(std::move(text));
    } else {
        ++warningsLeftOut;
    }
}

std::vector<std::string> Messages::TakeWarnings() {
    std::vector<std::string> taken;
    taken.reserve(warnings.size() + 1);
    for (std::string& text : warnings) taken.push_back("libtiff: " + text);
    if (warningsLeftOut > 0)
        taken.push_back("libtiff: " + std::to_string(warningsLeftOut) + " more warnings");
    warnings.clear();
    warningsLeftOut = 0;
    return taken;
}

Options OptionsFor(Messages* messages) {
    Options options(TIFFOpenOptionsAlloc());
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepError, messages);
        TIFFOpenOptionsSetWarningHandlerExtR(options.get(), KeepWarning, messages);
    }
    return options;
}

MessageScope::MessageScope(Messages* messages) : previous_(tCurrent) {
    tCurrent = messages;
}

MessageScope::~MessageScope() {
    tCurrent = previous_;
}

}  // namespace tiff

void SilenceTiffHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(tiff::ForwardError);
        TIFFSetWarningHandler(tiff::ForwardWarning);
    });
}

}  // namespace velmora
