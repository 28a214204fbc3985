#pragma once

#include <QObject>
#include <filesystem>
#include <vector>

#include "ui/host_ui.h"

class QMimeData;
class QWidget;

namespace tessaranth::ui {

class DropOverlay;

// Files dropped anywhere on a window go to the linked peer. A drag that carries local files
// shows the drop overlay (with the linked phone's name) until it leaves or drops; any other drag
// is refused and shows nothing. A drop hands the local files, in the drag's order, to the host's
// sendFiles, which queues them and reports what it cannot send (folders among them). Only the
// drag's own data is read: no file is opened or looked at on the GUI thread. Watches the window
// it is made for, which must accept drops; owned by it. GUI thread (the main queue).
class FileDropTarget : public QObject {
  Q_OBJECT

 public:
  FileDropTarget(HostUi& host, QWidget& window);

  // The local files a drag carries, in its order.
  static std::vector<std::filesystem::path> files(const QMimeData& data);

  // The overlay, shown while a drag of files is over the window.
  DropOverlay& overlay() const { return *overlay_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void showOverlay();

  HostUi& host_;
  QWidget& window_;
  DropOverlay* overlay_;  // a child of the window
};

}  // namespace tessaranth::ui
