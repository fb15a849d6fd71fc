#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/holders.h"
#include "cli/conversion.h"
#include "cli/options.h"

namespace velmora::cli {

// One file's line in a journal.
struct JournalEntry {
    std::string source;
    std::string target;
    std::string status;  // "converted", "skipped" or "failed"
    std::string reason;  // why it failed, or was skipped
    std::vector<std::string> warnings;
    uint64_t bytesIn = 0;
    uint64_t bytesOut = 0;
    uint64_t milliseconds = 0;
    std::string settings;  // SettingsDigest of the conversion
};

// The entry for a file that ended with `outcome`.
JournalEntry EntryFor(const ConvertOptions& conversion, const FileOutcome& outcome);
// The entry as one JSON line, newline included.
std::string JournalLine(const JournalEntry& entry);
// nullopt for a line that is not a whole journal entry (one cut by a crash).
std::optional<JournalEntry> ParseJournalLine(std::string_view line);

// A digest of every setting that shapes the target's bytes (format, writer settings, metadata and
// transparency handling, --salvage) and of the program's version, as 16 hex digits: a target made
// with other settings does not count as done.
std::string SettingsDigest(const ConvertOptions& conversion);

// A journal open for appending. Each entry is one write(2) of one whole line to a file opened with
// O_APPEND, so the workers of -j and several processes appending to one journal never mix their
// lines, and a line is with the kernel as soon as its file has ended.
class Journal {
  public:
    // Opens (creating) the journal; false with the reason.
    bool Open(const std::string& path, std::string& error);
    // False with the reason when the line could not be written whole.
    bool Append(const JournalEntry& entry, std::string& error);

  private:
    UniqueFd fd_;
    // The journal ended in a line cut short: the next line starts on a line of its own.
    bool startWithNewline_ = false;
};

// What a journal says, read back: the last entry of each source.
struct JournalHistory {
    std::unordered_map<std::string, JournalEntry> last;
    std::vector<std::string> sourcesInOrder;  // each source once, in the order first seen
    std::vector<size_t> ignoredLines;         // 1-based numbers of lines cut short or damaged
};

// Reads the journal at `path`; a journal not there yet is empty. False with the reason when it
// cannot be read.
bool ReadJournal(const std::string& path, JournalHistory& history, std::string& error);

// Whether the journal's last entry of the conversion's source says it was converted to the same
// target with the same settings, and that target is still there with the size recorded.
bool AlreadyConverted(const JournalHistory& history, const ConvertOptions& conversion);

// The text of --report: counts of the journal's files by their last entry, then one line per
// failure with its reason.
std::string JournalReport(const std::string& path, const JournalHistory& history);

}  // namespace velmora::cli
