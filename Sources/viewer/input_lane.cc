/*
 * Picks the control or the ordered lane for each input record, using one count of held records.
 */
#include "viewer/input_lane.h"

#include <variant>

#include "session/input_messages.h"
#include "wire/msg_type.h"
#include "wire/wire_error.h"

namespace tessaranth {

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
  try {
    const InputMessage message = parseInputMessage(MsgType::key, payload);
    const auto& key = std::get<input::Key>(message);
    // A press, not a repeat of one: the paste goes once.
    return !key.repeating && tessaranth::isPasteChord(key);
  } catch (const WireError&) {
    return false;
  }
}

InputLane::Lane InputLane::lane(std::uint8_t type, ByteView payload, bool clipboardOnItsWay) {
  // The payload is parsed only for a key record, with nothing held and a clipboard on its way.
  // Once a chord makes the count 1, a following pointer move makes it 2 and is ordered too, until
  // two handed() calls bring it back to 0.
  const bool holds =
      held_ > 0 || (clipboardOnItsWay && type == byteOf(MsgType::key) && isPasteChord(payload));
  if (!holds) return Lane::control;
  ++held_;
  return Lane::ordered;
}

void InputLane::handed() {
  // The test keeps the unsigned count from wrapping below 0.
  if (held_ > 0) --held_;
}

}  // namespace tessaranth
