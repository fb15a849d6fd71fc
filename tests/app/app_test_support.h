#pragma once

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/converter_window.h"
#include "app/form_controls.h"
#include "app/form_services.h"
#include "tests/support/test_support.h"

// Messages in a failing check read as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace velmora::test {

// Scripted stand-ins for the dialog, the message box and the address opener.
class FakeServices final : public app::FormServices {
  public:
    // What the next dialog openings answer: a path (confirmed) or nullopt (cancelled). An opening
    // with nothing scripted counts as cancelled.
    std::deque<std::optional<QString>> dialogReplies;
    std::vector<app::OpenFileRequest> dialogRequests;
    QStringList messages;
    std::vector<QUrl> openedAddresses;

    // What the next openings of the several-file dialog answer, before `dialogReplies`: the files
    // chosen (confirmed) or nullopt (cancelled).
    std::deque<std::optional<QStringList>> severalReplies;

    std::optional<QString> RunOpenFileDialog(const app::OpenFileRequest& request) override;
    std::optional<QStringList> RunOpenFilesDialog(const app::OpenFileRequest& request) override;
    void ShowMessage(const QString& text) override { messages << text; }
    void OpenAddress(const QUrl& address) override { openedAddresses.push_back(address); }
};

// One request as the window handed it to the conversion, its texts copied.
struct RecordedRequest {
    TargetKind kind = TargetKind::Jpg;
    std::string source;  // "<null>" for a null pointer
    std::string target;
    JpgSettings jpg;
    TifSettings tif;
    PngSettings png;
    bool stripMetadata = false;
    bool autoOrient = false;
    bool flatten = false;
    bool reportsProgress = false;
};

// A stand-in for the library's Convert that records its requests and answers `fakeResult`, with
// `fakeReason` (when not empty) as the reason in the report. It runs on the window's worker thread;
// read `calls` once the conversion has ended.
struct FakeConverter {
    static std::vector<RecordedRequest> calls;
    static int fakeResult;
    static std::string fakeReason;
    static int Run(const ConversionRequest& request, ConversionReport* report);
    static void Clear();

    // With `hold` set, a conversion reports `heldPercent` percent of its reading and then waits
    // until Release(), so a test can look at the window while a conversion is under way.
    static std::atomic<bool> hold;
    static std::atomic<int> heldPercent;
    static std::atomic<bool> holding;  // a conversion is waiting now
    static void Release();
};

// A converter window on the fakes (or the library's Convert), in a private temporary folder that
// also holds the window's settings.
class WindowTest : public ::testing::Test {
  public:
    void SetUp() override;
    void TearDown() override;
    void MakeWindow(app::ConversionRunner convert = FakeConverter::Run);
    // Lets the window's events run until its conversion has ended (at most a minute); false if it
    // has not.
    bool WaitForConversion() const;
    // Lets the window's events run until `done` holds (at most a minute); its last answer.
    static bool RunEventsUntil(const std::function<bool()>& done);

    // Writes bytes to a file of the scratch folder and returns its path.
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) const;
    void SetSetting(const QString& key, const QString& value) const;

    app::DrawPanel* Canvas() const;
    app::RadioBox* Radio(int number) const;
    app::ComboBox* List() const;
    // The canvas as drawn.
    QImage CanvasImage() const;
    void Drop(const QStringList& paths) const;

    ScratchDir scratch;
    FakeServices services;
    std::unique_ptr<app::ConverterWindow> window;
};

// The dialog's first filter as the toolkit shows it: `description`, then every name ending of the
// library's readers ("*.jpg *.jpeg ... *.pcd"), so the dialog offers exactly what converts.
QString PictureFilterOfTheReaders(const QString& description);

// 0..255 distance of two colours, the largest over the three components.
int ColourDistance(QRgb a, QRgb b);
QByteArray ToQByteArray(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> EncodeWithQt(const QImage& image, const char* format);

}  // namespace velmora::test
