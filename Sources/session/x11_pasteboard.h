#pragma once

#include <memory>
#include <string>

#include "platform/x_clipboard.h"
#include "session/clipboard_content.h"

namespace tessaranth {

// The X CLIPBOARD as the clipboard rules' Pasteboard: types and data as the X layer reads them.
// Plain text is read from the best text target that the owner lists (UTF8_STRING, then
// "text/plain;charset=utf-8", STRING as Latin-1, TEXT, "text/plain"), never from one it does not
// list; UTF-8 targets come as the owner wrote them, valid or not. Calls wait at most the X
// layer's timeout for another owner; content past a read's bound is refused without being read
// whole. Thread-safe as the X layer is (the host reads it on its clipboard queue).
class X11Pasteboard final : public Pasteboard {
 public:
  explicit X11Pasteboard(std::unique_ptr<XClipboard> clipboard);

  using Pasteboard::data;
  using Pasteboard::string;
  std::vector<std::string> types() override;
  Bounded<std::string> string(std::size_t maxBytes) override;
  Bounded<Bytes> data(const std::string& type, std::size_t maxBytes) override;
  void clearContents() override;
  void setData(const std::string& type, Bytes data) override;
  std::int64_t changeCount() override;
  // The X server has made us the CLIPBOARD's owner after our last write (one round trip).
  bool confirmWrite() override;

  XClipboard& clipboard() { return *clipboard_; }

 private:
  std::unique_ptr<XClipboard> clipboard_;
};

}  // namespace tessaranth
