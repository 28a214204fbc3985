// The viewer group's cases about the other end: what a typed or pasted pairing line gives, the
// remote system's words and menus, the client information this viewer sends, and the relay and
// presence addresses.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "host/host_identity.h"
#include "selftest/viewer_self_test.h"
#include "viewer/audio_ring.h"
#include "viewer/client_information.h"
#include "viewer/handshake_error.h"
#include "viewer/host_system.h"
#include "viewer/viewer_link_error.h"
#include "wire/json.h"
#include "wire/relay_client.h"
#include "wire/relay_presence.h"

namespace tessaranth::ViewerSelfTest {
namespace {

// The form every accepted code must end up in: eight characters, upper case, no dash. The cases
// enter it in other spellings and compare with this one.
const std::string kCode = "MWX7N5RT";
// Mixed case on purpose, so that the link case can tell whether the parser turns the id into lower
// case.
const std::string kMacHostId = "0123456789abcdef0123456789ABCDEF";
const std::string kLinuxHostId = "fedcba9876543210fedcba9876543210";
const std::string kLocalName = "studio.local";
const std::string kComputerName = "hp2x4dev";
const std::string kForeignHost = "example.com";

std::string repeated(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Two hex digits taken 32 times give the 64 digits of a room.
const std::string kLinuxRoom = repeated("c4", 32);
const std::string kRoom = repeated("a1", 32);

// This build's relay base, never the environment's: the cases must not depend on the shell.
std::string relayBase() {
  // The null stands where an environment value would go. If the built-in base is not accepted, it
  // is used as it is, so the cases still have text to work with.
  return RelayClient::baseFrom(nullptr, TESSARANTH_RELAY_BASE).value_or(TESSARANTH_RELAY_BASE);
}

// Leaves every other field at its default. Comparing a whole result with this also proves that no
// code, name or host id was read out of the text.
PairingInput addressOnly(std::string address, std::optional<std::uint16_t> port = std::nullopt) {
  PairingInput input;
  input.addresses = {std::move(address)};
  input.port = port;
  return input;
}

bool hasTitle(const std::vector<HostSystem::Item>& items, std::string_view title) {
  return std::any_of(items.begin(), items.end(),
                     [title](const HostSystem::Item& item) { return item.title == title; });
}

std::vector<HostSystem::Item> menu(const HostSystem& system) {
  // Joins the groups in their own order, so the front of the list is the first item of the first
  // group that has any. The cases rely on that for the leading title.
  std::vector<HostSystem::Item> items;
  for (const auto& group : system.actionGroups())
    items.insert(items.end(), group.begin(), group.end());
  return items;
}

// The actions the Linux host program carries out: all but lock screen, sleep display, force
// quit, control centre and emoji.
bool linuxCarriesOut(InputAction action) {
  // Works on the enum's raw numbers, so both the range and the set must change along with
  // InputAction. A number outside 1 to 38 counts as not carried out.
  const int raw = static_cast<int>(action);
  static const std::set<int> left = {7, 8, 12, 16, 17};
  return raw >= 1 && raw <= 38 && !left.contains(raw);
}

// The value under `key` when it has the type asked for.
template <class T>
std::optional<T> field(const JsonValue& object, const char* key) {
  // Anything other than an object, or an object without the key, gives nothing instead of an
  // error, so a comparison with an expected value is simply false.
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  const JsonValue& value = object.at(key);
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean()) return std::nullopt;
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return std::nullopt;
  } else {
    // Each other T is taken as a whole number. A value stored as floating point is refused, even
    // one such as 3024.0.
    if (!value.is_number_integer()) return std::nullopt;
  }
  return value.get<T>();
}

bool listHolds(const JsonValue& object, const char* key, const std::string& text, bool first) {
  if (!object.contains(key) || !object.at(key).is_array()) return false;
  const JsonValue& list = object.at(key);
  // With `first` the text must lead the list, for lists where the order is a preference; otherwise
  // any place will do.
  if (first) return !list.empty() && list.front().is_string() && list.front() == text;
  return std::any_of(list.begin(), list.end(), [&text](const JsonValue& entry) {
    return entry.is_string() && entry == text;
  });
}

class ViewerRing final : public RingUnderTest {
 public:
  // The size counts samples, not frames: 96000 samples in stereo are 48000 frames, one second at
  // 48000 Hz.
  ViewerRing() : ring_(96000) {
    ring_.configure(48000, 2);
    ring_.clear();
  }
  void write(ByteView pcm) override { ring_.write(pcm); }
  void read(float* interleaved, std::size_t frames) override { ring_.read(interleaved, frames); }

 private:
  AudioRing ring_;
};

// Interleaved 16-bit little-endian samples, all of one value.
Bytes samples(std::size_t count, std::int16_t value) {
  Bytes bytes;
  bytes.reserve(count * 2);
  // Made unsigned first, so that a negative value splits by its bit pattern. 16384 is 0x4000 and
  // gives the bytes 00 40; 100 gives 64 00.
  const auto raw = static_cast<std::uint16_t>(value);
  for (std::size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(raw & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(raw >> 8));
  }
  return bytes;
}

}  // namespace

PairingParser pairingParser() { return PairingInput::parse; }

void pairingInput(const Check& check, const PairingParser& parse) {
  check(outcomeOf([&] {
          // Covers the percent-decoded space in the name and the comma-separated addresses, which
          // must keep their order.
          const auto link =
              parse("tessaranth://pair?v=1&id=" + kMacHostId +
                        "&n=Studio%20Mac&p=52797&a=192.168.1.20," + kLocalName + "&c=" + kCode,
                    false);
          std::string lower = kMacHostId;
          // Taken as unsigned char because tolower is undefined for a negative value other than
          // EOF.
          std::transform(lower.begin(), lower.end(), lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
          return link && link->hostId == lower && link->name == "Studio Mac" &&
                 link->port == 52797 &&
                 link->addresses == std::vector<std::string>{"192.168.1.20", kLocalName} &&
                 link->code == kCode;
        }),
        "pairing: link");
  check(outcomeOf([&] {
          // Lower case and a dash must both be forgiven: the result is the plain upper-case code.
          const auto bare = parse("mwx7-n5rt", false);
          return bare && bare->code == kCode;
        }),
        "pairing: bare code");
  // The name has eight letters and digits, just like a code, so its shape cannot settle what it
  // is. The second argument says that the code was typed elsewhere, which makes this text an
  // address.
  check(outcomeOf([&] { return parse(kComputerName, true) == addressOnly(kComputerName); }),
        "pairing: with a code typed, a name is an address");
  check(outcomeOf([&] {
          return parse("192.168.1.20:52799", false) == addressOnly("192.168.1.20", 52799);
        }),
        "pairing: address with port");
  // The address has colons of its own, so the brackets mark where it ends and the port begins.
  // They must not stay in the stored address.
  check(outcomeOf([&] { return parse("[fe80::1]:52701", false) == addressOnly("fe80::1", 52701); }),
        "pairing: IPv6 address");
  check(outcomeOf([&] {
          const auto vpn = parse("100.101.102.103", false);
          return vpn && vpn->addresses == std::vector<std::string>{"100.101.102.103"};
        }),
        "pairing: VPN address");
  // The code in the link is too short, and the other text holds only blanks. Both must give no
  // result at all, not an empty one.
  check(outcomeOf(
            [&] { return !parse("tessaranth://pair?v=1&c=SHORT", false) && !parse("  ", false); }),
        "pairing: rejects junk");
  check(outcomeOf([&] { return !parse("http://" + kForeignHost + "/x y", false); }),
        "pairing: not a URL of ours");
  check(outcomeOf([&] {
          // This link has no version field and writes its code with a dash, and still must be
          // read. The room and the system name come from r and o.
          const auto link = parse(
              "tessaranth://pair?id=" + kLinuxHostId +
                  "&n=Workbench&a=10.2.98.86&p=52701&c=MWX7-N5RT&r=" + kLinuxRoom + "&o=linux",
              false);
          return link && link->os == "linux" && link->room == kLinuxRoom && link->code == kCode &&
                 link->addresses == std::vector<std::string>{"10.2.98.86"};
        }),
        "pairing: a Linux link");
  check(outcomeOf([&] {
          // Two outcomes are accepted: the whole link is refused, or it is read without a room.
          // What must not happen is that the bad room is kept.
          const auto link = parse("tessaranth://pair?c=" + kCode + "&r=nothex", false);
          return !link || !link->room;
        }),
        "pairing: a bad relay room is dropped");
  check(outcomeOf([&] {
          const std::string base = relayBase();
          // The room comes from the link but the relay base from this build; the link itself names
          // no relay.
          return relayUrl(kLinuxRoom, base) == base + "/v1/phone/" + kLinuxRoom;
        }),
        "pairing: a Linux link's room pairs through this app's relay");
}

void systems(const Check& check) {
  check(outcomeOf([] {
          // Nothing announced means a Mac. The system's name is matched whatever its case, and a
          // desktop name has no effect once the system is "mac".
          const HostSystem linux = HostSystem::from("linux", std::nullopt);
          return HostSystem::from(std::nullopt, std::nullopt) == HostSystem::mac() &&
                 linux.isLinux() && HostSystem::from("Linux", "GNOME") == HostSystem::gnome() &&
                 HostSystem::from("mac", "gnome") == HostSystem::mac();
        }),
        "systems: from HOST_INFO/TXT (a Mac says nothing)");
  check(outcomeOf([] {
          const auto items = menu(HostSystem::gnome());
          // An empty menu would satisfy this test too; the next case is the one that requires
          // items.
          return HostSystem::gnome().isLinux() &&
                 std::all_of(items.begin(), items.end(), [](const HostSystem::Item& item) {
                   return linuxCarriesOut(item.action);
                 });
        }),
        "systems: a Linux menu offers only what the Linux host does");
  check(outcomeOf([] {
          const auto items = menu(HostSystem::gnome());
          // Action and title must match on the same item, so a right title on the wrong action
          // does not count.
          const auto titled = [&items](InputAction action, std::string_view title) {
            return std::any_of(items.begin(), items.end(), [&](const HostSystem::Item& item) {
              return item.action == action && item.title == title;
            });
          };
          const bool noMacName =
              std::none_of(items.begin(), items.end(), [](const HostSystem::Item& item) {
                return item.title.find("Mission Control") != std::string::npos;
              });
          return !items.empty() && items.front().title == "Activities" &&
                 titled(InputAction::launchpad, "Show Apps") &&
                 titled(InputAction::spotlight, "Search") &&
                 hasTitle(items, "Workspace to the left") && noMacName;
        }),
        "systems: GNOME's names (Activities, Show Apps, Search, Workspaces)");
  check(outcomeOf([] {
          const auto items = menu(HostSystem::mac());
          return !items.empty() && items.front().title == "Mission Control" &&
                 !HostSystem::mac().isLinux() && HostSystem::gnome().isLinux();
        }),
        "systems: a Mac keeps its names, sound and pointer");
  check(outcomeOf([] {
          // The same error is worded for the system it is given: for a Linux host the refusal has
          // to name the command to run there.
          const std::string refusal = HandshakeError::rejected(2).message(HostSystem::gnome());
          return refusal.find("vembarlow-host pair") != std::string::npos &&
                 ViewerLinkError::describe(ViewerLinkError::timedOut, HostSystem::gnome()) ==
                     "That computer didn't answer" &&
                 ViewerLinkError::describe(ViewerLinkError::timedOut, HostSystem::mac()) ==
                     "That Mac didn't answer";
        }),
        "systems: errors name the computer as it is");
}

void info(const Check& check) {
  check(outcomeOf([] {
          ClientInformation information;
          information.w = 3024;
          information.h = 1890;
          information.dpi = 224;
          information.settings = JsonValue::object();
          information.settings["fps"] = 120;
          information.hostId = "ab";
          // The model passed in is a Mac's, yet the record must say "linux": client and edition
          // describe this viewer and are not derived from the identity it is handed.
          const JsonValue record =
              information.json(HostIdentity{"MacBook Air", "1.10.0", 16}, "Mac15,12");
          // Without a viewport this is a JSON null, which field() answers with nothing, so the
          // case fails without an exception from a missing key.
          const JsonValue viewport =
              record.contains("viewport") ? record.at("viewport") : JsonValue();
          // Each field is compared as an optional, so a missing or wrongly typed one counts as a
          // mismatch. HEVC must stand first among the decoders, while "image" may be anywhere in
          // the clipboard list.
          return field<std::string>(record, "client") == "linux" &&
                 field<std::string>(record, "edition") == "linux" &&
                 field<bool>(record, "localCursor") == true &&
                 field<std::int64_t>(viewport, "w") == 3024 &&
                 listHolds(record, "clipboard", "image", false) &&
                 listHolds(record, "decoders", "hevc", true) &&
                 field<std::string>(record, "hostId") == "ab";
        }),
        "CLIENT_INFO for a Linux computer");
  check(outcomeOf([] {
          // The blanks at both ends, as pasted text often has, must not lead to a refusal.
          return relayRoomUrl(" " + relayBase() + "/v1/phone/" + kRoom + " ").has_value();
        }),
        "relay URL accepted");
  check(outcomeOf([] {
          // Each address is wrong in one way only: the first has the right scheme but a further
          // path part, the second the right path but https.
          return !relayRoomUrl("wss://" + kForeignHost + "/v1/phone/" + kRoom + "/extra") &&
                 !relayRoomUrl("https://" + kForeignHost + "/v1/phone/" + kRoom);
        }),
        "relay URL: only the phone endpoint of a wss relay");
  check(outcomeOf([] {
          // The scheme changes from wss to https and the path from phone to presence; host and
          // room carry over unchanged.
          return RelayPresence::presenceUrl("wss://" + kForeignHost + "/v1/phone/" + kRoom) ==
                 "https://" + kForeignHost + "/v1/presence/" + kRoom;
        }),
        "presence URL");
}

RingFactory audioRing() {
  return [] { return std::make_unique<ViewerRing>(); };
}

void audio(const Check& check, const RingFactory& make) {
  // One ring serves all three cases, so their order matters: each starts with what the one before
  // left buffered. If the ring cannot be made, the pointer stays null and every case fails by
  // itself.
  std::unique_ptr<RingUnderTest> ring;
  outcomeOf([&] {
    ring = make();
    return true;
  });
  // Room for 48000 stereo frames. It starts at 1.0 and not at zero, so the silence expected first
  // has to be written by read and cannot be left over.
  std::vector<float> out(2 * 48000, 1.0f);
  check(outcomeOf([&] {
          if (!ring) return false;
          // 960 samples are 480 stereo frames, 10 ms. That is exactly what the read asks for, but
          // too little to start playing, so the output must be silent.
          ring->write(samples(960, 16384));
          ring->read(out.data(), 480);
          for (std::size_t frame = 0; frame < 480; ++frame) {
            if (out[2 * frame] != 0.0f) return false;
          }
          return true;
        }),
        "sound: waits for a cushion before playing");
  check(outcomeOf([&] {
          if (!ring) return false;
          if (!ring) return false;
          // Another 4800 frames, 100 ms, take the ring past its cushion, so this read must bring
          // sound from its very first frame.
          ring->write(samples(9600, 16384));
          ring->read(out.data(), 480);
          // 16384 / 32768 is 0.5. Index 0 is the left sample of the first frame and 959 the right
          // sample of the last, so both channels and both ends are covered.
          return std::abs(out[0] - 0.5f) < 0.001f && std::abs(out[2 * 480 - 1] - 0.5f) < 0.001f;
        }),
        "sound: s16 → float, both channels");
  std::size_t played = 0;
  const bool trimmed = outcomeOf([&] {
    if (!ring) return false;
    // Zeroed so that frames without sound can be told from played ones; the samples of value 100
    // come out small but not zero.
    std::fill(out.begin(), out.end(), 0.0f);
    // 48000 frames, a full second and as much as the ring is made for, arrive at once. The ring
    // must drop most of it instead of playing a second late.
    ring->write(samples(96000, 100));
    ring->read(out.data(), 48000);
    // Stays at the full count when no silent frame turns up, which lies above the upper bound and
    // so fails an untrimmed ring.
    played = 48000;
    for (std::size_t frame = 0; frame < 48000; ++frame) {
      if (out[2 * frame] == 0.0f) {
        played = frame;
        break;
      }
    }
    // 60 ms at 48000 Hz are 2880 frames. The bounds leave room around that, from about 42 to 83
    // ms.
    return played >= 2001 && played <= 3999;
  });
  // The outcome is worked out in a statement of its own because the label prints `played`. Inside
  // one call the label could be built before the count was known.
  check(trimmed, "sound: backlog trimmed to ~60 ms (" + std::to_string(played) + " frames)");
}

}  // namespace tessaranth::ViewerSelfTest
