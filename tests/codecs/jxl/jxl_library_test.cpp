#include "codecs/jxl/jxl_library.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora {
namespace {

// A library that cannot be opened, and one that opens but lacks libjxl's functions (zlib, which
// every build has): either way the table is empty and its status says why, in the loader's words,
// so the reader and writer refuse instead of calling through a null function.
TEST(JxlLibrary, MissingOrWrongLibraryGivesTheLoadersReasonAndNoFunctions) {
    struct Case {
        const char* soname;
        const char* threadsSoname;
        const char* because;
    };
    const Case cases[] = {
        {"libjxl-absent.so.0.7", kJxlThreadsSoname, "cannot open shared object file"},
        {"libz.so.1", kJxlThreadsSoname, "undefined symbol: JxlColorEncodingSetToSRGB"},
        {kJxlSoname, "libjxl_threads-absent.so.0.7", "cannot open shared object file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.soname) + " " + c.threadsSoname);
        const JxlLibrary library = LoadJxlLibrary(c.soname, c.threadsSoname);
        EXPECT_EQ(library.status.Code(), StatusCode::Unsupported);
        const std::string expected = std::string("JPEG XL pictures need libjxl (") + c.soname + "): ";
        EXPECT_EQ(library.status.Message().rfind(expected, 0), 0u) << library.status.Message();
        EXPECT_NE(library.status.Message().find(c.because), std::string::npos) << library.status.Message();
        EXPECT_EQ(library.JxlDecoderCreate, nullptr);
        EXPECT_EQ(library.JxlThreadParallelRunner, nullptr);
    }
    const JxlLibrary found = LoadJxlLibrary(kJxlSoname, kJxlThreadsSoname);
    EXPECT_TRUE(found.status.IsOk()) << found.status.Message();
    EXPECT_NE(found.JxlEncoderCreate, nullptr);
    EXPECT_NE(found.JxlThreadParallelRunnerDestroy, nullptr);
}

}  // namespace
}  // namespace velmora
