// The host's records: which go straight on from the link's queue, which are read there and
// applied on the main queue.
#include <utility>

#include "session/clipboard_content.h"
#include "viewer/host_records.h"
#include "viewer/viewer_session.h"
#include "wire/peer_text.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// Sorts the host's records by type byte: file operations go to the file centre's queue, the known
// host types go through one switch, and the rest are dropped. Video and audio data go on directly,
// while anything touching the session's own state is handed over with onMain(). The methods after
// record() are the main-queue ends of those hops. Host information leads to the introduction,
// status feeds the window's published properties, and a clipboard waits in the pending fields
// until applyHostClipboard() writes it.
constexpr std::uint8_t kFileOpenURL = 8;
constexpr std::uint8_t kFileClipboardSet = 9;
constexpr std::uint8_t kFileLastOp = 11;

}  // namespace

void ViewerSession::record(std::uint8_t type, Bytes payload) {
  // The high nibble marks a file record and the low one is its operation: 0x2A gives 10 and
  // passes, 0x28 gives 8 and is dropped.
  if ((type & 0xF0) == 0x20) {
    const std::uint8_t op = type - 0x20;
    // The host never opens links nor sets the clipboard here; 0x2C to 0x2F are no operations.
    if (op == kFileOpenURL || op == kFileClipboardSet || op > kFileLastOp) return;
    if (!files_) return;
    // The task holds the file centre, the link and a copy of the host id rather than the session,
    // so a queued record is still delivered after the session is gone.
    files_->queue().async([files = files_, link = link_, device = hostId_, op,
                           payload = std::move(payload)]() mutable {
      files->received(link, device, op, std::move(payload));
    });
    return;
  }
  auto msg = msgTypeFrom(type);
  // Being a known type is not enough. The bounds are inclusive and rest on the enum's numeric
  // order, so a host record numbered outside them would never reach the switch.
  if (!msg || type < byteOf(MsgType::hostInfo) || type > byteOf(MsgType::clipboardImageOut)) {
    return;
  }
  switch (*msg) {
    case MsgType::hostInfo: {
      HostInfo info = HostRecords::hostInfo(payload);
      if (store_) {
        std::optional<std::string> name;
        if (info.name && !info.name->empty()) name = info.name;
        store_->hostInformed(hostId_, info.relayUrl, name, info.os, info.desktop);
      }
      // Set here, before the hop, so both are in place when the introduction this record triggers
      // starts sending. They must also precede the move of `info`.
      link_->setHostSaysBye(info.caps.takeover);
      link_->setHostTakesPieces(info.caps.pieces);
      onMain([info = std::move(info)](ViewerSession& self) {
        self.hostInformed(info.caps, info.name, HostSystem::from(info.os, info.desktop));
      });
      return;
    }
    case MsgType::videoConfig:
      video_->configure(payload);
      return;
    case MsgType::videoFrame:
      // The host measures delay and adapts its rate from these, so they go before decoding.
      if (payload.size() >= 4) send(MsgType::frameAck, Bytes(payload.begin(), payload.begin() + 4));
      // Moved last, because the ack copies its four bytes from the payload. A shorter frame gets
      // no ack but is still passed on.
      video_->frame(std::move(payload));
      return;
    case MsgType::clipboardOut: {
      std::string text = utf8::lenientText(ByteView(payload));
      // The limit applies to the decoded text, not the raw payload. A text over it is dropped
      // whole, and a clipboard already pending stays.
      if (text.size() > ClipboardContent::kMaxText) return;
      onMain([text = std::move(text)](ViewerSession& self) mutable {
        self.setHostClipboard(std::move(text), std::nullopt);
      });
      return;
    }
    case MsgType::clipboardImageOut:
      if (payload.size() > ClipboardContent::kMaxPNG || !ClipboardContent::isPNG(payload)) return;
      onMain([payload = std::move(payload)](ViewerSession& self) mutable {
        self.setHostClipboard(std::nullopt, std::move(payload));
      });
      return;
    case MsgType::audioConfig:
      onMain([payload = std::move(payload)](ViewerSession& self) {
        // `audio` belongs to the main queue, so it is read after the hop; a configuration arriving
        // while sound is off is dropped.
        if (self.audio.get()) self.audioOut_->configure(payload);
      });
      return;
    case MsgType::audioData:
      audioOut_->data(payload);
      return;
    case MsgType::status:
      onMain([status = HostRecords::status(payload)](ViewerSession& self) { self.status(status); });
      return;
    case MsgType::cursor:
      if (auto visible = HostRecords::cursorVisible(payload)) {
        onMain([visible = *visible](ViewerSession& self) { self.cursorVisible.set(visible); });
      }
      return;
    case MsgType::cursorShape:
      if (auto shape = HostRecords::cursorShape(payload)) {
        onMain([shape = std::move(*shape)](ViewerSession& self) mutable {
          self.cursor.set(std::move(shape));
        });
      }
      return;
    default:
      // paired, pong (the link answers it), updateInfo and updateChunk.
      return;
  }
}

void ViewerSession::hostInformed(HostCaps caps, std::optional<std::string> hostName,
                                 HostSystem hostSystem) {
  // Stored before introduce(), which may push the clipboard and reads `caps_` to decide whether an
  // image can go.
  caps_ = caps;
  if (hostName && !hostName->empty()) name.set(std::move(*hostName));
  system.set(std::move(hostSystem));
  introduce();
}

void ViewerSession::status(const JsonValue& status) {
  // An absent "message" leaves the shown one alone; an empty or non-string one clears it, which
  // lets the permission checks below fill the gap in the same pass.
  if (auto message = status.find("message"); message != status.end()) {
    if (message->is_string() && !message->get_ref<const std::string&>().empty()) {
      hostMessage.set(peerText(message->get_ref<const std::string&>(), kMaxPeerSentence));
    } else {
      hostMessage.set(std::nullopt);
    }
  }
  // A missing or non-boolean key doesn't count as false, so a partial status raises no warning.
  auto isFalse = [&](const char* key) {
    auto it = status.find(key);
    return it != status.end() && it->is_boolean() && !it->get<bool>();
  };
  if (!hostMessage.get()) {
    // A Linux host has no such permissions: there the feature itself is missing.
    const bool linux = system->isLinux();
    if (isFalse("screenRecording")) {
      hostMessage.set((linux ? "Screen capture isn't available for Vembarlow on "
                             : "Screen Recording is off for Vembarlow on ") +
                      name.get());
    } else if (isFalse("accessibility")) {
      hostMessage.set((linux ? "Input isn't available for Vembarlow on "
                             : "Accessibility is off for Vembarlow on ") +
                      name.get() + ": you can watch but not control it");
    }
  }
  if (auto it = status.find("locked"); it != status.end() && it->is_boolean()) {
    locked.set(it->get<bool>());
  }
  if (auto it = status.find("unlock"); it != status.end() && it->is_string()) {
    std::string result = it->get<std::string>();
    if (result == "already") result = "done";
    if (result != "done" && result != "failed") return;
    unlockResult.set(result);
    // Runs after "locked" was read, so a successful unlock wins even if the same status still says
    // locked.
    if (result == "done") locked.set(false);
    // A later result does not cancel this clearing.
    main_->after(kUnlockResultLife, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->unlockResult.set(std::nullopt);
    });
  }
}

void ViewerSession::setHostClipboard(std::optional<std::string> text, std::optional<Bytes> image) {
  // Both fields are assigned each time, so a new text discards a pending image and the reverse.
  pendingHostText_ = std::move(text);
  pendingHostImage_ = std::move(image);
}

}  // namespace tessaranth
