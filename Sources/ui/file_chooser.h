#pragma once

#include <QPointer>
#include <QString>
#include <optional>

#include "host/host_state.h"
#include "ui/file_recipient.h"
#include "ui/host_ui.h"

class QFileDialog;

namespace tessaranth::ui {

// The dialog that picks files to send: Qt's own file dialog (the same on every desktop), files
// only, several at once, confirmed with "Send", titled for the linked peer. It is modal, yet
// opened without a nested event loop, so the main queue keeps running while it is up; the chosen
// files go to the host's sendFiles, which queues them until something links. One dialog at a
// time: asking again brings the open one forward. GUI thread; the host outlives it.
class FileChooser {
 public:
  explicit FileChooser(HostUi& host);
  ~FileChooser();
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  void choose();

  // "Send to <name>"; without a link "Send to your phone when it links" when only phones are
  // paired, else "Send to the first device that links".
  static QString title(const FileRecipient& to);
  // The open dialog, or null.
  QFileDialog* dialog() const;

 private:
  HostUi& host_;
  QPointer<QFileDialog> dialog_;
};

}  // namespace tessaranth::ui
