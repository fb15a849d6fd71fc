/*
 * Gives each test a temporary folder of its own, builds the argument cells for commands, runs them
 * and reads back what they wrote. A ScratchDir redirects TMPDIR for the whole process, so it must
 * exist before the code under test picks a temporary folder, and nested ones must end in reverse
 * order. Stores still held are found through the process's memory mappings, PNG targets are
 * decoded by libpng, and failed reads come back as empty results.
 */
#include "tests/support/test_support.h"

#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string_view>

namespace velmora::test {

ScratchDir::ScratchDir() {
    const char* current = std::getenv("TMPDIR");
    hadTmpdir_ = current != nullptr;
    // Copied, because the setenv below may invalidate the pointer getenv returned.
    if (hadTmpdir_) oldTmpdir_ = current;
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` then holds the real folder name. A throw
    // here leaves TMPDIR untouched, which matters because the destructor does not run for a
    // half-built object.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("TMPDIR", path_.c_str(), 1);
}

ScratchDir::~ScratchDir() {
    if (hadTmpdir_) {
        ::setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
    // The error_code overloads keep a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    // A test may have taken away the folder's permissions; without restoring them its entries
    // could not be removed.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDir::Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting lets tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Joins two sources that cannot overlap: names still in the folder, and mappings the kernel marks
// as deleted.
std::vector<std::string> ScratchDir::PixelStores() const {
    std::vector<std::string> names;
    for (const auto& name : Entries()) {
        if (name.rfind("PXLSTORE", 0) == 0) names.push_back(name);
    }
    // A live store has no name in the folder (an unnamed file, or a name removed at once); its
    // mapping still shows where it lives. One line per mapping; a store is counted once by inode.
    const std::string folder = path_.string() + "/";
    constexpr std::string_view kRemoved = " (deleted)";
    std::set<std::string> inodes;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, permissions, offset, device, inode, file;
        fields >> range >> permissions >> offset >> device >> inode;
        // Takes the rest of the line, so a path with spaces stays whole; anonymous mappings leave
        // `file` empty and fail the next check.
        std::getline(fields >> std::ws, file);
        if (!file.starts_with(folder) || !file.ends_with(kRemoved)) continue;
        // The folder ends in '/' and the suffix has none, so the two cannot overlap and the length
        // cannot underflow. For folder "/tmp/t/", "/tmp/t/#4711 (deleted)" gives "#4711".
        const std::string name = file.substr(folder.size(), file.size() - folder.size() - kRemoved.size());
        // Files in subfolders are skipped, and a second mapping of the same inode adds nothing.
        if (name.find('/') != std::string::npos || !inodes.insert(inode).second) continue;
        // Unnamed files show as "#<inode>"; they carry the name chosen for them only inside the
        // library (RasterImage::StorePath).
        names.push_back(name.rfind("PXLSTORE", 0) == 0 ? name : "PXLSTORE (unnamed)");
    }
    // Repeated names are kept, so the list's size is the number of stores.
    std::sort(names.begin(), names.end());
    return names;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::filesystem::path TestdataDir() {
    std::filesystem::path dir = VELMORA_TESTDATA_DIR;
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) return {};
    // On failure canonical returns an empty path, so callers see the same result as for an absent
    // folder.
    return std::filesystem::canonical(dir, error);
}

int RunCommand(VelmoraCommand command, const std::vector<ArgumentCell>& cells) {
    // Comes back unchanged if the command never writes its result, so that case does not look like
    // a zero result.
    int result = 12345;
    command(&result, static_cast<int>(cells.size()), cells.data());
    return result;
}

std::vector<ArgumentCell> JpgArgs(const char* source, const char* target, int grey, int quality, int optimize,
                                  int smoothing) {
    // The command receives only a count and a pointer to the cells, so their order here matters;
    // the two switches go as logical cells, the two amounts as integer cells.
    return {VelmoraTextCell(source),     VelmoraTextCell(target),      VelmoraLogicalCell(grey),
            VelmoraIntegerCell(quality), VelmoraLogicalCell(optimize), VelmoraIntegerCell(smoothing)};
}

std::vector<ArgumentCell> BmpArgs(const char* source, const char* target) {
    return {VelmoraTextCell(source), VelmoraTextCell(target)};
}

std::vector<ArgumentCell> TifArgs(const char* source, const char* target, int eightBit) {
    return {VelmoraTextCell(source), VelmoraTextCell(target), VelmoraLogicalCell(eightBit)};
}

std::vector<ArgumentCell> PngArgs(const char* source, const char* target, int depth) {
    return {VelmoraTextCell(source), VelmoraTextCell(target), VelmoraIntegerCell(depth)};
}

std::string TestNameOf(std::string text) {
    for (char& ch : text) {
        // isalnum is undefined for negative values, hence the cast. "a-b.png" becomes "a_b_png";
        // "a-b" and "a_b" become equal, while googletest needs distinct names within a suite.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return text;
}

std::vector<uint8_t> PngPixels(const std::string& path) {
    png_image image{};
    // libpng checks the version before reading, so it must be set first. The format is chosen
    // between the two read calls, since the buffer size depends on it and on the header's
    // dimensions.
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // With no background given, libpng composites transparent pixels onto the buffer, which is
    // zeroed, so they come out over black. Stride 0 means rows without gaps.
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    return pixels;
}

// Keeps alpha as a fourth byte instead of compositing it away. `width` and `height` must not be
// null and are written only on success, so check for an empty result before using them.
std::vector<uint8_t> PngRgba(const std::string& path, int* width, int* height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    *width = static_cast<int>(image.width);
    *height = static_cast<int>(image.height);
    return pixels;
}

}  // namespace velmora::test
