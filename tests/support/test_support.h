#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "velmora/velmora.h"

namespace velmora::test {

// A private folder that is also the process's temporary folder ($TMPDIR) while the object lives,
// so pixel stores and written files of one test never meet another's.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    std::string File(const std::string& name) const { return (path_ / name).string(); }
    // The pixel stores made in the folder that this process still holds (they have no name there:
    // "PXLSTORE (unnamed)", or their removed PXLSTORE<n>.tmp name where the file system has no
    // unnamed files) and any PXLSTORE<n>.tmp left in it.
    std::vector<std::string> PixelStores() const;
    // Every entry name in the folder, sorted.
    std::vector<std::string> Entries() const;

  private:
    std::filesystem::path path_;
    std::string oldTmpdir_;
    bool hadTmpdir_ = false;
};

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// ../shared/testdata next to the repository, or empty when it is absent.
std::filesystem::path TestdataDir();
#define VELMORA_REQUIRE_TESTDATA()                                                   \
    do {                                                                             \
        if (::velmora::test::TestdataDir().empty())                                  \
            GTEST_SKIP() << "../shared/testdata is absent; real-file tests need it"; \
    } while (0)

// A file name as a parameterised test's name: every character but letters and digits becomes '_'.
std::string TestNameOf(std::string text);

// The R,G,B pixels libpng decodes from a PNG file, the independent reading of a PNG target; empty
// when libpng refuses it.
std::vector<uint8_t> PngPixels(const std::string& path);
// The same as R,G,B,A with the picture's size (grey widened, alpha 255 where the file has none),
// for a PNG another program wrote; empty when libpng refuses it.
std::vector<uint8_t> PngRgba(const std::string& path, int* width, int* height);

// Parameterised test names and failure messages show a case's name. Table files bring it into
// their own namespace with `using test::PrintTo;` so googletest finds it next to the case type.
template <typename Case>
requires requires(const Case& c, std::ostream& os) {
    os << c.name;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Runs one command with the given cells and returns its result code.
int RunCommand(VelmoraCommand command, const std::vector<ArgumentCell>& cells);
std::vector<ArgumentCell> JpgArgs(const char* source, const char* target, int grey = 0, int quality = 75,
                                  int optimize = 1, int smoothing = 0);
std::vector<ArgumentCell> BmpArgs(const char* source, const char* target);
std::vector<ArgumentCell> TifArgs(const char* source, const char* target, int eightBit = 0);
std::vector<ArgumentCell> PngArgs(const char* source, const char* target, int depth = 24);

}  // namespace velmora::test
