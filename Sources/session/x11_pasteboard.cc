#include "session/x11_pasteboard.h"

#include <algorithm>
#include <utility>

#include "platform/x_properties.h"

namespace tessaranth {

namespace {

// The text targets we read, best first. Only one the owner lists is ever asked for: an owner may
// answer any target with whatever it holds (`xclip -t image/png` answers UTF8_STRING with its
// picture). STRING is Latin-1; TEXT comes in the encoding its answer names; "text/plain" says no
// charset and is taken as UTF-8, as its owners write it.
constexpr const char* kTextTargets[] = {"UTF8_STRING", XClipboard::kTextType, "STRING", "TEXT",
                                        "text/plain"};

bool isLatin1(const XClipboard::Converted& converted, const std::string& target) {
  return target == "STRING" || (target == "TEXT" && converted.type == "STRING");
}

}  // namespace

X11Pasteboard::X11Pasteboard(std::unique_ptr<XClipboard> clipboard)
    : clipboard_(std::move(clipboard)) {}

std::vector<std::string> X11Pasteboard::types() { return clipboard_->types(); }

Pasteboard::Bounded<std::string> X11Pasteboard::string(std::size_t maxBytes) {
  const auto listed = clipboard_->targets();
  for (const std::string target : kTextTargets) {
    if (std::find(listed.begin(), listed.end(), target) == listed.end()) continue;
    auto read = clipboard_->read(target, maxBytes);
    // The best target is too long: another one holds the same text.
    if (read.tooLarge) return {std::nullopt, true};
    if (!read.converted) continue;
    const auto& converted = *read.converted;
    // Compound text switches character sets with escape sequences; we have no reader for it.
    if (target == "TEXT" && converted.type == "COMPOUND_TEXT") continue;
    std::string text(converted.data.begin(), converted.data.end());
    if (isLatin1(converted, target)) return {XProperties::latin1ToUtf8(text), false};
    return {std::move(text), false};
  }
  return {};
}

Pasteboard::Bounded<Bytes> X11Pasteboard::data(const std::string& type, std::size_t maxBytes) {
  auto read = clipboard_->readData(type, maxBytes);
  if (!read.converted) return {std::nullopt, read.tooLarge};
  return {std::move(read.converted->data), false};
}

bool X11Pasteboard::confirmWrite() { return clipboard_->confirmOwnership(); }

void X11Pasteboard::clearContents() { clipboard_->clear(); }

void X11Pasteboard::setData(const std::string& type, Bytes data) {
  clipboard_->setData(type, std::move(data));
}

std::int64_t X11Pasteboard::changeCount() { return clipboard_->changeCount(); }

}  // namespace tessaranth
