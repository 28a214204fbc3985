/*
 * Builds the viewer side from shared parts and takes it apart in a fixed order. The window seam
 * comes first, because the controller gets only a raw pointer to it; then the store, and a factory
 * that wraps a new link in a session for a given host. The debug commands and the port are
 * attached last, once there is a controller for them to reach.
 */
#include "app/viewer_side.h"

#include "diagnosticsui/viewer_debug.h"
#include "host/host_identity.h"
#include "viewer/viewer_keyring.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_session.h"
#include "viewerwindow/qt_viewer_windows.h"
#include "wire/app_paths.h"

namespace tessaranth {

ViewerSide::ViewerSide(Parts parts)
    : windows_(std::make_unique<ui::QtViewerWindows>(*parts.main, parts.defaults)) {
  ViewerStore::Dependencies storing;
  // When null, the field is left alone, so the store's own default stays in force.
  if (parts.storeFiles) storing.files = parts.storeFiles;
  auto store = ViewerStore::create(AppPaths::support(), *parts.main,
                                   ViewerKeyring::secretService(parts.keyring), std::move(storing));
  // One clipboard for every viewer window of the process.
  auto pasteboard = ViewerSession::makePasteboard();
  ViewerController::Dependencies deps;
  deps.main = parts.main;
  deps.store = store;
  deps.pairing = parts.pairing;
  deps.identity = HostIdentity::current();
  deps.model = ViewerSession::currentModel();
  deps.windows = windows_.get();
  // Captured by value: the factory runs after this constructor has returned and its `parts` is
  // gone.
  deps.makeSession = [parts, store, pasteboard](const ViewerHost& host,
                                                std::shared_ptr<NearbyCache> nearby) {
    ViewerLink::Dependencies linking;
    linking.main = parts.main;
    // Without a pairing store, as in the snapshot mode, the link gets empty Bytes as this
    // computer's id.
    auto link =
        ViewerLink::make(host.id, store, std::move(nearby),
                         parts.pairing ? parts.pairing->hostId() : Bytes(), std::move(linking));
    return ViewerSession::make(
        host, ViewerSession::Dependencies::system(parts.main, host, std::move(link), store,
                                                  parts.pairing, parts.hostState, pasteboard,
                                                  parts.defaults, parts.announcer));
  };
  // debug_ is null until the controller has been made and again during teardown; a command
  // arriving then is dropped.
  deps.runCommand = [this](const std::string& line) {
    if (debug_) debug_->run(line);
  };
  controller_ = ViewerController::make(std::move(deps));
  debug_ = std::make_unique<ui::ViewerDebug>(controller_, parts.main,
                                             ui::ViewerDebug::firstWindow(controller_));
  windows_->setPort(this);
}

ViewerSide::~ViewerSide() {
  // The connect window observes the controller's state, and the controller's viewer windows
  // use the seam's shortcut tap: the connect window, then the controller, then the seam.
  debug_.reset();
  controller_->closeAll();
  windows_->dropConnectWindow();
  controller_.reset();
  windows_.reset();
}

}  // namespace tessaranth
