#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "support/test_peer.h"
#include "viewer/remote_video.h"
#include "viewerwindow/remote_view_session.h"

namespace tessaranth::test {

// A remote view's session over a test peer linked to a real host: the view's records go to the
// host through the peer, the host's video reaches the view through a real RemoteVideo fed from
// the peer's records (records()). Always online, direct, a Linux host of a fixed picture size.
// The view's calls come from its thread, records() from the peer's queue.
class PeerViewSession final : public ui::RemoteViewSession {
 public:
  PeerViewSession(std::shared_ptr<RemoteVideo> video, ScreenSize size);

  // Records from now on go to `peer` (nullptr: nowhere); the video asks it for key frames.
  void attach(std::shared_ptr<TestPeer> peer);
  // What a StreamTestPeer's onRecord gives: video records go to the decoder.
  void record(std::uint8_t type, const Bytes& payload);
  // The types of the records the view sent so far.
  std::vector<MsgType> sent() const;

  bool online() const override { return true; }
  bool relayed() const override { return false; }
  HostCaps caps() const override { return {}; }
  void send(MsgType type, Bytes payload) override;
  ScreenSize videoSize() const override { return size_; }
  void setPictureSink(std::shared_ptr<PictureSink> sink) override;
  void pictureResized() override;
  bool hostIsLinux() const override { return true; }
  bool cursorVisible() const override { return true; }
  std::optional<CursorShape> cursor() const override { return std::nullopt; }
  bool refusesFiles() override { return true; }
  void sendFiles(const std::vector<std::filesystem::path>&) override {}

 private:
  const std::shared_ptr<RemoteVideo> video_;
  const ScreenSize size_;
  mutable std::mutex mutex_;
  std::shared_ptr<TestPeer> peer_;
  std::vector<MsgType> sent_;
};

}  // namespace tessaranth::test
