#include "tests/app/app_test_support.h"

#include <QApplication>
#include <QBuffer>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QImageWriter>
#include <QMimeData>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <thread>

#include "convert/reader_table.h"

namespace velmora::test {

std::optional<QString> FakeServices::RunOpenFileDialog(const app::OpenFileRequest& request) {
    dialogRequests.push_back(request);
    if (dialogReplies.empty()) return std::nullopt;
    const bool confirmed = dialogReplies.front().has_value();
    const QString path = confirmed ? *dialogReplies.front() : QString();
    dialogReplies.pop_front();
    if (!confirmed) return std::nullopt;
    return path;
}

CellValue Text(const std::string& text) {
    return {VELMORA_MARK_TEXT, text, 0};
}
CellValue Integer(int32_t value) {
    return {VELMORA_MARK_INTEGER, {}, value};
}
CellValue Logical(int32_t value) {
    return {VELMORA_MARK_LOGICAL, {}, value};
}

void PrintTo(const CellValue& cell, std::ostream* out) {
    *out << "{mark " << std::hex << cell.mark << std::dec << ", text \"" << cell.text << "\", number "
         << cell.number << "}";
}

std::vector<RecordedCall> FakeCommands::calls;
int FakeCommands::fakeResult = 1;
bool FakeCommands::storeResult = true;
std::atomic<bool> FakeCommands::hold = false;
std::atomic<int> FakeCommands::heldPercent = 0;
std::atomic<bool> FakeCommands::holding = false;

namespace {

CellValue Decode(const ArgumentCell& cell) {
    CellValue value;
    std::memcpy(&value.mark, cell.bytes + 8, sizeof value.mark);
    if (value.mark == VELMORA_MARK_TEXT) {
        const char* text = nullptr;
        std::memcpy(&text, cell.bytes, sizeof text);
        value.text = text != nullptr ? text : "<null>";
    } else {
        std::memcpy(&value.number, cell.bytes, sizeof value.number);
    }
    return value;
}

std::mutex gCallsMutex;

template <int Slot>
void Record(int* result, int count, const ArgumentCell* arguments, ProgressFn progress) {
    RecordedCall call;
    call.slot = Slot;
    for (int i = 0; i < count; ++i) call.cells.push_back(Decode(arguments[i]));
    {
        const std::lock_guard lock(gCallsMutex);
        FakeCommands::calls.push_back(call);
    }
    if (FakeCommands::hold) {
        if (progress != nullptr) progress(kProgressReading, FakeCommands::heldPercent, 0, 0);
        FakeCommands::holding = true;
        while (FakeCommands::hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        FakeCommands::holding = false;
    }
    if (FakeCommands::storeResult) *result = FakeCommands::fakeResult;
}

}  // namespace

const app::ProgressCommand FakeCommands::table[VELMORA_COMMAND_COUNT] = {Record<0>, Record<1>, Record<2>,
                                                                         Record<3>};

void FakeCommands::Clear() {
    const std::lock_guard lock(gCallsMutex);
    calls.clear();
    fakeResult = 1;
    storeResult = true;
    hold = false;
    heldPercent = 0;
}

void FakeCommands::Release() {
    hold = false;
}

void WindowTest::SetUp() {
    FakeCommands::Clear();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromStdString(scratch.Path().string()));
    MakeWindow();
}

void WindowTest::TearDown() {
    FakeCommands::Release();
    window.reset();
}

bool WindowTest::RunEventsUntil(const std::function<bool()>& done) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < 60000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QApplication::processEvents();
    return done();
}

bool WindowTest::WaitForConversion() const {
    return RunEventsUntil([this] { return !window->Converting(); });
}

void WindowTest::MakeWindow(const app::ProgressCommand* commands) {
    window = std::make_unique<app::ConverterWindow>(services, commands);
    window->show();
    QApplication::processEvents();
}

std::string WindowTest::Put(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string path = scratch.File(name);
    WriteBytes(path, bytes);
    return path;
}

void WindowTest::SetSetting(const QString& key, const QString& value) const {
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, "Velmora", "Velmora");
    settings.setValue(key, value);
    settings.sync();
}

app::DrawPanel* WindowTest::Canvas() const {
    return window->findChild<app::DrawPanel*>(QStringLiteral("画板1"));
}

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
    QApplication::sendEvent(window.get(), &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.get(), &drop);
}

QString PictureFilterOfTheReaders(const QString& description) {
    QStringList patterns;
    for (const ReaderFormat& format : ReaderTable()) {
        for (const std::string_view extension : format.extensions) {
            patterns << "*." + QString::fromUtf8(extension.data(), static_cast<qsizetype>(extension.size()));
        }
    }
    return description + " (" + patterns.join(' ') + ")";
}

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
    if (!writer.write(image)) return {};
    return std::vector<uint8_t>(encoded.begin(), encoded.end());
}

}  // namespace velmora::test
