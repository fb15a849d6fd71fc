#include "app/converter_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <string>

#include "app/ui_language.h"
#include "base/progress.h"
#include "convert/reader_table.h"
#include "convert/writer_table.h"
#include "velmora/velmora.h"

namespace velmora::app {

// One conversion: the request points into the texts beside it, which live for as long as the
// worker runs. The worker writes `result`, `report` and `percent`; the window reads the first two
// only after the worker has ended.
struct Conversion {
    std::string source;
    std::string target;
    ConversionRequest request;
    ConversionReport report;
    // 0 is no code a conversion gives, so a runner that gave nothing is not taken for a success.
    int result = 0;
    std::atomic<int> percent{0};

    // The library's progress, on the worker thread; the window reads `percent` on its timer.
    void operator()(int direction, int done, int /*row*/) {
        percent.store(OverallPercent(direction, done), std::memory_order_relaxed);
    }
};

// The pictures of one start, converted in order by one worker. The worker moves `current` on and
// stops before the next picture once `stop` is set; the window reads the results after it ended.
struct ConversionBatch {
    std::vector<std::unique_ptr<Conversion>> conversions;
    std::atomic<size_t> current{0};
    std::atomic<bool> stop{false};
    size_t started = 0;  // written by the worker, read once it has ended
    bool several = false;
};

namespace {

// The dialog offers what the converter reads: the name endings of every reader in its table.
QString PictureFilter() {
    QStringList patterns;
    for (const ReaderFormat& format : ReaderTable()) {
        for (const std::string_view extension : format.extensions) {
            patterns << QStringLiteral("*.") +
                            QString::fromLatin1(extension.data(), static_cast<qsizetype>(extension.size()));
        }
    }
    return QCoreApplication::translate("velmora::app::ConverterWindow", "图像文件") + QLatin1Char('|') +
           patterns.join(QLatin1Char(';')) + QLatin1Char('|') +
           QCoreApplication::translate("velmora::app::ConverterWindow", "所有文件(*.*)") +
           QStringLiteral("|*.*");
}

// The two radio buttons name the writer table's first two targets (JPG, BMP); the list names the
// rest, in the table's order.
constexpr size_t kRadioTargets = 2;

// A target's name in the window's language: its row holds the source text, which lupdate files
// under the table's namespace.
QString WindowName(const WriterFormat& format) {
    return QCoreApplication::translate("velmora", std::string(format.windowName).c_str());
}

// How often the window shows the progress of a conversion under way.
constexpr int kProgressIntervalMs = 100;

QSettings OpenSettings() {
    return QSettings(QSettings::IniFormat, QSettings::UserScope, "Velmora", "Velmora");
}

// Only a web page goes to the desktop: a file, a program or any other scheme in the setting is
// ignored.
bool IsWebAddress(const QUrl& url) {
    return url.isValid() &&
           (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")) &&
           !url.host().isEmpty();
}

}  // namespace

namespace {

QString CodeMessage(int result, const QString& target) {
    switch (result) {
        case VELMORA_OK:
            return QCoreApplication::translate("velmora::app::ConverterWindow", "转换成功：%1")
                .arg(QDir::toNativeSeparators(target));
        case VELMORA_SOURCE_MISSING:
            return QCoreApplication::translate("velmora::app::ConverterWindow", "转换失败：找不到源文件");
        case VELMORA_NO_READER:
            return QCoreApplication::translate("velmora::app::ConverterWindow",
                                               "转换失败：无法识别或读取源图像");
        case VELMORA_WRITE_FAILED:
            return QCoreApplication::translate("velmora::app::ConverterWindow", "转换失败：无法写入目标文件");
        case VELMORA_BAD_ARGUMENTS:
            return QCoreApplication::translate("velmora::app::ConverterWindow", "转换失败：参数错误");
        default:
            // The commands produce no other code; should one appear, it is still not a success.
            return QCoreApplication::translate("velmora::app::ConverterWindow",
                                               "转换失败：未知错误（代码 %1）")
                .arg(result);
    }
}

}  // namespace

QString ConversionMessage(int result, const QString& target, const QString& reason) {
    const QString message = CodeMessage(result, target);
    if (result == VELMORA_OK || reason.isEmpty()) return message;
    // The reason is the library's own words, shown as it gives them.
    return QCoreApplication::translate("velmora::app::ConverterWindow", "%1\n原因：%2").arg(message, reason);
}

QString BatchMessage(size_t total, size_t converted, const std::vector<BatchFailure>& failures,
                     size_t notStarted) {
    QString message =
        QCoreApplication::translate("velmora::app::ConverterWindow", "转换结束：%1 张图片中 %2 张转换成功")
            .arg(total)
            .arg(converted);
    for (const BatchFailure& failure : failures) {
        QString line =
            QCoreApplication::translate("velmora::app::ConverterWindow", "%1：%2")
                .arg(QDir::toNativeSeparators(failure.source), CodeMessage(failure.result, QString()));
        if (!failure.reason.isEmpty())
            line += QCoreApplication::translate("velmora::app::ConverterWindow", "（原因：%1）")
                        .arg(failure.reason);
        message += QLatin1Char('\n') + line;
    }
    if (notStarted > 0) {
        message += QLatin1Char('\n') + QCoreApplication::translate("velmora::app::ConverterWindow",
                                                                   "其余 %1 张未转换：窗口已关闭")
                                           .arg(notStarted);
    }
    return message;
}

std::vector<std::string> SeveralDroppedPaths(std::string_view text) {
    std::vector<std::string> paths;
    if (text.find("\r\n") == std::string_view::npos) return paths;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find("\r\n", start), text.size());
        if (end > start) paths.emplace_back(text.substr(start, end - start));
        start = end + 2;
    }
    if (paths.size() < 2) paths.clear();
    return paths;
}

int OverallPercent(int direction, int percent) {
    const int clamped = std::clamp(percent, 0, 100);
    return direction == kProgressReading ? clamped / 2 : 50 + clamped / 2;
}

QString ClosePageAddress() {
    QSettings settings = OpenSettings();
    if (settings.contains(QStringLiteral("closePageAddress"))) {
        return settings.value(QStringLiteral("closePageAddress")).toString();
    }
    const QString host = settings.value(QStringLiteral("closePageHost")).toString();
    if (host.isEmpty()) return {};
    return QStringLiteral("http://") + host + QStringLiteral("/list/r_4_1.html");
}

ConverterWindow::ConverterWindow(FormServices& services, ConversionRunner convert)
    : QWidget(nullptr), services_(services), convert_(convert) {
    setWindowTitle(QStringLiteral("Velmora 1.1 Beta1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(kWindowClientWidth, kWindowClientHeight);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(kFormGrey));
    setPalette(grey);
    setAutoFillBackground(true);

    标签1 = new QLabel(QStringLiteral("Velmora"), this);
    标签1->setObjectName(QStringLiteral("标签1"));
    标签1->setGeometry(96, 24, 112, 24);
    // The form's Kai caption belongs to the Chinese window; in English the system's family.
    QFont caption =
        CurrentUiLanguage() == UiLanguage::Chinese ? QFont(QString::fromUtf8(kCaptionFontFamily)) : font();
    caption.setPixelSize(20);
    caption.setWeight(QFont::Normal);
    标签1->setFont(caption);

    分组框1 = new QGroupBox(tr("格式选择"), this);
    分组框1->setObjectName(QStringLiteral("分组框1"));
    分组框1->setGeometry(16, 72, 120, 112);

    单选框1 = new RadioBox(WindowName(WriterTable()[0]), 分组框1);
    单选框1->setObjectName(QStringLiteral("单选框1"));
    单选框1->setGeometry(16, 24, 80, 24);

    单选框2 = new RadioBox(WindowName(WriterTable()[1]), 分组框1);
    单选框2->setObjectName(QStringLiteral("单选框2"));
    单选框2->setGeometry(16, 48, 88, 24);

    组合框1 = new ComboBox(分组框1);
    组合框1->setObjectName(QStringLiteral("组合框1"));
    组合框1->setGeometry(16, 80, 72, 20);
    组合框1->setEditable(false);
    for (const WriterFormat& format : WriterTable().subspan(kRadioTargets))
        组合框1->addItem(WindowName(format));
    组合框1->setCurrentIndex(-1);
    组合框1->SetListOpening([this] { OnFormatListOpening(); });
    // Choosing an item without opening the list (arrow keys, typing, the wheel) is a choice of the
    // list all the same, so the radio buttons let go of theirs as when it opens.
    connect(组合框1, &QComboBox::currentIndexChanged, this, [this] { OnFormatListOpening(); });

    超级按钮1 = new SuperBtn(tr("选择图片", "the narrow upright button; a short word in English"), this);
    超级按钮1->setObjectName(QStringLiteral("超级按钮1"));
    超级按钮1->setGeometry(144, 96, 32, 72);
    connect(超级按钮1, &QPushButton::clicked, this, [this] { OnSelectPicture(); });

    分组框2 = new QGroupBox(tr("图片预览"), this);
    分组框2->setObjectName(QStringLiteral("分组框2"));
    分组框2->setGeometry(184, 72, 112, 112);

    画板1 = new DrawPanel(分组框2);
    画板1->setObjectName(QStringLiteral("画板1"));
    画板1->setGeometry(8, 16, 96, 88);

    超级按钮2 = new SuperBtn(tr("开始转换"), this);
    超级按钮2->setObjectName(QStringLiteral("超级按钮2"));
    超级按钮2->setGeometry(32, 192, 80, 32);
    connect(超级按钮2, &QPushButton::clicked, this, [this] { OnConvert(); });

    标签3 = new QLabel(tr("把图片拖至窗口也可选择图片"), this);
    标签3->setObjectName(QStringLiteral("标签3"));
    标签3->setGeometry(136, 192, 160, 16);

    通用对话框1 = new CommonDlg(services_, this);
    通用对话框1->setObjectName(QStringLiteral("通用对话框1"));

    拖放对象1 = new DropTarget(this);
    拖放对象1->setObjectName(QStringLiteral("拖放对象1"));
    拖放对象1->SetFileDropped([this](const std::string& text) { OnFileDropped(text.c_str()); });

    // Every control by keyboard, in the order they are used: the format, the picture, the start.
    setTabOrder(单选框1, 单选框2);
    setTabOrder(单选框2, 组合框1);
    setTabOrder(组合框1, 超级按钮1);
    setTabOrder(超级按钮1, 超级按钮2);
    // What a screen reader says; the list and the narrow button show less than they mean.
    单选框1->setAccessibleName(单选框1->text());
    单选框2->setAccessibleName(单选框2->text());
    组合框1->setAccessibleName(tr("TIF或PNG格式"));
    超级按钮1->setAccessibleName(tr("选择图片"));
    超级按钮1->setToolTip(tr("选择要转换的图片"));
    画板1->setAccessibleName(tr("图片预览"));
    超级按钮2->setAccessibleName(超级按钮2->text());

    progressTimer_.setInterval(kProgressIntervalMs);
    connect(&progressTimer_, &QTimer::timeout, this, [this] { ShowProgress(); });

    OnWindowCreated();
}

ConverterWindow::~ConverterWindow() {
    // The worker writes into the conversion and may still be writing the target: let it finish,
    // so the target is complete and its temporary gone; pictures not yet started are left.
    if (batch_) batch_->stop = true;
    if (worker_) worker_->wait();
}

void ConverterWindow::OnWindowCreated() {
    拖放对象1->Register(this);
}

void ConverterWindow::OnSelectPicture() {
    通用对话框1->SetFilter(PictureFilter());
    通用对话框1->SetType(0);
    通用对话框1->SetDefaultExtension(QString());
    通用对话框1->Open();
    const QStringList chosen = 通用对话框1->FileNames();
    if (chosen.size() > 1) {
        // Several chosen in the dialog are taken as if dropped together.
        QByteArray joined;
        for (const QString& name : chosen) joined += QFile::encodeName(name) + "\r\n";
        OnFileDropped(joined.constData());
        return;
    }
    画板1->SetPicture(ReadWholeFile(通用对话框1->FileName()));
    sourcePath_ = QFile::encodeName(通用对话框1->FileName()).toStdString();
    severalSources_.clear();
    标签3->setText(RestingHint());
}

void ConverterWindow::OnFileDropped(const char* text) {
    const QString name = text != nullptr ? QFile::decodeName(text) : QString();
    画板1->SetPicture(ReadWholeFile(name));
    if (text != nullptr) {
        sourcePath_ = std::string(text);
    } else {
        sourcePath_.reset();
    }
    severalSources_ = text != nullptr ? SeveralDroppedPaths(text) : std::vector<std::string>();
    标签3->setText(RestingHint());
}

QString ConverterWindow::RestingHint() const {
    if (severalSources_.size() > 1) return tr("已选择 %1 张图片").arg(severalSources_.size());
    return tr("把图片拖至窗口也可选择图片");
}

std::optional<TargetKind> ConverterWindow::ChosenFormat() const {
    if (单选框1->Checked() == 1) return KindOf(WriterTable()[0]);
    if (单选框2->Checked() == 1) return KindOf(WriterTable()[1]);
    const int item = 组合框1->currentIndex();
    const std::span<const WriterFormat> listed = WriterTable().subspan(kRadioTargets);
    if (item < 0 || static_cast<size_t>(item) >= listed.size()) return std::nullopt;
    return KindOf(listed[static_cast<size_t>(item)]);
}

void ConverterWindow::OnConvert() {
    if (Converting()) return;
    // Several pictures have no preview; one is converted only when the preview shows it.
    const bool several = severalSources_.size() > 1;
    if (!several && 画板1->Picture().isEmpty()) {
        services_.ShowMessage(tr("未载入图像"));
        return;
    }
    const std::optional<TargetKind> kind = ChosenFormat();
    if (!kind) return;  // no format chosen

    auto batch = std::make_unique<ConversionBatch>();
    batch->several = several;
    // A null path goes to the conversion as an empty text, which it reports as a missing source.
    const std::vector<std::string> sources =
        several ? severalSources_ : std::vector<std::string>{sourcePath_.value_or(std::string())};
    for (const std::string& source : sources) {
        auto conversion = std::make_unique<Conversion>();
        conversion->source = source;
        ConversionRequest& request = conversion->request;
        request.kind = *kind;
        conversion->target =
            conversion->source + "." + std::string(WriterFormatOf(request.kind).extensions.front());
        request.source = conversion->source.c_str();
        request.target = conversion->target.c_str();
        request.progress = *conversion;
        // What the preview shows is what the file looks like: the pixels are turned upright for
        // every target, and the orientation written is 1.
        request.autoOrient = true;
        batch->conversions.push_back(std::move(conversion));
    }

    batch_ = std::move(batch);
    ConversionBatch* running = batch_.get();
    const ConversionRunner convert = convert_;
    worker_.reset(QThread::create([running, convert] {
        // The first picture is under way from the click, even before this thread runs.
        for (size_t i = 0; i < running->conversions.size() && (i == 0 || !running->stop); ++i) {
            running->current.store(i, std::memory_order_relaxed);
            Conversion* conversion = running->conversions[i].get();
            conversion->result = convert(conversion->request, &conversion->report);
            running->started = i + 1;
        }
    }));
    // Emitted on the worker thread; delivered to the window on its own.
    connect(
        worker_.get(), &QThread::finished, this, [this] { OnConversionEnded(); }, Qt::QueuedConnection);
    SetBusy(true);
    worker_->start();
}

void ConverterWindow::SetBusy(bool busy) {
    超级按钮1->setEnabled(!busy);
    超级按钮2->setEnabled(!busy);
    // A drop would change the picture under the conversion's feet; it waits for the end.
    setAcceptDrops(!busy);
    if (busy) {
        setCursor(Qt::WaitCursor);
        ShowProgress();
        progressTimer_.start();
    } else {
        progressTimer_.stop();
        unsetCursor();
        标签3->setText(RestingHint());
    }
}

void ConverterWindow::ShowProgress() {
    if (!batch_) return;
    const size_t current = batch_->current.load(std::memory_order_relaxed);
    const int percent = batch_->conversions[current]->percent.load(std::memory_order_relaxed);
    if (!batch_->several) {
        标签3->setText(tr("正在转换：%1%").arg(percent));
        return;
    }
    标签3->setText(tr("正在转换：%1/%2 %3%").arg(current + 1).arg(batch_->conversions.size()).arg(percent));
}

void ConverterWindow::OnConversionEnded() {
    if (!worker_) return;
    worker_->wait();
    worker_.reset();
    const std::unique_ptr<ConversionBatch> ended = std::move(batch_);
    SetBusy(false);
    if (!ended->several) {
        const Conversion& one = *ended->conversions.front();
        services_.ShowMessage(ConversionMessage(one.result, QFile::decodeName(one.target.c_str()),
                                                QString::fromStdString(one.report.status.Message())));
    } else {
        size_t converted = 0;
        std::vector<BatchFailure> failures;
        for (size_t i = 0; i < ended->started; ++i) {
            const Conversion& one = *ended->conversions[i];
            if (one.result == VELMORA_OK) {
                ++converted;
            } else {
                failures.push_back({QFile::decodeName(one.source.c_str()), one.result,
                                    QString::fromStdString(one.report.status.Message())});
            }
        }
        services_.ShowMessage(BatchMessage(ended->conversions.size(), converted, failures,
                                           ended->conversions.size() - ended->started));
    }
    if (closeWhenDone_) close();
}

void ConverterWindow::OnFormatListOpening() {
    单选框1->SetChecked(0);
    单选框2->SetChecked(0);
}

void ConverterWindow::OnWindowClosing() {
    const QUrl address(ClosePageAddress(), QUrl::StrictMode);
    if (IsWebAddress(address)) services_.OpenAddress(address);
}

void ConverterWindow::ReleaseSourcePath() {
    sourcePath_.reset();
}

void ConverterWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    if (const QScreen* screen = this->screen()) {
        const QRect available = screen->availableGeometry();
        QRect frame = frameGeometry();
        frame.moveCenter(available.center());
        move(frame.topLeft());
    }
}

void ConverterWindow::closeEvent(QCloseEvent* event) {
    if (Converting()) {
        // Stopping the library mid-way is not offered; the window stays, still drawing its progress,
        // and closes once the target is complete. Of several pictures, none more is started.
        closeWhenDone_ = true;
        batch_->stop = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (!event->isAccepted() || closed_) return;
    closed_ = true;
    OnWindowClosing();
}

}  // namespace velmora::app
