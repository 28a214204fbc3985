/*
 * Overwrites the host's published fields with sample values in layers: a base that resets whatever
 * a situation may change, then one branch chosen by name, then the phone screen feature. Small
 * builders make the devices, links, figures and transfers, with dates counted back from a single
 * clock reading. What the phone feature needs is gathered in two locals along the way and handed
 * over at the end.
 */
#include "host/preview_states.h"

#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

namespace {

// Shared by the paired device, the link and the phone state, so that the three agree.
constexpr char kPhoneName[] = "Galaxy Z Fold8";

// A random (version 4) UUID in its usual lower-case text form, as session ids are.
std::string randomId() {
  Bytes b = randomBytes(16);
  // The version goes in the high half of byte 6 (0xAB becomes 0x4B) and the variant in the top two
  // bits of byte 8 (0xFF becomes 0xBF); the other bits stay random.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  const std::string h = hex(b);
  // Cuts the 32 hex digits into groups of 8, 4, 4, 4 and 12.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

// Both ages are seconds before `now`: 2'592'000 is 30 days and 18'000 is five hours. The casts
// bring them to the wall clock's own tick.
PairedDevice device(std::string id, std::string name, WallTime now, double pairedAgo,
                    double seenAgo, std::optional<std::string> kind) {
  PairedDevice made;
  made.id = std::move(id);
  made.name = std::move(name);
  made.key = Bytes(32, 0);
  made.pairedAt = now - std::chrono::duration_cast<WallTime::duration>(seconds(pairedAgo));
  made.lastSeen = now - std::chrono::duration_cast<WallTime::duration>(seconds(seenAgo));
  made.kind = std::move(kind);
  return made;
}

HostLink link(const PreviewSources& sources, std::string name, std::string remote, WallTime since,
              std::optional<std::string> computer) {
  HostLink made;
  made.id = randomId();
  made.name = std::move(name);
  made.remote = std::move(remote);
  made.since = since;
  made.phoneVersion = sources.version;
  made.phoneBuild = static_cast<int>(sources.build);
  made.computer = std::move(computer);
  return made;
}

StreamStats figures(double mbps, double targetMbps, double rttMs, int width, int height) {
  StreamStats made;
  made.fps = 60;
  made.mbps = mbps;
  made.targetMbps = targetMbps;
  made.rttMs = rttMs;
  made.width = width;
  made.height = height;
  made.codec = "HEVC";
  return made;
}

// One transfer per outcome: an outgoing one about 42% through, an incoming one complete with its
// path on disk, and an outgoing one that failed before its first byte.
std::vector<FileItem> transfers() {
  FileItem sending{"o1",        "Quarterly report \u2013 final (2).pdf",
                   48'200'000,  20'100'000,
                   true,        FileItem::State::sending(),
                   std::nullopt};
  FileItem received{"i1",
                    "IMG_2041.jpg",
                    3'400'000,
                    3'400'000,
                    false,
                    FileItem::State::done(),
                    std::filesystem::path("/tmp/IMG_2041.jpg")};
  FileItem failed{"o2",        "notes.txt",
                  2'000,       0,
                  true,        FileItem::State::failed("Not enough space on the phone"),
                  std::nullopt};
  return {sending, received, failed};
}

// The entries of the application's "changelog.json": nothing when the file is missing or
// unreadable, is not a JSON object, or has no "entries" array of objects only.
std::optional<std::vector<ChangelogEntry>> bundledChangelog(
    const std::optional<std::filesystem::path>& file) {
  if (!file) return std::nullopt;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  const auto json =
      parseJson(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  if (!json || !json->is_object() || !json->contains("entries")) return std::nullopt;
  const JsonValue& entries = (*json)["entries"];
  if (!entries.is_array()) return std::nullopt;
  // A single entry of another type rejects the whole list, so the changelog is either replaced
  // entirely or left alone. An empty array passes.
  for (const auto& entry : entries) {
    if (!entry.is_object()) return std::nullopt;
  }
  return ChangelogEntry::list(entries);
}

}  // namespace

void preview(const std::string& name, HostState& host, const PreviewSources& sources) {
  const WallTime now = sources.clock ? sources.clock->wallNow() : std::chrono::system_clock::now();
  const auto ago = [now](double s) {
    return now - std::chrono::duration_cast<WallTime::duration>(seconds(s));
  };

  // The common base.
  host.devices = std::vector<PairedDevice>{
      device("a1", kPhoneName, now, 2'592'000, 18'000, std::nullopt),
      device("b2", "MacBook Air", now, 777'600, 172'800, "mac"),
      device("c3", "Workshop PC", now, 259'200, 108'000, "linux"),
  };
  // Every host field that a branch below writes is reset in this base, so a second call with
  // another name keeps nothing of the first one's situation. A new branch that touches a further
  // field needs a reset here too.
  host.link = std::nullopt;
  host.stats = StreamStats{};
  host.phone = defaultPhoneState();
  std::optional<std::string> ended;  // the feature's ended reason: cleared
  bool stateSeen = false;
  host.transfers = std::vector<FileItem>{};
  host.phoneRelease = std::nullopt;
  host.delivery = std::nullopt;
  host.phoneLatencyMs = 0;
  host.addresses = std::vector<std::string>{"192.168.1.24", "100.101.7.42"};
  host.code = std::string("R4TB7WHN");
  // Leaves 4 minutes 12 seconds on the code.
  host.codeExpiresAt = now + std::chrono::seconds(252);
  host.listening = true;
  host.screenRecordingGranted = true;
  host.accessibilityGranted = true;
  host.lidHelperInstalled = true;
  host.launchAtLogin = true;
  host.relayState = RelayClient::State::ready();
  // Without a usable file the host keeps the changelog it already has.
  if (auto changelog = bundledChangelog(sources.changelog)) host.changelog = std::move(*changelog);

  // Works by reference on the host and on `stateSeen`, so the feature later counts the phone as
  // having reported. The "viewer" branch links a computer without it and leaves the flag false.
  const auto linkPhone = [&] {
    host.link = link(sources, kPhoneName, "192.168.1.31", ago(600), std::nullopt);
    host.stats = figures(24.6, 30.0, 6.0, 2560, 1600);
    host.phoneLatencyMs = 38;
    stateSeen = true;
    PhoneState phone = defaultPhoneState();
    phone.supported = true;
    phone.control = true;
    phone.name = kPhoneName;
    host.phone = phone;
  };

  if (name == "setup") {
    host.screenRecordingGranted = false;
    host.accessibilityGranted = false;
    host.devices = std::vector<PairedDevice>{};
  } else if (name == "pair" || name == "notlinked") {
    // The unlinked host with its code: the base as it is.
  } else if (name == "viewer") {
    host.link = link(sources, "MacBook Air", "192.168.1.40", now, "mac");
    host.stats = figures(31.2, 40.0, 3.0, 3024, 1964);
  } else if (name == "updates") {
    linkPhone();
    // One above the build that the linked phone reports, so the release is the newer of the two:
    // with build 41 the phone has 41 and the release 42.
    host.phoneRelease = UpdateSource::Release{"9.9.0", sources.build + 1, 18'000'000, ""};
    host.delivery = HostDelivery{"9.9.0", 11'000'000, 18'000'000};
  } else {
    // Unknown names land here as well and give the plain linked phone with its transfers.
    linkPhone();
    host.transfers = transfers();
    // Starts from the state linkPhone() has just set, so each situation changes a single flag.
    PhoneState phone = host.phone.get();
    if (name == "asking") {
      phone.asking = true;
    } else if (name == "sharing") {
      phone.sharing = true;
    } else if (name == "stopped" || name == "denied") {
      // The name itself serves as the ended reason; the phone state stays that of a linked phone
      // that isn't sharing.
      ended = name;
    } else if (name == "unsupported") {
      phone.supported = false;
    }
    host.phone = phone;
  }

  if (sources.phone) {
    // The inputs go in before the recomputation, which would otherwise work from the previous
    // ones.
    sources.phone->preview(ended, stateSeen);
    sources.phone->updatePhoneScreen();
  }
}

}  // namespace tessaranth
