/*
 * Builds the phone screen control and its host controller on one manual queue, and links fake
 * phones to them over in-memory ends. makeControl() comes first, since linking a phone uses the
 * controller made there. Work posted to the queue moves on in run(), which the helpers call after
 * their steps, so a test sees the outcome when they return. Phones are kept in `phones` until
 * TearDown() closes their links.
 */
#include "support/phone_control_fixture.h"

#include <sstream>
#include <utility>

namespace tessaranth::test {

PhoneControlTest::PhoneControlTest() : hostState(deps.state) {
  store = std::make_shared<MemoryPhoneUnlockStore>(queue);
}

void PhoneControlTest::makeControl() {
  layer =
      realLayer ? PhoneVideoLayer::make() : std::static_pointer_cast<PhoneVideoLayer>(fakeLayer);
  video = PhoneVideo::make(queue, queue, layer);
  PhoneScreenControl::Dependencies phoneDeps;
  phoneDeps.main = queue;
  phoneDeps.state = hostState;
  phoneDeps.video = video;
  phoneDeps.unlockStore =
      otherStore ? otherStore : std::static_pointer_cast<PhoneUnlockStore>(store);
  // A given factory wins over `withWindows`; with neither, makeWindow stays unset.
  if (windowFactory)
    phoneDeps.makeWindow = windowFactory;
  else if (withWindows)
    phoneDeps.makeWindow = RecordingPhoneWindow::factory(windows);
  phoneDeps.openPhoneOnLink = openPhoneOnLink;
  // Looks in `environment` at each call, so a test may change it after makeControl().
  phoneDeps.environment = [this](const std::string& name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  control = PhoneScreenControl::make(std::move(phoneDeps));
  // make() builds the controller from `deps`, so the control must be in there first; its host side
  // needs the finished controller and is attached after.
  deps.phone = control;
  make();
  PhoneScreenControl::Host host = PhoneScreenControl::hostOf(controller);
  host.wake = [this](const std::string& device) { wakes.push_back(device); };
  control->attach(std::move(host));
  run();
}

void PhoneControlTest::TearDown() {
  // The phones' links end before the controller goes; a real layer finishes its decoding.
  for (auto& phone : phones) phone.phone->peer().close();
  run();
  HostControllerTest::TearDown();
  // Dropped after the base's teardown; the last drain runs what is still on the queue.
  control.reset();
  video.reset();
  queue->runUntilIdle();
}

PhoneControlTest::Phone PhoneControlTest::linkPhone(const std::string& device,
                                                    const std::string& name,
                                                    FakePhone::Script script) {
  Phone phone = connectPhone(device, name, std::move(script));
  phone.phone->introduce(name);
  run();
  return phone;
}

PhoneControlTest::Phone PhoneControlTest::connectPhone(const std::string& device,
                                                       const std::string& name,
                                                       FakePhone::Script script) {
  // `device` must be valid hex, as the result is dereferenced directly.
  Bytes id = *fromHex(device);
  // A known device keeps the key from its first use, so a second link resumes the same pairing.
  auto known = devices.find(device);
  if (known == devices.end()) {
    known = devices.emplace(device, controller->store().addDevice(id, name)).first;
  }
  LinkEnds ends = memoryLink(queue, queue);
  Phone phone;
  phone.session = Session::make(ends.host, queue, *controller, deps.session);
  // Encoded at the first call and then shared, unchanged, by later phones.
  static const auto clip =
      std::make_shared<const VideoClip>(encodeClip(VideoCodec::h264, 96, 160, 6));
  phone.phone = FakePhone::make(ends.peer, queue, std::move(script), clip);
  // The controller has the session before the phone's resume arrives on it.
  controller->adopt(phone.session);
  phone.phone->resume(known->second.key, controller->store().hostId(), id);
  run();
  phone.phone->keepAlive();
  run();
  phones.push_back(phone);
  return phone;
}

void PhoneControlTest::report(const Phone& phone, JsonValue changes) {
  phone.phone->report(std::move(changes));
  run();
}

HostControllerTest::Link PhoneControlTest::linkComputer(const std::string& device) {
  Link link = resume(device, "Desk");
  introduce(link, "Desk", "linux");
  return link;
}

std::vector<Bytes> PhoneControlTest::sent(const Phone& phone, MsgType type) {
  std::vector<Bytes> payloads;
  for (auto& message : phone.phone->messages(type)) payloads.push_back(std::move(message.payload));
  return payloads;
}

PairedDevice PhoneControlTest::standingBy(const std::string& id, const std::string& name,
                                          int paired, std::optional<int> seen) {
  PairedDevice device;
  device.id = id;
  device.name = name;
  device.pairedAt = WallTime(std::chrono::seconds(paired));
  if (seen) device.lastSeen = WallTime(std::chrono::seconds(*seen));
  return device;
}

std::vector<std::string> hostLines(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    // "[host] " is seven characters, so "[host] host: ready" becomes "host: ready"; lines that do
    // not start with the prefix are left out.
    if (line.rfind("[host] host: ", 0) == 0) lines.push_back(line.substr(7));
  }
  return lines;
}

}  // namespace tessaranth::test
