/*
 * Filters one window's events and turns a drag of local files into a sendFiles call. DragEnter
 * decides whether the drag is wanted and shows the overlay; DragLeave and Drop hide it, and Drop
 * reads the paths again to send them. Drag events return true, so the window's own handlers do not
 * see them, while other events pass through.
 */
#include "ui/file_drop_target.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "ui/drop_overlay.h"

namespace tessaranth::ui {

FileDropTarget::FileDropTarget(HostUi& host, QWidget& window)
    : QObject(&window), host_(host), window_(window), overlay_(new DropOverlay(&window)) {
  // Qt shows a window's children along with it unless they were hidden explicitly.
  overlay_->hide();
  window_.setAcceptDrops(true);
  window_.installEventFilter(this);
}

std::vector<std::filesystem::path> FileDropTarget::files(const QMimeData& data) {
  std::vector<std::filesystem::path> files;
  if (!data.hasUrls()) return files;
  for (const QUrl& url : data.urls()) {
    // Other URLs are skipped, not refused: a web link dragged with two files yields two paths.
    // Only an empty result makes the caller refuse the drag.
    if (!url.isLocalFile()) continue;
    const QString path = url.toLocalFile();
    if (!path.isEmpty()) files.emplace_back(QFile::encodeName(path).toStdString());
  }
  return files;
}

bool FileDropTarget::eventFilter(QObject* watched, QEvent* event) {
  if (watched != &window_) return false;
  switch (event->type()) {
    case QEvent::DragEnter: {
      auto* drag = static_cast<QDragEnterEvent*>(event);
      if (!drag->mimeData() || files(*drag->mimeData()).empty()) {
        drag->ignore();
        return true;
      }
      drag->acceptProposedAction();
      showOverlay();
      return true;
    }
    case QEvent::DragMove:
      // Needs no second look at the data, since Qt sends moves only after the enter was accepted.
      static_cast<QDragMoveEvent*>(event)->acceptProposedAction();
      return true;
    case QEvent::DragLeave:
      overlay_->hide();
      return true;
    case QEvent::Drop: {
      auto* drop = static_cast<QDropEvent*>(event);
      overlay_->hide();
      std::vector<std::filesystem::path> dropped =
          drop->mimeData() ? files(*drop->mimeData()) : std::vector<std::filesystem::path>();
      if (dropped.empty()) {
        drop->ignore();
        return true;
      }
      drop->acceptProposedAction();
      host_.sendFiles(std::move(dropped));
      return true;
    }
    case QEvent::Resize:
      // The overlay is in no layout, so it follows the window's size by hand. Returning false lets
      // the window handle its resize as well.
      overlay_->setGeometry(window_.rect());
      return false;
    default:
      return false;
  }
}

void FileDropTarget::showOverlay() {
  const std::optional<HostLink>& link = host_.state().link.get();
  overlay_->setRecipient(FileRecipient::of(link, host_.state().devices.get()));
  overlay_->setGeometry(window_.rect());
  // Siblings created after the overlay would otherwise lie above it.
  overlay_->raise();
  overlay_->show();
}

}  // namespace tessaranth::ui
