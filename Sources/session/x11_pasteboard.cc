#include "session/x11_pasteboard.h"

#include <utility>

namespace tessaranth {

X11Pasteboard::X11Pasteboard(std::unique_ptr<XClipboard> clipboard)
    : clipboard_(std::move(clipboard)) {}

std::vector<std::string> X11Pasteboard::types() { return clipboard_->types(); }

std::optional<std::string> X11Pasteboard::string() {
  if (auto text = clipboard_->data(XClipboard::kTextType)) {
    return std::string(text->begin(), text->end());
  }
  // Older owners offer only STRING, which is Latin-1.
  auto latin1 = clipboard_->data("STRING");
  if (!latin1) return std::nullopt;
  std::string text;
  text.reserve(latin1->size());
  for (auto byte : *latin1) {
    if (byte < 0x80) {
      text.push_back(static_cast<char>(byte));
    } else {
      text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return text;
}

std::optional<Bytes> X11Pasteboard::data(const std::string& type) { return clipboard_->data(type); }

void X11Pasteboard::clearContents() { clipboard_->clear(); }

void X11Pasteboard::setData(const std::string& type, Bytes data) {
  clipboard_->setData(type, std::move(data));
}

std::int64_t X11Pasteboard::changeCount() { return clipboard_->changeCount(); }

}  // namespace tessaranth
