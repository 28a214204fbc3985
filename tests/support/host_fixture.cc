/*
 * Builds a host controller from recorders, fakes and a pairing store in a temporary folder, and
 * drives it in virtual time. The constructor only fills `deps`; `make()` must follow before a test
 * makes links. `resume()` and `pairByCode()` join a session and a test peer over an in-memory link
 * and run the queue until idle, while `acceptSilent()` leaves running it to the caller.
 * `TearDown()` takes the controller apart while the members its callbacks use still exist.
 */
#include "support/host_fixture.h"

#include <stdlib.h>

#include <stdexcept>

#include "wire/json.h"

namespace tessaranth::test {

HostControllerTest::HostControllerTest() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessaranth-controller-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  folder = pattern;

  deps.main = queue;
  deps.state = std::make_shared<HostState>();
  PairingStore::Dependencies storeDependencies;
  storeDependencies.clock = queue->sharedClock();
  storeDependencies.writer = storeWriter;
  deps.store = PairingStore::create(folder, *queue, storeDependencies);
  DisplayController::Defaults defaults;
  defaults.read = [](std::string_view) { return std::optional<JsonValue>(); };
  defaults.write = [](std::string_view, const JsonValue&) {};
  deps.displays = DisplayController::make(queue, platform, defaults);
  auto sink = std::make_unique<RecordingEventSink>();
  // The injector takes ownership of the sink, so the plain pointer is kept before the move.
  inputSink = sink.get();
  deps.input = InputInjector::make(queue, std::move(sink));
  deps.identity = HostIdentity{"Test Host", "9.8.7", 42};
  deps.makeRelay = [this](Bytes secret, Executor& main) {
    RelayClient::Dependencies relay;
    relay.queue = SerialQueue::make("tessaranth.relay", queue->sharedClock());
    // The factory reads the fixture's members when it is called, so a test can set `relayBase` up
    // to then.
    relay.makePathMonitor = paths.factory();
    relay.makeWakeSignal = wakes.factory();
    relay.base = relayBase;
    return RelayClient::make(std::move(secret), main, std::move(relay));
  };
  deps.makeSessionQueue = [] { return SerialQueue::make("tessaranth.session"); };
  deps.session.status = std::make_shared<FakeStatusProbe>();
  deps.files = files;
  deps.phone = phone;
  deps.clipboard = clipboard;
  deps.makeApps = [this] { return apps; };
  deps.makeListener = [this](HostController&) {
    return std::make_shared<RecordingListener>(events, failedHandshakes);
  };
  deps.hooks.announceViewer = [this](const std::string& name) { announced.push_back(name); };
}

void HostControllerTest::TearDown() {
  // Whatever is still waiting (goodbyes, delayed closes) runs while the test's hooks still exist.
  queue->advance(std::chrono::seconds(60));
  if (controller) controller->relay().stop();
  controller.reset();
  // The factories and hooks in `deps` capture this fixture, so they are dropped here; the last run
  // carries out whatever taking things apart has queued.
  deps = {};
  queue->runUntilIdle();
}

HostControllerTest::~HostControllerTest() { std::filesystem::remove_all(folder); }

void HostControllerTest::make() {
  // Work left from the setup runs first, so that its restores are not counted by `teardowns()`;
  // those made while the controller is being made are.
  run();
  restoresAtStart = platform->restores;
  controller = HostController::make(deps);
}

void HostControllerTest::settleStore() {
  // The queue is serial, so waiting for an empty task also waits for the saves queued before it.
  storeWriter->sync([] {});
}

HostControllerTest::Link HostControllerTest::resume(
    const std::string& device, const std::string& name,
    std::vector<std::pair<std::uint8_t, Bytes>> behindProof) {
  // `device` must be valid hex, as the result is used unchecked. The store adds the device on
  // first use only; later links take its key from `devices`, and `name` then has no effect.
  Bytes id = *fromHex(device);
  auto known = devices.find(device);
  if (known == devices.end()) {
    known = devices.emplace(device, controller->store().addDevice(id, name)).first;
  }
  LinkEnds ends = memoryLink(queue, queue);
  Link link;
  link.session = Session::make(ends.host, queue, *controller, deps.session);
  link.peer = TestPeer::make(ends.peer, queue);
  // The controller adopts the session before the peer starts its handshake and before the queue
  // runs.
  controller->adopt(link.session);
  TestPeer::Options options;
  options.deviceId = id;
  options.behindProof = std::move(behindProof);
  link.peer->resume(known->second.key, controller->store().hostId(), options);
  run();
  return link;
}

HostControllerTest::Link HostControllerTest::pairByCode() {
  LinkEnds ends = memoryLink(queue, queue);
  Link link;
  link.session = Session::make(ends.host, queue, *controller, deps.session);
  link.peer = TestPeer::make(ends.peer, queue);
  controller->adopt(link.session);
  link.peer->pair(controller->store().currentCode().code);
  run();
  return link;
}

std::vector<std::shared_ptr<TestPeer>> HostControllerTest::acceptSilent(int count,
                                                                        const std::string& source) {
  std::vector<std::shared_ptr<TestPeer>> silent;
  for (int i = 0; i < count; ++i) {
    LinkEnds ends = memoryLink(queue, queue);
    // The controller gets the bare transport here, with its source, and not a finished session as
    // in `resume()`.
    controller->accept(ends.host, queue, source);
    silent.push_back(TestPeer::make(ends.peer, queue));
    silent.back()->open();
  }
  return silent;
}

void HostControllerTest::introduce(const Link& link, const std::string& name,
                                   const std::string& kind) {
  JsonValue info = JsonValue::object();
  info["name"] = name;
  info["client"] = kind;
  link.peer->sendRecord(MsgType::clientInfo, jsonData(info));
  run();
}

std::optional<std::string> HostControllerTest::goodbye(const Link& link) {
  for (const auto& record : link.peer->state().records) {
    // The search runs from the front of the records and ends at the first status that is an object
    // with a `bye`; other statuses are passed over.
    if (record.type != static_cast<std::uint8_t>(MsgType::status)) continue;
    const JsonValue json = record.json();
    if (json.is_object() && json.contains("bye")) return json["bye"].get<std::string>();
  }
  return std::nullopt;
}

}  // namespace tessaranth::test
