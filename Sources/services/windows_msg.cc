/*
 * Turns the window state into the JSON list and the binary picture message, and reads the peer's
 * requests into plain values. Encoding runs from the top down: list() asks each display and window
 * for its JSON, and a display asks its spaces. Reading a request is lenient, so a member that
 * yields no value leaves its field at the default and the rest still counts. Reading a picture
 * message is strict and throws when the head is cut short.
 */
#include "services/windows_msg.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "services/apps_msg.h"
#include "services/request_number.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/number.h"
#include "wire/printable.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

// 2^63 - 1, so that a written id still fits a signed 64-bit integer.
constexpr std::uint64_t kLargestId = std::numeric_limits<std::int64_t>::max();

std::uint64_t capped(std::uint64_t id) { return std::min(id, kLargestId); }

// Half away from zero, as the Mac rounds; NaN as 0.
std::int64_t rounded(double value) { return saturating<std::int64_t>(std::round(value)); }

// Nothing, too, for one longer than WindowRequest::kMaxTextBytes (it is not copied either).
std::optional<std::string> stringMember(const JsonValue& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > WindowRequest::kMaxTextBytes) return std::nullopt;
  return text;
}

std::uint16_t clamped16(std::int64_t value) {
  // Clamped before the cast, which would wrap: 65,536 would become 0 instead of 65,535.
  return static_cast<std::uint16_t>(std::clamp<std::int64_t>(value, 0, 0xFFFF));
}

}  // namespace

JsonValue WindowSpaceInfo::json() const {
  JsonValue object = {{"id", capped(id)}};
  if (fullscreen) {
    object["full"] = true;
  } else {
    object["n"] = number;
  }
  if (current) object["current"] = true;
  return object;
}

JsonValue WindowDisplayInfo::json() const {
  JsonValue list = JsonValue::array();
  for (const auto& space : spaces) list.push_back(space.json());
  return {{"h", height},
          {"id", id},
          {"main", main},
          {"name", printable(name, kWholeText)},
          {"spaces", std::move(list)},
          {"w", width}};
}

JsonValue WindowInfo::json() const {
  JsonValue object = {{"app", printable(app, kWholeText)},
                      {"bundleId", printable(bundleId, kWholeText)},
                      {"focused", focused},
                      {"h", rounded(frame.h())},
                      {"hidden", hidden},
                      {"iconKey", printable(iconKey, kWholeText)},
                      {"id", id},
                      {"minimized", minimized},
                      {"onScreen", onScreen},
                      {"pid", pid},
                      {"title", printable(title, kWholeText)},
                      {"w", rounded(frame.w())},
                      {"x", rounded(frame.minX())},
                      {"y", rounded(frame.minY())}};
  if (display != 0) object["display"] = display;
  // Capped just as WindowSpaceInfo::json() caps its id, so that the two still match within one
  // list.
  if (space != 0) object["space"] = capped(space);
  return object;
}

WindowRequest WindowRequest::fromJson(const JsonValue& object) {
  WindowRequest request;
  if (auto id = requestNumber(object, "id", RequestBooleans::asNumbers)) {
    // Raised to 0 before the cut to 32 bits; otherwise -1 would become 4,294,967,295 and name a
    // window.
    request.id = low32(std::max<std::int64_t>(*id, 0));
  }
  if (auto pid = requestNumber(object, "pid", RequestBooleans::asNumbers)) {
    // The sign is judged after the cut to 32 bits: 2,147,483,648 turns negative here and is
    // dropped, while 4,294,967,297 counts as 1.
    const auto value = static_cast<std::int32_t>(low32(*pid));
    if (value > 0) request.pid = value;
  }
  if (auto bundleId = stringMember(object, "bundleId"); bundleId && !bundleId->empty()) {
    request.bundleId = std::move(bundleId);
  }
  request.title = stringMember(object, "title");
  request.width = requestNumber(object, "width", RequestBooleans::asNumbers);
  return request;
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> WindowRequest::have(const JsonValue& object) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  if (!object.is_object()) return pairs;
  auto it = object.find("have");
  if (it == object.end() || !it->is_array()) return pairs;
  std::size_t examined = 0;
  for (const JsonValue& element : *it) {
    // Counts the elements looked at, not the pairs taken, so malformed ones use up the limit too
    // and the work stays bounded however long the array is.
    if (examined++ == kHaveLimit) break;
    if (!element.is_array() || element.size() != 2) continue;
    const auto id = requestNumber(element[0], RequestBooleans::asNumbers);
    const auto seq = requestNumber(element[1], RequestBooleans::asNumbers);
    if (id && seq) pairs.emplace_back(low32(*id), low32(*seq));
  }
  return pairs;
}

namespace WindowsMsg {

Bytes list(const std::vector<WindowDisplayInfo>& displays, const std::vector<WindowInfo>& windows) {
  JsonValue displayList = JsonValue::array();
  for (const auto& display : displays) displayList.push_back(display.json());
  JsonValue windowList = JsonValue::array();
  for (const auto& window : windows) windowList.push_back(window.json());
  return AppsMsg::json({{"displays", std::move(displayList)}, {"windows", std::move(windowList)}});
}

Bytes thumb(std::uint32_t id, std::uint32_t seq, std::int64_t width, std::int64_t height,
            std::uint8_t flags, ByteView jpeg) {
  // The head is 4 + 4 + 2 + 2 + 1 = 13 bytes, so kThumbHeader has to change with the fields
  // written below.
  ByteWriter writer(kThumbHeader + jpeg.size());
  writer.u32(id).u32(seq).u16(clamped16(width)).u16(clamped16(height)).u8(flags).bytes(jpeg);
  return std::move(writer).take();
}

WindowThumb parseThumb(ByteView payload) {
  // Reads the fields in the order thumb() writes them. They carry no tags, so the two functions
  // can only change together.
  ByteReader reader(payload);
  WindowThumb thumb;
  thumb.id = reader.u32();
  thumb.seq = reader.u32();
  thumb.width = reader.u16();
  thumb.height = reader.u16();
  thumb.flags = reader.u8();
  // Whatever follows the head is the picture, possibly nothing. It is copied, so the result does
  // not depend on the payload's lifetime.
  const ByteView jpeg = reader.rest();
  thumb.jpeg.assign(jpeg.begin(), jpeg.end());
  return thumb;
}

}  // namespace WindowsMsg

}  // namespace tessaranth
