#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/picture_sink.h"
#include "stream/cursor_capture.h"
#include "viewer/host_caps.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

namespace tessaranth::ui {

// What the remote view reads of its viewer session and how its records and pictures travel:
// the product's is ViewerSessionPort over a ViewerSession; tests give a small double. Kept this
// narrow so that the view's input rules are tested without a link. GUI thread (the main queue).
class RemoteViewSession {
 public:
  virtual ~RemoteViewSession() = default;

  // The link is online: nothing is sent otherwise.
  virtual bool online() const = 0;
  virtual bool relayed() const = 0;
  virtual HostCaps caps() const = 0;
  // One record to the host, sealed by the link.
  virtual void send(MsgType type, Bytes payload) = 0;

  // The decoded picture's size in pixels; 0 × 0 before the first.
  virtual ScreenSize videoSize() const = 0;
  // Where the decoded pictures go (nullptr: nowhere), and that the sink wants another size.
  virtual void setPictureSink(std::shared_ptr<PictureSink> sink) = 0;
  virtual void pictureResized() = 0;

  // The cursor over the picture: a Linux host draws its own pointer into the picture.
  virtual bool hostIsLinux() const = 0;
  virtual bool cursorVisible() const = 0;
  virtual std::optional<CursorShape> cursor() const = 0;

  // Whether a file drag is refused (the session shows why); dropped files to the host.
  virtual bool refusesFiles() = 0;
  virtual void sendFiles(const std::vector<std::filesystem::path>& files) = 0;
};

}  // namespace tessaranth::ui
