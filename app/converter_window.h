#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QString>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/form_controls.h"
#include "app/form_services.h"
#include "convert/conversion_request.h"

namespace velmora::app {

// Client area of the window: the 313 x 265 frame less a 3-pixel border and a 26-pixel title bar.
inline constexpr int kWindowClientWidth = 307;
inline constexpr int kWindowClientHeight = 236;

// Runs one conversion and fills the report, as the library's Convert() does (the frame behind the
// four commands); tests put a stand-in here.
using ConversionRunner = int (*)(const ConversionRequest& request, ConversionReport* report);

// What the user is told when a conversion that was to write `target` ends with `result`: the
// window's own sentence for the code, and after a failure the library's `reason` on a line of its
// own (left out when empty).
QString ConversionMessage(int result, const QString& target, const QString& reason = QString());

// The share of a conversion done when the library reports `percent` of the picture's rows in one
// direction: reading is the first half of the work, writing the second.
int OverallPercent(int direction, int percent);

struct Conversion;
struct ConversionBatch;

// The message that closes a conversion of several pictures: how many of `total` converted, then
// one line per failure naming the source, the window's sentence and the library's reason.
struct BatchFailure {
    QString source;
    int result = 0;
    QString reason;
};
QString BatchMessage(size_t total, size_t converted, const std::vector<BatchFailure>& failures,
                     size_t notStarted = 0);

// The paths of a drop of several files ("a\r\nb\r\n"); empty for one path, which is no list.
std::vector<std::string> SeveralDroppedPaths(std::string_view text);

// The address opened when the window closes: the setting closePageAddress, else one made from the
// setting closePageHost, else none (empty).
QString ClosePageAddress();

// The program's only window: choose or drop one picture, preview it, pick one of the formats and
// convert it beside the source. Several pictures chosen or dropped at once are converted one
// after another, each beside its source, with one message at the end.
class ConverterWindow : public QWidget {
    Q_OBJECT

  public:
    // Conversions go through `convert` on a worker thread, one request per start with the chosen
    // target's defaults (what the four commands write), reporting progress as they go.
    explicit ConverterWindow(FormServices& services, ConversionRunner convert = Convert);
    // Waits for a conversion under way to end.
    ~ConverterWindow() override;

    void OnWindowCreated();
    void OnSelectPicture();
    // `text` may be null, which reads as no file and keeps the source path null.
    void OnFileDropped(const char* text);
    // Starts the conversion on a worker thread and returns; the outcome is shown when it ends.
    // Refused while a conversion runs.
    void OnConvert();
    void OnFormatListOpening();
    void OnWindowClosing();
    // The exit routine: forgets the remembered source path.
    void ReleaseSourcePath();

    // The path last chosen or dropped; null until the first choice, and null kept apart from empty.
    const std::optional<std::string>& SourcePath() const { return sourcePath_; }
    // Whether a conversion is under way.
    bool Converting() const { return worker_ != nullptr; }
    // The pictures of the last choice or drop when it held several; empty for one.
    const std::vector<std::string>& SeveralSources() const { return severalSources_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void SetBusy(bool busy);
    void ShowProgress();
    void OnConversionEnded();
    // The format the controls say, or none chosen.
    std::optional<TargetKind> ChosenFormat() const;
    // What the hint label says while nothing runs.
    QString RestingHint() const;

    FormServices& services_;
    ConversionRunner convert_;
    std::optional<std::string> sourcePath_;
    std::vector<std::string> severalSources_;
    bool shownOnce_ = false;
    bool closed_ = false;
    // The conversions under way and the thread running them one after another; both null when idle.
    std::unique_ptr<ConversionBatch> batch_;
    std::unique_ptr<QThread> worker_;
    QTimer progressTimer_;
    // The window was asked to close during a conversion; it closes when the conversion ends.
    bool closeWhenDone_ = false;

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
