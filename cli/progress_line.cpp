#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace velmora::cli {

namespace {

using std::chrono::milliseconds;

// Below this a conversion is not worth a line. Before half of it, or the first few percent of a
// phase, the pace is too rough a guess (libraries set up, caches fill).
constexpr milliseconds kWorthRows{1000};
constexpr milliseconds kFirstGuess{500};
constexpr int kFirstGuessPercent = 5;

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

size_t Columns(std::string_view text) {
    size_t columns = 0;
    for (const char c : text) columns += IsContinuationByte(c) ? 0 : 1;
    return columns;
}

// The display name of a file: its last component, with control characters (a newline in a file
// name would break the line) shown as '?'.
std::string DisplayName(std::string_view source) {
    std::string name = std::filesystem::path(source).filename().string();
    if (name.empty()) name = source;
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return name;
}

}  // namespace

std::string ProgressText(size_t filesDone, size_t totalFiles, std::string_view rows, size_t columns) {
    std::string text;
    if (totalFiles > 1) text = std::to_string(filesDone) + "/" + std::to_string(totalFiles) + " files done";
    if (!rows.empty()) {
        if (!text.empty()) text += ", ";
        text += rows;
    }
    // The last column stays free: a line that fills it wraps on some terminals, and '\r' then
    // returns only to the start of the wrapped part.
    const size_t fit = columns > 1 ? columns - 1 : 0;
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsContinuationByte(text[i])) continue;
        if (seen == fit) {
            text.resize(i);
            break;
        }
        ++seen;
    }
    return text;
}

bool WorthShowingRows(milliseconds beforePhase, milliseconds inPhase, int percent) {
    const milliseconds elapsed = beforePhase + inPhase;
    if (elapsed >= kWorthRows) return true;
    if (elapsed < kFirstGuess || percent < kFirstGuessPercent) return false;
    return beforePhase + inPhase * 100 / percent >= kWorthRows;
}

ProgressLine::ProgressLine(int fd, bool draw, size_t totalFiles, bool rows)
    : fd_(fd), draw_(draw), rows_(rows), totalFiles_(totalFiles) {
    if (!draw_) return;
    winsize size{};
    if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) columns_ = size.ws_col;
    const std::lock_guard lock(mutex_);
    DrawLocked();
}

ProgressLine::~ProgressLine() {
    Wipe();
}

void ProgressLine::Print(std::string_view line) {
    std::string text(line);
    text += '\n';
    const std::lock_guard lock(mutex_);
    WipeLocked();
    WriteLocked(text);
    DrawLocked();
}

void ProgressLine::FileDone() {
    const std::lock_guard lock(mutex_);
    ++filesDone_;
    DrawLocked();
}

void ProgressLine::SetRows(std::string text) {
    const std::lock_guard lock(mutex_);
    rowsText_ = std::move(text);
    DrawLocked();
}

void ProgressLine::Wipe() {
    const std::lock_guard lock(mutex_);
    WipeLocked();
}

void ProgressLine::DrawLocked() {
    if (!draw_) return;
    const std::string text = ProgressText(filesDone_, totalFiles_, rowsText_, columns_);
    const size_t columns = Columns(text);
    if (columns == 0) {
        WipeLocked();
        return;
    }
    // Spaces cover what a longer earlier line left behind.
    std::string line = "\r" + text;
    if (drawnColumns_ > columns) line.append(drawnColumns_ - columns, ' ');
    WriteLocked(line);
    drawnColumns_ = columns;
}

void ProgressLine::WipeLocked() {
    if (drawnColumns_ == 0) return;
    WriteLocked("\r" + std::string(drawnColumns_, ' ') + "\r");
    drawnColumns_ = 0;
}

void ProgressLine::WriteLocked(std::string_view bytes) {
    // One write for the whole line where the terminal takes it, so that nothing else splits it.
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;  // stderr gone: nothing better to do than carry on converting
        bytes.remove_prefix(static_cast<size_t>(written));
    }
}

namespace {
thread_local RowWatch* tCurrentWatch = nullptr;
}  // namespace

RowWatch::RowWatch(ProgressLine& line, std::string_view source)
    : line_(line),
      name_(DisplayName(source)),
      outer_(tCurrentWatch),
      started_(std::chrono::steady_clock::now()) {
    phaseStarted_ = started_;
    tCurrentWatch = this;
}

RowWatch::~RowWatch() {
    tCurrentWatch = outer_;
    if (shown_) line_.SetRows({});
}

ProgressFn RowWatch::Callback() const {
    return line_.DrawsRows() ? &RowWatch::OnRow : nullptr;
}

void RowWatch::OnRow(int direction, int percent, int row, int /*reserved*/) {
    if (tCurrentWatch != nullptr) tCurrentWatch->Update(direction, percent, row);
}

void RowWatch::Update(int direction, int percent, int row) {
    // The codecs call once a row; the line changes only with the percentage.
    if (direction == direction_ && percent == percent_) return;
    const auto now = std::chrono::steady_clock::now();
    if (direction != direction_) {
        direction_ = direction;
        phaseStarted_ = now;
    }
    percent_ = percent;
    if (!shown_) {
        shown_ = WorthShowingRows(std::chrono::duration_cast<milliseconds>(phaseStarted_ - started_),
                                  std::chrono::duration_cast<milliseconds>(now - phaseStarted_), percent);
        if (!shown_) return;
    }
    const char* phase = direction == kProgressReading ? "reading" : "writing";
    line_.SetRows(name_ + ": " + phase + ", " + std::to_string(static_cast<unsigned>(row) + 1u) +
                  " rows done (" + std::to_string(percent) + "%)");
}

}  // namespace velmora::cli
