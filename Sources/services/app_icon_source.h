#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/bytes.h"

namespace tessaranth {

// Where the apps service gets the icons it sends: the key-to-file table that the lists fill and
// the drawing of a key's icon as a PNG. Every member is called on the apps service's work queue
// ("tessaranth.apps"), one at a time, so an implementation keeps its tables without a lock and
// may take its time drawing: the main queue never waits for it.
class AppIconSource {
 public:
  virtual ~AppIconSource() = default;

  // The running apps just listed: each key's file (its desktop file, else its executable)
  // replaces what was recorded for that key.
  virtual void setPaths(const std::vector<std::pair<std::string, std::string>>& paths) = 0;
  // A window list names `key` with `path`: recorded only when the key has no file yet.
  virtual void notePath(const std::string& key, const std::string& path) = 0;
  // The key's icon as a PNG, drawn from `path` when given, else from the recorded file; nothing
  // when none can be had (the peer then gets no answer for that key).
  virtual std::optional<Bytes> png(const std::string& key,
                                   const std::optional<std::string>& path) = 0;
};

// The icon source of a host that draws no icons yet: it records nothing and has no icon.
class NoAppIcons final : public AppIconSource {
 public:
  void setPaths(const std::vector<std::pair<std::string, std::string>>&) override {}
  void notePath(const std::string&, const std::string&) override {}
  std::optional<Bytes> png(const std::string&, const std::optional<std::string>&) override {
    return std::nullopt;
  }
};

}  // namespace tessaranth
