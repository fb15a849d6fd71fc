/*
 * Runs the desktop side of the window with stock Qt dialogs. Both open-file methods go through one
 * helper that builds a fresh dialog from the request and blocks until it is closed; they differ
 * only in the file mode they pass. No state is kept between calls, so whatever should be
 * remembered, such as the last file name, must come in with the next request.
 */
#include "app/form_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>

namespace velmora::app {

namespace {

// A returned list holds at least one path: cancelling and an empty selection both give nullopt,
// which is why the one-file caller can take first() unchecked.
std::optional<QStringList> RunDialog(const OpenFileRequest& request, QFileDialog::FileMode mode) {
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(mode);
    dialog.setNameFilters(request.nameFilters);
    if (!request.nameFilters.isEmpty()) dialog.selectNameFilter(request.nameFilters.first());
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen;
}

}  // namespace

std::optional<QString> QtFormServices::RunOpenFileDialog(const OpenFileRequest& request) {
    const std::optional<QStringList> chosen = RunDialog(request, QFileDialog::ExistingFile);
    if (!chosen) return std::nullopt;
    return chosen->first();
}

std::optional<QStringList> QtFormServices::RunOpenFilesDialog(const OpenFileRequest& request) {
    return RunDialog(request, QFileDialog::ExistingFiles);
}

void QtFormServices::ShowMessage(const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::translate("velmora::app::FormServices", "信息："),
                    text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void QtFormServices::OpenAddress(const QUrl& address) {
    QDesktopServices::openUrl(address);
}

}  // namespace velmora::app
