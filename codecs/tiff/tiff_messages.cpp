#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "codecs/tiff/tiff_codec.h"
#include "codecs/tiff/tiff_handle.h"

namespace velmora {

namespace tiff {

namespace {

// The read running on this thread, if any: where libtiff's handle-less messages go.
thread_local Messages* tCurrent = nullptr;

std::string Format(const char* module, const char* format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // libtiff names the function or the file as the module; the file's name is the caller's to
    // show, so only a function's name is kept.
    if (module == nullptr || module[0] == '\0' || std::strchr(module, '/') != nullptr ||
        std::strchr(module, '.') != nullptr) {
        return text;
    }
    return std::string(module) + ": " + text;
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
    if (error.empty()) error = Format(module, format, arguments);
}

void Messages::AddWarning(const char* module, const char* format, va_list arguments) {
    std::string text = Format(module, format, arguments);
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
