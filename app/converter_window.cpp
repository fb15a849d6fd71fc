#include "app/converter_window.h"

#include <QCloseEvent>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSettings>
#include <QShowEvent>
#include <QUrl>

#include <array>
#include <vector>

namespace velmora::app {

namespace {

const QString kNoPicture = QStringLiteral("未载入图像");
const QString kTifItem = QStringLiteral("TIF格式");
const QString kPngItem = QStringLiteral("PNG格式");
const QString kPictureFilter =
    QStringLiteral("图像文件|*.bmp;*.jpg;*.gif;*.tif;*.pcx;*.ico;*.cur;*.png|所有文件(*.*)|*.*");

// Positions of the commands in the library's table.
enum CommandSlot { kJpgCommand = 0, kBmpCommand = 1, kTifCommand = 2, kPngCommand = 3 };

constexpr int kJpgQuality = 75;
constexpr int kJpgSmoothing = 0;
constexpr int kPngDepth = 24;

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

QString ConversionMessage(int result) {
    switch (result) {
        case VELMORA_OK:
            return QStringLiteral("转换成功");
        case VELMORA_SOURCE_MISSING:
            return QStringLiteral("转换失败：找不到源文件");
        case VELMORA_NO_READER:
            return QStringLiteral("转换失败：无法识别或读取源图像");
        case VELMORA_WRITE_FAILED:
            return QStringLiteral("转换失败：无法写入目标文件");
        case VELMORA_BAD_ARGUMENTS:
            return QStringLiteral("转换失败：参数错误");
        default:
            // The commands produce no other code; should one appear, it is still not a success.
            return QStringLiteral("转换失败：未知错误（代码 %1）").arg(result);
    }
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

ConverterWindow::ConverterWindow(FormServices& services, const VelmoraCommand* commands)
    : QWidget(nullptr), services_(services), commands_(commands) {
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
    QFont caption(QString::fromUtf8(kCaptionFontFamily));
    caption.setPixelSize(20);
    caption.setWeight(QFont::Normal);
    标签1->setFont(caption);

    分组框1 = new QGroupBox(QStringLiteral("格式选择"), this);
    分组框1->setObjectName(QStringLiteral("分组框1"));
    分组框1->setGeometry(16, 72, 120, 112);

    单选框1 = new RadioBox(QStringLiteral("JPG格式"), 分组框1);
    单选框1->setObjectName(QStringLiteral("单选框1"));
    单选框1->setGeometry(16, 24, 80, 24);

    单选框2 = new RadioBox(QStringLiteral("BMP格式"), 分组框1);
    单选框2->setObjectName(QStringLiteral("单选框2"));
    单选框2->setGeometry(16, 48, 88, 24);

    组合框1 = new ComboBox(分组框1);
    组合框1->setObjectName(QStringLiteral("组合框1"));
    组合框1->setGeometry(16, 80, 72, 20);
    组合框1->setEditable(false);
    组合框1->addItems({kTifItem, kPngItem});
    组合框1->setCurrentIndex(-1);
    组合框1->SetListOpening([this] { OnFormatListOpening(); });

    超级按钮1 = new SuperBtn(QStringLiteral("选择图片"), this);
    超级按钮1->setObjectName(QStringLiteral("超级按钮1"));
    超级按钮1->setGeometry(144, 96, 32, 72);
    connect(超级按钮1, &QPushButton::clicked, this, [this] { OnSelectPicture(); });

    分组框2 = new QGroupBox(QStringLiteral("图片预览"), this);
    分组框2->setObjectName(QStringLiteral("分组框2"));
    分组框2->setGeometry(184, 72, 112, 112);

    画板1 = new DrawPanel(分组框2);
    画板1->setObjectName(QStringLiteral("画板1"));
    画板1->setGeometry(8, 16, 96, 88);

    超级按钮2 = new SuperBtn(QStringLiteral("开始转换"), this);
    超级按钮2->setObjectName(QStringLiteral("超级按钮2"));
    超级按钮2->setGeometry(32, 192, 80, 32);
    connect(超级按钮2, &QPushButton::clicked, this, [this] { OnConvert(); });

    标签3 = new QLabel(QStringLiteral("把图片拖至窗口也可选择图片"), this);
    标签3->setObjectName(QStringLiteral("标签3"));
    标签3->setGeometry(136, 192, 160, 16);

    通用对话框1 = new CommonDlg(services_, this);
    通用对话框1->setObjectName(QStringLiteral("通用对话框1"));

    拖放对象1 = new DropTarget(this);
    拖放对象1->setObjectName(QStringLiteral("拖放对象1"));
    拖放对象1->SetFileDropped([this](const std::string& text) { OnFileDropped(text.c_str()); });

    OnWindowCreated();
}

ConverterWindow::~ConverterWindow() = default;

void ConverterWindow::OnWindowCreated() {
    拖放对象1->Register(this);
}

void ConverterWindow::OnSelectPicture() {
    通用对话框1->SetFilter(kPictureFilter);
    通用对话框1->SetType(0);
    通用对话框1->SetDefaultExtension(QString());
    通用对话框1->Open();
    画板1->SetPicture(ReadWholeFile(通用对话框1->FileName()));
    sourcePath_ = QFile::encodeName(通用对话框1->FileName()).toStdString();
}

void ConverterWindow::OnFileDropped(const char* text) {
    const QString name = text != nullptr ? QFile::decodeName(text) : QString();
    画板1->SetPicture(ReadWholeFile(name));
    if (text != nullptr) {
        sourcePath_ = std::string(text);
    } else {
        sourcePath_.reset();
    }
}

void ConverterWindow::OnConvert() {
    if (画板1->Picture().isEmpty()) {
        services_.ShowMessage(kNoPicture);
        return;
    }
    // A null path goes to the command as an empty text, which it reports as a missing source.
    const std::string source = sourcePath_.value_or(std::string());
    std::string target;
    std::vector<ArgumentCell> cells;
    int slot;
    if (单选框1->Checked() == 1) {
        slot = kJpgCommand;
        target = source + ".jpg";
        cells = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str()),
                 VelmoraLogicalCell(0),           VelmoraIntegerCell(kJpgQuality),
                 VelmoraLogicalCell(1),           VelmoraIntegerCell(kJpgSmoothing)};
    } else if (单选框2->Checked() == 1) {
        slot = kBmpCommand;
        target = source + ".bmp";
        cells = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str())};
    } else if (组合框1->currentText() == kTifItem) {
        slot = kTifCommand;
        target = source + ".tif";
        cells = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str()), VelmoraLogicalCell(0)};
    } else if (组合框1->currentText() == kPngItem) {
        slot = kPngCommand;
        target = source + ".png";
        cells = {VelmoraTextCell(source.c_str()), VelmoraTextCell(target.c_str()),
                 VelmoraIntegerCell(kPngDepth)};
    } else {
        return;  // no format chosen
    }
    // 0 is no code a command stores, so a command that stored nothing is not taken for a success.
    int result = 0;
    commands_[slot](&result, static_cast<int>(cells.size()), cells.data());
    services_.ShowMessage(ConversionMessage(result));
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
    QWidget::closeEvent(event);
    if (!event->isAccepted() || closed_) return;
    closed_ = true;
    OnWindowClosing();
}

}  // namespace velmora::app
