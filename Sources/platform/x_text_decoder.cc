#include "platform/x_text_decoder.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <utility>

namespace tessaranth {
namespace {

// Xlib ends the process when a display's connection breaks unless its exit handler returns;
// the display is then only marked broken, and later conversions fail.
void keepRunning(Display*, void*) {}

}  // namespace

XTextDecoder::XTextDecoder(std::string displayName) : displayName_(std::move(displayName)) {}

XTextDecoder::~XTextDecoder() {
  if (display_) XCloseDisplay(display_);
}

_XDisplay* XTextDecoder::display() const {
  std::call_once(opened_, [this] {
    if (displayName_.empty()) return;
    display_ = XOpenDisplay(displayName_.c_str());
    if (display_) XSetIOErrorExitHandler(display_, keepRunning, nullptr);
  });
  return display_;
}

std::optional<std::string> XTextDecoder::utf8(const XProperty& property) const {
  if (property.format != 8 || property.type == 0) return std::nullopt;
  Display* x = display();
  if (!x) return std::nullopt;
  std::string bytes = property.value;
  XTextProperty text{};
  text.value = reinterpret_cast<unsigned char*>(bytes.data());
  text.encoding = property.type;
  text.format = 8;
  text.nitems = bytes.size();
  char** list = nullptr;
  int count = 0;
  // Success, or the number of characters that had no UTF-8 form (each replaced): both give the
  // list. Negative: no converter for the encoding, bytes that do not parse, no memory.
  const int status = Xutf8TextPropertyToTextList(x, &text, &list, &count);
  if (status < Success || !list) return std::nullopt;
  std::string result = count > 0 && list[0] ? list[0] : "";
  XFreeStringList(list);
  return result;
}

}  // namespace tessaranth
