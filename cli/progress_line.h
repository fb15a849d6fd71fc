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
    // The picture part of the line: "photo.jpg: writing, 45%"; empty text removes it.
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
    const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    size_t drawnColumns_ = 0;
    size_t columns_ = 80;
};

// The text of the progress line: files done of the total (with several files) and the estimate of
// the time left, then the row part, cut to fit `columns` terminal columns (counted as UTF-8
// characters) so that '\r' can redraw it.
std::string ProgressText(size_t filesDone, size_t totalFiles, std::string_view rows, size_t columns,
                         std::string_view estimate = {});

// "about 40 s left", "about 3 min left": the time the files not yet done will take at the pace of
// those done; empty before the first file is done or when nothing is left.
std::string TimeLeftText(size_t filesDone, size_t totalFiles, std::chrono::milliseconds elapsed);

// One percentage over the whole conversion of a picture: reading takes the first half and writing
// the second, and a phase written in passes (a PNG's seven Adam7 passes, which the writer reports
// one after another, each from row 0 to 100%) is weighted pass by pass by its share of the pixels.
// A reader reporting a second pass is an interlaced PNG's, and is weighted the same way. Never
// goes backwards.
class WholePicturePercent {
  public:
    // writePasses: 7 for an Adam7 PNG target, else 1.
    explicit WholePicturePercent(int writePasses) : writePasses_(writePasses) {}
    // Takes one report of the codecs' callback and answers the percentage of the whole.
    int Update(int direction, int percent, int row);

  private:
    const int writePasses_;
    int direction_ = -1;
    int lastRow_ = -1;
    int passes_ = 1;
    int pass_ = 0;
    int shown_ = 0;
};

// Whether the rows of a conversion are worth drawing: it has run for about a second, or the phase
// under way (reading or writing), `percent` done after `inPhase`, will by its own pace take it past
// that. Small pictures thus never flash a line that vanishes at once.
bool WorthShowingRows(std::chrono::milliseconds beforePhase, std::chrono::milliseconds inPhase, int percent);

// The row progress of one file on the worker's own thread; each watch is its own progress sink, so
// watches on different threads never meet.
class RowWatch {
  public:
    // writePasses: the passes the writer will report, as for WholePicturePercent.
    RowWatch(ProgressLine& line, std::string_view source, int writePasses = 1);
    ~RowWatch();
    RowWatch(const RowWatch&) = delete;
    RowWatch& operator=(const RowWatch&) = delete;

    // The sink to hand to the library: none when the line draws no rows. The watch must outlive
    // the conversion it is given to.
    ProgressSink Callback();
    // One report of the library's progress.
    void operator()(int direction, int percent, int row);

  private:
    ProgressLine& line_;
    std::string name_;
    std::chrono::steady_clock::time_point started_;
    WholePicturePercent whole_;
    int direction_ = -1;
    int percent_ = -1;
    bool shown_ = false;
};

}  // namespace velmora::cli
