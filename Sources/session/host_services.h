#pragma once

#include <optional>
#include <string>

#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

class InputInjector;
class PairingStore;

// What a session may use of its host. The host controller implements it (tests use a double);
// it outlives every session, which holds it by reference and never keeps it alive. The members
// return at once and may be called from a session's queue; the operations that act on the user's
// desktop (wakeDisplay, the clipboard, paste) hop to the main thread themselves.
class HostServices {
 public:
  virtual ~HostServices() = default;

  // The pairing store: the handshake looks devices up, claims and ends pairing attempts and adds
  // newly paired devices.
  virtual PairingStore& store() = 0;
  // The one input injector, with its own queue and input owner.
  virtual InputInjector& input() = 0;
  // This computer's name and this program's version, as the handshake's replies tell them.
  virtual std::string hostName() const = 0;
  virtual std::string version() const = 0;
  // The relay details handed to a peer ({"url", "room"}); nothing while the relay is off.
  virtual std::optional<JsonValue> relayInfo() const = 0;
  // Wakes the display before a stream starts or an unlock.
  virtual void wakeDisplay() = 0;
  // Puts the peer's text or image on this computer's clipboard.
  virtual void setClipboard(std::string text) = 0;
  virtual void setClipboardImage(Bytes image) = 0;
  // Pastes text into the front application, optionally followed by Return.
  virtual void paste(std::string text, bool thenReturn) = 0;
};

}  // namespace tessaranth
