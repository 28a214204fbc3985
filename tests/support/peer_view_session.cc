/*
 * Stands between a remote view and a test peer: what the view sends is noted and passed to the
 * peer, and the peer's video records go to the decoder. The mutex guards the peer and the list of
 * sent types.
 */
#include "support/peer_view_session.h"

#include <utility>

namespace tessaranth::test {

PeerViewSession::PeerViewSession(std::shared_ptr<RemoteVideo> video, ScreenSize size)
    : video_(std::move(video)), size_(size) {}

void PeerViewSession::attach(std::shared_ptr<TestPeer> peer) {
  // Weak, so the video's callback does not keep the peer alive.
  std::weak_ptr<TestPeer> weak = peer;
  video_->setRequestKeyframe([weak] {
    if (auto p = weak.lock()) p->sendRecord(MsgType::keyframeRequest, {});
  });
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
}

void PeerViewSession::record(std::uint8_t type, const Bytes& payload) {
  if (type == byteOf(MsgType::videoConfig)) video_->configure(payload);
  if (type == byteOf(MsgType::videoFrame)) video_->frame(ByteView(payload));
}

std::vector<MsgType> PeerViewSession::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void PeerViewSession::send(MsgType type, Bytes payload) {
  std::shared_ptr<TestPeer> peer;
  {
    std::lock_guard lock(mutex_);
    sent_.push_back(type);
    peer = peer_;
  }
  // Outside the lock, so sendRecord() does not run with the mutex held; without a peer the type is
  // still noted.
  if (peer) peer->sendRecord(type, std::move(payload));
}

void PeerViewSession::setPictureSink(std::shared_ptr<PictureSink> sink) {
  video_->setSink(std::move(sink));
}

void PeerViewSession::pictureResized() { video_->sinkResized(); }

}  // namespace tessaranth::test
