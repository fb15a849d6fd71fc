// The writer following the reader on a second thread gives exactly the file the one-thread
// conversion gives, the same progress calls on the caller's thread, and the same failure (no
// target, the reader's code and reason) for a source cut short; and the exported commands stay
// correct when many threads call them at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/thread_budget.h"
#include "codecs/jpeg/jpeg_codec.h"
#include "convert/conversion_request.h"
#include "convert/probing_loader.h"
#include "tests/codecs/bmp/bmp_fixture.h"
#include "tests/codecs/pcx/pcx_fixture.h"
#include "tests/support/metadata_fixtures.h"
#include "tests/support/test_support.h"

namespace velmora {
namespace {

using test::ScratchDir;

test::RgbPicture Noise(int width, int height) {
    test::RgbPicture picture{width, height, {}};
    uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            // Smooth with some grain, so the coders have real work on every row.
            picture.rgb.push_back(static_cast<uint8_t>(x * 255 / width + (state >> 29)));
            picture.rgb.push_back(static_cast<uint8_t>(y * 255 / height));
            picture.rgb.push_back(static_cast<uint8_t>((x ^ y) + (state >> 27)));
        }
    }
    return picture;
}

std::vector<uint8_t> Pcx24(const test::RgbPicture& picture) {
    const int width = picture.width;
    test::PcxHeaderFields fields;
    fields.xmax = static_cast<uint16_t>(width - 1);
    fields.ymax = static_cast<uint16_t>(picture.height - 1);
    fields.planes = 3;
    fields.bytesPerLine = static_cast<uint16_t>(width + (width & 1));
    std::vector<uint8_t> file = test::PcxHeader(fields);
    for (int y = 0; y < picture.height; ++y) {
        std::vector<uint8_t> line(3 * fields.bytesPerLine, 0);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c)
                line[c * fields.bytesPerLine + x] = picture.rgb[3 * (static_cast<size_t>(y) * width + x) + c];
        }
        const auto encoded = test::EncodePcxLine(line);
        file.insert(file.end(), encoded.begin(), encoded.end());
    }
    return file;
}

// Every progress call, with whether it came on the thread that asked for the conversion.
struct Calls {
    std::vector<std::pair<int, int>> calls;  // direction, row
    std::thread::id caller;
    bool foreignThread = false;
};
Calls* g_calls = nullptr;

void Record(int direction, int /*percent*/, int row, int /*reserved*/) {
    if (std::this_thread::get_id() != g_calls->caller) g_calls->foreignThread = true;
    g_calls->calls.emplace_back(direction, row);
}

struct Outcome {
    int code = 0;
    bool overlapped = false;
    std::string reason;
    std::vector<std::string> warnings;
    std::vector<uint8_t> bytes;
    Calls calls;
};

// One conversion; `alone` takes every core first, so the budget grants the writer no thread.
// Otherwise a picture of any size may overlap, so the smallest shapes show the hand-over too.
Outcome ConvertOnce(ConversionRequest request, bool alone) {
    if (!alone) request.overlapFromPixels = 0;
    Outcome run;
    run.calls.caller = std::this_thread::get_id();
    g_calls = &run.calls;
    request.progress = Record;
    std::optional<HelperThreads> hog;
    if (alone) hog.emplace(CoreBudget());
    ConversionReport report;
    run.code = velmora::Convert(request, &report);
    g_calls = nullptr;
    run.overlapped = report.overlapped;
    run.reason = report.status.Message();
    run.warnings = report.warnings;
    if (run.code == 1) run.bytes = test::ReadBytes(request.target);
    return run;
}

struct TargetCase {
    const char* name;
    TargetKind kind;
    void (*tune)(ConversionRequest&);
};

const TargetCase kTargets[] = {
    {"jpg", TargetKind::Jpg, [](ConversionRequest&) {}},
    {"jpg-q95-plain", TargetKind::Jpg,
     [](ConversionRequest& r) {
         r.jpg.quality = 95;
         r.jpg.optimize = false;
     }},
    {"jpg-progressive", TargetKind::Jpg, [](ConversionRequest& r) { r.jpg.progressive = true; }},
    {"tif", TargetKind::Tif, [](ConversionRequest&) {}},
    {"bmp", TargetKind::Bmp, [](ConversionRequest&) {}},
    {"tif-lzw", TargetKind::Tif,
     [](ConversionRequest& r) { r.tif.compression = TifSettings::Compression::Lzw; }},
};

// The sources, made by the library's own writers from one BMP: JPEG (baseline and progressive),
// PNG without interlacing, TIFF, and a 24-bit PCX.
std::vector<std::string> MakeSources(const ScratchDir& dir, int width, int height) {
    const test::RgbPicture picture = Noise(width, height);
    test::WriteBytes(dir.File("src.bmp"), test::MakeBmp(picture));
    test::WriteBytes(dir.File("src.pcx"), Pcx24(picture));
    const std::string bmp = dir.File("src.bmp");
    std::vector<std::string> sources = {dir.File("src.pcx")};
    const auto make = [&](const std::string& name, TargetKind kind, void (*tune)(ConversionRequest&)) {
        ConversionRequest request;
        request.source = bmp.c_str();
        const std::string path = dir.File(name);
        request.target = path.c_str();
        request.kind = kind;
        tune(request);
        EXPECT_EQ(velmora::Convert(request), 1) << name;
        sources.push_back(path);
    };
    make("src.jpg", TargetKind::Jpg, [](ConversionRequest& r) { r.jpg.quality = 90; });
    make("src-progressive.jpg", TargetKind::Jpg, [](ConversionRequest& r) { r.jpg.progressive = true; });
    make("src.png", TargetKind::Png, [](ConversionRequest& r) { r.png.interlace = false; });
    make("src.tif", TargetKind::Tif, [](ConversionRequest&) {});
    return sources;
}

TEST(Overlap, SameFilesAndProgressAsOneThread) {
    if (CoreBudget() < 2) GTEST_SKIP() << "one core: the writer never gets a thread of its own";
    // Two rows, a few rows (fewer than libjpeg's row group), and pictures of many row groups.
    const std::pair<int, int> sizes[] = {{2, 2}, {7, 3}, {33, 17}, {301, 203}, {640, 480}};
    for (const auto& [width, height] : sizes) {
        ScratchDir dir;
        for (const std::string& source : MakeSources(dir, width, height)) {
            for (const TargetCase& target : kTargets) {
                SCOPED_TRACE(source + " -> " + target.name + " at " + std::to_string(width) + " x " +
                             std::to_string(height));
                ConversionRequest request;
                request.source = source.c_str();
                const std::string alonePath = dir.File("alone.out");
                const std::string overlapPath = dir.File("overlap.out");
                request.kind = target.kind;
                target.tune(request);
                request.target = alonePath.c_str();
                const Outcome alone = ConvertOnce(request, true);
                request.target = overlapPath.c_str();
                const Outcome overlap = ConvertOnce(request, false);
                ASSERT_EQ(alone.code, 1) << alone.reason;
                ASSERT_EQ(overlap.code, 1) << overlap.reason;
                EXPECT_FALSE(alone.overlapped);
                EXPECT_TRUE(overlap.overlapped);
                EXPECT_TRUE(alone.bytes == overlap.bytes);
                EXPECT_EQ(alone.calls.calls, overlap.calls.calls);
                EXPECT_FALSE(overlap.calls.foreignThread);
            }
        }
    }
}

// A small picture is written on the caller's thread, where a second thread would cost more than
// it saves; from the threshold on the writer follows the reader. The files are the same.
TEST(Overlap, SmallPicturesStayOnOneThread) {
    if (CoreBudget() < 2) GTEST_SKIP() << "one core: the writer never gets a thread of its own";
    const uint64_t threshold = ConversionRequest().overlapFromPixels;
    ASSERT_GT(threshold, 1u);
    struct SizeCase {
        int width;
        int height;
        bool overlapped;
    };
    const int side = static_cast<int>(std::sqrt(static_cast<double>(threshold)));
    ASSERT_EQ(static_cast<uint64_t>(side) * side, threshold) << "a square picture meets the threshold";
    const SizeCase cases[] = {
        {2, 2, false}, {side - 1, side, false}, {side, side, true}, {side + 5, side, true}};
    for (const SizeCase& size : cases) {
        ScratchDir dir;
        const std::string source = dir.File("src.pcx");
        test::WriteBytes(source, Pcx24(Noise(size.width, size.height)));
        for (const TargetCase& target : kTargets) {
            SCOPED_TRACE(std::string(target.name) + " at " + std::to_string(size.width) + " x " +
                         std::to_string(size.height));
            ConversionRequest request;
            request.source = source.c_str();
            request.kind = target.kind;
            target.tune(request);
            const std::string threadedPath = dir.File("threaded.out");
            request.target = threadedPath.c_str();
            const Outcome threaded = ConvertOnce(request, false);
            const std::string defaultPath = dir.File("default.out");
            request.target = defaultPath.c_str();
            ConversionReport report;
            ASSERT_EQ(velmora::Convert(request, &report), 1) << report.status.Message();
            EXPECT_EQ(report.overlapped, size.overlapped);
            EXPECT_TRUE(threaded.overlapped);
            EXPECT_TRUE(test::ReadBytes(defaultPath) == threaded.bytes);
        }
    }
}

// A camera's upright JPEG: the TIF written while it decodes holds the same EXIF directories, written
// ahead of the rows, and the report names the same entries left out.
TEST(Overlap, TifWithExifIsTheFileOfOneThread) {
    if (CoreBudget() < 2) GTEST_SKIP() << "one core: the writer never gets a thread of its own";
    ScratchDir dir;
    RasterImage image;
    ASSERT_EQ(image.Create(301, 203, 24, 0), 1);
    for (uint32_t i = 0; i < image.PixelBytes(); ++i)
        image.Pixels()[i] = static_cast<uint8_t>(i * 7 + i / 301);
    ImageMetadata metadata;
    metadata.exif = test::CameraExifBlock(1);
    metadata.icc = test::IccProfile(2000);
    const std::string source = dir.File("camera.jpg");
    JpegCodec writer;
    ASSERT_EQ(writer.Write(source.c_str(), &image, 90, 1, 1, 0, nullptr, &metadata), 1);

    ConversionRequest request;
    request.source = source.c_str();
    request.kind = TargetKind::Tif;
    const std::string alonePath = dir.File("alone.tif");
    const std::string overlapPath = dir.File("overlap.tif");
    request.target = alonePath.c_str();
    const Outcome alone = ConvertOnce(request, true);
    request.target = overlapPath.c_str();
    const Outcome overlap = ConvertOnce(request, false);
    ASSERT_EQ(alone.code, 1) << alone.reason;
    ASSERT_EQ(overlap.code, 1) << overlap.reason;
    EXPECT_FALSE(alone.overlapped);
    EXPECT_TRUE(overlap.overlapped);
    EXPECT_TRUE(alone.bytes == overlap.bytes);
    EXPECT_EQ(alone.warnings, overlap.warnings);
    ASSERT_EQ(overlap.warnings.size(), 1u);
    EXPECT_NE(overlap.warnings[0].find("3 entries left out of the TIF"), std::string::npos);
    // The EXIF directory is really there.
    std::string text(overlap.bytes.begin(), overlap.bytes.end());
    EXPECT_NE(text.find("2024:05:06 07:08:09"), std::string::npos);
}

TEST(Overlap, CutSourceFailsAsOneThreadAndLeavesTheTarget) {
    if (CoreBudget() < 2) GTEST_SKIP() << "one core: the writer never gets a thread of its own";
    ScratchDir dir;
    const std::vector<std::string> sources = MakeSources(dir, 320, 240);
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    for (const std::string& source : sources) {
        const std::vector<uint8_t> whole = test::ReadBytes(source);
        // Cut where most rows are decoded, so the writer is well under way, and near the start.
        for (const size_t keep : {whole.size() * 9 / 10, whole.size() / 3}) {
            const std::string cut = dir.File("cut");
            test::WriteBytes(cut,
                             std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(keep)));
            for (const TargetCase& target : kTargets) {
                SCOPED_TRACE(source + " cut to " + std::to_string(keep) + " -> " + target.name);
                ConversionRequest request;
                request.source = cut.c_str();
                request.kind = target.kind;
                target.tune(request);
                const std::string path = dir.File("target.out");
                request.target = path.c_str();
                test::WriteBytes(path, old);
                const Outcome alone = ConvertOnce(request, true);
                test::WriteBytes(path, old);
                const Outcome overlap = ConvertOnce(request, false);
                EXPECT_EQ(alone.code, -3);
                EXPECT_EQ(overlap.code, -3);
                EXPECT_EQ(overlap.reason, alone.reason);
                EXPECT_EQ(overlap.calls.calls, alone.calls.calls);
                EXPECT_EQ(test::ReadBytes(path), old);
                // Nothing beside the target: no temporary file of the abandoned write.
                EXPECT_EQ(dir.Entries().size(), sources.size() + 3)
                    << ::testing::PrintToString(dir.Entries());
            }
        }
    }
}

// What a reader tells its rows-ready listener: each count, and each newly told row as it was at
// that moment, to be held against the finished picture.
struct RowsTold final : RowsReadyListener {
    const RasterImage* image = nullptr;
    std::vector<uint32_t> counts;
    std::vector<std::vector<uint8_t>> rows;
    void RowsReady(uint32_t count) noexcept override {
        const uint32_t from = counts.empty() ? 0 : counts.back();
        counts.push_back(count);
        const size_t rowBytes = static_cast<size_t>(image->RowBytes());
        for (uint32_t y = from; y < count && y < static_cast<uint32_t>(image->Height()); ++y) {
            const uint8_t* row = image->Pixels() + rowBytes * y;
            rows.emplace_back(row, row + rowBytes);
        }
    }
};

bool SameMetadata(const ImageMetadata& a, const ImageMetadata& b) {
    return a.icc == b.icc && a.exif == b.exif && a.orientation == b.orientation &&
           a.resolution.x == b.resolution.x && a.resolution.y == b.resolution.y &&
           a.resolution.unit == b.resolution.unit;
}

// A reader whose header says its rows come in order tells the rows final from the top as they are
// stored, ending with the whole picture, and its metadata is whole with the header (a writer
// following it starts with that metadata); the others tell nothing and are followed by no writer.
TEST(RowsReady, ReadersInOrderTellStoredRowsAndTheRestNothing) {
    ScratchDir dir;
    // Several bands of rows and several strips of every coder.
    const std::vector<std::string> inOrder = MakeSources(dir, 640, 480);
    // With a profile and EXIF, which the PNG and TIFF made from it carry too.
    RasterImage picture;
    ASSERT_EQ(picture.Create(640, 480, 24, 0), 1);
    for (uint32_t i = 0; i < picture.PixelBytes(); ++i)
        picture.Pixels()[i] = static_cast<uint8_t>(i * 7 + i / 640);
    ImageMetadata metadata;
    metadata.exif = test::CameraExifBlock(1);
    metadata.icc = test::IccProfile(2000);
    const std::string camera = dir.File("camera.jpg");
    JpegCodec jpeg;
    ASSERT_EQ(jpeg.Write(camera.c_str(), &picture, 90, 1, 1, 0, nullptr, &metadata), 1);
    std::vector<std::pair<std::string, bool>> cases;
    for (const std::string& source : inOrder) cases.emplace_back(source, true);
    cases.emplace_back(camera, true);
    const auto make = [&](const std::string& name, TargetKind kind, bool interlace) {
        ConversionRequest request;
        request.source = camera.c_str();
        const std::string path = dir.File(name);
        request.target = path.c_str();
        request.kind = kind;
        request.png.interlace = interlace;
        EXPECT_EQ(velmora::Convert(request), 1) << name;
        return path;
    };
    cases.emplace_back(make("camera.png", TargetKind::Png, false), true);
    cases.emplace_back(make("camera.tif", TargetKind::Tif, false), true);
    cases.emplace_back(make("interlaced.png", TargetKind::Png, true), false);
    cases.emplace_back(dir.File("src.bmp"), false);  // bottom-up rows

    for (const auto& [source, expectInOrder] : cases) {
        SCOPED_TRACE(source);
        RasterImage image;
        RowsTold told;
        told.image = &image;
        ReadOptions options;
        options.rowsReady = &told;
        ImageMetadata atHeader;
        const HeaderSeen seen = [&](const HeaderInfo& header) {
            atHeader = header.metadata;
            return Status::Ok();
        };
        LoadOutcome outcome;
        ASSERT_EQ(LoadByProbing(source.c_str(), &image, options, nullptr, &outcome, &seen), 1)
            << outcome.status.Message();
        EXPECT_EQ(outcome.header.rowsInOrder, expectInOrder);
        if (!expectInOrder) {
            EXPECT_TRUE(told.counts.empty());
            continue;
        }
        ASSERT_FALSE(told.counts.empty());
        for (size_t i = 1; i < told.counts.size(); ++i) EXPECT_GT(told.counts[i], told.counts[i - 1]);
        EXPECT_EQ(told.counts.back(), static_cast<uint32_t>(image.Height()));
        ASSERT_EQ(told.rows.size(), static_cast<size_t>(image.Height()));
        const size_t rowBytes = static_cast<size_t>(image.RowBytes());
        for (size_t y = 0; y < told.rows.size(); ++y) {
            const uint8_t* row = image.Pixels() + rowBytes * y;
            ASSERT_TRUE(std::equal(told.rows[y].begin(), told.rows[y].end(), row)) << "row " << y;
        }
        EXPECT_TRUE(SameMetadata(atHeader, outcome.header.metadata));
        if (source.find("camera") != std::string::npos) {
            EXPECT_FALSE(atHeader.exif.empty());
        }
    }
}

// Many threads at once through the exported commands, every target, sources of every kind: each
// file equals the one made alone, and no call fails.
TEST(Overlap, ExportedCommandsFromManyThreads) {
    ScratchDir dir;
    const std::vector<std::string> sources = MakeSources(dir, 160, 120);
    struct Job {
        std::string source;
        int target;  // 0 jpg, 1 bmp, 2 tif, 3 png
    };
    std::vector<Job> jobs;
    for (const std::string& source : sources)
        for (int target = 0; target < 4; ++target) jobs.push_back({source, target});
    const auto run = [&](const Job& job, const std::string& out) {
        switch (job.target) {
            case 0:
                return test::RunCommand(ConvertToJpg, test::JpgArgs(job.source.c_str(), out.c_str()));
            case 1:
                return test::RunCommand(ConvertToBmp, test::BmpArgs(job.source.c_str(), out.c_str()));
            case 2:
                return test::RunCommand(ConvertToTif, test::TifArgs(job.source.c_str(), out.c_str()));
            default:
                return test::RunCommand(ConvertToPng, test::PngArgs(job.source.c_str(), out.c_str()));
        }
    };
    std::vector<std::vector<uint8_t>> expected;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const std::string out = dir.File("expected" + std::to_string(i));
        ASSERT_EQ(run(jobs[i], out), 1) << jobs[i].source << " " << jobs[i].target;
        expected.push_back(test::ReadBytes(out));
    }
    constexpr int kThreads = 6;
    constexpr int kRounds = 3;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t i = 0; i < jobs.size(); ++i) {
                    const size_t j = (i + static_cast<size_t>(t) * 5) % jobs.size();
                    const std::string out = dir.File("t" + std::to_string(t) + "-" + std::to_string(j));
                    if (run(jobs[j], out) != 1 || test::ReadBytes(out) != expected[j]) ++failures;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace velmora
