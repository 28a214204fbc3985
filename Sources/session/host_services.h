#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "session/agent_context_client.h"
#include "session/app_window_locator.h"
#include "session/clipboard_writes.h"
#include "session/file_link.h"
#include "session/paste_ticket.h"
#include "session/stream_pipeline_port.h"
#include "session/update_source.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

class InputInjector;
class PairingStore;

// The scroll dry run, a diagnostic that measures the scroll smoother without posting: it takes
// the scroll records not applied in no-input mode, on its own queue ("tessaranth.scroll.dryrun").
class ScrollDryRunPort {
 public:
  virtual ~ScrollDryRunPort() = default;
  // Returns at once.
  virtual void receive(float dx, float dy, std::uint8_t phase, std::uint8_t momentum) = 0;
};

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
  // The writes of those under way, which a paste chord of the peer's waits for (InputBacklog);
  // nothing: none is ever under way.
  virtual std::shared_ptr<ClipboardWrites> clipboardWrites() { return nullptr; }
  // Pastes text into the front application, optionally followed by Return. `ticket` is held
  // until the paste is done or dropped; a paste whose session no longer owns the input by then
  // is dropped.
  virtual void paste(std::string text, bool thenReturn, PasteTicket ticket) = 0;

  // The receivers that later parts of the host provide. Until one exists the session drops what
  // it would hand to it, with one debug line.
  // A new stream pipeline for a session; nothing while the host cannot stream.
  virtual std::unique_ptr<StreamPipelinePort> makePipeline(StreamPipelineWiring /*wiring*/) {
    return nullptr;
  }
  virtual FileReceiver* files() { return nullptr; }
  virtual UpdateSource* updates() { return nullptr; }
  virtual AgentContextPort* agentContext() { return nullptr; }
  virtual ScrollDryRunPort* scrollDryRun() { return nullptr; }
  // Finds an application's front window for Session::follow(app, ...).
  virtual AppWindowLocator* appWindows() { return nullptr; }
};

}  // namespace tessaranth
