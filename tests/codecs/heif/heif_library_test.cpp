#include "codecs/heif/heif_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/heif/heif_reader.h"
#include "tests/codecs/heif/heif_fixture.h"
#include "tests/codecs/reader_test_support.h"

namespace velmora::test {
namespace {

// Whether every function of the table is set (all) or none is.
bool EveryFunction(const HeifLibrary& library, bool set) {
    bool every = true;
#define VELMORA_HEIF_CHECK(name) every = every && ((library.name != nullptr) == set);
    VELMORA_HEIF_FUNCTIONS(VELMORA_HEIF_CHECK)
#undef VELMORA_HEIF_CHECK
    return every;
}

TEST(HeifLibrary, TheInstalledLibraryGivesEveryFunction) {
    const HeifLibrary& library = SharedHeifLibrary();
    ASSERT_TRUE(library.status.IsOk()) << library.status.Message();
    EXPECT_TRUE(EveryFunction(library, true));
    EXPECT_EQ(&SharedHeifLibrary(), &library);
}

struct MissingCase {
    const char* name;
    const char* soname;
    const char* because;  // the dynamic loader's words, in the reason
};

class HeifLibraryMissingTest : public ::testing::TestWithParam<MissingCase> {};

// A library that cannot be opened, and one that opens but lacks libheif's functions (zlib, which
// every build has): either way the table is empty, and a HEIC given to a reader of it fails
// BeginRead with that reason instead of calling through a null function.
TEST_P(HeifLibraryMissingTest, ReaderRefusesWithTheLoadersReason) {
    const MissingCase& c = GetParam();
    const HeifLibrary library = LoadHeifLibrary(c.soname);
    EXPECT_EQ(library.status.Code(), StatusCode::Unsupported);
    const std::string expected = std::string("HEIF and AVIF pictures need libheif (") + c.soname + "): ";
    EXPECT_EQ(library.status.Message().rfind(expected, 0), 0u) << library.status.Message();
    EXPECT_NE(library.status.Message().find(c.because), std::string::npos) << library.status.Message();
    EXPECT_TRUE(EveryFunction(library, false));

    HeifReader reader(library);
    for (const bool avif : {false, true}) {
        HeifSpec spec;
        spec.avif = avif;
        RasterImage image;
        const ReadOutcome outcome = ReadFromMemory(reader, MakeHeif(spec), image);
        EXPECT_EQ(outcome.begin, 0);
        EXPECT_EQ(outcome.failure.Code(), StatusCode::Unsupported);
        EXPECT_EQ(outcome.failure.Message(), library.status.Message());
        EXPECT_EQ(image.Width(), 0);
    }
    // Bytes that are not a HEIF stay NotMine, so the probing loader offers them on as before.
    RasterImage image;
    const ReadOutcome other = ReadFromMemory(reader, std::vector<uint8_t>(64, 0x42), image);
    EXPECT_EQ(other.failure.Code(), StatusCode::NotMine);
}

INSTANTIATE_TEST_SUITE_P(
    Loads, HeifLibraryMissingTest,
    ::testing::Values(MissingCase{"absent", "libheif-absent.so.1", "cannot open shared object file"},
                      MissingCase{"lacking", "libz.so.1", "undefined symbol: heif_context_alloc"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::test
