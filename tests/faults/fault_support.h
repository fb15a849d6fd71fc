#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmora/velmora.h"

namespace velmora::test {

// Sanitizer run-times reserve terabytes of address space, so an address-space limit would only
// break them; the tests that rely on one skip that part under a sanitizer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kUnderSanitizer = true;
#else
inline constexpr bool kUnderSanitizer = false;
#endif
#else
inline constexpr bool kUnderSanitizer = false;
#endif

// ---- fixtures made with the library's own writers -------------------------------------------

// A 24-bit BMP of pseudo-random pixels (noise compresses badly, so every format's file stays
// about as large as the raw pixels) written by the BMP writer.
void WriteScatteredBmp(const std::string& path, int width, int height, uint32_t pattern);
// A smooth 24-bit BMP (small files in every format).
void WriteGradientBmp(const std::string& path, int width, int height);
// An 8-bit PNG with a palette of `colours` entries, written by the PNG writer.
void WritePalettePng(const std::string& path, int width, int height, int colours);
// Run-length coded PCX files, made by hand (there is no PCX writer): 24-bit in three planes, and
// 8-bit indexes with the 256-colour palette at the end.
void WritePlanarPcx(const std::string& path, int width, int height);
void WriteIndexedPcx(const std::string& path, int width, int height);

// ---- processes --------------------------------------------------------------------------------

struct ChildLimits {
    uint64_t addressSpaceBytes = 0;  // RLIMIT_AS; 0 leaves it alone
    uint64_t fileSizeBytes = 0;      // RLIMIT_FSIZE with SIGXFSZ ignored; 0 leaves it alone
    unsigned watchdogSeconds = 60;   // alarm(): a hang ends as SIGALRM
};

struct ChildOutcome {
    bool exited = false;  // false: killed by `signal`
    int code = 0;         // the body's result as a signed byte
    int signal = 0;
    long peakRssKb = 0;  // the child's ru_maxrss
    // What the child inherited at the fork; its peak counts from there.
    long startRssKb = 0;
    long GrowthKb() const { return peakRssKb - startRssKb; }
    std::string Describe() const;
};

// Runs `body` in a forked child under `limits`; the child exits with the body's result, so a
// crash, a SIGBUS or a hang is reported here instead of taking the test binary down.
ChildOutcome RunInChild(const std::function<int()>& body, const ChildLimits& limits = {});

// Open descriptors of this process (entries of /proc/self/fd, less the one listing them).
int OpenDescriptorCount();
// Resident memory of this process from /proc/self/statm.
uint64_t ResidentBytes();

// ---- small file systems -----------------------------------------------------------------------

// Moves this process into a mount namespace of its own (once), so the mounts below never show
// outside it and vanish with the process even when a test crashes. False, with the reason in
// `why`, when the machine does not allow it.
bool PrivateMountsAvailable(std::string* why);

// A tmpfs of a fixed size mounted on a new folder; unmounted on destruction.
class SmallFilesystem {
  public:
    // Requires PrivateMountsAvailable().
    SmallFilesystem(const std::filesystem::path& where, uint64_t sizeBytes);
    ~SmallFilesystem();
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool Mounted() const { return mounted_; }
    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // Writes a filler file until at most `leaveBytes` remain free.
    bool FillLeaving(uint64_t leaveBytes);
    bool MakeReadOnly();
    uint64_t FreeBytes() const;

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// Every entry in `folder` (sorted), with `keep` left out.
std::vector<std::string> EntriesExcept(const std::filesystem::path& folder,
                                       const std::vector<std::string>& keep);

// One command by name, so tables can print it.
struct NamedCommand {
    const char* name;
    VelmoraCommand command;
    std::vector<ArgumentCell> (*cells)(const char* source, const char* target);
};
const std::vector<NamedCommand>& AllCommands();

}  // namespace velmora::test
