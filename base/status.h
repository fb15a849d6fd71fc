#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Why an operation failed, carried from the code that found out to whoever shows it. The four
// exported commands still answer with their small integer codes; this is what sits behind them.
enum class StatusCode {
    Ok,
    NotMine,      // the bytes are not this format (the next reader may take them)
    Unsupported,  // a valid file of a variant nothing here decodes; the detail names the variant
    Truncated,    // the data ends before the picture does
    Corrupt,      // coded data or header fields that contradict the format
    TooLarge,     // the picture cannot be held, or claims more than its bytes can carry
    NoMemory,     // an allocation failed
    Io,           // the system refused a file operation; errno says why
    TimedOut,     // the conversion ran past the time it was given
    OverLimit,    // a limit the caller set (pixels, memory, warnings) refuses the picture
    // The temporary folder ($TMPDIR) gave no room for working bytes (full, missing, not
    // writable): neither the source nor the target is at fault. errno says why.
    TempFolder,
};

class Status {
  public:
    Status() = default;

    static Status Ok() { return Status(); }
    // detail: what failed, in words a user reads ("8-bit palette BMP", "file ends after 12 of 300
    // rows"); for Io, what was being done ("cannot create the target").
    static Status Make(StatusCode code, std::string detail = {}, int errnum = 0);
    // An Io status from errno (captured by the caller right after the failing call).
    static Status FromErrno(int errnum, std::string detail = {});

    bool IsOk() const { return code_ == StatusCode::Ok; }
    StatusCode Code() const { return code_; }
    int Errno() const { return errno_; }
    const std::string& Detail() const { return detail_; }

    // One line for a person: "<detail>: <strerror>" for Io and TempFolder, else the detail, or a phrase
    // naming the code when there is no detail. Empty for Ok.
    std::string Message() const;

  private:
    Status(StatusCode code, std::string detail, int errnum)
        : code_(code), errno_(errnum), detail_(std::move(detail)) {}

    StatusCode code_ = StatusCode::Ok;
    int errno_ = 0;
    std::string detail_;
};

// The phrase for a code alone ("truncated", "not supported", ...).
std::string_view StatusCodeText(StatusCode code);

}  // namespace velmora
