#include "viewer/input_lane.h"

#include "wire/msg_type.h"

namespace tessaranth {
namespace {

// Virtual key codes of the keys that paste, and the flags that make them a paste chord.
constexpr std::uint16_t kKeyV = 0x09;
constexpr std::uint16_t kKeyInsert = 0x72;  // the Help key's place: Insert on a PC keyboard
constexpr std::uint32_t kShift = 0x20000;
constexpr std::uint32_t kControl = 0x40000;
constexpr std::uint32_t kCommand = 0x100000;
constexpr std::uint8_t kDown = 1;

}  // namespace

bool InputLane::isInput(std::uint8_t type) {
  switch (static_cast<MsgType>(type)) {
    case MsgType::mouseAbs:
    case MsgType::mouseRel:
    case MsgType::mouseButton:
    case MsgType::scroll:
    case MsgType::key:
    case MsgType::gesture:
    case MsgType::release:
      return true;
    default:
      return false;
  }
}

bool InputLane::isPasteChord(ByteView payload) {
  if (payload.size() < 7) return false;
  const std::uint16_t code = static_cast<std::uint16_t>(payload[0] << 8 | payload[1]);
  const std::uint32_t flags = static_cast<std::uint32_t>(payload[3]) << 24 |
                              static_cast<std::uint32_t>(payload[4]) << 16 |
                              static_cast<std::uint32_t>(payload[5]) << 8 | payload[6];
  if (payload[2] != kDown) return false;
  if (code == kKeyV) return (flags & (kControl | kCommand)) != 0;
  if (code == kKeyInsert) return (flags & kShift) != 0;
  return false;
}

InputLane::Lane InputLane::lane(std::uint8_t type, ByteView payload, bool clipboardOnItsWay) {
  const bool holds =
      held_ > 0 || (clipboardOnItsWay && type == byteOf(MsgType::key) && isPasteChord(payload));
  if (!holds) return Lane::control;
  ++held_;
  return Lane::ordered;
}

void InputLane::handed() {
  if (held_ > 0) --held_;
}

}  // namespace tessaranth
