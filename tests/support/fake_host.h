#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/serial_queue.h"
#include "session/host_services.h"
#include "session/input_injector.h"
#include "session/session.h"
#include "support/fake_status_probe.h"
#include "support/recording_event_sink.h"
#include "wire/key_pair_supply.h"
#include "wire/pairing_store.h"

namespace tessaranth::test {

// A host for sessions under test: a real pairing store in a fresh temporary folder (removed
// afterwards), a real input injector that records into a RecordingEventSink, a fake status probe,
// fixed name and version, a settable relay, and a record of the desktop operations asked of it.
// Thread-safe.
class FakeHost final : public HostServices {
 public:
  // `inputQueue` runs the injector; by default a serial queue of its own. Tests that drive a
  // ManualQueue pass it here so that teardown's input work runs when they step it.
  explicit FakeHost(std::shared_ptr<Executor> inputQueue = nullptr);
  // Input through `sink` (XTest on a test display) instead of a recording sink; sink() is then
  // not to be used.
  FakeHost(std::shared_ptr<Executor> inputQueue, std::unique_ptr<EventSink> sink);
  ~FakeHost() override;
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  PairingStore& store() override { return *store_; }
  InputInjector& input() override { return *injector_; }
  std::string hostName() const override { return "Test Host"; }
  std::string version() const override { return "9.8.7"; }
  std::optional<JsonValue> relayInfo() const override;
  void wakeDisplay() override;
  void setClipboard(std::string text) override;
  void setClipboardImage(Bytes image) override;
  void paste(std::string text, bool thenReturn, PasteTicket ticket) override;
  std::unique_ptr<StreamPipelinePort> makePipeline(StreamPipelineWiring wiring) override;
  FileReceiver* files() override { return fileReceiver; }
  UpdateSource* updates() override { return updateSource; }
  AgentContextPort* agentContext() override { return agents; }
  ScrollDryRunPort* scrollDryRun() override { return dryRun; }
  AppWindowLocator* appWindows() override { return windowLocator; }

  // The receivers a test provides; none by default, as on a host without them. Set them before
  // a session starts.
  std::function<std::unique_ptr<StreamPipelinePort>(StreamPipelineWiring)> pipelineFactory;
  FileReceiver* fileReceiver = nullptr;
  UpdateSource* updateSource = nullptr;
  AgentContextPort* agents = nullptr;
  ScrollDryRunPort* dryRun = nullptr;
  AppWindowLocator* windowLocator = nullptr;
  // The host's main queue, where a paste goes (its ticket with it) and is recorded when that
  // queue runs it; none: recorded at once. Set before a session starts.
  std::shared_ptr<Executor> mainQueue;

  // Replaces the store with one that starts from this "pairing.json", as a restart would.
  // Call before any session uses the store.
  void restartStore(std::string_view pairingFile);

  void setRelayInfo(std::optional<JsonValue> relay);
  // What sessions asked for, in order: "wake", "clipboard <text>", "image <n>", "paste <text>"
  // or "paste+return <text>".
  std::vector<std::string> calls() const;

  std::shared_ptr<InputInjector> injector() const { return injector_; }
  // The injector's sink; read it on the injector's queue.
  RecordingEventSink& sink() const { return *sink_; }
  FakeStatusProbe& status() const { return *status_; }

  // Session dependencies with this host's status probe and key pair supply, no model and no
  // desktop.
  Session::Dependencies dependencies() const;

 private:
  std::filesystem::path directory_;
  std::shared_ptr<SerialQueue> observerQueue_;
  std::shared_ptr<PairingStore> store_;
  RecordingEventSink* sink_ = nullptr;
  std::shared_ptr<InputInjector> injector_;
  std::shared_ptr<FakeStatusProbe> status_ = std::make_shared<FakeStatusProbe>();
  // Key pairs made ahead, as the host's are.
  std::shared_ptr<KeyPairSupply> keyPairs_ =
      KeyPairSupply::make(SerialQueue::make("tessaranth.test.keys"));

  mutable std::mutex mutex_;
  std::optional<JsonValue> relay_;
  std::vector<std::string> calls_;
};

}  // namespace tessaranth::test
