/*
 * Puts a viewer session on queues and a clock that the test moves by hand. The constructor fills
 * the defaults and the stores first and makes the session last, so the session finds them ready.
 * After that each step follows one pattern: do something to the link or the clock, then call
 * run(), so that the consequences have been worked through when the call returns.
 */
#include "support/viewer_session_rig.h"

#include <gtest/gtest.h>

#include "support/logged_lines.h"
#include "support/video_clip.h"

namespace tessaranth::test {

ViewerSessionRig::ViewerSessionRig() : ViewerSessionRig(Options{}) {}

// Both queues are built on `clock`, which the header takes from `files`. That holds only while
// `files` and `clock` are declared before the queues, since members are initialised in the order
// of their declaration.
ViewerSessionRig::ViewerSessionRig(Options options)
    : videoQueue(std::make_shared<ManualQueue>(clock, "tessaranth.viewer.video")),
      writer(std::make_shared<ManualQueue>(clock, "tessaranth.writer")),
      decoding(std::make_shared<FakeVideoDecoding>()) {
  host.id = kHostId;
  host.name = options.name;
  host.port = 52701;
  host.addresses = {"192.0.2.7"};
  host.pairedAt = std::chrono::system_clock::now();
  host.os = options.os;
  host.desktop = options.desktop;

  defaults = std::make_shared<UserDefaults>(folder.path() / "defaults.json");
  if (options.viewerAudio) defaults->set("viewerAudio", *options.viewerAudio);
  if (options.viewerShortcuts) defaults->set("viewerShortcuts", *options.viewerShortcuts);

  store = ViewerStore::create(folder.path() / "viewer", *main, keyring,
                              {clock, PrivateFiles::posix(), writer});
  pairing = PairingStore::create(folder.path() / "pairing", *main,
                                 {clock, PrivateFiles::posix(), writer});
  // Whatever opening the two stores has queued is run before a host is added.
  run();
  if (options.storeHost) {
    // The callback writes to this local by reference, so the queues must run before the block
    // ends.
    bool stored = false;
    store->add(host, Bytes(32, 7), [&](bool added) { stored = added; });
    run();
    EXPECT_TRUE(stored);
  }

  ViewerSession::Dependencies deps;
  deps.main = main;
  deps.link = link;
  deps.video = RemoteVideo::make(main, videoQueue, decoding);
  deps.audio = RemoteAudio::make(main, host.name, true);
  deps.files = files.center;
  deps.store = store;
  deps.pairing = pairing;
  deps.hostState = hostState;
  deps.pasteboard = pasteboard;
  deps.defaults = defaults;
  deps.identity = identity;
  deps.model = "Latitude 7440";
  deps.alwaysVisible = options.alwaysVisible;
  session = ViewerSession::make(host, std::move(deps));
  run();
}

// The session goes first, while the queues and stores it was given still exist; the run then works
// off what its end has queued.
ViewerSessionRig::~ViewerSessionRig() {
  session.reset();
  run();
}

// Work on one queue may post to another, so the passes go on until one of them returns 0 for all
// four. The sum calls every queue in each pass, where || would stop at the first that had work.
void ViewerSessionRig::run() {
  while (main->runUntilIdle() + files.queue->runUntilIdle() + videoQueue->runUntilIdle() +
             writer->runUntilIdle() >
         0) {
  }
}

// The next deadline is asked for anew after each run, so a timer set on the way counts too. With
// 100 ms to go and a timer at 30 that sets another for 80, the clock stops at 30, at 80 and at
// 100. A deadline exactly at the target still runs.
void ViewerSessionRig::advance(Duration d) {
  const MonoTime target = clock->now() + d;
  run();
  while (auto next = clock->nextDeadline()) {
    if (*next > target) break;
    clock->advanceTo(*next);
    run();
  }
  clock->advanceTo(target);
  run();
}

void ViewerSessionRig::online(bool relayed) {
  link->goOnline(relayed);
  run();
}

void ViewerSessionRig::offline() {
  link->goOffline();
  run();
}

void ViewerSessionRig::deliver(std::uint8_t type, Bytes payload) {
  link->deliver(type, std::move(payload));
  run();
}

// The configuration goes first: it carries the parameter sets that the key frame is decoded with.
void ViewerSessionRig::picture() {
  deliver(MsgType::videoConfig, videoConfigPayload());
  deliver(MsgType::videoFrame, videoFramePayload(true));
}

// The clip is encoded once per process and is 128 by 128 whatever size is announced, so a test can
// claim 1920 by 1080 without encoding a picture that large.
Bytes videoConfigPayload(int width, int height) {
  static const VideoClip clip = encodeClip(VideoCodec::h264, 128, 128, 1);
  return videoConfigPayload(static_cast<std::uint8_t>(VideoCodec::h264),
                            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                            annexBSets(clip.parameterSets));
}

std::vector<std::string> viewerLines(const std::function<void()>& work) {
  return loggedLines(work, "viewer");
}

}  // namespace tessaranth::test
