#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/serial_queue.h"
#include "host/clipboard_port.h"
#include "host/host_controller.h"
#include "support/fake_display_platform.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_status_probe.h"
#include "support/fake_wake_signal.h"
#include "support/manual_queue.h"
#include "support/recording_event_sink.h"
#include "support/test_peer.h"

namespace tessaranth::test {

// The phone screen feature as the controller calls it: counts.
class RecordingPhoneScreen final : public PhoneScreenPort {
 public:
  void updatePhoneScreen() override { ++updates; }
  void linkTakenOver() override { ++takeOvers; }
  void phoneLinkLost() override { ++linksLost; }
  void phoneMessage(const std::shared_ptr<Session>&, MsgType type, const Bytes&) override {
    messages.push_back(type);
  }
  void woke(const std::string& device, bool ok) override { wakes.emplace_back(device, ok); }
  void debugCommand(const std::string& line) override { commands.push_back(line); }
  bool sharing() const override { return isSharing; }

  bool isSharing = false;
  int updates = 0;
  int takeOvers = 0;
  int linksLost = 0;
  std::vector<MsgType> messages;
  std::vector<std::pair<std::string, bool>> wakes;
  std::vector<std::string> commands;
};

// The clipboard exchange as the controller drives it: counts.
class RecordingClipboard final : public ClipboardPort {
 public:
  void poll() override { ++polls; }
  void linkTakenOver() override { ++takeOvers; }
  void liveIntroduced() override { ++introductions; }
  void setClipboard(std::string text) override { texts.push_back(std::move(text)); }
  void setClipboardImage(Bytes) override {}
  void paste(std::string, bool, PasteTicket) override {}
  void fromPhone(const std::string&, bool) override {}

  int polls = 0;
  int takeOvers = 0;
  int introductions = 0;
  std::vector<std::string> texts;  // what peers copied, in order
};

// The file centre as the controller drives it: records links and records, on the test's queue.
class RecordingFileCenter final : public FileCenterPort {
 public:
  explicit RecordingFileCenter(std::shared_ptr<Executor> queue) : queue_(std::move(queue)) {}
  Executor& queue() override { return *queue_; }
  void received(std::shared_ptr<FileLink> link, std::string, std::uint8_t op,
                FilePayload) override {
    records.emplace_back(link, op);
  }
  void linked(std::shared_ptr<FileLink> link, std::string name, std::string deviceId) override {
    links.push_back({link, name, deviceId, link->filesHello()});
  }
  void linkedBeside(std::shared_ptr<FileLink> link, std::string name,
                    std::string deviceId) override {
    besides.push_back({link, name, deviceId, link->filesHello()});
  }
  void unlinked(std::shared_ptr<FileLink> link) override { unlinks.push_back(link); }
  void renamed(std::string name) override { names.push_back(name); }
  std::optional<std::string> send(std::vector<std::filesystem::path> files,
                                  FileDestination to) override {
    sent.push_back(std::move(files));
    destinations.push_back(std::move(to));
    return note;
  }
  void cancel(std::string itemId) override { cancelled.push_back(std::move(itemId)); }
  void setOnPhoneTakesFiles(std::function<void(bool)> handler) override {
    onPhoneTakesFiles = std::move(handler);
  }
  void setSetClipboard(std::function<void(const std::string&, bool)> handler) override {
    setClipboard = std::move(handler);
  }

  struct Linked {
    std::shared_ptr<FileLink> link;
    std::string name;
    std::string deviceId;
    bool saidHello = false;
  };
  std::vector<Linked> links;
  std::vector<Linked> besides;  // links established beside the live one
  std::vector<std::shared_ptr<FileLink>> unlinks;
  std::vector<std::string> names;
  std::vector<std::pair<std::shared_ptr<FileLink>, std::uint8_t>> records;
  std::vector<std::vector<std::filesystem::path>> sent;
  std::vector<FileDestination> destinations;  // one per send, in order
  std::vector<std::string> cancelled;
  // What send() answers.
  std::optional<std::string> note;
  std::function<void(bool)> onPhoneTakesFiles;
  std::function<void(const std::string&, bool)> setClipboard;

 private:
  std::shared_ptr<Executor> queue_;
};

class RecordingApps final : public AppsPort {
 public:
  void handle(const std::shared_ptr<Session>&, MsgType type, ByteView) override {
    requests.push_back(type);
  }
  void remove(const std::shared_ptr<Session>& session) override { removed.push_back(session->id); }
  void setLinked(bool linked) override { linkedCalls.push_back(linked); }
  std::vector<MsgType> requests;
  std::vector<std::string> removed;
  std::vector<bool> linkedCalls;
};

class RecordingListener final : public ListenerPort {
 public:
  RecordingListener(std::vector<std::string>& events, std::vector<std::string>& failed)
      : events_(events), failed_(failed) {}
  void start() override { events_.push_back("listener start"); }
  void cancel() override { events_.push_back("listener cancel"); }
  void handshakeFailed(const std::string& source) override { failed_.push_back(source); }

 private:
  std::vector<std::string>& events_;
  std::vector<std::string>& failed_;
};

// A host controller in virtual time: the main queue, the sessions, their in-memory transports,
// the test peers, the input injector and the display controller all run on one ManualQueue. The
// relay client has no base address unless a test gives one.
class HostControllerTest : public ::testing::Test {
 public:
  struct Link {
    std::shared_ptr<Session> session;
    std::shared_ptr<TestPeer> peer;
  };

 protected:
  HostControllerTest();
  ~HostControllerTest() override;
  void TearDown() override;

  // Makes the controller (after a test has adjusted `deps`).
  void make();
  void run() { queue->runUntilIdle(); }
  void advance(Duration d) { queue->advance(d); }

  // A session from the paired device `device` (made on first use under `name`), resumed and
  // established; nothing introduced yet, unless among the records its peer sends right behind its
  // proof, before the controller has heard of the link.
  Link resume(const std::string& device, const std::string& name = "Phone",
              std::vector<std::pair<std::uint8_t, Bytes>> behindProof = {});
  // A session that pairs a new device with the current code.
  Link pairByCode();
  // The peer's client information.
  void introduce(const Link& link, const std::string& name, const std::string& kind = "phone");
  // `count` links accepted from `source` whose peers open the link and then say nothing.
  std::vector<std::shared_ptr<TestPeer>> acceptSilent(int count, const std::string& source);

  // The "bye" of the peer's last goodbye status, or nothing.
  static std::optional<std::string> goodbye(const Link& link);
  static bool isClosed(const Link& link) { return link.session->phase() == Session::Phase::closed; }
  // How often the display arrangement was put back since the controller was made.
  int teardowns() const { return platform->restores - restoresAtStart; }
  // Waits until every save the pairing store was asked for so far is on disk: a save holds a
  // temporary file or the folder open for a moment on the store's own thread.
  void settleStore();

  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  // The pairing store's save queue, a thread of its own as in the program.
  std::shared_ptr<SerialQueue> storeWriter =
      SerialQueue::make("tessaranth.pairing", queue->sharedClock());
  std::filesystem::path folder;
  std::shared_ptr<FakeDisplayPlatform> platform = std::make_shared<FakeDisplayPlatform>();
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::optional<std::string> relayBase;
  std::shared_ptr<RecordingPhoneScreen> phone = std::make_shared<RecordingPhoneScreen>();
  std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
  std::shared_ptr<RecordingFileCenter> files = std::make_shared<RecordingFileCenter>(queue);
  std::shared_ptr<RecordingApps> apps = std::make_shared<RecordingApps>();
  // What the input injector posted; read it on the queue's thread.
  RecordingEventSink* inputSink = nullptr;
  std::vector<std::string> events;
  // The sources of the handshakes that failed, as the controller told its listener.
  std::vector<std::string> failedHandshakes;
  std::vector<std::string> announced;
  HostController::Dependencies deps;
  std::shared_ptr<HostController> controller;
  int restoresAtStart = 0;
  std::map<std::string, PairedDevice> devices;
};

}  // namespace tessaranth::test
