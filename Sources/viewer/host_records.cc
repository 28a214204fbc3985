/*
 * Decodes the records a viewed host sends, checking sizes and types before values are kept.
 * Oversized JSON records give empty or default results, while a malformed cursor record gives
 * nothing. A relay address is kept only if validRelayUrl() accepts it, and a cursor picture is
 * decoded only after its cheaper size checks pass.
 */
#include "viewer/host_records.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "session/clipboard_content.h"
#include "wire/byte_reader.h"
#include "wire/peer_text.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

// A missing key and a value of another type look the same to the caller.
std::optional<std::string> stringAt(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
bool isHostChar(char c) {
  return isDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '-';
}
bool isSegmentChar(char c) { return isHostChar(c) || c == '_'; }

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The caller must ensure four bytes from `at`. The casts come before the shifts because a byte
// promoted to int could overflow at 24; bytes 0, 0, 1, 0 give 256.
std::uint32_t bigEndian32(ByteView data, std::size_t at) {
  return static_cast<std::uint32_t>(data[at]) << 24 |
         static_cast<std::uint32_t>(data[at + 1]) << 16 |
         static_cast<std::uint32_t>(data[at + 2]) << 8 | data[at + 3];
}

}  // namespace

HostInfo HostRecords::hostInfo(ByteView payload) {
  HostInfo info;
  if (payload.size() > kMaxJsonPayload) return info;
  JsonValue object = jsonObject(payload);
  if (auto caps = object.find("caps"); caps != object.end()) info.caps = HostCaps::from(*caps);
  if (auto relay = object.find("relay"); relay != object.end() && relay->is_object()) {
    if (auto url = stringAt(*relay, "url")) {
      std::string_view candidate = trimmed(*url);
      if (validRelayUrl(candidate)) info.relayUrl = std::string(candidate);
    }
  }
  if (auto name = stringAt(object, "name")) info.name = peerText(*name, kMaxNameBytes);
  info.os = stringAt(object, "os");
  info.desktop = stringAt(object, "desktop");
  return info;
}

JsonValue HostRecords::status(ByteView payload) {
  if (payload.size() > kMaxJsonPayload) return JsonValue::object();
  return jsonObject(payload);
}

std::optional<bool> HostRecords::cursorVisible(ByteView payload) {
  // The flag is the ninth byte, so shorter payloads say nothing; longer ones are accepted.
  if (payload.size() < 9) return std::nullopt;
  return payload[8] != 0;
}

std::optional<CursorShape> HostRecords::cursorShape(ByteView payload) {
  if (payload.size() > kMaxCursorBytes) return std::nullopt;
  ByteReader reader(payload);
  CursorShape shape;
  try {
    // Each read moves the reader on, so this order is the wire order and whatever remains is the
    // PNG.
    shape.width = reader.f32();
    shape.height = reader.f32();
    shape.hotX = reader.f32();
    shape.hotY = reader.f32();
  } catch (const WireError&) {
    return std::nullopt;
  }
  // NaN fails both comparisons and is dropped with the rest.
  if (!(shape.width > 0 && shape.width <= kMaxCursorSide)) return std::nullopt;
  if (!(shape.height > 0 && shape.height <= kMaxCursorSide)) return std::nullopt;
  ByteView png = reader.rest();
  // The signature, then the IHDR chunk's length, type, width and height: a small file must not
  // make the decoder build a huge picture.
  static constexpr std::string_view kIHDR = "IHDR";
  // Eight signature bytes and a four-byte length put the type at 12, the width at 16 and the
  // height at 20, hence 24 bytes. The size test must precede the comparison, which reads up to
  // byte 15.
  if (!ClipboardContent::isPNG(png) || png.size() < 24 ||
      !std::equal(kIHDR.begin(), kIHDR.end(), png.begin() + 12)) {
    return std::nullopt;
  }
  // These are the picture's own pixels, which can differ from the display size checked above.
  if (bigEndian32(png, 16) > kMaxCursorSide || bigEndian32(png, 20) > kMaxCursorSide) {
    return std::nullopt;
  }
  if (!ClipboardContent::decodesAsPNG(png)) return std::nullopt;
  // A hot spot that is not finite costs only itself: the shape is kept with its hot spot at the
  // origin.
  if (!std::isfinite(shape.hotX) || !std::isfinite(shape.hotY)) {
    shape.hotX = 0;
    shape.hotY = 0;
  }
  shape.png.assign(png.begin(), png.end());
  // The hash covers the whole payload, so size and hot spot count as well as the picture.
  // std::hash may differ between runs, so the key is no use outside this process.
  shape.key = std::to_string(std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size())));
  return shape;
}

// Takes the scheme, host and optional port off the front, then the fixed room part off the back;
// what is left between them must be plain path segments.
bool HostRecords::validRelayUrl(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else if (url.starts_with("wss://")) {
    rest = url.substr(6);
  } else {
    return false;
  }
  std::size_t host = 0;
  while (host < rest.size() && isHostChar(rest[host])) ++host;
  if (host == 0) return false;
  rest.remove_prefix(host);
  if (rest.starts_with(":")) {
    std::size_t digits = 1;
    while (digits < rest.size() && isDigit(rest[digits])) ++digits;
    // The count includes the colon, so 2 to 6 means one to five digits: ":443" counts 4.
    if (digits < 2 || digits > 6) return false;
    rest.remove_prefix(digits);
  }
  static constexpr std::string_view kRoom = "/v1/phone/";
  static constexpr std::size_t kRoomDigits = 64;
  // Keeps the unsigned subtractions below from wrapping: the tail needs 10 + 64 = 74 characters.
  // With "/a" in front, rest has 76 and path gets the first 2.
  if (rest.size() < kRoom.size() + kRoomDigits) return false;
  std::string_view room = rest.substr(rest.size() - kRoomDigits);
  std::string_view path = rest.substr(0, rest.size() - kRoomDigits - kRoom.size());
  if (rest.substr(path.size(), kRoom.size()) != kRoom) return false;
  for (char c : room) {
    if (!isLowerHex(c)) return false;
  }
  // Zero or more "/segment", each segment not empty.
  while (!path.empty()) {
    if (path.front() != '/') return false;
    path.remove_prefix(1);
    std::size_t length = 0;
    while (length < path.size() && isSegmentChar(path[length])) ++length;
    // Catches a doubled or trailing slash.
    if (length == 0) return false;
    path.remove_prefix(length);
  }
  return true;
}

std::string HostRecords::cutAtCharacter(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text is longer than maxBytes here, so text[end] exists. Cutting "aé" (3 bytes) to 2 lands on
  // the second byte of "é", backs up to 1 and leaves "a".
  std::size_t end = maxBytes;
  // Back up over continuation bytes to the start of the character that does not fit.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace tessaranth
