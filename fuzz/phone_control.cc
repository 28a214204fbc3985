// The phone screen control fed by two linked phones in any order: records of the phone family
// (states, video configurations and frames, unlock answers, and any other bytes) from the live
// link and from one that is not live, through real sessions on a virtual clock, mixed with the
// user's commands, the window's actions, take-overs, lost links, relay answers and time.
//
// Invariants: nothing crashes or hangs; every phone message the host sends (share, navigation,
// key frame, unlock, the window's input) reaches only the link that is live at that moment; the
// published window flag says whether a window is open; without a link the feature's state is one
// of those that need none.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "host/phone_screen_control.h"
#include "phone/phone_video.h"
#include "session/session.h"
#include "support/fake_host.h"
#include "support/fake_phone_video_layer.h"
#include "support/fuzz_check.h"
#include "support/fuzz_input.h"
#include "support/manual_queue.h"
#include "support/memory_phone_unlock_store.h"
#include "support/recording_phone_window.h"
#include "support/test_peer.h"
#include "wire/byte_writer.h"
#include "wire/json.h"
#include "wire/msg_type.h"

using namespace tessaranth;

namespace {

// The two paired device ids, 32 hex digits that decode to 16 bytes each. The index is shared by
// links, device records and standby ids, so entry 0 is "First" throughout.
const char* const kDevices[] = {"0123456789abcdef0123456789abcdef",
                                "fedcba9876543210fedcba9876543210"};
// Exactly eight entries, because craftedState indexes them with three bits. The last two are a
// string of control characters with a right-to-left override, and an empty reason.
const char* const kReasons[] = {
    "locked", "denied", "stopped", "error", "timeout", "gone", "\n\xe2\x80\xae\x1b[2J", ""};

struct Link {
  std::shared_ptr<Session> session;
  std::shared_ptr<test::TestPeer> peer;
  // Compared with a fresh count after each operation, so that a message is blamed on the step that
  // sent it.
  std::size_t seen = 0;  // phone messages from the host counted so far
};

// Phone messages the host sent this peer; the session's own frame acknowledgements left out.
std::size_t phoneMessages(const test::TestPeer& peer) {
  // The range test takes in every type code from phoneShare to phoneUnlock, both ends included, so
  // a type placed between them is counted unless it is excluded here as phoneAck is.
  std::size_t count = 0;
  for (const auto& record : peer.state().records) {
    if (record.type >= byteOf(MsgType::phoneShare) && record.type <= byteOf(MsgType::phoneUnlock) &&
        record.type != byteOf(MsgType::phoneAck)) {
      ++count;
    }
  }
  return count;
}

JsonValue craftedState(fuzz::FuzzInput& input) {
  const std::uint16_t bits = input.u16();
  JsonValue state = JsonValue::object();
  const char* const flags[] = {"supported", "sharing", "asking",          "control",     "screenOn",
                               "secure",    "unlock",  "keepsWhenLocked", "startsItself"};
  for (std::size_t i = 0; i < std::size(flags); ++i) {
    // Bit i says whether flag i is present and bit i + 7 gives its value, so the ranges overlap.
    // With bits = 0x0081, "supported" is present with value 1 from bit 7, and that same bit makes
    // "keepsWhenLocked" present with value 0 from bit 14. An absent key differs from a zero one.
    if (bits & (1u << i)) state[flags[i]] = (bits >> (i + 7)) & 1;
  }
  if (bits & 0x4000) state["locked"] = (bits & 0x8000) != 0;
  const std::uint8_t more = input.u8();
  // Bit 3 adds a reason and the low three bits choose it: 0x0E gives index 6, the control
  // characters.
  if (more & 8) state["reason"] = kReasons[more & 7];
  if (more & 16) state["name"] = "Ada's \x7f Pixel";
  if (more & 32) state["model"] = "Pixel\r\n9";
  if (more & 64) {
    // The corners mix plausible radii with a huge and a negative one, so odd geometry arrives
    // inside a well-formed object.
    state["display"] = {{"w", 1080}, {"h", 2400}, {"corners", {40, 40, 1e300, -1}}};
  }
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // Declared outside the block below so that it outlives everything built on it and can still run
  // their leftover work at the end.
  auto queue = std::make_shared<test::ManualQueue>();
  {
    test::FakeHost host(queue);
    auto state = std::make_shared<HostState>();
    auto layer = std::make_shared<test::FakePhoneVideoLayer>();
    auto video = PhoneVideo::make(queue, queue, layer);
    auto store = std::make_shared<test::MemoryPhoneUnlockStore>(queue);
    auto windows = std::make_shared<std::vector<std::shared_ptr<test::RecordingPhoneWindow>>>();
    const std::uint8_t setup = input.u8();
    // Only the first device starts with a stored secret; the second has none, so both cases can
    // occur in one run.
    if (setup & 1) store->secrets[kDevices[0]] = "2468";
    store->refusesWrites = setup & 2;

    PhoneScreenControl::Dependencies deps;
    deps.main = queue;
    deps.state = state;
    deps.video = video;
    deps.unlockStore = store;
    deps.makeWindow = test::RecordingPhoneWindow::factory(windows);
    deps.openPhoneOnLink = setup & 4;
    deps.environment = [setup](const std::string& name) -> std::optional<std::string> {
      if (name == "TESSARANTH_PHONE_CODECS" && (setup & 8)) return "hevc";
      if (name == "TESSARANTH_PHONE_MAX_SIDE" && (setup & 16)) return "-0";
      return std::nullopt;
    };
    auto control = PhoneScreenControl::make(std::move(deps));

    Link links[2];
    // Index of the live link, or -1 for none. The seam's lambdas read it by reference, so a change
    // shows in their next answer.
    int live = -1;
    for (int i = 0; i < 2; ++i) {
      const Bytes id = *fromHex(kDevices[i]);
      const PairedDevice device = host.store().addDevice(id, i == 0 ? "First" : "Second");
      test::LinkEnds ends = test::memoryLink(queue, queue);
      links[i].session = Session::make(ends.host, queue, host, host.dependencies());
      links[i].peer = test::TestPeer::make(ends.peer, queue);
      // The callback holds the control weakly, so a session does not keep it alive, and a record
      // that arrives after it is gone is dropped.
      links[i].session->onPhone = [weak = std::weak_ptr<PhoneScreenControl>(control)](
                                      const std::shared_ptr<Session>& s, MsgType type,
                                      const Bytes& payload) {
        if (auto self = weak.lock()) self->phoneMessage(s, type, payload);
      };
      links[i].session->start();
      test::TestPeer::Options options;
      options.deviceId = id;
      links[i].peer->resume(device.key, host.store().hostId(), options);
    }
    // Both handshakes must finish before the first operation, since the loop sends records on
    // either link straight away.
    queue->runUntilIdle();
    FUZZ_CHECK(links[0].peer->state().established && links[1].peer->state().established);

    PhoneScreenControl::Host seam;
    seam.active = [&]() -> std::shared_ptr<Session> {
      return live < 0 ? nullptr : links[live].session;
    };
    seam.isLive = [&](const std::string& id) { return live >= 0 && links[live].session->id == id; };
    seam.wake = [](const std::string&) {};
    control->attach(seam);

    auto takeOver = [&](int which) {
      // Set before the control is told, so that when linkTakenOver asks the seam for the active
      // session it already gets the new one.
      live = which;
      HostLink link;
      link.id = links[which].session->id;
      link.name = which == 0 ? "First" : "Second";
      link.remote = "memory";
      link.since = queue->clock().wallNow();
      state->link = link;
      control->linkTakenOver();
      control->updatePhoneScreen();
    };

    while (!input.empty()) {
      const std::uint8_t op = input.u8();
      const int which = op & 1;
      // The low bit picks the link and the rest picks the action: op 5 is link 1 and action 2, a
      // take-over by the second phone.
      switch ((op >> 1) % 14) {
        case 0: {  // a phone record of either link
          const std::uint8_t pick = input.u8();
          // Picks below 0xF0 give one of four consecutive types from phoneState on; the others
          // read one more byte and use it as the type, whatever it is.
          const std::uint8_t type =
              pick < 0xF0 ? byteOf(MsgType::phoneState) + pick % 4 : input.u8();
          const std::size_t length = input.u16() % 2048;
          const ByteView payload = input.bytes(length);
          links[which].peer->sendRecord(type, Bytes(payload.begin(), payload.end()));
          break;
        }
        case 1:  // a well-formed state of either link
          links[which].peer->sendRecord(MsgType::phoneState, jsonData(craftedState(input)));
          break;
        case 2:
          takeOver(which);
          break;
        case 3:
          if (live >= 0) {
            // Only the host's view changes: the session itself stays up, so this phone can go on
            // sending as a link that is not live and can take over again later.
            live = -1;
            state->link = std::nullopt;
            control->phoneLinkLost();
          }
          break;
        case 4:
          control->showPhone();
          break;
        case 5:
          control->stopPhone();
          break;
        case 6: {
          const std::uint8_t choice = input.u8();
          std::optional<std::string> secret;
          // Bit 0 supplies a secret and bit 1 chooses which: 3 passes "2468", the value the store
          // may start with, 1 passes "13579", and 0 passes none.
          if (choice & 1) secret = std::string(choice & 2 ? "2468" : "13579");
          control->unlockPhone(secret, choice & 4);
          break;
        }
        case 7:
          control->forgetPhoneUnlock();
          break;
        case 8: {  // the user acts in the window
          // This break leaves only the switch, so the checks after it still run.
          if (windows->empty() || windows->back()->closed) break;
          // A copy of the pointer keeps the window alive even if its handler causes another to be
          // added to the list.
          auto window = windows->back();
          switch (input.u8() % 6) {
            case 0:
              window->userClose();
              break;
            case 1:
              if (window->onAskAgain) window->onAskAgain();
              break;
            case 2:
              if (window->onStop) window->onStop();
              break;
            case 3:
              if (window->onUnlock) window->onUnlock(std::string("1234"), true);
              break;
            case 4:
              if (window->onForgetUnlock) window->onForgetUnlock();
              break;
            default:
              window->send(MsgType::phoneTouch, Bytes(10, input.u8()));
              break;
          }
          break;
        }
        case 9:
          control->woke(input.u8() & 1 ? kDevices[which] : "elsewhere", input.u8() & 1);
          break;
        case 10: {  // the relay's phones standing by
          const std::uint8_t choice = input.u8();
          std::vector<PairedDevice> devices;
          for (int i = 0; i < 2; ++i) {
            PairedDevice device;
            device.id = kDevices[i];
            device.name = i == 0 ? "First" : "Second";
            // Both devices get the same pairing time, 0 to 15 seconds, so time alone cannot order
            // them. With choice 0x32 it is 3 seconds and only the second phone stands by.
            device.pairedAt = WallTime(std::chrono::seconds(choice >> 4));
            devices.push_back(device);
          }
          state->devices = devices;
          std::set<std::string> standing;
          if (choice & 1) standing.insert(kDevices[0]);
          if (choice & 2) standing.insert(kDevices[1]);
          state->standbyIds = standing;
          control->updatePhoneScreen();
          break;
        }
        case 11: {  // time passes; the phones keep their links alive
          for (auto& link : links) link.peer->sendRecord(MsgType::ping, ByteWriter().u64(1).data());
          // Delivers the pings before the clock moves, by at most 255 * 24 = 6120 ms.
          queue->runUntilIdle();
          queue->advance(std::chrono::milliseconds(input.u8() * 24));
          break;
        }
        case 12:
          control->updatePhoneScreen();
          break;
        default:
          control->debugCommand("tap 0.5 0.5");
          break;
      }
      // Everything the operation queued must run before the checks, or its messages would be
      // counted against the next one.
      queue->runUntilIdle();

      for (int i = 0; i < 2; ++i) {
        const std::size_t now = phoneMessages(*links[i].peer);
        // live already holds the value the operation left, so a take-over may send nothing to the
        // old link, and a lost link nothing to either.
        if (now != links[i].seen) FUZZ_CHECK(live == i);
        links[i].seen = now;
      }
      const bool windowOpen = !windows->empty() && !windows->back()->closed;
      FUZZ_CHECK(state->phoneWindowOpen.get() == windowOpen);
      // The last case compares the whole value, so a screen that ended for another reason fails
      // here once the link is gone.
      if (!state->link.get()) {
        const PhoneScreen& screen = state->phoneScreen.get();
        FUZZ_CHECK(screen.kind() == PhoneScreen::Kind::notLinked ||
                   screen.kind() == PhoneScreen::Kind::reachable ||
                   screen.kind() == PhoneScreen::Kind::reaching ||
                   screen == PhoneScreen::ended("unreachable"));
      }
    }

    for (auto& link : links) link.peer->close();
    queue->runUntilIdle();
    // Lets pending timers of up to 70 virtual seconds fire while the control and sessions still
    // exist.
    queue->advance(std::chrono::seconds(70));
    // The seam's lambdas refer to live and links, which are destroyed before control, so it is
    // given an empty seam first.
    control->attach({});
  }
  // The block's objects have been released by now; callbacks still queued must cope with that when
  // they run.
  queue->advance(std::chrono::seconds(10));
  return 0;
}
