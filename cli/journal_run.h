#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/batch_control.h"
#include "cli/conversion.h"
#include "cli/journal.h"
#include "cli/options.h"

namespace velmora::cli {

// --journal FILE --report: prints the journal's summary on stdout; the exit status.
int ReportJournal(const std::string& path);

// The journal of one run of the command line.
class JournalRun {
  public:
    // Opens the journal of `control`, if any, and with --resume drops from `conversions` those it
    // says are done. Warns on stderr of lines it ignored. nullopt to go on, or the exit status to
    // end with at once.
    std::optional<int> Start(const BatchControl& control, std::vector<ConvertOptions>& conversions,
                             bool quiet);
    // Appends one file's entry; false, to stop the batch, once the journal cannot be written.
    bool Record(const ConvertOptions& conversion, const FileOutcome& outcome);
    bool Active() const { return journal_.has_value(); }
    // The exit status after the batch: 5 when the journal could not be written (said on stderr),
    // otherwise `status`.
    int Finish(int status) const;

  private:
    std::string path_;
    std::optional<Journal> journal_;
    std::mutex mutex_;
    std::string error_;
    std::atomic<bool> failed_{false};
};

}  // namespace velmora::cli
