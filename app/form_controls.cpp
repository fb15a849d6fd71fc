/*
 * Draws and drives the controls that have behaviour of their own, and brings pictures in from
 * disk, dialog and drag. A drop reaches the event filter that Register() installs, is turned into
 * one text of paths and goes to the stored callback; the dialog instead keeps its choice until it
 * is asked. Either way ReadWholeFile() supplies the bytes, and the canvas keeps a version decoded
 * for its own size, so painting never decodes again.
 */
#include "app/form_controls.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

#include "app/canvas_decode.h"

namespace velmora::app {

namespace {

// Below this a caption is no longer legible; it is then clipped instead.
constexpr int kSmallestCaptionPixels = 8;

bool CarriesFilesOnly(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    // The empty test is needed because all_of is true for an empty list; a single remote link
    // refuses the whole drag.
    return !urls.isEmpty() &&
           std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

// One file gives its bare path, while several give each path followed by "\r\n", the last
// included, which is how SeveralDroppedPaths() tells a list from a single path.
std::string DroppedText(const QList<QUrl>& urls) {
    if (urls.size() == 1) return QFile::encodeName(urls.first().toLocalFile()).toStdString();
    std::string text;
    for (const QUrl& url : urls) {
        text += QFile::encodeName(url.toLocalFile()).toStdString();
        text += "\r\n";
    }
    return text;
}

}  // namespace

void InstallFormFonts(QApplication& application) {
    QFont::insertSubstitution(QString::fromUtf8(kCaptionFontFamily), QString::fromUtf8(kInstalledKaiFamily));
    QFont font(QString::fromUtf8(kInstalledKaiFamily));
    font.setPixelSize(12);
    application.setFont(font);
}

// An empty name, a folder, an unreadable file and an empty file all come back as empty bytes, so
// callers cannot tell them apart.
QByteArray ReadWholeFile(const QString& name) {
    if (name.isEmpty()) return {};
    const QFileInfo info(name);
    if (!info.isFile()) return {};
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

DrawPanel::DrawPanel(QWidget* parent) : QWidget(parent) {
    // Qt no longer clears the background first, so paintEvent() must fill the whole rectangle
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void DrawPanel::SetPicture(const QByteArray& bytes) {
    // Decoded for the device pixels of the canvas, so a big photo is never held whole.
    const QSize bound = (QSizeF(size()) * devicePixelRatioF()).toSize();
    CanvasPicture picture = DecodeCanvasPicture(bytes, bound);
    shown_ = std::move(picture.image);
    // Image, size and bytes are kept or cleared together: data that cannot be decoded leaves the
    // panel as empty as no data.
    fullSize_ = shown_.isNull() ? QSize() : picture.fullSize;
    bytes_ = shown_.isNull() ? QByteArray() : bytes;
    update();
}

// Fits the picture inside the canvas, centred and never enlarged. On a 96 x 88 canvas, a 384 x 176
// picture takes the smaller scale of 0.25 and 0.5, giving 96 x 44 at (0, 22).
QRect DrawPanel::PictureRect(QSize canvas, QSize picture) {
    if (picture.isEmpty() || canvas.isEmpty()) return {};
    const double scale = std::min({1.0, static_cast<double>(canvas.width()) / picture.width(),
                                   static_cast<double>(canvas.height()) / picture.height()});
    // A picture far longer than wide (or the reverse) still shows as a line one pixel thick.
    const int width = std::max(1, static_cast<int>(picture.width() * scale));
    const int height = std::max(1, static_cast<int>(picture.height() * scale));
    return QRect((canvas.width() - width) / 2, (canvas.height() - height) / 2, width, height);
}

void DrawPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(kFormGrey));
    if (shown_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Placed by the full size, since the shrunk image is measured in device pixels and the canvas
    // in logical ones.
    painter.drawImage(PictureRect(size(), fullSize_), shown_);
}

void RadioBox::SetChecked(int checked) {
    if (checked != 0) {
        setChecked(true);
        return;
    }
    // The checked button of an exclusive group refuses to be unchecked directly.
    const bool exclusive = autoExclusive();
    setAutoExclusive(false);
    setChecked(false);
    // Restored last, so the group is exclusive again for the next click.
    setAutoExclusive(exclusive);
}

void ComboBox::showPopup() {
    if (listOpening_) listOpening_();
    QComboBox::showPopup();
}

void SuperBtn::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // The style would draw the caption too; it is left with the frame only, and the text is
    // wrapped and drawn below.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    const QRect room = rect().adjusted(2, 2, -2, -2);
    // A caption without spaces (Chinese) breaks between any two characters; one of words breaks
    // between words, its font shrunk until the longest word fits the narrow button.
    const QString caption = text();
    // One Latin letter is enough to have the caption broken between words.
    const bool inWords = std::any_of(caption.begin(), caption.end(),
                                     [](QChar c) { return c.script() == QChar::Script_Latin; });
    if (!inWords) {
        painter.drawText(room, Qt::AlignCenter | Qt::TextWrapAnywhere, caption);
        return;
    }
    QFont shrunk = font();
    const QStringList words = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // QFontInfo gives the real pixel size even for a font set in points. Starting at 12, the sizes
    // tried are 12, 11, 10 and 9, and the last one stays if none fits.
    for (int pixels = QFontInfo(shrunk).pixelSize(); pixels > kSmallestCaptionPixels; --pixels) {
        shrunk.setPixelSize(pixels);
        const QFontMetrics metrics(shrunk);
        const bool fits = std::all_of(words.begin(), words.end(), [&](const QString& word) {
            return metrics.horizontalAdvance(word) <= room.width();
        });
        if (fits) break;
    }
    painter.setFont(shrunk);
    painter.drawText(room, Qt::AlignCenter | Qt::TextWordWrap, caption);
}

void CommonDlg::Open() {
    // Only the open-file type exists.
    if (type_ != 0) return;
    const auto chosen = services_.RunOpenFilesDialog({ToNameFilters(filter_), fileName_, defaultExtension_});
    // A dialog that returns nothing leaves the earlier choice in place.
    if (chosen && !chosen->isEmpty()) {
        fileName_ = chosen->first();
        fileNames_ = *chosen;
    }
}

QStringList CommonDlg::ToNameFilters(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList nameFilters;
    // Parts come in pairs, label then patterns, and a label left without patterns is dropped:
    // "A|*.jpg;*.bmp|B|*.*" becomes "A (*.jpg *.bmp)" and "B (*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // "*.*" means every file, also those without a dot in the name.
        for (QString& pattern : patterns) {
            if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        }
        nameFilters << parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return nameFilters;
}

int DropTarget::Register(QWidget* window) {
    if (window == nullptr) return 0;
    window->setAcceptDrops(true);
    // The filter stays installed while the window switches its accepting of drops off and on
    // during a conversion.
    window->installEventFilter(this);
    return 1;
}

bool DropTarget::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (CarriesFilesOnly(drag->mimeData())) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (!CarriesFilesOnly(drop->mimeData())) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            if (fileDropped_) fileDropped_(DroppedText(drop->mimeData()->urls()));
            return true;
        }
        default:
            return QObject::eventFilter(watched, event);
    }
}

}  // namespace velmora::app
