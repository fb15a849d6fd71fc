// The life of a read that every reader of the table shares: refusals that say why, a Read with
// nothing begun, and Reset.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/byte_source.h"
#include "convert/reader_table.h"
#include "image/raster_image.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

class ReaderLife : public ::testing::Test {
  protected:
    void SetUp() override {
        // No format's signature: zeros, long enough for every probe (PhotoCD looks at byte 2048).
        WriteBytes(path_, std::vector<uint8_t>(4096, 0));
        ASSERT_TRUE(foreign_.Open(path_.c_str()).IsOk());
    }

    ScratchDir scratch_;
    std::string path_ = scratch_.File("zeros.bin");
    ByteSource foreign_;
};

TEST_F(ReaderLife, ARefusalKeepsItsReasonUntilReset) {
    for (const ReaderFormat& format : ReaderTable()) {
        SCOPED_TRACE(std::string(format.name));
        const auto reader = format.make();
        RasterImage image;
        EXPECT_EQ(reader->BeginRead(foreign_, &image, nullptr), 0);
        EXPECT_EQ(reader->Failure().Code(), StatusCode::NotMine);
        EXPECT_EQ(image.Width(), 0) << "a refusal leaves the image untouched";
        // Read after the refusal fails and keeps the refusal's reason.
        EXPECT_EQ(reader->Read(), 0);
        EXPECT_EQ(reader->Failure().Code(), StatusCode::NotMine);
        EXPECT_EQ(reader->Reset(), 1);
        EXPECT_TRUE(reader->Failure().IsOk());
        EXPECT_EQ(reader->Header().width, 0u);
    }
}

TEST_F(ReaderLife, MisuseFailsWithAReasonInsteadOfReading) {
    for (const ReaderFormat& format : ReaderTable()) {
        SCOPED_TRACE(std::string(format.name));
        const auto reader = format.make();
        EXPECT_EQ(reader->Read(), 0);
        EXPECT_EQ(reader->Failure().Code(), StatusCode::Unsupported);
        EXPECT_EQ(reader->Failure().Message(), "no picture to read");
        EXPECT_EQ(reader->BeginRead(foreign_, nullptr, nullptr), 0);
        EXPECT_EQ(reader->Failure().Code(), StatusCode::Unsupported);
        EXPECT_EQ(reader->Failure().Message(), "no image to read into");
    }
}

}  // namespace
}  // namespace velmora::test
