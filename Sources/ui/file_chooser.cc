/*
 * Opens a file dialog on request and passes the picked paths to the host. choose() builds the
 * dialog when none is open and otherwise reuses it, setting the title anew each time from the
 * current link and paired devices. Closing deletes the dialog, which nulls the QPointer, so the
 * next choose() builds a fresh one.
 */
#include "ui/file_chooser.h"

#include <QFile>
#include <QFileDialog>
#include <QStringList>
#include <filesystem>
#include <vector>

#include "ui/screen_fit.h"

namespace tessaranth::ui {

FileChooser::FileChooser(HostUi& host) : host_(host) {}

FileChooser::~FileChooser() {
  // The dialog has no parent to delete it, and its handler captures this, so an open one must not
  // outlive the chooser.
  if (dialog_) delete dialog_.data();
}

QFileDialog* FileChooser::dialog() const { return dialog_.data(); }

QString FileChooser::title(const FileRecipient& to) {
  if (to.linked()) return QStringLiteral("Send to ") + QString::fromStdString(to.name);
  if (to.kind == FileRecipient::Kind::nextPhone) {
    return QStringLiteral("Send to your phone when it links");
  }
  return QStringLiteral("Send to the first device that links");
}

void FileChooser::choose() {
  if (!dialog_) {
    auto* dialog = new QFileDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    ScreenFit::keep(*dialog);
    // QFileDialog wants this option set before its other properties, so it comes ahead of the
    // modes and the label.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Send"));
    dialog->setWindowModality(Qt::ApplicationModal);
    QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                     [this](const QStringList& chosen) {
                       std::vector<std::filesystem::path> files;
                       for (const QString& file : chosen) {
                         // The file system's own bytes, whatever the name's encoding.
                         files.emplace_back(QFile::encodeName(file).toStdString());
                       }
                       host_.sendFiles(std::move(files));
                     });
    dialog_ = dialog;
  }
  dialog_->setWindowTitle(
      title(FileRecipient::of(host_.state().link.get(), host_.state().devices.get())));
  // Shown, not exec()'d: no nested loop, so quitting or a link change while it is up is handled
  // as usual.
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
}

}  // namespace tessaranth::ui
