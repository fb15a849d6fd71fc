/*
 * Ties the journal to a run of the command line and turns its errors into messages and exit
 * statuses. JournalRun::Start comes first and may shorten the list of conversions, Record then
 * takes the outcomes, and Finish settles the exit status at the end. The workers share the open
 * journal and the first write error, which a mutex guards. ReportJournal stands apart: it reads a
 * journal and prints its summary without opening it for writing.
 */
#include "cli/journal_run.h"

#include <cstdio>
#include <iterator>

namespace velmora::cli {

namespace {

void WarnIgnored(const std::string& path, const JournalHistory& history) {
    for (const size_t line : history.ignoredLines) {
        std::fprintf(stderr, "velmora-convert: %s: warning: line %zu is cut short or damaged; ignored\n",
                     path.c_str(), line);
    }
}

}  // namespace

int ReportJournal(const std::string& path) {
    JournalHistory history;
    std::string error;
    // A journal that does not exist is no error here: the report then counts 0 files and the
    // status is 0.
    if (!ReadJournal(path, history, error)) {
        std::fprintf(stderr, "velmora-convert: %s: cannot read the journal: %s\n", path.c_str(),
                     error.c_str());
        return 3;
    }
    WarnIgnored(path, history);
    std::fputs(JournalReport(path, history).c_str(), stdout);
    return 0;
}

std::optional<int> JournalRun::Start(const BatchControl& control, std::vector<ConvertOptions>& conversions,
                                     bool quiet) {
    if (!control.journal) return std::nullopt;
    path_ = *control.journal;
    std::string error;
    if (control.resume) {
        JournalHistory history;
        if (!ReadJournal(path_, history, error)) {
            std::fprintf(stderr, "velmora-convert: %s: cannot read the journal: %s\n", path_.c_str(),
                         error.c_str());
            return 3;
        }
        WarnIgnored(path_, history);
        // erase_if returns how many it removed, so `kept` counts the conversions left out of this
        // run. The list may end up empty.
        const auto kept = std::erase_if(conversions, [&](const ConvertOptions& conversion) {
            return AlreadyConverted(history, conversion);
        });
        if (kept > 0 && !quiet) {
            std::fprintf(stderr, "velmora-convert: %s: %zu %s converted already (--resume)\n", path_.c_str(),
                         static_cast<size_t>(kept), kept == 1 ? "file was" : "files were");
        }
    }
    journal_.emplace();
    if (!journal_->Open(path_, error)) {
        std::fprintf(stderr, "velmora-convert: %s: cannot open the journal: %s\n", path_.c_str(),
                     error.c_str());
        // Without this Active() would report a journal that could not be opened.
        journal_.reset();
        return 5;
    }
    return std::nullopt;
}

bool JournalRun::Record(const ConvertOptions& conversion, const FileOutcome& outcome) {
    if (!journal_) return true;
    // Built before the lock is taken, so that workers do not wait for one another's stat and
    // digest.
    const JournalEntry entry = EntryFor(conversion, outcome);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Checked under the lock, so a worker that waited while another one's write failed does not
    // append after it. error_ thus keeps the first failure.
    if (failed_) return false;
    std::string error;
    if (journal_->Append(entry, error)) return true;
    error_ = error;
    // Set after error_, so that Finish, which takes no lock, finds the reason complete once it
    // sees the flag.
    failed_ = true;
    return false;
}

int JournalRun::Finish(int status) const {
    if (!failed_) return status;
    std::fprintf(stderr, "velmora-convert: %s: cannot write the journal: %s; no further file was started\n",
                 path_.c_str(), error_.c_str());
    return 5;
}

}  // namespace velmora::cli
