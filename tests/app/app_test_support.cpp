/*
 * Drives a converter window in tests with scripted dialogs and a scripted conversion, and gives
 * tests what they need to see what was asked and drawn. A test queues replies or sets the static
 * results first, then makes the window act, and each conversion request is recorded on the way.
 * The conversion runs on the window's worker thread while the test's thread pumps events, so the
 * two meet in static members: a mutex covers additions to the recorded calls, and atomics carry
 * the hold handshake. Those statics outlive a test, so set-up clears them before it makes the
 * window.
 */
#include "tests/app/app_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMimeData>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <ostream>
#include <thread>

#include "convert/reader_table.h"

namespace velmora::test {

std::optional<QString> FakeServices::RunOpenFileDialog(const app::OpenFileRequest& request) {
    dialogRequests.push_back(request);
    if (dialogReplies.empty()) return std::nullopt;
    // The reply is copied out before pop_front destroys it. A confirmed empty path stays distinct
    // from a cancelled dialog.
    const bool confirmed = dialogReplies.front().has_value();
    const QString path = confirmed ? *dialogReplies.front() : QString();
    dialogReplies.pop_front();
    if (!confirmed) return std::nullopt;
    return path;
}

std::optional<QStringList> FakeServices::RunOpenFilesDialog(const app::OpenFileRequest& request) {
    // With no several-file reply queued, the base class answers and this override records nothing
    // itself.
    if (severalReplies.empty()) return FormServices::RunOpenFilesDialog(request);
    dialogRequests.push_back(request);
    const bool confirmed = severalReplies.front().has_value();
    const QStringList chosen = confirmed ? *severalReplies.front() : QStringList();
    severalReplies.pop_front();
    if (!confirmed) return std::nullopt;
    return chosen;
}

std::vector<RecordedRequest> FakeConverter::calls;
int FakeConverter::fakeResult = 1;
std::string FakeConverter::fakeReason;
std::atomic<bool> FakeConverter::hold = false;
std::atomic<int> FakeConverter::heldPercent = 0;
std::atomic<bool> FakeConverter::holding = false;

namespace {

std::mutex gCallsMutex;

}  // namespace

int FakeConverter::Run(const ConversionRequest& request, ConversionReport* report) {
    RecordedRequest call;
    call.kind = request.kind;
    // Building a std::string from a null pointer is undefined, hence the marker text.
    call.source = request.source != nullptr ? request.source : "<null>";
    call.target = request.target != nullptr ? request.target : "<null>";
    call.jpg = request.jpg;
    call.tif = request.tif;
    call.png = request.png;
    call.stripMetadata = request.stripMetadata;
    call.autoOrient = request.autoOrient;
    call.flatten = request.flatten;
    call.reportsProgress = request.progress != nullptr;
    {
        // The lock ends before the wait below; Clear takes it before resetting hold, so waiting
        // with it held would deadlock.
        const std::lock_guard lock(gCallsMutex);
        calls.push_back(call);
    }
    if (hold) {
        if (request.progress != nullptr) request.progress(kProgressReading, heldPercent, 0);
        // Set only after the progress call, so a test that sees holding knows heldPercent was
        // already reported.
        holding = true;
        while (hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        holding = false;
    }
    if (report != nullptr) {
        *report = ConversionReport();
        report->code = fakeResult;
        // A reason sets the Corrupt status whatever fakeResult is, even 1.
        if (!fakeReason.empty()) report->status = Status::Make(StatusCode::Corrupt, fakeReason);
    }
    return fakeResult;
}

void FakeConverter::Clear() {
    const std::lock_guard lock(gCallsMutex);
    calls.clear();
    fakeResult = 1;
    fakeReason.clear();
    hold = false;
    heldPercent = 0;
}

void FakeConverter::Release() {
    hold = false;
}

void WindowTest::SetUp() {
    FakeConverter::Clear();
    // Must precede MakeWindow, since a new path does not affect QSettings objects that already
    // exist.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(scratch.Path().string()));
    MakeWindow();
}

void WindowTest::TearDown() {
    // A conversion still held would otherwise go on looping in Run, as hold outlasts the window.
    FakeConverter::Release();
    window.reset();
}

bool WindowTest::RunEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // One more pass delivers events queued meanwhile, so done is asked again afterwards rather
    // than assumed.
    QApplication::processEvents();
    return done();
}

bool WindowTest::WaitForConversion() const {
    return RunEventsUntil([this] { return !window->Converting(); });
}

void WindowTest::MakeWindow(app::ConversionRunner convert) {
    // An earlier window is destroyed only after the new one is built, so both exist briefly.
    window = std::make_unique<app::ConverterWindow>(services, convert);
    window->show();
    QApplication::processEvents();
}

std::string WindowTest::Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = scratch.File(name);
    WriteBytes(path, bytes);
    return path;
}

void WindowTest::SetSetting(const QString& key, const QString& value) const {
    // Same format and scope as SetUp redirected, so the file lands in the scratch folder.
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Velmora", "Velmora");
    settings.setValue(key, value);
    settings.sync();
}

app::DrawPanel* WindowTest::Canvas() const {
    return window->findChild<app::DrawPanel*>(QStringLiteral("画板1"));
}

// Found by object name, so 3 looks up 单选框3; null when no such child exists.
app::RadioBox* WindowTest::Radio(int number) const {
    return window->findChild<app::RadioBox*>(QStringLiteral("单选框%1").arg(number));
}

app::ComboBox* WindowTest::List() const {
    return window->findChild<app::ComboBox*>(QStringLiteral("组合框1"));
}

QImage WindowTest::CanvasImage() const {
    return Canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

void WindowTest::Drop(const QStringList& paths) const {
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPointF at(10, 10);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before returning and takes no ownership, so the events and their data can
    // live on the stack.
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
}

QString PictureFilterOfTheReaders(const QString& description) {
    QStringList patterns;
    for (const ReaderFormat& format : ReaderTable()) {
        for (const std::string_view extension : format.extensions) {
            // The view's length is passed because it need not end in a null; "jpg" becomes
            // "*.jpg".
            patterns << "*." + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
        }
    }
    return description + " (" + patterns.join(' ') + ")";
}

// Alpha is ignored: (10, 20, 30) against (13, 20, 25) differs by 3, 0 and 5, giving 5.
int ColourDistance(QRgb a, QRgb b) {
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QByteArray ToQByteArray(const std::vector<uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

std::vector<uint8_t> EncodeWithQt(const QImage& image, const char* format) {
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // An empty result means Qt could not write the image, for instance for an unsupported format.
    if (!writer.write(image)) return {};
    return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

}  // namespace velmora::test
