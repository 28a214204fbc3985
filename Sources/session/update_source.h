#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The host's store of phone-app update packages as sessions read it; a lock inside guards the
// published release, so any session's queue may call it.
class UpdateSource {
 public:
  struct Release {
    std::string version;
    std::int64_t build = 0;
    std::int64_t size = 0;  // bytes of the package
    std::string sha256;     // lower-case hexadecimal
    bool operator==(const Release&) const = default;
  };
  virtual ~UpdateSource() = default;
  virtual std::optional<Release> phone() const = 0;
  // The package's bytes from `offset` to min(offset + length, size) when `build` is the
  // published one and offset <= size; nothing otherwise.
  virtual std::optional<Bytes> chunk(std::int64_t build, std::uint64_t offset,
                                     std::uint64_t length) const = 0;
  // The changelog entries (objects) newer than `build`, in the store's order; an array.
  virtual JsonValue entries(std::int64_t after) const = 0;
};

}  // namespace tessaranth
