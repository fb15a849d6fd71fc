// The report of the C face and its readers. The texts are copied once into the report, so their
// pointers stay valid until VelmoraReportFree, whatever the caller does meanwhile.
#include "convert/c_report.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

// The readers below return pointers into these strings, so nothing may change them once the report
// is handed out. Both MakeReport forms overwrite the initial status.
struct VelmoraConvertReport {
    VelmoraStatus status = VELMORA_STATUS_NO_MEMORY;
    std::string reason;
    std::string reader;
    std::vector<std::string> warnings;
};

namespace velmora {

// If copying a text runs out of memory, the half-filled report is freed and a status-only one is
// tried. That one says out of memory, even where the conversion itself succeeded.
VelmoraConvertReport* MakeReport(VelmoraStatus status, const ConversionReport& outcome) noexcept {
    try {
        auto report = std::make_unique<VelmoraConvertReport>();
        report->status = status;
        // A successful report keeps an empty reason; a failed one falls back to the general status
        // text when the outcome has no message.
        if (status != VELMORA_STATUS_OK) {
            report->reason = outcome.status.Message();
            if (report->reason.empty()) report->reason = VelmoraStatusText(status);
        }
        report->reader = outcome.reader;
        report->warnings = outcome.warnings;
        return report.release();
    } catch (const std::bad_alloc&) {
        return MakeReport(VELMORA_STATUS_NO_MEMORY);
    }
}

// Makes no text, so it needs only the report's own allocation. When even that fails the result is
// null, which every reader below accepts.
VelmoraConvertReport* MakeReport(VelmoraStatus status) noexcept {
    try {
        auto report = std::make_unique<VelmoraConvertReport>();
        report->status = status;
        return report.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace velmora

extern "C" {

// Null reads as out of memory because a failed MakeReport returns null.
VELMORA_API VelmoraStatus VelmoraReportStatus(const VelmoraConvertReport* report) noexcept {
    return report == nullptr ? VELMORA_STATUS_NO_MEMORY : report->status;
}

VELMORA_API const char* VelmoraReportReason(const VelmoraConvertReport* report) noexcept {
    if (report == nullptr) return VelmoraStatusText(VELMORA_STATUS_NO_MEMORY);
    return report->reason.c_str();
}

VELMORA_API const char* VelmoraReportReader(const VelmoraConvertReport* report) noexcept {
    return report == nullptr ? "" : report->reader.c_str();
}

VELMORA_API size_t VelmoraReportWarningCount(const VelmoraConvertReport* report) noexcept {
    return report == nullptr ? 0 : report->warnings.size();
}

VELMORA_API const char* VelmoraReportWarning(const VelmoraConvertReport* report, size_t index) noexcept {
    // Valid indexes run from 0 to the count less one: with two warnings, index 2 gives null.
    if (report == nullptr || index >= report->warnings.size()) return nullptr;
    return report->warnings[index].c_str();
}

// The owner deletes the report as it leaves scope, which ends the life of every text taken from
// it; null does nothing.
VELMORA_API void VelmoraReportFree(VelmoraConvertReport* report) noexcept {
    const std::unique_ptr<VelmoraConvertReport> owned(report);
}

// These texts are string literals, so they outlive any report and must not be freed.
VELMORA_API const char* VelmoraStatusText(VelmoraStatus status) noexcept {
    switch (status) {
        case VELMORA_STATUS_OK:
            return "converted";
        case VELMORA_STATUS_SOURCE_MISSING:
            return "source file not found";
        case VELMORA_STATUS_NOT_A_PICTURE:
            return "no reader takes this file";
        case VELMORA_STATUS_CANNOT_DECODE:
            return "cannot decode this picture";
        case VELMORA_STATUS_WRITE_FAILED:
            return "cannot write the target";
        case VELMORA_STATUS_BAD_OPTIONS:
            return "bad options";
        case VELMORA_STATUS_BAD_CALL:
            return "bad call";
        case VELMORA_STATUS_NO_MEMORY:
            return "out of memory";
        case VELMORA_STATUS_OVER_LIMIT:
            return "over a limit";
        case VELMORA_STATUS_TIMED_OUT:
            return "out of time";
    }
    // Reached when the caller passes a number that matches no case.
    return "unknown status";
}

}  // extern "C"
