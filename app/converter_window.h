#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <optional>
#include <string>

#include "app/form_controls.h"
#include "app/form_services.h"
#include "velmora/velmora.h"

namespace velmora::app {

// Client area of the window: the 313 x 265 frame less a 3-pixel border and a 26-pixel title bar.
inline constexpr int kWindowClientWidth = 307;
inline constexpr int kWindowClientHeight = 236;

// What the user is told when a conversion ends with `result`.
QString ConversionMessage(int result);

// The address opened when the window closes: the setting closePageAddress, else one made from the
// setting closePageHost, else none (empty).
QString ClosePageAddress();

// The program's only window: choose or drop one picture, preview it, pick one of four formats and
// convert it beside the source.
class ConverterWindow : public QWidget {
  public:
    // `commands` is the library's command table (ConvertToJpg, ConvertToBmp, ConvertToTif,
    // ConvertToPng); conversions go through it.
    explicit ConverterWindow(FormServices& services, const VelmoraCommand* commands = VelmoraCommandTable);
    ~ConverterWindow() override;

    void OnWindowCreated();
    void OnSelectPicture();
    // `text` may be null, which reads as no file and keeps the source path null.
    void OnFileDropped(const char* text);
    void OnConvert();
    void OnFormatListOpening();
    void OnWindowClosing();
    // The exit routine: forgets the remembered source path.
    void ReleaseSourcePath();

    // The path last chosen or dropped; null until the first choice, and null kept apart from empty.
    const std::optional<std::string>& SourcePath() const { return sourcePath_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    FormServices& services_;
    const VelmoraCommand* commands_;
    std::optional<std::string> sourcePath_;
    bool shownOnce_ = false;
    bool closed_ = false;

    // The controls keep the names of the form; Qt's parents own them.
    QLabel* 标签1;
    QGroupBox* 分组框1;
    RadioBox* 单选框1;
    RadioBox* 单选框2;
    ComboBox* 组合框1;
    SuperBtn* 超级按钮1;
    QGroupBox* 分组框2;
    DrawPanel* 画板1;
    SuperBtn* 超级按钮2;
    QLabel* 标签3;
    CommonDlg* 通用对话框1;
    DropTarget* 拖放对象1;
};

}  // namespace velmora::app
