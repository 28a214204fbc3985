/*
 * Names the two files kept for one incoming transfer, and writes and checks the JSON record that
 * is one of them. The part name depends only on the device id and the offer id, and recordName()
 * builds on it, so a repeated offer leads to the same pair without an index. record() and
 * matches() must agree on the keys "name" and "size"; "mime" and "created" are written but not
 * compared. Nothing here touches the disk or keeps state.
 */
#include "files/partial_file.h"

#include <cmath>

#include "wire/crypto.h"
#include "wire/json.h"
#include "wire/number.h"

namespace tessaranth::PartialFile {

namespace {

constexpr std::size_t kDevicePrefix = 12;

bool isHex(std::string_view text) {
  for (const char c : text) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!digit) return false;
  }
  return true;
}

std::string hexId(std::uint32_t id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // The body runs once even for zero, which gives "0". For 255 it makes "f", then "ff", each
  // higher digit going in front.
  do {
    text.insert(text.begin(), kDigits[id & 0xF]);
    id >>= 4;
  } while (id != 0);
  return text;
}

}  // namespace

std::string name(std::string_view deviceId, std::uint32_t offerId) {
  std::string device = isHex(deviceId)
                           ? std::string(deviceId.substr(0, kDevicePrefix))
                           : hex(crypto::sha256(bytesOf(deviceId))).substr(0, kDevicePrefix);
  return device + "-" + hexId(offerId) + ".part";
}

std::string recordName(std::string_view partName) { return std::string(partName) + ".json"; }

Bytes record(const std::string& name, std::uint64_t size, const std::string& mime,
             WallTime created) {
  JsonValue object = JsonValue::object();
  object["name"] = name;
  object["size"] = size;
  object["mime"] = mime;
  object["created"] = std::chrono::duration<double>(created.time_since_epoch()).count();
  return jsonData(object);
}

bool matches(ByteView record, std::string_view name, std::uint64_t size) {
  const auto parsed = parseJson(record);
  if (!parsed || !parsed->is_object()) return false;
  const auto foundName = parsed->find("name");
  if (foundName == parsed->end() || !foundName->is_string()) return false;
  if (foundName->get_ref<const std::string&>() != name) return false;
  const auto foundSize = parsed->find("size");
  if (foundSize == parsed->end() || !foundSize->is_number()) return false;
  // A fraction or a value out of range is another size, not a rounded match.
  if (foundSize->is_number_float()) {
    // A whole 5.0 goes on to the comparison below; 5.5 stops here.
    const double value = foundSize->get<double>();
    if (!std::isfinite(value) || value != std::floor(value)) return false;
  }
  const auto stored = jsonInteger<std::uint64_t>(*foundSize);
  if (!stored || *stored != size) return false;
  // A stored negative integer is refused whatever the conversion above made of it.
  if (foundSize->is_number_integer() && !foundSize->is_number_unsigned() &&
      foundSize->get<std::int64_t>() < 0) {
    return false;
  }
  return true;
}

}  // namespace tessaranth::PartialFile
