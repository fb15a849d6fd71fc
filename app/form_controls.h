#pragma once

#include <QByteArray>
#include <QColor>
#include <QComboBox>
#include <QImage>
#include <QObject>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

#include "app/form_services.h"

class QApplication;

namespace velmora::app {

// The grey of the window and of the canvas.
inline constexpr QRgb kFormGrey = qRgb(192, 192, 192);
// The caption font of the form and the installed family that stands in for it.
inline constexpr char kCaptionFontFamily[] = "楷体_GB2312";
inline constexpr char kInstalledKaiFamily[] = "AR PL UKai CN";

// Maps the form's font families to installed ones and sets the application font, so the window
// looks the same whatever the locale.
void InstallFormFonts(QApplication& application);

// All bytes of a regular file, or empty data when the name is empty or the file cannot be opened
// for reading. Devices and pipes count as unreadable, so a read always ends.
QByteArray ReadWholeFile(const QString& name);

// The canvas (`DrawPanel`). Its picture property keeps a copy of the bytes written to it while it
// can show them; data it cannot show is discarded at once, and reading the property then gives
// empty data. The picture is drawn centred, shrunk to fit with its proportions kept (at least one
// pixel each way), never enlarged; it is decoded at that size, set the canvas's size before its
// picture.
class DrawPanel : public QWidget {
  public:
    explicit DrawPanel(QWidget* parent);

    void SetPicture(const QByteArray& bytes);
    QByteArray Picture() const { return bytes_; }
    // Where a picture of `picture` size lands in a canvas of `canvas` size.
    static QRect PictureRect(QSize canvas, QSize picture);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QByteArray bytes_;
    QImage shown_;
    QSize fullSize_;
};

// A radio button (`RadioBox`) whose checked state reads and writes as 1 or 0. Writing 0 unchecks
// it even while it is the checked one of its group.
class RadioBox : public QRadioButton {
  public:
    RadioBox(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}
    int Checked() const { return isChecked() ? 1 : 0; }
    void SetChecked(int checked);
};

// A drop-down list (`ComboBox`) that tells its owner when the list is about to drop down.
class ComboBox : public QComboBox {
  public:
    explicit ComboBox(QWidget* parent) : QComboBox(parent) {}
    void SetListOpening(std::function<void()> handler) { listOpening_ = std::move(handler); }
    void showPopup() override;

  private:
    std::function<void()> listOpening_;
};

// A push button (`SuperBtn`) whose text wraps inside the button, as a narrow upright button needs.
class SuperBtn : public QPushButton {
  public:
    SuperBtn(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// The common file dialog (`CommonDlg`), type 0 (open a file). Opening shows the modal dialog, in
// which several files may be chosen; on confirmation the file name becomes the first chosen file's
// full path and the file names all of them, on cancel both keep their values.
class CommonDlg : public QObject {
  public:
    CommonDlg(FormServices& services, QObject* parent) : QObject(parent), services_(services) {}

    void SetType(int type) { type_ = type; }
    // Entries separated by "|": description, patterns (";"-separated), description, ...
    void SetFilter(const QString& filter) { filter_ = filter; }
    void SetDefaultExtension(const QString& extension) { defaultExtension_ = extension; }
    QString FileName() const { return fileName_; }
    QStringList FileNames() const { return fileNames_; }
    void Open();

    // The filter in the toolkit's form, one "description (patterns)" per entry.
    static QStringList ToNameFilters(const QString& filter);

  private:
    FormServices& services_;
    int type_ = 0;
    QString filter_;
    QString defaultExtension_;
    QString fileName_;
    QStringList fileNames_;
};

// The drag-and-drop target (`DropTarget`): takes files dragged from the desktop (no text) onto a
// registered window and fires once per drop with one text, the path itself for one file, or every
// path followed by carriage return and line feed for several.
class DropTarget : public QObject {
  public:
    explicit DropTarget(QObject* parent) : QObject(parent) {}
    void SetFileDropped(std::function<void(const std::string&)> handler) {
        fileDropped_ = std::move(handler);
    }
    // 1 when the window now accepts dropped files.
    int Register(QWidget* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::function<void(const std::string&)> fileDropped_;
};

}  // namespace velmora::app
