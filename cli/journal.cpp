/*
 * Keeps a journal of finished conversions as lines of JSON, and reads it back to resume a batch or
 * to report on it. On the way out EntryFor turns an outcome into an entry, JournalLine makes it
 * text and Journal::Append writes it, which needs a successful Open first. On the way in
 * ReadJournal splits the file at newlines, hands the lines to ParseJournalLine and keeps the last
 * entry of a source in a JournalHistory, from which AlreadyConverted and JournalReport work.
 * SettingsDigest links the two ways: its value is stored with an entry and worked out again for
 * the comparison.
 */
#include "cli/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/json_line.h"

namespace velmora::cli {

namespace {

// 0 stands for a size that is not known: a standard stream is not looked up as a path, and a stat
// that fails is not reported.
uint64_t FileSize(const std::string& path) {
    struct stat info {};
    if (path == kStandardStream || ::stat(path.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.st_size);
}

// The failure line without the program's name and the file's: the reason alone.
std::string ReasonOf(const ConvertOptions& conversion, const FileOutcome& outcome) {
    std::string line = FailureLine(conversion, outcome.result, outcome.reason, outcome.reader);
    const std::string prefix = "velmora-convert: ";
    // Both cuts are made where the text stands at the very front, so a line of another shape comes
    // through without losing the wrong characters. With a.png as the source's name,
    // "velmora-convert: a.png: bad header" becomes "bad header".
    if (line.starts_with(prefix)) line.erase(0, prefix.size());
    for (const std::string& name : {SourceName(conversion), TargetName(conversion)}) {
        if (line.starts_with(name + ": ")) return line.substr(name.size() + 2);
    }
    return line;
}

// The pointer leads into `object` and lasts as long as that does. nullptr covers both an absent
// key and a value of another type.
const std::string* Text(const JsonObject& object, std::string_view key) {
    const auto found = object.find(key);
    return found != object.end() ? std::get_if<std::string>(&found->second) : nullptr;
}

std::optional<uint64_t> Number(const JsonObject& object, std::string_view key) {
    const auto found = object.find(key);
    if (found == object.end()) return std::nullopt;
    const uint64_t* number = std::get_if<uint64_t>(&found->second);
    return number != nullptr ? std::optional<uint64_t>(*number) : std::nullopt;
}

}  // namespace

JournalEntry EntryFor(const ConvertOptions& conversion, const FileOutcome& outcome) {
    JournalEntry entry;
    entry.source = conversion.source;
    entry.target = conversion.target;
    // A result other than 1 and kSkipped counts as failed, so a new code that means something else
    // needs a case here.
    entry.status = outcome.result == 1 ? "converted" : outcome.result == kSkipped ? "skipped" : "failed";
    if (outcome.result != 1) entry.reason = ReasonOf(conversion, outcome);
    entry.warnings = outcome.warnings;
    entry.bytesIn = FileSize(conversion.source);
    entry.bytesOut = outcome.result == 1 ? outcome.targetBytes : 0;
    entry.milliseconds = static_cast<uint64_t>(outcome.took.count());
    entry.settings = SettingsDigest(conversion);
    return entry;
}

std::string JournalLine(const JournalEntry& entry) {
    // Strings go through JsonString, which escapes a newline inside a file name or a reason. The
    // one at the end is therefore the sole raw newline, and ReadJournal can split the journal on
    // it.
    std::string line = "{\"source\":" + JsonString(entry.source) + ",\"target\":" + JsonString(entry.target) +
                       ",\"status\":" + JsonString(entry.status) + ",\"reason\":" + JsonString(entry.reason) +
                       ",\"warnings\":[";
    for (size_t i = 0; i < entry.warnings.size(); ++i)
        line += (i > 0 ? "," : "") + JsonString(entry.warnings[i]);
    line += "],\"bytes_in\":" + std::to_string(entry.bytesIn) +
            ",\"bytes_out\":" + std::to_string(entry.bytesOut) +
            ",\"milliseconds\":" + std::to_string(entry.milliseconds) +
            ",\"settings\":" + JsonString(entry.settings) + "}\n";
    return line;
}

std::optional<JournalEntry> ParseJournalLine(std::string_view line) {
    const std::optional<JsonObject> object = ParseJsonLine(line);
    if (!object) return std::nullopt;
    const std::string* source = Text(*object, "source");
    const std::string* target = Text(*object, "target");
    const std::string* status = Text(*object, "status");
    const std::string* settings = Text(*object, "settings");
    const std::optional<uint64_t> bytesOut = Number(*object, "bytes_out");
    // AlreadyConverted relies on these five, so a line that lacks one, or has it with the wrong
    // type, is refused as a whole. The fields below fall back to empty or 0 instead.
    if (source == nullptr || target == nullptr || status == nullptr || settings == nullptr || !bytesOut)
        return std::nullopt;
    JournalEntry entry;
    entry.source = *source;
    entry.target = *target;
    entry.status = *status;
    entry.settings = *settings;
    entry.bytesOut = *bytesOut;
    if (const std::string* reason = Text(*object, "reason")) entry.reason = *reason;
    entry.bytesIn = Number(*object, "bytes_in").value_or(0);
    entry.milliseconds = Number(*object, "milliseconds").value_or(0);
    if (const auto found = object->find("warnings"); found != object->end()) {
        if (const auto* list = std::get_if<std::vector<std::string>>(&found->second)) entry.warnings = *list;
    }
    return entry;
}

std::string SettingsDigest(const ConvertOptions& options) {
    const ConversionRequest& c = options.request;
    // The digest depends on this text to the letter: a changed label, order or enum number gives
    // finished targets another digest, and --resume then converts them again.
    std::string text =
        std::string(FormatName(c.kind)) + "|grey=" + std::to_string(c.jpg.grey) +
        "|quality=" + std::to_string(c.jpg.quality) + "|optimize=" + std::to_string(c.jpg.optimize) +
        "|smoothing=" + std::to_string(c.jpg.smoothing) +
        "|progressive=" + std::to_string(c.jpg.progressive) + "|eightBit=" + std::to_string(c.tif.eightBit) +
        "|tiff=" + std::to_string(static_cast<int>(c.tif.compression)) +
        "|interlace=" + std::to_string(c.png.interlace) + "|level=" + std::to_string(c.png.level) +
        "|salvage=" + std::to_string(c.read.salvage) + "|strip=" + std::to_string(c.stripMetadata) +
        "|orient=" + std::to_string(c.autoOrient) + "|version=" VELMORA_VERSION;
    // Only a setting given changes the digest, so journals written before it still match.
    if (c.toSrgb) text += "|srgb";
    // A rotation of 90 with a horizontal flip adds "|turn=9010": the angle, then 1 or 0 for the
    // two flips.
    if (c.rotate != 0 || c.flipHorizontal || c.flipVertical)
        text += "|turn=" + std::to_string(c.rotate) + std::to_string(c.flipHorizontal) +
                std::to_string(c.flipVertical);
    // Without flatten, a different background leaves the digest as it was.
    if (c.flatten) {
        for (const uint8_t channel : c.background) text += "|" + std::to_string(channel);
    }
    if (c.resize.Active()) {
        const ResizeGeometry& r = c.resize;
        text += "|resize=" + std::to_string(static_cast<int>(r.kind)) + "," + std::to_string(r.width) + "," +
                std::to_string(r.height) + "," + std::to_string(r.percent) + "," +
                std::to_string(r.shrinkOnly) + "," + std::to_string(r.crop);
    }
    // FNV-1a: the same digest on every machine and in every run.
    uint64_t hash = 14695981039346656037ull;
    for (const char ch : text) {
        // The cast keeps a byte of 0x80 or more from being sign-extended where char is signed,
        // which would change the digest between platforms.
        hash ^= static_cast<uint8_t>(ch);
        hash *= 1099511628211ull;
    }
    // 16 digits, padded with zeros in front, and the terminating NUL.
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return digits;
}

bool Journal::Open(const std::string& path, std::string& error) {
    fd_ = UniqueFd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd_.Valid()) {
        error = std::strerror(errno);
        return false;
    }
    struct stat info {};
    char last = '\n';
    // A journal ending in `{"sour` has 'r' as its last byte, so the next entry must begin with a
    // newline or it would be glued to that remnant. An empty file has no last byte to read and
    // counts as ending well, as does one that cannot be read back.
    if (::fstat(fd_.Get(), &info) == 0 && info.st_size > 0) {
        // A second descriptor is needed because fd_ is open for writing alone and pread would fail
        // on it.
        const UniqueFd reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (reader.Valid() && ::pread(reader.Get(), &last, 1, info.st_size - 1) != 1) last = '\n';
    }
    startWithNewline_ = last != '\n';
    return true;
}

bool Journal::Append(const JournalEntry& entry, std::string& error) {
    // The newline goes into the same write as the entry, so another process appending cannot get
    // in between the two. The flag has no lock of its own here; JournalRun::Record calls this
    // under its mutex.
    const std::string line = (startWithNewline_ ? "\n" : "") + JournalLine(entry);
    const ssize_t written = ::write(fd_.Get(), line.data(), line.size());
    if (written == static_cast<ssize_t>(line.size())) {
        startWithNewline_ = false;
        return true;
    }
    // A part of a line is a cut line, which the next reader skips; the rest would only add to it.
    error = written < 0 ? std::strerror(errno) : "only part of a line could be written (disk full?)";
    // Set even when nothing was written: the cost is at most an empty line, which ReadJournal
    // passes over.
    startWithNewline_ = true;
    return false;
}

bool ReadJournal(const std::string& path, JournalHistory& history, std::string& error) {
    FILE* stream = std::fopen(path.c_str(), "rbe");
    if (stream == nullptr) {
        if (errno == ENOENT) return true;
        error = std::strerror(errno);
        return false;
    }
    std::string line;
    size_t number = 0;
    int c;
    bool more = true;
    while (more) {
        c = std::getc(stream);
        if (c != EOF && c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        more = c != EOF;
        if (c == EOF && line.empty()) break;
        // Empty lines are counted too, so the numbers in ignoredLines match those an editor shows.
        ++number;
        if (line.empty()) continue;  // a newline that ended a cut line
        // A last line without its newline was cut while it was written.
        std::optional<JournalEntry> entry = c == EOF ? std::nullopt : ParseJournalLine(line);
        if (!entry) {
            history.ignoredLines.push_back(number);
        } else {
            // This test has to come before the insertion below, which would make it false for a
            // new source. A source that failed and was later converted keeps its first place in
            // the order but has the later entry.
            if (!history.last.contains(entry->source)) history.sourcesInOrder.push_back(entry->source);
            history.last.insert_or_assign(entry->source, std::move(*entry));
        }
        line.clear();
    }
    // getc returns EOF for a read error as well as for the end of the file; ferror tells them
    // apart. errno is saved before fclose, which may change it.
    const bool failed = std::ferror(stream) != 0;
    const int readError = errno;
    std::fclose(stream);
    if (failed) error = std::strerror(readError);
    return !failed;
}

bool AlreadyConverted(const JournalHistory& history, const ConvertOptions& conversion) {
    // Paths are compared as they are spelled, so "./a.png" does not find an entry for "a.png".
    const auto found = history.last.find(conversion.source);
    if (found == history.last.end()) return false;
    const JournalEntry& entry = found->second;
    struct stat info {};
    // The order matters: `info` is filled by the stat, so the file type and size may be looked at
    // only after it has succeeded. A target cut short since then differs in size and is converted
    // again.
    return entry.status == "converted" && entry.target == conversion.target &&
           entry.settings == SettingsDigest(conversion) && ::stat(conversion.target.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == entry.bytesOut;
}

std::string JournalReport(const std::string& path, const JournalHistory& history) {
    size_t converted = 0;
    size_t skipped = 0;
    std::string failures;
    for (const std::string& source : history.sourcesInOrder) {
        // at() finds an entry for each source, because ReadJournal adds to both containers
        // together.
        const JournalEntry& entry = history.last.at(source);
        if (entry.status == "converted") {
            ++converted;
        } else if (entry.status == "skipped") {
            ++skipped;
        } else {
            failures += "failed: " + entry.source + ": " + entry.reason + "\n";
        }
    }
    const size_t files = history.sourcesInOrder.size();
    // Whatever is neither converted nor skipped is a failure, matching the branch above that lists
    // it. 5 files with 3 converted and 1 skipped leave 1 failed.
    const size_t failed = files - converted - skipped;
    return path + ": " + std::to_string(files) + (files == 1 ? " file: " : " files: ") +
           std::to_string(converted) + " converted, " + std::to_string(skipped) + " skipped, " +
           std::to_string(failed) + " failed\n" + failures;
}

}  // namespace velmora::cli
