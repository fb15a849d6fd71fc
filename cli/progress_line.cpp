#include "cli/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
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

std::string TimeLeftText(size_t filesDone, size_t totalFiles, milliseconds elapsed) {
    if (filesDone == 0 || filesDone >= totalFiles) return {};
    const auto remaining = static_cast<long long>(totalFiles - filesDone);
    const auto done = static_cast<long long>(filesDone);
    const long long left =
        std::chrono::duration_cast<std::chrono::seconds>(elapsed * remaining / done).count();
    if (left < 60) return "about " + std::to_string(std::max<long long>(left, 1)) + " s left";
    if (left < 3600) return "about " + std::to_string((left + 30) / 60) + " min left";
    return "about " + std::to_string(left / 3600) + " h " + std::to_string(left % 3600 / 60) + " min left";
}

int WholePicturePercent::Update(int direction, int percent, int row) {
    // Adam7's passes hold 1, 1, 2, 4, 8, 16 and 32 sixty-fourths of the pixels.
    static constexpr int kAdam7Share[] = {1, 1, 2, 4, 8, 16, 32};
    static constexpr int kAdam7Passes = 7;
    static constexpr int kWhole = 64;
    if (direction != direction_) {
        direction_ = direction;
        passes_ = direction == kProgressWriting ? writePasses_ : 1;
        pass_ = 0;
    } else if (row < lastRow_) {
        // Rows start again: the next pass. A reader's first restart reveals an interlaced file.
        if (passes_ == 1) passes_ = kAdam7Passes;
        if (pass_ + 1 < passes_) ++pass_;
    }
    lastRow_ = row;
    const int clamped = std::clamp(percent, 0, 100);
    int phaseDone = 0;  // of kWhole * 100
    if (passes_ == kAdam7Passes) {
        for (int i = 0; i < pass_; ++i) phaseDone += kAdam7Share[i] * 100;
        phaseDone += kAdam7Share[pass_] * clamped;
    } else {
        phaseDone = kWhole * clamped;
    }
    const int phasePercent = phaseDone / kWhole;
    const int whole = direction == kProgressWriting ? 50 + phasePercent / 2 : phasePercent / 2;
    shown_ = std::max(shown_, whole);
    return shown_;
}

std::string ProgressText(size_t filesDone, size_t totalFiles, std::string_view rows, size_t columns,
                         std::string_view estimate) {
    std::string text;
    if (totalFiles > 1) text = std::to_string(filesDone) + "/" + std::to_string(totalFiles) + " files done";
    if (totalFiles > 1 && !estimate.empty()) {
        text += ", ";
        text += estimate;
    }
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
    const auto elapsed =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_);
    const std::string text = ProgressText(filesDone_, totalFiles_, rowsText_, columns_,
                                          TimeLeftText(filesDone_, totalFiles_, elapsed));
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

RowWatch::RowWatch(ProgressLine& line, std::string_view source, int writePasses)
    : line_(line),
      name_(DisplayName(source)),
      started_(std::chrono::steady_clock::now()),
      whole_(writePasses) {}

RowWatch::~RowWatch() {
    if (shown_) line_.SetRows({});
}

ProgressSink RowWatch::Callback() {
    return line_.DrawsRows() ? ProgressSink(*this) : ProgressSink();
}

void RowWatch::operator()(int direction, int percent, int row) {
    // The codecs call once a row; the line changes only with the percentage of the whole.
    const int whole = whole_.Update(direction, percent, row);
    if (direction == direction_ && whole == percent_) return;
    direction_ = direction;
    percent_ = whole;
    if (!shown_) {
        const auto elapsed =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started_);
        shown_ = WorthShowingRows(milliseconds(0), elapsed, whole);
        if (!shown_) return;
    }
    const char* phase = direction == kProgressReading ? "reading" : "writing";
    line_.SetRows(name_ + ": " + phase + ", " + std::to_string(whole) + "%");
}

}  // namespace velmora::cli
