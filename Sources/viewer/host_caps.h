#pragma once

#include <string>

#include "wire/json.h"

namespace tessaranth {

// What the viewed host's input side takes, as its host information's "caps" list names it. All
// false until the host says, and again whenever the link goes offline, so that the input view
// sends no extra buttons, gestures, release or key repeat in between. Pure value; any thread.
struct HostCaps {
  bool buttons = false;         // mouse buttons 3 to 31
  bool gestures = false;        // `gesture` records
  bool release = false;         // the `release` record
  bool keyRepeat = false;       // the key-repeat state
  bool clipboardImage = false;  // images in `clipboardImageIn`
  bool takeover = false;        // the host announces the closes it makes itself with "bye"
  bool pieces = false;          // large records in pieces (RecordPieces)

  // From the "caps" value: each known string present sets its flag; unknown strings and
  // elements of other types are ignored; anything but an array means none.
  static HostCaps from(const JsonValue& caps);

  bool operator==(const HostCaps&) const = default;
};

// For a debug line: "HostCaps(buttons: true, gestures: false, …)", every flag in field order.
std::string describe(const HostCaps& caps);

}  // namespace tessaranth
