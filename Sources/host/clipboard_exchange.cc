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

// Said when a paste is left out rather than paste what another application holds.
constexpr const char* kNotOurs = "host: the clipboard did not become ours in time; nothing pasted";

}  // namespace

std::shared_ptr<ClipboardExchange> ClipboardExchange::make(Executor& main,
                                                           std::shared_ptr<Executor> clipboardQueue,
                                                           std::shared_ptr<Pasteboard> pasteboard,
                                                           std::shared_ptr<InputInjector> injector,
                                                           Wiring wiring) {
  return std::make_shared<ClipboardExchange>(main, std::move(clipboardQueue), std::move(pasteboard),
                                             std::move(injector), std::move(wiring));
}

ClipboardExchange::ClipboardExchange(Executor& main, std::shared_ptr<Executor> clipboardQueue,
                                     std::shared_ptr<Pasteboard> pasteboard,
                                     std::shared_ptr<InputInjector> injector, Wiring wiring)
    : main_(main),
      clipboardQueue_(std::move(clipboardQueue)),
      pasteboard_(std::move(pasteboard)),
      injector_(std::move(injector)),
      wiring_(std::move(wiring)),
      clipboardChangeCount_(pasteboard_->changeCount()) {}

template <typename Result>
void ClipboardExchange::onClipboardQueue(std::function<Result(Pasteboard&)> work,
                                         std::function<void(ClipboardExchange&, Result)> done) {
  // The work holds the pasteboard, not the exchange: the exchange goes on main only, and its
  // answer is dropped once it has gone.
  clipboardQueue_->async([&main = main_, weak = weak_from_this(), pasteboard = pasteboard_,
                          work = std::move(work), done = std::move(done)]() mutable {
    auto result = std::make_shared<Result>(work(*pasteboard));
    main.async([weak, result, done = std::move(done)] {
      if (auto self = weak.lock()) done(*self, std::move(*result));
    });
  });
}

void ClipboardExchange::pollClipboard() {
  // Without a live link the count is not recorded: a copy made meanwhile goes to the next peer.
  auto peer = wiring_.livePeer ? wiring_.livePeer() : std::nullopt;
  if (!peer) return;
  // The read under way sees this copy or one before it; the next poll looks again.
  if (reading_) return;
  auto count = pasteboard_->changeCount();
  if (count == clipboardChangeCount_) return;
  clipboardChangeCount_ = count;
  if (count == ignoreClipboardChange_) return;
  reading_ = true;
  onClipboardQueue<Outgoing>(
      [count, takesImages = peer->takesImages](Pasteboard& pasteboard) {
        return readCopy(pasteboard, count, takesImages);
      },
      [epoch = epoch_, count](ClipboardExchange& self, Outgoing outgoing) {
        self.readDone(std::move(outgoing), epoch, count);
      });
}

ClipboardExchange::Outgoing ClipboardExchange::readCopy(Pasteboard& pasteboard, std::int64_t count,
                                                        bool takesImages) {
  // Another copy after the poll saw this one: its privacy was not checked, so it waits for the
  // next poll.
  auto superseded = [&] { return pasteboard.changeCount() != count; };
  if (ClipboardContent::isPrivate(pasteboard)) {
    Log::debug("host: the clipboard holds private content; not sent");
    return std::nullopt;
  }
  // Text of the limit or more goes nowhere, so more than that is never read.
  auto read = pasteboard.string(kMaxTextOut);
  if (superseded()) return std::nullopt;
  // Too long: nothing goes, not even an image of the same copy.
  if (read.tooLarge) return std::nullopt;
  if (read.value && !read.value->empty()) {
    const auto& text = *read.value;
    if (utf8::isValid(text)) {
      if (text.size() >= kMaxTextOut) return std::nullopt;
      return std::pair{MsgType::clipboardOut, Bytes(text.begin(), text.end())};
    }
    // Bytes an owner called text that are not: never sent as text. The copy may still be a
    // picture.
    Log::info("host: the clipboard's text is not valid UTF-8 (" + std::to_string(text.size()) +
              " bytes); not sent as text");
  }
  if (!takesImages) return std::nullopt;
  auto picture = ClipboardContent::picture(pasteboard);
  if (superseded()) return std::nullopt;
  if (!picture.png) {
    if (!picture.refusal.empty()) {
      Log::info("host: the clipboard's picture " + picture.refusal + "; not sent");
    }
    return std::nullopt;
  }
  return std::pair{MsgType::clipboardImageOut, std::move(*picture.png)};
}

void ClipboardExchange::readDone(Outgoing outgoing, std::uint64_t epoch, std::int64_t count) {
  reading_ = false;
  // A take-over or our own write came after the read began: what it found is not the copy
  // for this link (or is ours).
  if (epoch != epoch_ || !outgoing) return;
  const auto peer = wiring_.livePeer ? wiring_.livePeer() : std::nullopt;
  sendCopy(OnItsWay{outgoing->first, std::move(outgoing->second), count,
                    peer ? peer->device : std::string(), peer ? peer->link : std::string(), 0});
}

void ClipboardExchange::sendCopy(OnItsWay copy) {
  // A newer copy replaces one still on its way: only the latest is the clipboard.
  copy.serial = ++copySerial_;
  const std::uint64_t serial = copy.serial;
  const MsgType type = copy.type;
  Bytes payload = copy.payload;
  onItsWay_ = std::move(copy);
  wiring_.sendToLive(type, std::move(payload),
                     [&main = main_, weak = weak_from_this(), serial](bool reached) {
                       main.async([weak, serial, reached] {
                         if (auto self = weak.lock()) self->copySettled(serial, reached);
                       });
                     });
}

void ClipboardExchange::copySettled(std::uint64_t serial, bool reached) {
  if (!onItsWay_ || onItsWay_->serial != serial) return;
  if (reached) {
    onItsWay_.reset();
    return;
  }
  Log::info(
      "host: the link dropped before this computer's clipboard reached the peer: it goes "
      "again once the peer links again");
}

void ClipboardExchange::liveIntroduced() {
  const auto peer = wiring_.livePeer ? wiring_.livePeer() : std::nullopt;
  // Only to the device it was for, on a later link than the one it went on: on that one it is
  // still on its way.
  if (!onItsWay_ || !peer || peer->device.empty() || peer->device != onItsWay_->device ||
      peer->link == onItsWay_->link) {
    return;
  }
  OnItsWay again = std::move(*onItsWay_);
  onItsWay_.reset();
  if (pasteboard_->changeCount() != again.count) {
    // A newer copy came meanwhile: the peer's own (our write, which the next poll passes over),
    // or one made here while no link was live, which the next poll sends in its place.
    clipboardChangeCount_ = again.count;
    return;
  }
  if (again.type == MsgType::clipboardImageOut && !peer->takesImages) return;
  Log::info("host: sending this computer's clipboard again (" +
            std::to_string(again.payload.size()) + " bytes)");
  again.link = peer->link;
  sendCopy(std::move(again));
}

void ClipboardExchange::setClipboard(std::string text) {
  if (wiring_.inputDisabled) {
    Log::info("host: phone copied " + std::to_string(characterCount(text)) +
              " characters (not applied: TESSARANTH_NO_INPUT)");
    return;
  }
  write(Write{Write::Kind::text, std::move(text), {}});
}

void ClipboardExchange::setClipboardImage(Bytes image) {
  if (wiring_.inputDisabled) {
    Log::info("host: viewer copied an image (" + std::to_string(image.size()) +
              " bytes; not applied: TESSARANTH_NO_INPUT)");
    return;
  }
  write(Write{Write::Kind::image, {}, std::move(image)});
}

void ClipboardExchange::write(Write write) {
  write.number = writes_->asked();
  // The one on its way to main takes this one along.
  if (!waitingWrite_.put(std::move(write))) return;
  main_.async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startWrite();
  });
}

void ClipboardExchange::startWrite() {
  // The write under way starts the next one when it is done.
  if (writing_) return;
  std::optional<Write> next = waitingWrite_.take();
  if (!next) return;
  writing_ = true;
  auto finished = [number = next->number](ClipboardExchange& self) {
    self.writes_->ended(number);
    self.writing_ = false;
    self.startWrite();
  };
  switch (next->kind) {
    case Write::Kind::text:
      onClipboardQueue<std::int64_t>(
          [text = std::move(next->text)](Pasteboard& pasteboard) {
            return writeText(pasteboard, text);
          },
          [finished](ClipboardExchange& self, std::int64_t count) {
            self.rememberOwnWrite(count);
            finished(self);
          });
      return;
    case Write::Kind::image:
      // Decoding to check the picture takes a while for a big one: on the clipboard queue too.
      onClipboardQueue<std::optional<std::int64_t>>(
          [image = std::move(next->image)](Pasteboard& pasteboard) {
            return ClipboardContent::write(image, pasteboard);
          },
          [finished](ClipboardExchange& self, std::optional<std::int64_t> count) {
            // A refused image leaves the clipboard and the counts alone, silently.
            if (count) self.rememberOwnWrite(*count);
            finished(self);
          });
      return;
    case Write::Kind::phoneText:
    case Write::Kind::phonePaste: {
      struct Written {
        std::int64_t count;
        bool ours;
      };
      const bool paste = next->kind == Write::Kind::phonePaste;
      onClipboardQueue<Written>(
          [text = std::move(next->text), paste](Pasteboard& pasteboard) {
            auto count = writeText(pasteboard, text);
            return Written{count, !paste || pasteboard.confirmWrite()};
          },
          [paste, finished](ClipboardExchange& self, Written written) {
            self.rememberOwnWrite(written.count);
            // The text stays: nothing is restored after the phone's own paste.
            if (paste && written.ours) {
              self.pressPaste(kPhonePasteDelay, false);
            } else if (paste) {
              Log::info(kNotOurs);
            }
            finished(self);
          });
      return;
    }
  }
}

void ClipboardExchange::paste(std::string text, bool thenReturn, PasteTicket ticket) {
  main_.async(
      [weak = weak_from_this(), text = std::move(text), thenReturn, ticket = std::move(ticket)] {
        auto self = weak.lock();
        if (self && self->mayPaste(ticket)) self->pasteNow(text, thenReturn, ticket);
      });
}

bool ClipboardExchange::mayPaste(const PasteTicket& ticket) const {
  if (injector_->ownedBy(ticket.sessionId)) return true;
  Log::debug("host: a paste of session " + ticket.sessionId +
             " dropped: its link no longer owns the input");
  return false;
}

void ClipboardExchange::clipboardFromPhone(const std::string& text, bool paste) {
  if (wiring_.inputDisabled) {
    Log::info("files: phone shared " + std::to_string(characterCount(text)) + " characters" +
              (paste ? " to paste" : "") + " (not applied: TESSARANTH_NO_INPUT)");
    return;
  }
  write(Write{paste ? Write::Kind::phonePaste : Write::Kind::phoneText, text, {}});
}

void ClipboardExchange::ignoreCurrentChange() { rememberOwnWrite(pasteboard_->changeCount()); }

void ClipboardExchange::linkTookOver() {
  clipboardChangeCount_ = pasteboard_->changeCount();
  ++epoch_;
  // A copy for another device is not this one's: it goes with the take-over.
  const auto peer = wiring_.livePeer ? wiring_.livePeer() : std::nullopt;
  if (onItsWay_ && (!peer || peer->device != onItsWay_->device)) onItsWay_.reset();
}

std::int64_t ClipboardExchange::writeText(Pasteboard& pasteboard, const std::string& text) {
  pasteboard.clearContents();
  pasteboard.setData(ClipboardContent::kTextType, Bytes(text.begin(), text.end()));
  return pasteboard.changeCount();
}

void ClipboardExchange::rememberOwnWrite(std::int64_t count) {
  ignoreClipboardChange_ = count;
  clipboardChangeCount_ = count;
  ++epoch_;
}

ClipboardExchange::Snapshot ClipboardExchange::takeSnapshot(Pasteboard& pasteboard) {
  Snapshot snapshot;
  for (const auto& type : pasteboard.types()) {
    if (auto data = pasteboard.data(type)) snapshot.emplace_back(type, std::move(*data));
  }
  return snapshot;
}

void ClipboardExchange::pasteNow(const std::string& text, bool thenReturn,
                                 const PasteTicket& ticket) {
  // A paste within the restore delay of the previous one keeps the snapshot from before the
  // first: that is the user's clipboard.
  const bool snapshot = !pasteRun_;
  pasteRun_ = true;
  pasteRestore_.cancel();
  struct Pasted {
    std::optional<Snapshot> snapshot;
    std::int64_t written;
    bool ours;
  };
  onClipboardQueue<Pasted>(
      [text, snapshot](Pasteboard& pasteboard) {
        Pasted pasted;
        if (snapshot) pasted.snapshot = takeSnapshot(pasteboard);
        pasted.written = writeText(pasteboard, text);
        // The keys go to the application on another connection: pressed before the server has
        // made us the owner, they would paste the previous owner's content.
        pasted.ours = pasteboard.confirmWrite();
        return pasted;
      },
      // The ticket goes once Control+V is on the injector's queue: until then the paste counts
      // against its session's bound, however long the clipboard queue takes.
      [thenReturn, ticket](ClipboardExchange& self, Pasted pasted) {
        if (pasted.snapshot) self.pasteSnapshot_ = std::move(pasted.snapshot);
        self.rememberOwnWrite(pasted.written);
        if (!pasted.ours) {
          Log::info(kNotOurs);
        } else if (self.mayPaste(ticket)) {
          self.pressPaste(Duration::zero(), thenReturn, ticket.sessionId);
        }
        self.pasteRestore_ = self.main_.after(
            kRestoreDelay, [weak = self.weak_from_this(), written = pasted.written] {
              if (auto self = weak.lock()) self->restore(written);
            });
      });
}

void ClipboardExchange::restore(std::int64_t written) {
  pasteRun_ = false;
  if (!pasteSnapshot_) return;
  auto snapshot = std::move(*pasteSnapshot_);
  pasteSnapshot_.reset();
  onClipboardQueue<std::optional<std::int64_t>>(
      [written, snapshot = std::move(snapshot)](
          Pasteboard& pasteboard) mutable -> std::optional<std::int64_t> {
        // Someone copied meanwhile: their copy wins over the user's older clipboard.
        if (pasteboard.changeCount() != written) return std::nullopt;
        pasteboard.clearContents();
        for (auto& [type, data] : snapshot) pasteboard.setData(type, std::move(data));
        return pasteboard.changeCount();
      },
      [](ClipboardExchange& self, std::optional<std::int64_t> count) {
        if (count) self.rememberOwnWrite(*count);
      });
}

void ClipboardExchange::pressPaste(Duration delay, bool thenReturn,
                                   std::optional<std::string> owner) {
  // Called once the clipboard is ours, so the application that takes Control+V finds the new
  // content. Each key is checked against the owner as it is pressed: the link may lose the input
  // while Control+V waits its turn on the injector's queue, or in the pause before Return.
  auto owns = [owner](const InputInjector& injector) {
    if (!owner || injector.ownedBy(*owner)) return true;
    Log::debug("host: a paste of session " + *owner +
               " dropped: its link no longer owns the input");
    return false;
  };
  auto press = [injector = injector_, thenReturn, owns] {
    if (!owns(*injector)) return;
    injector->key(kKeyV, true, InputInjector::kCommand, false);
    injector->key(kKeyV, false, InputInjector::kCommand, false);
    if (!thenReturn) return;
    injector->queue().after(kReturnDelay, [injector, owns] {
      if (!owns(*injector)) return;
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
