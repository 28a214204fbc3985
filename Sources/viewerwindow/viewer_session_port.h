#pragma once

#include <memory>

#include "viewer/viewer_session.h"
#include "viewerwindow/remote_view_session.h"

namespace tessaranth::ui {

// The remote view's session in the product: a viewer session, held weakly so that a view that
// outlives its session reads it as offline and sends nothing. GUI thread (the main queue).
class ViewerSessionPort final : public RemoteViewSession {
 public:
  explicit ViewerSessionPort(std::weak_ptr<ViewerSession> session);

  bool online() const override;
  bool relayed() const override;
  HostCaps caps() const override;
  void send(MsgType type, Bytes payload) override;
  ScreenSize videoSize() const override;
  void setPictureSink(std::shared_ptr<PictureSink> sink) override;
  void pictureResized() override;
  bool hostIsLinux() const override;
  bool cursorVisible() const override;
  std::optional<CursorShape> cursor() const override;
  bool refusesFiles() override;
  void sendFiles(const std::vector<std::filesystem::path>& files) override;

 private:
  const std::weak_ptr<ViewerSession> session_;
};

}  // namespace tessaranth::ui
