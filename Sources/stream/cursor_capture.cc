/*
 * Opens a cursor reader on a connection of its own and turns the server's cursor image into a PNG
 * shape. shape() remembers its last result with the cursor serial, and converts and encodes only
 * when the serial differs. location() asks for the pointer anew each time and shares none of that
 * state.
 */
#include "stream/cursor_capture.h"

#include "platform/png_encoder.h"

namespace tessaranth {

std::variant<std::unique_ptr<CursorCapture>, std::string> CursorCapture::open(
    const std::string& displayName) {
  auto opened = displayName.empty() ? XConnection::openSession() : XConnection::open(displayName);
  if (auto* unavailable = std::get_if<XUnavailable>(&opened)) return unavailable->message();
  auto reader = XCursorReader::open(std::move(std::get<std::unique_ptr<XConnection>>(opened)));
  if (auto* unavailable = std::get_if<XUnavailable>(&reader)) return unavailable->message();
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<CursorCapture>(
      new CursorCapture(std::move(std::get<std::unique_ptr<XCursorReader>>(reader))));
}

CursorCapture::CursorCapture(std::unique_ptr<XCursorReader> reader) : reader_(std::move(reader)) {}

std::optional<std::pair<double, double>> CursorCapture::location() {
  auto pointer = reader_->pointer();
  if (!pointer) return std::nullopt;
  return std::pair<double, double>{pointer->first, pointer->second};
}

std::optional<CursorShape> CursorCapture::shape() {
  auto image = reader_->cursorImage();
  if (!image || image->width <= 0 || image->height <= 0) return std::nullopt;
  // `last_` is tested too because `lastSerial_` starts at 0, which alone would not show that a
  // shape was stored.
  if (last_ && image->serial == lastSerial_) return last_;

  // XFixes gives premultiplied ARGB; PNG wants straight RGBA.
  std::vector<std::uint8_t> rgba(image->argb.size() * 4);
  for (std::size_t i = 0; i < image->argb.size(); ++i) {
    const std::uint32_t p = image->argb[i];
    const unsigned a = p >> 24;
    auto straight = [a](unsigned c) {
      // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives 16384 / 128 = 128. Alpha 0 must
      // skip the division, and a colour above its alpha, such as 200 at 100, would give 510
      // without the limit.
      return static_cast<std::uint8_t>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
    };
    rgba[4 * i] = straight((p >> 16) & 0xff);
    rgba[4 * i + 1] = straight((p >> 8) & 0xff);
    rgba[4 * i + 2] = straight(p & 0xff);
    rgba[4 * i + 3] = static_cast<std::uint8_t>(a);
  }
  auto png = encodePng(image->width, image->height, rgba);
  // A failed encoding leaves the remembered shape and serial as they were, so the next call tries
  // this cursor again.
  if (!png) return std::nullopt;
  ++encoded_;
  CursorShape shape;
  shape.width = image->width;
  shape.height = image->height;
  shape.hotX = image->hotX;
  shape.hotY = image->hotY;
  shape.png = std::move(*png);
  shape.key = "serial:" + std::to_string(image->serial);
  last_ = shape;
  lastSerial_ = image->serial;
  return shape;
}

}  // namespace tessaranth
