#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "viewer/viewer_session.h"
#include "viewerwindow/remote_view_session.h"

namespace tessaranth::ui {

// The remote view's session in the product: a ViewerSession, held weakly (once it is gone the
// view sends nothing and shows the arrow). Records leave through the session's link; pictures
// come from the session's video. GUI thread (the main queue).
class ViewerSessionPort final : public RemoteViewSession {
 public:
  explicit ViewerSessionPort(const std::shared_ptr<ViewerSession>& session);
  ~ViewerSessionPort() override;
  ViewerSessionPort(const ViewerSessionPort&) = delete;
  ViewerSessionPort& operator=(const ViewerSessionPort&) = delete;

  // Calls `layout` when the video size changes and `cursor` when the cursor, its visibility, the
  // host's system or the link state changes; until this object or the session goes.
  void watch(std::function<void()> layout, std::function<void()> cursor);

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
  // Takes the observations back from a session that still exists.
  std::vector<std::function<void(ViewerSession&)>> unwatch_;
};

}  // namespace tessaranth::ui
