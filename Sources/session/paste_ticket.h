#pragma once

#include <memory>
#include <string>

namespace tessaranth {

// What rides with a peer's paste from its session to where the host has done it (the paste is
// done on the main queue and the clipboard's own): the session's hand-off token (HandOffCount),
// so that the pastes that wait count against the session's input bound until each is done or
// dropped, and the session's id, so that a paste whose link no longer owns the input when its
// turn comes (another link took over, or the link closed) is dropped, not typed.
struct PasteTicket {
  std::string sessionId;
  std::shared_ptr<void> handOff;  // may be empty
};

}  // namespace tessaranth
