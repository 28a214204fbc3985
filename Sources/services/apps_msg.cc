#include "services/apps_msg.h"

#include <algorithm>

#include "services/request_number.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/printable.h"
#include "wire/utf8.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the maximal subpart of an ill-formed sequence at the start of `text`: the bytes
// that begin a well-formed sequence before it breaks off, at least one. Each such subpart becomes
// one U+FFFD, as the platform's decoder does.
std::size_t maximalSubpart(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (first >= 0xC2 && first <= 0xDF) {
    length = 2;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  if (i < text.size() && byte(i) >= low && byte(i) <= high) {
    ++i;
    while (i < length && i < text.size() && byte(i) >= 0x80 && byte(i) <= 0xBF) ++i;
  }
  return std::min(i, length);
}

std::string decodeLossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    std::size_t length = utf8::sequenceLength(text);
    if (length != 0) {
      out += text.substr(0, length);
    } else {
      length = maximalSubpart(text);
      out += kReplacement;
    }
    text.remove_prefix(length);
  }
  return out;
}

// A string member; nothing when it is missing, not a string or longer than `longest` (then it is
// not copied either).
std::optional<std::string> stringMember(const JsonValue& object, std::string_view key,
                                        std::size_t longest = std::string::npos) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  if (text.size() > longest) return std::nullopt;
  return text;
}

// The string elements of an array member in order, the first `limit` of them.
std::vector<std::string> stringElements(const JsonValue& object, std::string_view key,
                                        std::size_t limit) {
  std::vector<std::string> strings;
  if (!object.is_object()) return strings;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return strings;
  for (const JsonValue& element : *it) {
    if (strings.size() == limit) break;
    if (element.is_string()) strings.push_back(element.get<std::string>());
  }
  return strings;
}

}  // namespace

// PATH_MAX: the longest path the system takes, its terminating zero included.
constexpr std::size_t kMaxPathBytes = 4096;

AppRequest AppRequest::fromJson(const JsonValue& object) {
  AppRequest request;
  if (auto pid = requestNumber(object, "pid", RequestBooleans::absent)) {
    const auto value = static_cast<std::int32_t>(low32(*pid));
    if (value > 0) request.pid = value;
  }
  if (auto bundleId = stringMember(object, "bundleId", AppRequest::kMaxTextBytes);
      bundleId && !bundleId->empty()) {
    request.bundleId = std::move(bundleId);
  }
  if (auto path = stringMember(object, "path", kMaxPathBytes - 1); path && !path->empty()) {
    request.path = std::move(path);
  }
  request.window = requestNumber(object, "n", RequestBooleans::absent);
  request.title = stringMember(object, "title", AppRequest::kMaxTextBytes);
  return request;
}

AppsSubscription AppsSubscription::fromJson(const JsonValue& object) {
  AppsSubscription subscription;
  for (auto& key : stringElements(object, "have", kHaveLimit)) {
    subscription.have.insert(std::move(key));
  }
  return subscription;
}

namespace AppsMsg {

Bytes json(const JsonValue& value) { return jsonSortedData(value); }

Bytes running(const std::vector<RunningAppInfo>& apps) {
  JsonValue list = JsonValue::array();
  for (const auto& app : apps) {
    list.push_back({{"bundleId", printable(app.bundleId, kWholeText)},
                    {"name", printable(app.name, kWholeText)},
                    {"pid", app.pid},
                    {"active", app.active},
                    {"hidden", app.hidden},
                    {"iconKey", printable(app.iconKey, kWholeText)}});
  }
  return json(list);
}

Bytes installed(const std::vector<InstalledAppInfo>& apps) {
  JsonValue list = JsonValue::array();
  for (const auto& app : apps) {
    list.push_back({{"bundleId", printable(app.bundleId, kWholeText)},
                    {"name", printable(app.name, kWholeText)},
                    {"path", printable(app.path, kWholeText)},
                    {"iconKey", printable(app.iconKey, kWholeText)}});
  }
  return json(list);
}

Bytes windows(std::int32_t pid, const std::string& bundleId, const std::string& name,
              const std::vector<AppWindowInfo>& windows) {
  JsonValue list = JsonValue::array();
  for (const auto& window : windows) {
    list.push_back({{"n", window.index},
                    {"title", printable(window.title, kWholeText)},
                    {"minimized", window.minimized}});
  }
  return json({{"pid", pid},
               {"bundleId", printable(bundleId, kWholeText)},
               {"name", printable(name, kWholeText)},
               {"windows", std::move(list)}});
}

Bytes result(const AppResult& result) {
  // Its texts are cut at the requests' bound: whatever the request named, the reply stays a few
  // kilobytes, far under the frame limit.
  JsonValue object = {{"op", printable(result.op, AppRequest::kMaxTextBytes)},
                      {"name", printable(result.name, AppRequest::kMaxTextBytes)},
                      {"ok", result.ok},
                      {"logged", result.logged}};
  if (result.message) object["message"] = printable(*result.message, AppRequest::kMaxTextBytes);
  return json(object);
}

Bytes icon(const std::string& key, ByteView png) {
  // The key as the lists carry it, so that the peer files the icon under the key it knows.
  const std::string shown = printable(key, kWholeText);
  const auto length = std::min<std::size_t>(shown.size(), 0xFFFF);
  ByteWriter writer(2 + length + png.size());
  writer.u16(static_cast<std::uint16_t>(length));
  writer.bytes(ByteView(reinterpret_cast<const std::uint8_t*>(shown.data()), length));
  writer.bytes(png);
  return std::move(writer).take();
}

AppIcon parseIcon(ByteView payload) {
  ByteReader reader(payload);
  const std::uint16_t length = reader.u16();
  const ByteView key = reader.bytes(length);
  const ByteView png = reader.rest();
  return AppIcon{
      decodeLossy(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())),
      Bytes(png.begin(), png.end())};
}

std::vector<std::string> iconKeys(const JsonValue& object) {
  return stringElements(object, "keys", kIconKeysLimit);
}

}  // namespace AppsMsg

}  // namespace tessaranth
