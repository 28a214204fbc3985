#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/bytes.h"
#include "wire/link_sender.h"

namespace tessaranth {

// Which lane of the viewer's link what the person does in the viewer takes. Pointer moves,
// buttons, scrolls, keys, gestures and the release of what is held go on the control lane,
// beside a large record (this computer's clipboard going to the host in pieces), so that they
// reach the host as fast as the link allows, not once the upload is through. One exception keeps
// a paste true: a paste chord (V with Control or Command, Insert with Shift) pressed while this
// computer's clipboard is not yet wholly handed to the transport goes on the ordered lane behind
// it, and so does all input after it until every such held record has been handed over, so the
// host applies none of it before the clipboard it pastes, nor any later input before the paste.
// Everything else the viewer sends keeps the lane it had. A value on the link's queue; not
// thread-safe.
class InputLane {
 public:
  using Lane = LinkSender::Lane;

  // The person's input records: pointer, buttons, scroll, keys, gestures, release.
  static bool isInput(std::uint8_t type);
  // Whether a key record's payload (u16 code, u8 state, u32 flags) presses the paste chord.
  static bool isPasteChord(ByteView keyPayload);

  // The lane of input record `type` ‖ `payload`; `clipboardOnItsWay`: a clipboard record of this
  // computer's is not yet wholly handed over. A held record (the ordered lane) counts until
  // handed() is told of it.
  Lane lane(std::uint8_t type, ByteView payload, bool clipboardOnItsWay);
  // A held record was handed over, or dropped with the link.
  void handed();
  // Input records held behind the clipboard and not yet handed over.
  std::size_t held() const { return held_; }

 private:
  std::size_t held_ = 0;
};

}  // namespace tessaranth
