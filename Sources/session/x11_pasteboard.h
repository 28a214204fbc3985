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
// layer's timeout for another owner. Called from one queue at a time (the main queue in the host).
class X11Pasteboard final : public Pasteboard {
 public:
  explicit X11Pasteboard(std::unique_ptr<XClipboard> clipboard);

  std::vector<std::string> types() override;
  std::optional<std::string> string() override;
  std::optional<Bytes> data(const std::string& type) override;
  void clearContents() override;
  void setData(const std::string& type, Bytes data) override;
  std::int64_t changeCount() override;

  XClipboard& clipboard() { return *clipboard_; }

 private:
  std::unique_ptr<XClipboard> clipboard_;
};

}  // namespace tessaranth
