// Several pictures chosen or dropped at once: converted one after another on the worker, the
// progress as "3/10 …%", one closing message with the count and each failure's name and reason.
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <filesystem>

#include "tests/app/app_test_support.h"
#include "tests/app/fixtures.h"

namespace velmora::test {
namespace {

constexpr Rgb kRose = {200, 40, 60};

TEST(SeveralPictures, ADropOfSeveralIsSplitIntoItsPaths) {
    struct Case {
        const char* text;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"/p/a.bmp", {}},
        // One path with its line end is one picture, not a list.
        {"/p/a.bmp\r\n", {}},
        {"/p/a.bmp\r\n/p/b b.jpg\r\n", {"/p/a.bmp", "/p/b b.jpg"}},
        {"/p/a.bmp\r\n\r\n/p/b.jpg", {"/p/a.bmp", "/p/b.jpg"}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(app::SeveralDroppedPaths(c.text), c.paths) << c.text;
}

class SeveralPicturesTest : public WindowTest {
  public:
    // Ten pictures of the scratch folder, the fourth one broken.
    QStringList TenWithOneBroken() {
        QStringList paths;
        for (int i = 0; i < 10; ++i) {
            const std::string name = "p" + std::to_string(i) + ".bmp";
            std::vector<uint8_t> bytes = Bmp24(6 + i, 5, Solid(kRose));
            if (i == 3) bytes.resize(20);  // cut inside the header
            paths << QString::fromStdString(Put(name, bytes));
        }
        return paths;
    }
    QLabel* Hint() const { return window->findChild<QLabel*>(QStringLiteral("标签3")); }
};

// Ten dropped through the window's own drop handler, with the library's conversion: nine
// targets, none for the broken one, and one message naming it with the reason.
TEST_F(SeveralPicturesTest, TenDroppedAreConvertedWithOneMessage) {
    MakeWindow(Convert);
    const QStringList paths = TenWithOneBroken();
    Drop(paths);
    ASSERT_EQ(window->SeveralSources().size(), 10u);
    EXPECT_EQ(Hint()->text(), QStringLiteral("已选择 10 张图片"));
    List()->setCurrentIndex(1);  // PNG
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(std::filesystem::exists(paths[i].toStdString() + ".png"), i != 3) << i;
    ASSERT_EQ(services.messages.size(), 1) << services.messages.join(QStringLiteral(" / ")).toStdString();
    const QStringList lines = services.messages[0].split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << services.messages[0].toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("转换结束：10 张图片中 9 张转换成功"));
    EXPECT_TRUE(lines[1].startsWith(paths[3] + QStringLiteral("：转换失败：无法识别或读取源图像（原因：")))
        << lines[1].toStdString();
    EXPECT_EQ(Hint()->text(), QStringLiteral("已选择 10 张图片"));
}

// Several chosen in the dialog go the same way, each target beside its source.
TEST_F(SeveralPicturesTest, SeveralChosenInTheDialogAreEachConverted) {
    const QStringList paths = {QString::fromStdString(Put("a.bmp", Bmp24(4, 4, Solid(kRose)))),
                               QString::fromStdString(Put("b.bmp", Bmp24(4, 4, Solid(kRose)))),
                               QString::fromStdString(Put("c.bmp", Bmp24(4, 4, Solid(kRose))))};
    services.severalReplies = {paths};
    window->findChild<QPushButton*>(QStringLiteral("超级按钮1"))->click();
    ASSERT_EQ(window->SeveralSources().size(), 3u);
    EXPECT_TRUE(Canvas()->Picture().isEmpty());
    Radio(1)->click();
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    ASSERT_EQ(FakeConverter::calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(FakeConverter::calls[i].source, paths[static_cast<qsizetype>(i)].toStdString());
        EXPECT_EQ(FakeConverter::calls[i].target, paths[static_cast<qsizetype>(i)].toStdString() + ".jpg");
        EXPECT_EQ(FakeConverter::calls[i].kind, TargetKind::Jpg);
    }
    EXPECT_EQ(services.messages, QStringList({QStringLiteral("转换结束：3 张图片中 3 张转换成功")}));

    // One picture chosen afterwards is one picture again, with its own message.
    services.dialogReplies = {paths[0]};
    window->OnSelectPicture();
    EXPECT_TRUE(window->SeveralSources().empty());
    EXPECT_EQ(Hint()->text(), QStringLiteral("把图片拖至窗口也可选择图片"));
    window->OnConvert();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_EQ(services.messages.back(), QStringLiteral("转换成功：") + paths[0] + QStringLiteral(".jpg"));
}

// The hint shows which picture of how many is under way and its percentage; closing the window
// lets the picture under way finish and starts no other.
TEST_F(SeveralPicturesTest, ProgressCountsThePicturesAndClosingStartsNoMore) {
    QStringList paths;
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"})
        paths << QString::fromStdString(Put(name, Bmp24(4, 4, Solid(kRose))));
    Drop(paths);
    Radio(2)->click();
    FakeConverter::heldPercent = 40;
    FakeConverter::hold = true;
    window->OnConvert();
    ASSERT_TRUE(RunEventsUntil([] { return FakeConverter::holding.load(); }));
    ASSERT_TRUE(RunEventsUntil([this] { return Hint()->text() == QStringLiteral("正在转换：1/3 20%"); }))
        << Hint()->text().toStdString();
    window->close();
    EXPECT_TRUE(window->isVisible());
    FakeConverter::Release();
    ASSERT_TRUE(WaitForConversion());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(FakeConverter::calls.size(), 1u);
    EXPECT_EQ(
        services.messages,
        QStringList({QStringLiteral("转换结束：3 张图片中 1 张转换成功\n其余 2 张未转换：窗口已关闭")}));
}

}  // namespace
}  // namespace velmora::test
