#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace velmora::app {

// What the open-file dialog is shown with.
struct OpenFileRequest {
    QStringList nameFilters;  // toolkit form, "description (patterns)"; the dialog starts on the first
    QString fileName;         // shown when the dialog opens; empty at the first opening
    QString defaultSuffix;
};

// The three things of the window that reach the user's desktop. Tests replace them with scripted
// fakes, so no test waits on a modal dialog or starts a browser.
class FormServices {
  public:
    virtual ~FormServices() = default;
    // Shows the modal open-file dialog (existing files only); the chosen file's full path, or
    // nullopt when the user cancelled.
    virtual std::optional<QString> RunOpenFileDialog(const OpenFileRequest& request) = 0;
    // The same dialog letting the user pick several files; their full paths, or nullopt when the
    // user cancelled. By default the one-file dialog.
    virtual std::optional<QStringList> RunOpenFilesDialog(const OpenFileRequest& request) {
        const std::optional<QString> chosen = RunOpenFileDialog(request);
        if (!chosen) return std::nullopt;
        return QStringList{*chosen};
    }
    // Shows `text` in a modal message box captioned "信息：" with one OK button; returns when closed.
    virtual void ShowMessage(const QString& text) = 0;
    // Hands the address to the desktop and returns at once.
    virtual void OpenAddress(const QUrl& address) = 0;
};

// The real ones: Qt's own file dialog (not the desktop's, so it behaves alike everywhere), a
// QMessageBox and QDesktopServices.
class QtFormServices final : public FormServices {
  public:
    std::optional<QString> RunOpenFileDialog(const OpenFileRequest& request) override;
    std::optional<QStringList> RunOpenFilesDialog(const OpenFileRequest& request) override;
    void ShowMessage(const QString& text) override;
    void OpenAddress(const QUrl& address) override;
};

}  // namespace velmora::app
