/*
 * Checks at two levels what the window program does when there may be no display. The table calls
 * DisplayIsMissing directly with an argument list and three platform values, so those cases do not
 * depend on the machine's own environment. The program tests start the built binary with the
 * display variables removed and judge it by its exit status, its output and the screenshot it
 * writes.
 */
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/display_check.h"
#include "tests/support/test_support.h"

namespace velmora::test {
namespace {

struct DisplayCase {
    const char* label;
    std::vector<std::string> arguments;  // after the program's name
    const char* qpaPlatform;
    const char* x11Display;
    const char* waylandDisplay;
    bool missing;
};

class DisplayIsMissingTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayIsMissingTest, AsQtWouldChooseItsPlatform) {
    const DisplayCase& c = GetParam();
    std::vector<std::string> texts{"velmora-window"};
    texts.insert(texts.end(), c.arguments.begin(), c.arguments.end());
    // The pointers refer into the strings of texts, so texts must be complete before this loop: a
    // later insert could move the strings and leave the pointers dangling.
    std::vector<char*> arguments;
    for (std::string& text : texts) arguments.push_back(text.data());
    EXPECT_EQ(app::DisplayIsMissing(arguments, {c.qpaPlatform, c.x11Display, c.waylandDisplay}), c.missing);
}

// A platform argument beats the variable, and a list needs just one usable name: "xcb;offscreen"
// without any display still gives false, because offscreen needs none. With no platform named,
// either display value is enough.
INSTANTIATE_TEST_SUITE_P(
    Environments, DisplayIsMissingTest,
    ::testing::Values(
        DisplayCase{"nothing_set", {}, "", "", "", true},
        DisplayCase{"picture_only", {"photo.jpg"}, "", "", "", true},
        DisplayCase{"x11", {}, "", ":0", "", false}, DisplayCase{"wayland", {}, "", "", "wayland-0", false},
        DisplayCase{"offscreen", {}, "offscreen", "", "", false},
        DisplayCase{"minimal_with_options", {}, "minimal:enable_fonts", "", "", false},
        DisplayCase{"xcb_asked_without_x11", {}, "xcb", "", "wayland-0", true},
        DisplayCase{"wayland_asked_without_wayland", {}, "wayland-egl", ":0", "", true},
        DisplayCase{"list_falls_back_to_x11", {}, "wayland;xcb", ":0", "", false},
        DisplayCase{"list_falls_back_to_offscreen", {}, "xcb;offscreen", "", "", false},
        DisplayCase{"list_naming_nothing", {}, ";", "", "", true},
        DisplayCase{"platform_argument", {"-platform", "offscreen"}, "", "", "", false},
        DisplayCase{"platform_argument_two_dashes", {"--platform", "offscreen"}, "", "", "", false},
        DisplayCase{"argument_wins_over_variable", {"-platform", "xcb"}, "offscreen", "", "", true},
        DisplayCase{"display_argument", {"-display", ":1"}, "", "", "", false},
        DisplayCase{"platform_argument_without_value", {"-platform"}, "", "", "", true}),
    [](const auto& info) { return std::string(info.param.label); });

// The program on a machine without a display: one line that says so and names the command line,
// exit status 2, no abort.
QProcessEnvironment WithoutDisplay() {
    // Starting from the tests' own environment keeps settings such as library search paths, which
    // the program may need in order to start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        environment.remove(QString::fromLatin1(name));
    }
    return environment;
}

TEST(WindowProgramTest, WithoutADisplaySaysSoInOneLineAndExits2) {
    ScratchDir scratch;
    const QString picture = QString::fromStdString(scratch.File("photo.bmp"));
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(QStringLiteral(VELMORA_WINDOW_PROGRAM), {picture});
    // With -1 there is no time limit. The result is also false when the program could not be
    // started.
    ASSERT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    const std::string err = program.readAllStandardError().toStdString();
    // The first newline has to be the last character, which means exactly one line. Empty output
    // would pass here, since npos equals size() - 1 when the size is 0; the two searches below
    // rule it out.
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_NE(err.find("no display"), std::string::npos) << err;
    EXPECT_NE(err.find("velmora-convert"), std::string::npos) << err;
    EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

TEST(WindowProgramTest, WithoutADisplayStillStartsOnAPlatformNamedOnItsCommandLine) {
    ScratchDir scratch;
    const QString shot = QString::fromStdString(scratch.File("window.png"));
    QProcess program;
    program.setProcessEnvironment(WithoutDisplay());
    program.start(
        QStringLiteral(VELMORA_WINDOW_PROGRAM),
        {QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("--screenshot"), shot});
    ASSERT_TRUE(program.waitForFinished(-1));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    // The image is null when the file was not written or cannot be decoded.
    EXPECT_FALSE(QImage(shot, "png").isNull());
}

}  // namespace
}  // namespace velmora::test
