// The writer table against what the rest of the library takes for granted: its order is the
// command table's, its defaults are the request's, and its writers take what it says they take.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "convert/conversion_request.h"
#include "convert/target_names.h"
#include "convert/writer_table.h"
#include "tests/support/test_support.h"
#include "velmora/velmora.h"

namespace velmora {
namespace {

TEST(WriterTable, RowsFollowTheCommandTable) {
    // The exported commands' targets first, in their order; targets beyond them follow.
    const char* const names[] = {"JPG", "BMP", "TIF", "PNG", "WEBP", "JXL", "AVIF", "HEIC"};
    ASSERT_EQ(std::size(names), size_t{VELMORA_COMMAND_COUNT} + 4);
    ASSERT_EQ(WriterTable().size(), std::size(names));
    for (size_t i = 0; i < WriterTable().size(); ++i) {
        const WriterFormat& format = WriterTable()[i];
        EXPECT_EQ(format.name, names[i]);
        EXPECT_EQ(&WriterFormatOf(KindOf(format)), &format);
        EXPECT_EQ(static_cast<size_t>(KindOf(format)), i);
    }
}

TEST(WriterTable, ExtensionsFindTheirRowInAnyCase) {
    for (const WriterFormat& format : WriterTable()) {
        for (const std::string_view extension : format.extensions) {
            std::string upper(extension);
            std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return c - 'a' + 'A'; });
            EXPECT_EQ(FindWriterFormat(extension), &format) << extension;
            EXPECT_EQ(FindWriterFormat(upper), &format) << upper;
        }
    }
    for (const char* unknown : {"", "gif", "jp", "jpgx", ".jpg", "dib"})
        EXPECT_EQ(FindWriterFormat(unknown), nullptr);
}

TEST(WriterTable, DefaultsAreTheRequestsAndLieInRange) {
    const ConversionRequest request;
    for (const WriterFormat& format : WriterTable()) {
        EXPECT_TRUE(SettingsInRange(format, request)) << format.name;
        for (const WriterSetting& setting : format.settings) {
            EXPECT_EQ(setting.get(request), setting.defaultValue) << setting.option;
            ConversionRequest changed;
            if (setting.kind == SettingKind::Number) {
                setting.set(changed, setting.highest);
                EXPECT_TRUE(SettingsInRange(format, changed)) << setting.option;
                setting.set(changed, setting.highest + 1);
                EXPECT_FALSE(SettingsInRange(format, changed)) << setting.option;
                // Below the range, unless that is the default's "the writer's own" (PNG's -1).
                setting.set(changed, setting.lowest - 1);
                EXPECT_EQ(SettingsInRange(format, changed), setting.lowest - 1 == setting.defaultValue)
                    << setting.option;
                EXPECT_FALSE(format.outOfRange.empty()) << setting.option;
            } else if (setting.kind == SettingKind::Flag) {
                setting.set(changed, setting.flagValue);
                EXPECT_NE(setting.get(changed), setting.defaultValue) << setting.option;
            } else {
                for (const SettingChoice& choice : setting.choices) {
                    setting.set(changed, choice.value);
                    EXPECT_EQ(setting.get(changed), choice.value) << choice.word;
                }
            }
        }
    }
}

// Every writer's layout for each decoded shape is one of the depths its row names, and the
// settings reach the writer the maker builds.
TEST(WriterTable, WritersTakeTheDepthsTheirRowNames) {
    const PixelLayout decoded[] = {{8, 0}, {8, 16}, {24, 0}, {32, 0}};
    for (const WriterFormat& format : WriterTable()) {
        ConversionRequest request;
        request.kind = KindOf(format);
        const auto writer = format.make(request);
        ASSERT_NE(writer, nullptr) << format.name;
        for (const PixelLayout& shape : decoded) {
            const int depth = writer->LayoutFor(shape).depth;
            EXPECT_NE(std::find(format.depths.begin(), format.depths.end(), depth), format.depths.end())
                << format.name << " takes " << depth << " for " << shape.depth;
        }
    }
    ConversionRequest grey;
    grey.jpg.grey = true;
    EXPECT_EQ(WriterFormatOf(TargetKind::Jpg).make(grey)->Samples(), SamplesWritten::Grey);
    EXPECT_EQ(WriterFormatOf(TargetKind::Jpg).make(grey)->LayoutFor({24, 0}), (PixelLayout{8, 0}));
    ConversionRequest eightBit;
    eightBit.tif.eightBit = true;
    EXPECT_EQ(WriterFormatOf(TargetKind::Tif).make(eightBit)->LayoutFor({24, 0}), (PixelLayout{8, 0}));
    ConversionRequest sequential;
    sequential.png.interlace = false;
    EXPECT_EQ(WriterFormatOf(TargetKind::Png).make(sequential)->ProgressPasses(), 1);
    EXPECT_EQ(WriterFormatOf(TargetKind::Png).make(ConversionRequest())->ProgressPasses(), 7);
}

// The reasons for a name that names no target are made from the rows' extensions: the first of
// each as the target's name, the rest as the spellings that also do.
TEST(WriterTable, ReasonsListEveryTargetAndSpelling) {
    EXPECT_EQ(
        UnknownTargetReason("gif"),
        "unknown format 'gif' (use jpg, bmp, tif, png, webp, jxl, avif or heic; jpeg, jpe, tiff and heif "
        "also do, in any case)");
    EXPECT_EQ(
        NoTargetExtensionReason("out/picture"),
        "no format named, and the target out/picture has no jpg, bmp, tif, png, webp, jxl, avif or heic "
        "extension");
}

// A writer begun and abandoned leaves nothing beside the target.
TEST(WriterTable, AbandonedWriteLeavesNothing) {
    const test::ScratchDir dir;
    RasterImage picture;
    ASSERT_EQ(picture.Create(4, 3, 24, 0), 1);
    for (const WriterFormat& format : WriterTable()) {
        ConversionRequest request;
        request.kind = KindOf(format);
        const auto writer = format.make(request);
        const std::string target = dir.File("abandoned." + std::string(format.extensions.front()));
        ASSERT_TRUE(writer->Begin(target.c_str(), picture, nullptr, nullptr, nullptr))
            << writer->Failure().Message();
        writer->Abandon();
        EXPECT_TRUE(dir.Entries().empty()) << format.name;
    }
}

}  // namespace
}  // namespace velmora
