/*
 * Runs programs for the command line tests and writes the small pictures they convert. A run goes
 * through Spawn, which ties the child's stdout and stderr to two pipes, and Finish, which empties
 * both pipes before it waits for the exit status; RunProgram joins the two steps. The read ends
 * pass from Spawn to Finish inside a Child and are closed there, so a Child is to be finished
 * once. The picture makers return the path of the file in the scratch folder, and the BMP is
 * assembled from little-endian fields.
 */
#include "tests/cli/cli_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace velmora::test {

namespace {

// Reads both pipes as the child fills them, until both are at their end.
void DrainBoth(int outFd, int errFd, std::string& out, std::string& err) {
    // Both pipes are watched together: reading one to its end first could block forever, with the
    // child stuck writing to the other, full one.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* texts[2] = {&out, &err};
    int open = 2;
    char chunk[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, a hang-up included, so bytes still in the pipe are taken
            // before read returns 0 and the pipe is closed.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                texts[i]->append(chunk, static_cast<size_t>(got));
            } else {
                ::close(fds[i].fd);
                // poll passes over a negative descriptor, so the finished pipe no longer wakes the
                // loop while the other is still open.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// Keeps the low 16 bits only, low byte first: 0x0B13 becomes 13 0B.
void PutLe16(std::vector<uint8_t>& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLe32(std::vector<uint8_t>& bytes, uint32_t value) {
    PutLe16(bytes, value & 0xFFFF);
    PutLe16(bytes, value >> 16);
}

}  // namespace

// A failure at any step closes what was opened and returns a Child whose pid is still -1, which
// Finish turns into status -1. On success the caller owns both read ends.
Child Spawn(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& inputPath) {
    int outPipe[2];
    int errPipe[2];
    Child child;
    if (::pipe(outPipe) != 0) return child;
    if (::pipe(errPipe) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return child;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    if (!inputPath.empty()) posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    // The pointers borrow from `program` and `arguments`, which outlive the call; the casts only
    // satisfy the signature, as posix_spawn does not change the strings.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The environment is read at this moment, so a variable a test has set beforehand reaches the
    // child.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    // The write ends are closed in the parent whether or not the start worked: while one stays
    // open here, the read ends never report their end and DrainBoth would not return.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        return child;
    }
    child.pid = pid;
    child.outFd = outPipe[0];
    child.errFd = errPipe[0];
    return child;
}

// Draining comes before waitpid because a child blocked on a full pipe would never exit.
Outcome Finish(const Child& child) {
    Outcome outcome;
    if (child.pid < 0) return outcome;
    DrainBoth(child.outFd, child.errFd, outcome.out, outcome.err);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

Outcome RunProgram(const std::vector<std::string>& arguments, const std::string& inputPath) {
    return Finish(Spawn(VELMORA_CONVERT_PROGRAM, arguments, inputPath));
}

std::string MakeTiff(const ScratchDir& scratch, const std::string& name) {
    const std::string path = scratch.File(name);
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tiff, nullptr);
    if (tiff == nullptr) return path;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 4u);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Four pixels of three samples make 12 bytes; the largest value, 2 * 40 + 11 * 9 = 179, fits a
    // byte.
    std::vector<uint8_t> row(12);
    for (uint32_t y = 0; y < 3; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(y * 40 + i * 9);
        TIFFWriteScanline(tiff, row.data(), y, 0);
    }
    TIFFClose(tiff);
    return path;
}

// Both sizes must be positive, as they are cast to unsigned before use. The height is stored as a
// positive number, which in a BMP means that the first row written is the bottom one.
std::string MakeBmp(const ScratchDir& scratch, const std::string& name, int widthPx, int heightPx,
                    int pattern) {
    constexpr uint32_t kFileHeaderSize = 14;
    constexpr uint32_t kInfoHeaderSize = 40;
    const uint32_t width = static_cast<uint32_t>(widthPx);
    const uint32_t height = static_cast<uint32_t>(heightPx);
    // Rows are padded to a multiple of four bytes: a width of 13 gives 39 bytes of pixels and a
    // stride of (39 + 3) / 4 * 4 = 40.
    const uint32_t stride = (width * 3 + 3) / 4 * 4;
    const uint32_t pixelDataOffset = kFileHeaderSize + kInfoHeaderSize;
    const uint32_t imageSize = stride * height;
    std::vector<uint8_t> bytes = {'B', 'M'};
    PutLe32(bytes, pixelDataOffset + imageSize);
    PutLe32(bytes, 0);
    PutLe32(bytes, pixelDataOffset);
    PutLe32(bytes, kInfoHeaderSize);
    PutLe32(bytes, width);
    PutLe32(bytes, height);
    PutLe16(bytes, 1);   // planes
    PutLe16(bytes, 24);  // bitsPerPixel
    PutLe32(bytes, 0);   // uncompressed
    PutLe32(bytes, imageSize);
    PutLe32(bytes, 2835);  // 72 dpi
    PutLe32(bytes, 2835);
    PutLe32(bytes, 0);
    PutLe32(bytes, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Smooth ramps plus a ripple: a picture, not noise, different for every pattern number.
            bytes.push_back(static_cast<uint8_t>(x * 5 + static_cast<uint32_t>(pattern) * 17));
            // The ripple vanishes when `pattern` is a multiple of 5; patterns 0 and 5 then differ
            // only in the other two bytes of a pixel.
            bytes.push_back(static_cast<uint8_t>(y * 7 + (x ^ y) * static_cast<uint32_t>(pattern % 5)));
            bytes.push_back(static_cast<uint8_t>((x + y) * 3 + static_cast<uint32_t>(pattern)));
        }
        bytes.resize(bytes.size() + (stride - width * 3), 0);
    }
    const std::string path = scratch.File(name);
    WriteBytes(path, bytes);
    return path;
}

// Counts line ends, so a last line without one is left out: "a\nb" gives 1.
size_t LineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace velmora::test
