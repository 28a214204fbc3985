#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The payloads of the app messages (host to peer, 0x30-0x34) and the app requests (peer to host,
// 0x80-0x89). Every string that an encoder writes passes through printable() first: desktop
// files, X properties and /proc hold any bytes, and one ill-formed string would make the writer
// send a whole list as "{}". Pure values and functions; any thread.

// One running app in `appsRunning`.
struct RunningAppInfo {
  std::string bundleId;  // empty for an app without a desktop entry
  std::string name;
  std::int32_t pid = 0;
  bool active = false;
  bool hidden = false;
  std::string iconKey;
  bool operator==(const RunningAppInfo&) const = default;
};

// One installed app in `appsInstalled`.
struct InstalledAppInfo {
  std::string bundleId;
  std::string name;
  std::string path;
  std::string iconKey;
  bool operator==(const InstalledAppInfo&) const = default;
};

// One window of an app in `appWindows`.
struct AppWindowInfo {
  std::int64_t index = 0;  // "n": its place in the app's window list, from 0
  std::string title;
  bool minimized = false;
  bool operator==(const AppWindowInfo&) const = default;
};

// The outcome of an app or window action (`appResult`).
struct AppResult {
  std::string op;  // "activate", "open", "hide", "quit", "newWindow", "raise", "go", "close"
  std::string name;
  bool ok = false;
  bool logged = false;  // only logged, not performed (input switched off)
  std::optional<std::string> message;
  bool operator==(const AppResult&) const = default;
};

// The request of every app action (0x84-0x89); a field of the wrong JSON type is absent.
struct AppRequest {
  // The longest `bundleId` and `title` taken, in bytes: a longer one names no app or window (a
  // desktop entry's id and a window's title are far shorter) and is absent, so that neither the
  // action's work nor its reply carries it.
  static constexpr std::size_t kMaxTextBytes = 4096;
  std::optional<std::int32_t> pid;      // low 32 bits; 0 and negative ones are absent
  std::optional<std::string> bundleId;  // "" is absent, and so is one over kMaxTextBytes
  // "" is absent, and so is a path longer than the system's longest (PATH_MAX): it names no file,
  // and an action that waits for its answer does not keep it.
  std::optional<std::string> path;
  std::optional<std::int64_t> window;  // "n": every number, fractions cut toward zero
  std::optional<std::string> title;    // "" counts; one over kMaxTextBytes is absent
  static AppRequest fromJson(const JsonValue& object);
  bool operator==(const AppRequest&) const = default;
};

// `appsSubscribe`: the icon keys whose icons the peer already holds.
struct AppsSubscription {
  static constexpr std::size_t kHaveLimit = 4000;
  std::set<std::string> have;
  // The first kHaveLimit strings of "have" (other elements skipped), each once.
  static AppsSubscription fromJson(const JsonValue& object);
  bool operator==(const AppsSubscription&) const = default;
};

// An `appIcon` payload read back.
struct AppIcon {
  std::string key;
  Bytes png;
  bool operator==(const AppIcon&) const = default;
};

namespace AppsMsg {

// The writer of every apps and windows message: compact, keys sorted byte-wise, "\/" for "/",
// "{}" when the value cannot be written.
Bytes json(const JsonValue& value);

Bytes running(const std::vector<RunningAppInfo>& apps);
Bytes installed(const std::vector<InstalledAppInfo>& apps);
Bytes windows(std::int32_t pid, const std::string& bundleId, const std::string& name,
              const std::vector<AppWindowInfo>& windows);
Bytes result(const AppResult& result);

// The key's length (u16, at most its first 65535 bytes), the key, then the PNG as it is.
Bytes icon(const std::string& key, ByteView png);
// The key (ill-formed UTF-8 replaced by U+FFFD) and the rest as the PNG, possibly empty. Throws
// WireError::truncated when the payload ends inside the length or the key.
AppIcon parseIcon(ByteView payload);

// `appIconsGet`: the strings of "keys" in order (other elements skipped), the first
// kIconKeysLimit of them.
inline constexpr std::size_t kIconKeysLimit = 96;
std::vector<std::string> iconKeys(const JsonValue& object);

}  // namespace AppsMsg

}  // namespace tessaranth
