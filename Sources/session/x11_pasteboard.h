#pragma once

#include <memory>
#include <string>

#include "platform/x_clipboard.h"
#include "session/clipboard_content.h"

namespace tessaranth {

// The X CLIPBOARD as the clipboard rules' Pasteboard: types and data as the X layer reads them,
// Latin-1 STRING as a last resort for plain text. Calls wait at most the X layer's timeout for
// another owner. Called from one queue at a time (the main queue in the host).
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
