#pragma once

#include <memory>
#include <string>

#include "session/clipboard_writes.h"
#include "session/paste_ticket.h"
#include "wire/bytes.h"

namespace tessaranth {

// The clipboard exchange with the live peer.
class ClipboardPort {
 public:
  virtual ~ClipboardPort() = default;
  // The 0.75 s poll: sends a new copy to the live peer. Main queue.
  virtual void poll() = 0;
  // A new live link: the current change count is recorded, so only later copies are sent.
  // Main queue.
  virtual void linkTakenOver() = 0;
  // The live link has introduced itself: what its device missed of this computer's clipboard on
  // an earlier link goes now. Main queue.
  virtual void liveIntroduced() = 0;
  // The peer's text, image and paste: called on a session's queue; the exchange moves to the
  // main queue itself. The paste holds `ticket` until it is done or dropped.
  virtual void setClipboard(std::string text) = 0;
  virtual void setClipboardImage(Bytes image) = 0;
  virtual void paste(std::string text, bool thenReturn, PasteTicket ticket) = 0;
  // The peer's writes under way (ClipboardExchange::writes()); nothing: none is ever counted.
  virtual std::shared_ptr<ClipboardWrites> writes() const { return nullptr; }
  // The phone's clipboard request through the file centre. Main queue.
  virtual void fromPhone(const std::string& text, bool paste) = 0;
};

}  // namespace tessaranth
