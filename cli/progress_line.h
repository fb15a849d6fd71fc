#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "base/progress.h"

namespace velmora::cli {

// The one line of progress on a terminal, redrawn in place with '\r' and wiped at the end, and the
// writer of every other stderr line, so that a failure reported by one worker never lands in the
// middle of the progress drawn for another. Safe to use from several threads.
class ProgressLine {
  public:
    // fd is where lines go (stderr). The progress itself is drawn only when `draw` is set (stderr is
    // a terminal and the user did not ask for quiet); `rows` adds the rows of the file under way,
    // for when only one file is converted at a time. With totalFiles > 1 the files done are shown.
    ProgressLine(int fd, bool draw, size_t totalFiles, bool rows);
    // Wipes the progress line.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Whether row progress is wanted at all; when not, workers pass no callback to the library.
    bool DrawsRows() const { return draw_ && rows_; }
    // A whole line of text (no newline), written above the progress line.
    void Print(std::string_view line);
    // One more file finished, converted or not.
    void FileDone();
    // The row part of the line: "photo.jpg: reading row 1800 (45%)"; empty text removes it.
    void SetRows(std::string text);
    // Removes the progress line from the terminal (also done by the destructor).
    void Wipe();

  private:
    void DrawLocked();
    void WipeLocked();
    void WriteLocked(std::string_view bytes);

    std::mutex mutex_;
    const int fd_;
    const bool draw_;
    const bool rows_;
    const size_t totalFiles_;
    size_t filesDone_ = 0;
    std::string rowsText_;
    size_t drawnColumns_ = 0;
    size_t columns_ = 80;
};

// The text of the progress line: files done of the total (with several files), then the row part,
// cut to fit `columns` terminal columns (counted as UTF-8 characters) so that '\r' can redraw it.
std::string ProgressText(size_t filesDone, size_t totalFiles, std::string_view rows, size_t columns);

// Whether the rows of a conversion are worth drawing: it has run for about a second, or the phase
// under way (reading or writing), `percent` done after `inPhase`, will by its own pace take it past
// that. Small pictures thus never flash a line that vanishes at once.
bool WorthShowingRows(std::chrono::milliseconds beforePhase, std::chrono::milliseconds inPhase, int percent);

// The row progress of one file on the worker's own thread. The codecs' callback carries no user
// pointer, so while a watch lives the callback finds it through a thread-local pointer; watches
// on different threads never meet.
class RowWatch {
  public:
    RowWatch(ProgressLine& line, std::string_view source);
    ~RowWatch();
    RowWatch(const RowWatch&) = delete;
    RowWatch& operator=(const RowWatch&) = delete;

    // The callback to hand to the library: null when the line draws no rows.
    ProgressFn Callback() const;

  private:
    static void OnRow(int direction, int percent, int row, int reserved);
    void Update(int direction, int percent, int row);

    ProgressLine& line_;
    std::string name_;
    RowWatch* outer_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point phaseStarted_;
    int direction_ = -1;
    int percent_ = -1;
    bool shown_ = false;
};

}  // namespace velmora::cli
