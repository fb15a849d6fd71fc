#include <cstdlib>
#include <string>

#include "tests/cli/cli_test_support.h"
#include "tests/codecs/heif/heif_fixture.h"

namespace velmora::test {
namespace {

// While one lives, the programs started get LD_DEBUG=files: the dynamic loader lists on stderr
// every object it opens, at start ("needed by") or later ("dynamically loaded by").
class LoaderListing {
  public:
    LoaderListing() { ::setenv("LD_DEBUG", "files", 1); }
    ~LoaderListing() { ::unsetenv("LD_DEBUG"); }
    LoaderListing(const LoaderListing&) = delete;
    LoaderListing& operator=(const LoaderListing&) = delete;
};

bool Opened(const Outcome& run, const char* soname) {
    return run.err.find(std::string("file=") + soname + " ") != std::string::npos;
}

// libheif and the codec libraries under it cost about as much as the rest of a start; they are
// opened by the first HEIF picture only, so a run that prints its version or converts a TIFF never
// maps them, and one that converts a HEIC does.
TEST(CliStart, LibheifIsOpenedByAHeifPictureOnly) {
    ScratchDir scratch;
    const std::string tiff = MakeTiff(scratch, "in.tif");
    const std::string heic = scratch.File("in.heic");
    WriteBytes(heic, MakeHeif(HeifSpec{}));
    const LoaderListing listing;
    const Outcome version = RunProgram({"--version"});
    const Outcome fromTiff = RunProgram({tiff, "--to", "bmp"});
    const Outcome fromHeic = RunProgram({heic, "--to", "bmp"});
    ASSERT_EQ(version.status, 0);
    ASSERT_EQ(fromTiff.status, 0);
    ASSERT_EQ(fromHeic.status, 0);
    for (const char* soname : {"libheif.so.1", "libde265.so.0"}) {
        SCOPED_TRACE(soname);
        EXPECT_FALSE(Opened(version, soname));
        EXPECT_FALSE(Opened(fromTiff, soname));
        EXPECT_TRUE(Opened(fromHeic, soname)) << "the loader's listing shows what the HEIC opened";
    }
}

// libjxl likewise (loading it runs libhwy's timer calibration): opened by a JPEG XL target, never
// by a start that meets no JPEG XL.
TEST(CliStart, LibjxlIsOpenedByAJpegXlPictureOnly) {
    ScratchDir scratch;
    const std::string tiff = MakeTiff(scratch, "in.tif");
    const LoaderListing listing;
    const Outcome version = RunProgram({"--version"});
    const Outcome fromTiff = RunProgram({tiff, "--to", "bmp"});
    const Outcome toJxl = RunProgram({tiff, "--to", "jxl"});
    ASSERT_EQ(version.status, 0);
    ASSERT_EQ(fromTiff.status, 0);
    ASSERT_EQ(toJxl.status, 0) << toJxl.err.substr(0, 2000);
    for (const char* soname : {"libjxl.so.0.7", "libjxl_threads.so.0.7"}) {
        SCOPED_TRACE(soname);
        EXPECT_FALSE(Opened(version, soname));
        EXPECT_FALSE(Opened(fromTiff, soname));
        EXPECT_TRUE(Opened(toJxl, soname)) << "the loader's listing shows what the JPEG XL target opened";
    }
}

}  // namespace
}  // namespace velmora::test
