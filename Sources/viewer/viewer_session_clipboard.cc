// The clipboard both ways, dropped files and notices.
#include "session/clipboard_content.h"
#include "viewer/viewer_session.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

void ViewerSession::pushClipboard() {
  if (!state->isOnline() || !pasteboard_) return;
  const std::int64_t change = pasteboard_->changeCount();
  // Nothing new was copied since the last exchange in either direction.
  if (change == syncedChange_) return;
  syncedChange_ = change;
  // Passwords and other concealed or transient content never leave this computer.
  if (ClipboardContent::isPrivate(*pasteboard_)) return;
  if (auto text = ClipboardContent::text(*pasteboard_)) {
    // This computer's newer copy wins over anything the host sent.
    pendingHostText_.reset();
    pendingHostImage_.reset();
    const std::size_t size = text->size();
    sendClipboard(MsgType::clipboardIn, bytesOf(*text));
    Log::info("viewer: sent this computer's clipboard (" + std::to_string(size) +
              " bytes of text)");
    return;
  }
  if (!caps_.clipboardImage) return;
  if (auto png = ClipboardContent::png(*pasteboard_)) {
    pendingHostText_.reset();
    pendingHostImage_.reset();
    const std::size_t size = png->size();
    sendClipboard(MsgType::clipboardImageIn, std::move(*png));
    Log::info("viewer: sent this computer's clipboard (an image, " + std::to_string(size) +
              " bytes)");
  }
}

void ViewerSession::sendClipboard(MsgType type, Bytes payload) {
  // A newer copy replaces one still on its way: only the latest is the clipboard.
  const std::uint64_t serial = ++clipboardSerial_;
  clipboardOnItsWay_ = ClipboardOnItsWay{type, payload, serial, false};
  link_->sendWatched(type, std::move(payload), [weak = weak_from_this(), serial](bool reached) {
    if (auto self = weak.lock()) {
      self->onMain(
          [serial, reached](ViewerSession& session) { session.clipboardSettled(serial, reached); });
    }
  });
}

void ViewerSession::stopClipboard() {
  if (!clipboardOnItsWay_) return;
  // Forgotten first: the link settles it as cut off, which must not send it again.
  const std::size_t size = clipboardOnItsWay_->payload.size();
  clipboardOnItsWay_.reset();
  clipboardUpload.set(std::nullopt);
  Log::info("viewer: this computer's clipboard (" + std::to_string(size) +
            " bytes) is not sent: stopped");
  link_->stopWatched();
}

void ViewerSession::clipboardSettled(std::uint64_t serial, bool reached) {
  if (!clipboardOnItsWay_ || clipboardOnItsWay_->serial != serial) return;
  // Through or cut off, it is no longer on its way.
  clipboardUpload.set(std::nullopt);
  if (reached) {
    clipboardOnItsWay_.reset();
    return;
  }
  // Once per cut: the link's drop settles it; it waits here for the next link's introduction.
  if (clipboardOnItsWay_->cut) return;
  clipboardOnItsWay_->cut = true;
  Log::info("viewer: the link dropped before this computer's clipboard reached " +
            printable(name.get()) + ": it goes again once the link is back");
}

void ViewerSession::resendCutClipboard() {
  // Only on a link this computer has introduced itself on: sent before the introduction, the
  // picture would go ahead of it and the host would start no video until it was whole.
  if (!clipboardOnItsWay_ || !clipboardOnItsWay_->cut || !introduced_) return;
  ClipboardOnItsWay again = std::move(*clipboardOnItsWay_);
  clipboardOnItsWay_.reset();
  Log::info("viewer: sending this computer's clipboard again (" +
            std::to_string(again.payload.size()) + " bytes)");
  sendClipboard(again.type, std::move(again.payload));
}

void ViewerSession::clipboardLost() {
  if (!clipboardOnItsWay_) return;
  clipboardOnItsWay_.reset();
  clipboardUpload.set(std::nullopt);
  showNotice("Your clipboard wasn't sent to " + name.get() + ": the link ended first.",
             kClipboardNotSentNoticeSeconds);
}

void ViewerSession::applyHostClipboard() {
  if (pasteboard_ && pendingHostText_) {
    const std::size_t size = pendingHostText_->size();
    pasteboard_->clearContents();
    pasteboard_->setData(ClipboardContent::kTextType, bytesOf(*pendingHostText_));
    // Our own write is not sent back.
    syncedChange_ = pasteboard_->changeCount();
    Log::info("viewer: " + printable(name.get()) + "'s clipboard is on this computer's (" +
              std::to_string(size) + " bytes of text)");
  } else if (pasteboard_ && pendingHostImage_) {
    if (auto change = ClipboardContent::write(*pendingHostImage_, *pasteboard_)) {
      syncedChange_ = *change;
      Log::info("viewer: " + printable(name.get()) +
                "'s clipboard is on this computer's (an image, " +
                std::to_string(pendingHostImage_->size()) + " bytes)");
    }
  }
  pendingHostText_.reset();
  pendingHostImage_.reset();
}

namespace {

std::string noFilesNotice(const std::string& name) {
  return name + " can't take files: Vembarlow there doesn't receive them yet.";
}

}  // namespace

bool ViewerSession::refusesFiles() {
  if (takesFiles.get() != std::optional<bool>(false)) return false;
  showNotice(noFilesNotice(name.get()), kNoFilesNoticeSeconds);
  return true;
}

void ViewerSession::sendFiles(const std::vector<std::filesystem::path>& paths) {
  if (takesFiles.get() == std::optional<bool>(false)) {
    showNotice(noFilesNotice(name.get()), kNoFilesNoticeSeconds);
    return;
  }
  if (!files_) return;
  if (auto refusal = files_->send(paths)) showNotice(std::move(*refusal), kNotSentNoticeSeconds);
}

void ViewerSession::showNotice(std::string text, double secondsShown) {
  noticeWork_.cancel();
  notice.set(std::move(text));
  noticeWork_ = main_->after(seconds(secondsShown), [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->notice.set(std::nullopt);
  });
}

}  // namespace tessaranth
