#include "cli/standard_streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/byte_source.h"
#include "base/pending_file.h"
#include "convert/probing_loader.h"
#include "image/metadata.h"
#include "image/raster_image.h"

namespace velmora::cli {

namespace {

constexpr size_t kChunkBytes = 1 << 16;
// The header is looked for once this much has arrived, and again each time the amount doubles.
constexpr uint64_t kFirstHeaderLook = uint64_t{1} << 16;

// Writes all of `bytes`, going on after signals that interrupted the call.
bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// The most bytes a file of this picture can hold: its pixels at the widest layout any reader
// takes (four 16-bit samples), twice over for the worst a coder can expand them (PCX's runs,
// LZW), the profile and EXIF the readers keep, and what came before the pixels. What a stream
// holds beyond that cannot be part of the picture.
uint64_t PictureBound(const HeaderInfo& header, uint64_t headerBytes) {
    constexpr uint64_t kWidestPixelBytes = 8;
    constexpr uint64_t kWorstExpansion = 2;
    const uint64_t pixels = static_cast<uint64_t>(header.width) * header.height;
    return pixels * kWidestPixelBytes * kWorstExpansion + 2 * kMaxMetadataBytes + headerBytes;
}

}  // namespace

std::string TemporaryFolder() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    if (fromEnvironment != nullptr && fromEnvironment[0] != '\0') return fromEnvironment;
    return "/tmp";
}

SpooledInput::Result SpooledInput::Fill(int fd, std::string& error) {
    const std::string folderPath = TemporaryFolder();
    const UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::string fallbackName;
    if (folder.Valid()) file_ = CreatePendingFile(folder.Get(), 0600, fallbackName);
    if (!file_.Valid()) {
        error = "cannot make a temporary file in " + folderPath + ": " + std::strerror(errno);
        return Result::TempFolderFailed;
    }
    if (!fallbackName.empty()) ::unlinkat(folder.Get(), fallbackName.c_str(), 0);
    path_ = "/proc/self/fd/" + std::to_string(file_.Get());

    std::vector<uint8_t> chunk(kChunkBytes);
    uint64_t spooled = 0;
    bool probed = false;
    uint64_t nextHeaderLook = kFirstHeaderLook;
    uint64_t bound = UINT64_MAX;
    for (;;) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(chunk.size(), bound - spooled));
        if (wanted == 0) break;
        const ssize_t got = ::read(fd, chunk.data(), wanted);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::string("cannot read standard input: ") + std::strerror(errno);
            return Result::ReadFailed;
        }
        if (got == 0) break;
        if (!WriteAll(file_.Get(), chunk.data(), static_cast<size_t>(got))) {
            error = "cannot spool standard input into " + folderPath + ": " + std::strerror(errno);
            return Result::TempFolderFailed;
        }
        spooled += static_cast<uint64_t>(got);
        if (!probed && spooled >= ByteSource::kHeadBytes) {
            probed = true;
            ByteSource source;
            // Bytes no reader claims stay bytes no reader claims: the conversion says so at once.
            if (source.Open(path_.c_str()).IsOk() && !AnyReaderClaims(source.Head())) break;
        }
        if (bound == UINT64_MAX && spooled >= nextHeaderLook) {
            nextHeaderLook *= 2;
            ByteSource source;
            LoadOutcome header;
            if (source.Open(path_.c_str()).IsOk() && ReadHeaderByProbing(source, &header))
                bound = std::max(spooled, PictureBound(header.header, spooled));
        }
    }
    return Result::Done;
}

PendingTarget::~PendingTarget() {
    if (!fallbackName_.empty() && folder_.Valid()) ::unlinkat(folder_.Get(), fallbackName_.c_str(), 0);
}

bool PendingTarget::Create(const std::string& target, std::string& error) {
    const std::filesystem::path parent = std::filesystem::path(target).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    targetName_ = std::filesystem::path(target).filename().string();
    folder_ = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_.Valid()) {
        SweepStalePendingFiles(folder_.Get());
        // 0666 less the umask, as the writers give their targets.
        file_ = CreatePendingFile(folder_.Get(), 0666, fallbackName_);
    }
    if (!file_.Valid()) {
        error = "cannot create a file in " + folder + ": " + std::strerror(errno);
        return false;
    }
    path_ = "/proc/self/fd/" + std::to_string(file_.Get());
    return true;
}

PendingTarget::Publish PendingTarget::PublishIfAbsent(std::string& error) {
    if (::fdatasync(file_.Get()) != 0) {
        error = std::string("cannot write the target: ") + std::strerror(errno);
        return Publish::Failed;
    }
    const bool linked = fallbackName_.empty() ? LinkPendingFile(file_.Get(), folder_.Get(), targetName_)
                                              : ::linkat(folder_.Get(), fallbackName_.c_str(), folder_.Get(),
                                                         targetName_.c_str(), 0) == 0;
    if (linked) return Publish::Done;
    if (errno == EEXIST) return Publish::Exists;
    error = std::string("cannot name the target: ") + std::strerror(errno);
    return Publish::Failed;
}

}  // namespace velmora::cli
