/*
 * Makes the picture files the fault tests feed to the converters, runs a body in a forked child
 * under resource limits, and mounts tmpfs file systems small enough to fill up. RunInChild turns
 * the child's wait status and resource usage into a ChildOutcome, so a crash or a hang becomes a
 * result the test can inspect. PrivateMountsAvailable has to succeed before a SmallFilesystem is
 * made, because it moves the whole process into a mount namespace where those mounts are allowed
 * and stay unseen outside. The fixture writers throw when a codec or an image refuses, so a test
 * cannot go on with a missing source.
 */
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "codecs/bmp/bmp_codec.h"
#include "codecs/png/png_codec.h"
#include "image/raster_image.h"
#include "tests/support/test_support.h"

namespace velmora::test {

namespace {

void WriteBmp(const std::string& path, const RasterImage& image) {
    BmpCodec codec;
    if (codec.BeginWrite(path.c_str(), &image, 24, nullptr) != 1 || codec.Write() != 1) {
        throw std::runtime_error("fixture BMP not written: " + path);
    }
}

// PCX run-length coding of one line: runs, and single bytes that would read as a run mark.
void AppendRle(std::vector<uint8_t>& out, const std::vector<uint8_t>& line) {
    for (size_t i = 0; i < line.size();) {
        size_t run = 1;
        while (i + run < line.size() && run < 63 && line[i + run] == line[i]) ++run;
        // A lone byte of 0xC0 or more gets a mark for a run of one, or a decoder would take it for
        // a run length.
        if (run > 1 || line[i] >= 0xC0) {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
        }
        out.push_back(line[i]);
        i += run;
    }
}

std::vector<uint8_t> PcxHeader(int width, int height, int planes, int bytesPerLine) {
    std::vector<uint8_t> header(128, 0);
    header[0] = 0x0A;
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    // Header numbers are little-endian: 299 is stored as 2B 01.
    const auto le16 = [&](size_t at, int value) {
        header[at] = static_cast<uint8_t>(value & 0xFF);
        header[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
    };
    // The window's far corner is inclusive, with its origin left at 0,0, so a width of 300 is
    // stored as 299.
    le16(8, width - 1);
    le16(10, height - 1);
    le16(12, 72);
    le16(14, 72);
    header[65] = static_cast<uint8_t>(planes);
    le16(66, bytesPerLine);
    le16(68, 1);
    return header;
}

}  // namespace

void WriteScatteredBmp(const std::string& path, int width, int height, uint32_t pattern) {
    RasterImage image;
    if (image.Create(width, height, 24, 0) != 1) throw std::runtime_error("fixture image not created");
    // The same pattern number gives the same bytes on every run. Unsigned arithmetic wraps modulo
    // 2^32, and the + 1 keeps pattern 0 from starting at zero.
    uint32_t state = pattern * 2654435761u + 1;
    for (uint32_t i = 0; i < image.PixelBytes(); ++i) {
        state = state * 1664525u + 1013904223u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        image.Pixels()[i] = static_cast<uint8_t>(state >> 24);
    }
    WriteBmp(path, image);
}

void WriteGradientBmp(const std::string& path, int width, int height) {
    RasterImage image;
    if (image.Create(width, height, 24, 0) != 1) throw std::runtime_error("fixture image not created");
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* pixel = image.Row(y) + 3 * x;
            // The divisor is at least 1, so a picture one pixel wide or high does not divide by
            // zero. At width 5 the channel runs 0, 63, 127, 191, 255.
            pixel[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            pixel[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            pixel[2] = static_cast<uint8_t>((x + y) * 7);
        }
    }
    WriteBmp(path, image);
}

void WritePalettePng(const std::string& path, int width, int height, int colours) {
    RasterImage image;
    if (image.Create(width, height, 8, colours) != 1) throw std::runtime_error("fixture image not created");
    for (int i = 0; i < colours; ++i) {
        // The casts wrap modulo 256, so entry 3 has 270 - 256 = 14 as its third value.
        image.PaletteEntries()[i] =
            ColorEntry{static_cast<uint8_t>(i * 40), static_cast<uint8_t>(255 - i * 30),
                       static_cast<uint8_t>(i * 90), 255, 0};
    }
    for (int y = 0; y < height; ++y) {
        // Indices stay below `colours`, which must be at least 1. With 4 colours, row 1 starts 1 1
        // 1 2 2 2 3 3 3 0.
        for (int x = 0; x < width; ++x) image.Row(y)[x] = static_cast<uint8_t>((x / 3 + y) % colours);
    }
    PngCodec codec;
    if (codec.BeginWrite(path.c_str(), &image, 8, colours, nullptr) != 1 || codec.Write() != 1) {
        throw std::runtime_error("fixture PNG not written: " + path);
    }
}

void WritePlanarPcx(const std::string& path, int width, int height) {
    // PCX lines have an even number of bytes per plane, so a width of 5 is stored as 6.
    const int bytesPerLine = width + (width & 1);
    std::vector<uint8_t> file = PcxHeader(width, height, 3, bytesPerLine);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line;
        for (int plane = 0; plane < 3; ++plane) {
            for (int x = 0; x < bytesPerLine; ++x) {
                // The planes cover the coder's cases: pairs of equal bytes, one value for the
                // whole row, and 0xC7, which needs a mark even when single. The three planes are
                // coded as one line, so a run may cross from one into the next.
                line.push_back(static_cast<uint8_t>(plane == 0 ? x / 2 * 50 : plane == 1 ? y * 30 : 0xC7));
            }
        }
        AppendRle(file, line);
    }
    WriteBytes(path, file);
}

void WriteIndexedPcx(const std::string& path, int width, int height) {
    const int bytesPerLine = width + (width & 1);
    std::vector<uint8_t> file = PcxHeader(width, height, 1, bytesPerLine);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line;
        // Single 0xD1 bytes break up the runs of the row's number: row 1 starts 01 01 01 D1 01 01
        // 01 01 D1, coded C3 01 C1 D1 C4 01.
        for (int x = 0; x < bytesPerLine; ++x)
            line.push_back(static_cast<uint8_t>((x + 2 * y) % 5 == 0 ? 0xD1 : y));
        AppendRle(file, line);
    }
    // The 256-colour palette is the last 768 bytes of the file, and this mark before it is how a
    // reader recognises it.
    file.push_back(0x0C);
    for (int i = 0; i < 256; ++i) {
        file.push_back(static_cast<uint8_t>(i));
        file.push_back(static_cast<uint8_t>(255 - i));
        file.push_back(static_cast<uint8_t>(i * 3));
    }
    WriteBytes(path, file);
}

std::string ChildOutcome::Describe() const {
    std::ostringstream text;
    if (exited) {
        text << "exited with result " << code;
    } else {
        text << "killed by signal " << signal << " (" << strsignal(signal) << ")";
    }
    text << ", peak RSS " << peakRssKb << " KiB (" << startRssKb << " KiB at the fork)";
    return text.str();
}

ChildOutcome RunInChild(const std::function<int()>& body, const ChildLimits& limits) {
    // Text still buffered here would be copied into the child, where a flush during the body could
    // print it a second time.
    std::fflush(nullptr);
    // The child starts with the parent's resident pages, so its peak means little without this
    // figure to compare it with.
    const long startRssKb = static_cast<long>(ResidentBytes() / 1024);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child never returns to the test runner: it leaves through _exit, which skips exit
    // handlers and stdio flushing. A body that hangs is ended by the alarm's signal and is
    // reported as killed. A limit of zero means that no limit is set.
    if (pid == 0) {
        ::alarm(limits.watchdogSeconds);
        if (limits.addressSpaceBytes != 0) {
            const rlimit limit{limits.addressSpaceBytes, limits.addressSpaceBytes};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(120);
        }
        // With SIGXFSZ ignored, a write past the limit fails with EFBIG, so the body meets an
        // ordinary write error instead of being killed.
        if (limits.fileSizeBytes != 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{limits.fileSizeBytes, limits.fileSizeBytes};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(121);
        }
        const int result = body();
        ::_exit(result & 0xFF);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this child alone, whereas RUSAGE_CHILDREN would give the largest
    // peak of all children so far. A signal may interrupt the wait, which is then simply repeated.
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) throw std::runtime_error("wait4 failed");
    }
    ChildOutcome outcome;
    outcome.peakRssKb = usage.ru_maxrss;
    outcome.startRssKb = startRssKb;
    if (WIFEXITED(status)) {
        outcome.exited = true;
        // An exit status keeps only eight bits: -3 leaves the child as 253 and the signed cast
        // makes it -3 again. Results outside -128 to 127 do not survive the trip.
        outcome.code = static_cast<int8_t>(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status)) {
        outcome.signal = WTERMSIG(status);
    }
    return outcome;
}

int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    // The listing holds a descriptor of its own while it runs, which is not counted.
    return count - 1;
}

uint64_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    uint64_t sizePages = 0;
    uint64_t residentPages = 0;
    statm >> sizePages >> residentPages;
    return residentPages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

namespace {

// The kernel takes an id map in a single write, so a short write counts as failure and is not
// continued.
bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// In a chroot "/" is a folder inside a mount that lies out of reach, so it cannot be made private
// (EINVAL). The small file systems are made under the temporary folder only, so it is enough that
// the mount holding that folder is private: the nearest mount point above it when there is one here,
// else the folder's top-level ancestor bound onto itself first. That bind (the same folder, shown at
// its own place) is the one mount that may also appear wherever the chroot's file system is shared
// to; every later run finds it a mount point and binds nothing more.
bool MakeTempMountPrivate(std::string* why) {
    std::error_code error;
    const std::filesystem::path temp =
        std::filesystem::weakly_canonical(std::filesystem::temp_directory_path(), error);
    if (error || !temp.is_absolute() || temp == temp.root_path()) {
        *why = "the temporary folder is not a folder below \"/\"";
        return false;
    }
    // Changing propagation fails on a folder that is not a mount point, so the first success on
    // the way up is the nearest mount.
    for (std::filesystem::path at = temp; at != at.root_path(); at = at.parent_path()) {
        if (::mount(nullptr, at.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
    }
    // The first element of the path is "/", so for /var/tmp/x this gives /var.
    const std::filesystem::path top = temp.root_path() / *std::next(temp.begin());
    if (::mount(top.c_str(), top.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
        ::mount(nullptr, top.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = "\"/\" is not a mount point (a chroot?) and " + top.string() +
               " could not be bound onto itself as a private mount: " + std::strerror(errno);
        return false;
    }
    return true;
}

// Root may unshare the mount namespace directly; anyone else needs a user namespace around it.
bool EnterMountNamespace(std::string* why) {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Kept now, because the second unshare overwrites errno.
        const std::string direct = std::strerror(errno);
        // The ids are read before entering the user namespace, where they show as the overflow id
        // until the maps are written.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            *why = "unshare(CLONE_NEWNS) failed (" + direct + ") and so did a user namespace (" +
                   std::strerror(errno) + ")";
            return false;
        }
        // An unprivileged process may write gid_map only after setgroups is denied. If this write
        // fails for such a process, the gid_map write fails too and is reported.
        WriteProcFile("/proc/self/setgroups", "deny");
        // "0 1000 1" makes outside user 1000 root inside, for that one id.
        if (!WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            *why = "the user namespace's id maps could not be written";
            return false;
        }
    }
    // Where "/" is shared, mounts made here could otherwise spread to other namespaces.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        if (errno != EINVAL || !MakeTempMountPrivate(why)) {
            // MakeTempMountPrivate leaves its own reason, so this one is for errors other than
            // EINVAL. It relies on `why` arriving empty.
            if (why->empty()) *why = std::string("mounts could not be made private: ") + std::strerror(errno);
            return false;
        }
    }
    // A trial mount where the tests mount: some containers allow the namespace but no tmpfs in it.
    std::string trial = (std::filesystem::temp_directory_path() / "velmora-mount-trial-XXXXXX").string();
    if (::mkdtemp(trial.data()) == nullptr) {
        *why = "no trial folder";
        return false;
    }
    const bool mounted = ::mount("tmpfs", trial.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") == 0;
    if (!mounted) *why = std::string("mounting a tmpfs is refused: ") + std::strerror(errno);
    // Unmounted before the rmdir below, which cannot remove a folder that is still a mount point.
    if (mounted) ::umount2(trial.c_str(), MNT_DETACH);
    ::rmdir(trial.c_str());
    return mounted;
}

}  // namespace

// The attempt is made once per process and later calls repeat its answer. The namespace is not
// left again, and children forked afterwards inherit it. Call it while the process has a single
// thread, since a user namespace cannot be unshared from a multithreaded one.
bool PrivateMountsAvailable(std::string* why) {
    static std::string reason;
    static const bool available = EnterMountNamespace(&reason);
    if (why != nullptr) *why = reason;
    return available;
}

// A refused mount does not throw: it is recorded in mounted_, and path_ is then a plain folder
// without the size limit.
SmallFilesystem::SmallFilesystem(const std::filesystem::path& where, uint64_t sizeBytes) : path_(where) {
    std::filesystem::create_directories(path_);
    const std::string options = "size=" + std::to_string(sizeBytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

SmallFilesystem::~SmallFilesystem() {
    // The unmount comes first, so that remove_all finds the bare folder even after MakeReadOnly.
    // Detaching works while files are still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

uint64_t SmallFilesystem::FreeBytes() const {
    struct statvfs info {};
    // A failed query reads as zero, the same as a full file system.
    if (::statvfs(path_.c_str(), &info) != 0) return 0;
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

bool SmallFilesystem::FillLeaving(uint64_t leaveBytes) {
    const int fd = ::open(File("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::array<uint8_t, 4096> block{};
    // Space is measured again for each write because tmpfs hands out whole pages. With 4096-byte
    // pages, 12288 bytes free and 10000 to leave, the 2288-byte write takes a full page and 8192
    // remain, so the result can be below leaveBytes. The filler file stays, which keeps the space
    // taken.
    while (FreeBytes() > leaveBytes) {
        const uint64_t chunk = std::min<uint64_t>(block.size(), FreeBytes() - leaveBytes);
        if (::write(fd, block.data(), chunk) <= 0) break;
    }
    ::close(fd);
    return FreeBytes() <= leaveBytes;
}

bool SmallFilesystem::MakeReadOnly() {
    // A remount replaces the mount's flags, so nosuid and nodev are given again. It fails while a
    // file there is open for writing.
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) ==
           0;
}

std::vector<std::string> EntriesExcept(const std::filesystem::path& folder,
                                       const std::vector<std::string>& keep) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that cannot be opened gives an empty list instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) names.push_back(name);
    }
    // Directory order is unspecified, so sorting lets tests compare the result with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

const std::vector<NamedCommand>& AllCommands() {
    // The lambdas give each command's argument builder the same two-path signature, so one loop
    // can run them all.
    static const std::vector<NamedCommand> commands = {
        {"Jpg", ConvertToJpg, [](const char* s, const char* t) { return JpgArgs(s, t); }},
        {"Bmp", ConvertToBmp, [](const char* s, const char* t) { return BmpArgs(s, t); }},
        {"Tif", ConvertToTif, [](const char* s, const char* t) { return TifArgs(s, t); }},
        {"Png", ConvertToPng, [](const char* s, const char* t) { return PngArgs(s, t); }},
    };
    return commands;
}

}  // namespace velmora::test
