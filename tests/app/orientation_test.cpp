// The window shows and converts every picture upright: a file whose EXIF orientation says how its
// stored rows are turned gives, in the preview and in every target, the pixels of the upright
// picture (worked out here from the orientation's own wording, not from the library's turning).
#include <QImageIOHandler>
#include <QImageReader>
#include <QPushButton>

#include <string>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"
#include "tests/support/metadata_fixtures.h"

namespace velmora::test {
namespace {

QSize UprightSize(int orientation) {
    const QSize stored(kOrientedStoredWidth, kOrientedStoredHeight);
    return orientation >= 5 ? stored.transposed() : stored;
}

// The upright picture's pixel at (x, y): where the orientation says it is stored.
QRgb UprightPixel(int orientation, int x, int y) {
    const QSize upright = UprightSize(orientation);
    const auto [storedX, storedY] = StoredAt(orientation, x, y, upright.width(), upright.height());
    const Rgb c = OrientedStoredPixel(storedX, storedY);
    return qRgb(c[0], c[1], c[2]);
}

// Compares `image` at the centre of every 16-pixel block of the upright picture (placed at `at`);
// the blocks' colours lie far apart, so any other turning fails, while a lossy coder's small
// errors at a block's centre pass.
void ExpectUpright(const QImage& image, QPoint at, int orientation, int tolerance) {
    const QSize upright = UprightSize(orientation);
    for (int y = kOrientedBlock / 2; y < upright.height(); y += kOrientedBlock) {
        for (int x = kOrientedBlock / 2; x < upright.width(); x += kOrientedBlock) {
            EXPECT_LE(ColourDistance(image.pixel(at + QPoint(x, y)), UprightPixel(orientation, x, y)),
                      tolerance)
                << "orientation " << orientation << " at " << x << "," << y;
        }
    }
}

struct TargetChoice {
    const char* extension;
    std::function<void(WindowTest&)> choose;
    int tolerance;  // the JPG target is coded lossily once more
};

const TargetChoice kTargets[] = {
    {".jpg", [](WindowTest& t) { t.Radio(1)->click(); }, 24},
    {".bmp", [](WindowTest& t) { t.Radio(2)->click(); }, 10},
    {".tif", [](WindowTest& t) { t.List()->setCurrentIndex(0); }, 10},
    {".png", [](WindowTest& t) { t.List()->setCurrentIndex(1); }, 10},
};

class UprightTest : public WindowTest, public ::testing::WithParamInterface<int> {
  public:
    void SetUp() override {
        WindowTest::SetUp();
        MakeWindow(Convert);
    }
};

// A phone photo (JPEG with EXIF) converted to every target: the stored pixels are upright and the
// file says orientation 1, so every viewer shows what the preview showed.
TEST_P(UprightTest, EveryTargetHoldsTheUprightPixels) {
    const int orientation = GetParam();
    const std::string source = Put("photo.jpg", OrientedPicture(true, orientation));
    window->OnFileDropped(source.c_str());
    ASSERT_FALSE(Canvas()->Picture().isEmpty());
    for (const TargetChoice& target : kTargets) {
        SCOPED_TRACE(target.extension);
        services.messages.clear();
        target.choose(*this);
        window->findChild<QPushButton*>(QStringLiteral("超级按钮2"))->click();
        ASSERT_TRUE(WaitForConversion());
        const std::string written = source + target.extension;
        ASSERT_EQ(services.messages,
                  QStringList({QStringLiteral("转换成功：") + QString::fromStdString(written)}));
        QImageReader reader(QString::fromStdString(written));
        reader.setAutoTransform(false);
        EXPECT_EQ(reader.transformation(), QImageIOHandler::TransformationNone);
        const QImage image = reader.read();
        ASSERT_EQ(image.size(), UprightSize(orientation));
        ExpectUpright(image, QPoint(0, 0), orientation, target.tolerance);
    }
}

// The preview of a JPEG and of a PNG carrying the orientation in EXIF (eXIf) shows the upright
// picture, placed by its upright size.
TEST_P(UprightTest, ThePreviewShowsTheUprightPicture) {
    const int orientation = GetParam();
    for (const bool jpeg : {true, false}) {
        SCOPED_TRACE(jpeg ? "jpeg" : "png");
        const std::string source = Put(jpeg ? "photo.jpg" : "photo.png", OrientedPicture(jpeg, orientation));
        window->OnFileDropped(source.c_str());
        ASSERT_FALSE(Canvas()->Picture().isEmpty());
        const QRect at = app::DrawPanel::PictureRect(Canvas()->size(), UprightSize(orientation));
        ASSERT_EQ(at.size(), UprightSize(orientation));
        ExpectUpright(CanvasImage(), at.topLeft(), orientation, jpeg ? 10 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Orientations, UprightTest, ::testing::Range(1, 9),
                         [](const auto& info) { return "orientation_" + std::to_string(info.param); });

}  // namespace
}  // namespace velmora::test
