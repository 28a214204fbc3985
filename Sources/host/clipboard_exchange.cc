#include "host/clipboard_exchange.h"

#include <algorithm>

#include "wire/log.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

// Characters as code points: the text reached us as well-formed UTF-8, so every byte that is not
// a continuation byte starts one.
std::size_t characterCount(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::shared_ptr<ClipboardExchange> ClipboardExchange::make(Executor& main,
                                                           std::shared_ptr<Pasteboard> pasteboard,
                                                           std::shared_ptr<InputInjector> injector,
                                                           Wiring wiring) {
  return std::make_shared<ClipboardExchange>(main, std::move(pasteboard), std::move(injector),
                                             std::move(wiring));
}

ClipboardExchange::ClipboardExchange(Executor& main, std::shared_ptr<Pasteboard> pasteboard,
                                     std::shared_ptr<InputInjector> injector, Wiring wiring)
    : main_(main),
      pasteboard_(std::move(pasteboard)),
      injector_(std::move(injector)),
      wiring_(std::move(wiring)),
      clipboardChangeCount_(pasteboard_->changeCount()) {}

void ClipboardExchange::pollClipboard() {
  // Without a live link the count is not recorded: a copy made meanwhile goes to the next peer.
  auto peer = wiring_.livePeer ? wiring_.livePeer() : std::nullopt;
  if (!peer) return;
  auto count = pasteboard_->changeCount();
  if (count == clipboardChangeCount_) return;
  clipboardChangeCount_ = count;
  if (count == ignoreClipboardChange_) return;
  if (ClipboardContent::isPrivate(*pasteboard_)) {
    Log::debug("host: the clipboard holds private content; not sent");
    return;
  }
  auto text = pasteboard_->string();
  // Another copy while we read: its privacy was not checked, so it waits for the next poll.
  if (pasteboard_->changeCount() != count) return;
  if (text && !text->empty()) {
    if (utf8::isValid(*text)) {
      // Too long: nothing goes, not even an image of the same copy.
      if (text->size() >= kMaxTextOut) return;
      wiring_.sendToLive(MsgType::clipboardOut, Bytes(text->begin(), text->end()));
      return;
    }
    // Bytes an owner called text that are not: never sent as text. The copy may still be a
    // picture.
    Log::info("host: the clipboard's text is not valid UTF-8 (" + std::to_string(text->size()) +
              " bytes); not sent as text");
  }
  if (!peer->takesImages) return;
  auto png = ClipboardContent::png(*pasteboard_);
  if (!png || pasteboard_->changeCount() != count) return;
  wiring_.sendToLive(MsgType::clipboardImageOut, std::move(*png));
}

void ClipboardExchange::setClipboard(std::string text) {
  if (wiring_.inputDisabled) {
    Log::info("host: phone copied " + std::to_string(characterCount(text)) +
              " characters (not applied: TESSARANTH_NO_INPUT)");
    return;
  }
  main_.async([weak = weak_from_this(), text = std::move(text)] {
    if (auto self = weak.lock()) self->writeText(text);
  });
}

void ClipboardExchange::setClipboardImage(Bytes image) {
  if (wiring_.inputDisabled) {
    Log::info("host: viewer copied an image (" + std::to_string(image.size()) +
              " bytes; not applied: TESSARANTH_NO_INPUT)");
    return;
  }
  main_.async([weak = weak_from_this(), image = std::move(image)] {
    auto self = weak.lock();
    if (!self) return;
    // A refused image leaves the clipboard and the counts alone, silently.
    if (auto count = ClipboardContent::write(image, *self->pasteboard_)) {
      self->rememberOwnWrite(*count);
    }
  });
}

void ClipboardExchange::paste(std::string text, bool thenReturn) {
  main_.async([weak = weak_from_this(), text = std::move(text), thenReturn] {
    if (auto self = weak.lock()) self->pasteNow(text, thenReturn);
  });
}

void ClipboardExchange::clipboardFromPhone(const std::string& text, bool paste) {
  if (wiring_.inputDisabled) {
    Log::info("files: phone shared " + std::to_string(characterCount(text)) + " characters" +
              (paste ? " to paste" : "") + " (not applied: TESSARANTH_NO_INPUT)");
    return;
  }
  writeText(text);
  // The text stays: nothing is restored after the phone's own paste.
  if (paste) pressPaste(kPhonePasteDelay, false);
}

void ClipboardExchange::ignoreCurrentChange() { rememberOwnWrite(pasteboard_->changeCount()); }

void ClipboardExchange::linkTookOver() { clipboardChangeCount_ = pasteboard_->changeCount(); }

std::int64_t ClipboardExchange::writeText(const std::string& text) {
  pasteboard_->clearContents();
  pasteboard_->setData(ClipboardContent::kTextType, Bytes(text.begin(), text.end()));
  auto count = pasteboard_->changeCount();
  rememberOwnWrite(count);
  return count;
}

void ClipboardExchange::rememberOwnWrite(std::int64_t count) {
  ignoreClipboardChange_ = count;
  clipboardChangeCount_ = count;
}

ClipboardExchange::Snapshot ClipboardExchange::takeSnapshot() {
  Snapshot snapshot;
  for (const auto& type : pasteboard_->types()) {
    if (auto data = pasteboard_->data(type)) snapshot.emplace_back(type, std::move(*data));
  }
  return snapshot;
}

void ClipboardExchange::pasteNow(const std::string& text, bool thenReturn) {
  // A paste within the restore delay of the previous one keeps the snapshot from before the
  // first: that is the user's clipboard.
  if (!pasteSnapshot_) pasteSnapshot_ = takeSnapshot();
  pasteRestore_.cancel();
  auto written = writeText(text);
  pressPaste(Duration::zero(), thenReturn);
  pasteRestore_ = main_.after(kRestoreDelay, [weak = weak_from_this(), written] {
    if (auto self = weak.lock()) self->restore(written);
  });
}

void ClipboardExchange::restore(std::int64_t written) {
  if (!pasteSnapshot_) return;
  auto snapshot = std::move(*pasteSnapshot_);
  pasteSnapshot_.reset();
  // Someone copied meanwhile: their copy wins over the user's older clipboard.
  if (pasteboard_->changeCount() != written) return;
  pasteboard_->clearContents();
  for (auto& [type, data] : snapshot) pasteboard_->setData(type, std::move(data));
  rememberOwnWrite(pasteboard_->changeCount());
}

void ClipboardExchange::pressPaste(Duration delay, bool thenReturn) {
  // The injector's queue runs after the clipboard write above, so the application that takes
  // Control+V finds the new content.
  auto press = [injector = injector_, thenReturn] {
    injector->key(kKeyV, true, InputInjector::kCommand, false);
    injector->key(kKeyV, false, InputInjector::kCommand, false);
    if (!thenReturn) return;
    injector->queue().after(kReturnDelay, [injector] {
      injector->key(kKeyReturn, true, 0, false);
      injector->key(kKeyReturn, false, 0, false);
    });
  };
  if (delay == Duration::zero()) {
    injector_->queue().async(std::move(press));
  } else {
    injector_->queue().after(delay, std::move(press));
  }
}

}  // namespace tessaranth
