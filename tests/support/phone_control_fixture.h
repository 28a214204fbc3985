#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/phone_screen_control.h"
#include "support/fake_phone.h"
#include "support/fake_phone_video_layer.h"
#include "support/host_fixture.h"
#include "support/memory_phone_unlock_store.h"
#include "support/recording_phone_window.h"

namespace tessaranth::test {

// The phone screen control inside a host controller in virtual time (HostControllerTest): real
// sessions over in-memory links, each with a FakePhone on the same ManualQueue; a phone video on
// that queue over a recording display layer (or a real one: `realLayer`); recording phone windows;
// the unlock secrets in memory; the relay's wake recorded in `wakes` (answered with woke()); and
// the environment of the share request in `environment`.
// The controller's lines ("host: …") in a captured standard error, without its "[host] " prefix.
std::vector<std::string> hostLines(const std::string& log);

class PhoneControlTest : public HostControllerTest {
 public:
  struct Phone {
    std::shared_ptr<Session> session;
    std::shared_ptr<FakePhone> phone;
  };

 protected:
  PhoneControlTest();
  void TearDown() override;

  // Makes the control and the controller (after a test has adjusted the switches below).
  void makeControl();

  // A paired phone `device` (made on first use) resumes and introduces itself as `name`.
  Phone linkPhone(const std::string& device, const std::string& name = "Pixel",
                  FakePhone::Script script = {});
  // The same without the introduction: beside a live link, it does not take over.
  Phone connectPhone(const std::string& device, const std::string& name = "Pixel",
                     FakePhone::Script script = {});
  // The phone reports these changes to its state; the queue runs.
  void report(const Phone& phone, JsonValue changes);
  // A computer (kind "linux") links and introduces itself.
  Link linkComputer(const std::string& device);

  // What the host sent the phone of one type, payloads in order.
  static std::vector<Bytes> sent(const Phone& phone, MsgType type);
  PhoneScreen screen() const { return hostState->phoneScreen.get(); }
  const PhoneState& phoneState() const { return hostState->phone.get(); }
  // The window made last; nullptr when none was made.
  RecordingPhoneWindow* window() const {
    return windows->empty() ? nullptr : windows->back().get();
  }
  // A phone standing by at the relay, paired at `paired` seconds and last seen at `seen`.
  PairedDevice standingBy(const std::string& id, const std::string& name, int paired,
                          std::optional<int> seen = std::nullopt);

  // Switches, read by makeControl().
  bool realLayer = false;
  bool openPhoneOnLink = false;
  bool withWindows = true;
  // Makes the windows in place of the recording ones when set (a test of the real window).
  PhoneWindowPort::Factory windowFactory;

  std::shared_ptr<HostState> hostState;
  std::map<std::string, std::string> environment;
  std::vector<std::string> wakes;
  std::shared_ptr<FakePhoneVideoLayer> fakeLayer = std::make_shared<FakePhoneVideoLayer>();
  std::shared_ptr<PhoneVideoLayer> layer;
  std::shared_ptr<PhoneVideo> video;
  std::shared_ptr<MemoryPhoneUnlockStore> store;
  // Another store in place of `store`, when set.
  std::shared_ptr<PhoneUnlockStore> otherStore;
  std::shared_ptr<std::vector<std::shared_ptr<RecordingPhoneWindow>>> windows =
      std::make_shared<std::vector<std::shared_ptr<RecordingPhoneWindow>>>();
  std::shared_ptr<PhoneScreenControl> control;
  std::vector<Phone> phones;
};

}  // namespace tessaranth::test
