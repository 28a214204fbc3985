#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/host_state.h"
#include "wire/paired_device.h"

namespace tessaranth::ui {

// Whom the files the person sends now will reach, for the window's words: the live link's
// device, or, while nothing is linked, the first device that links, phone or computer (the file
// centre gives such files to the next live link). The words promise "your phone" only while every
// paired device is a phone; with a computer paired, or nothing, they name no kind. Plain values.
struct FileRecipient {
  enum class Kind {
    phone,       // the live link is a phone
    computer,    // the live link is a computer viewing this one
    nextPhone,   // nothing linked, and only phones are paired
    nextDevice,  // nothing linked, and a computer may link first
  };
  Kind kind = Kind::nextDevice;
  std::string name;  // the live link's name; empty while nothing is linked

  // A paired device is a phone when it has no kind.
  static FileRecipient of(const std::optional<HostLink>& link,
                          const std::vector<PairedDevice>& devices);

  bool linked() const { return kind == Kind::phone || kind == Kind::computer; }
  bool operator==(const FileRecipient&) const = default;
};

}  // namespace tessaranth::ui
