/*
 * Exchanges fixed 80-byte blocks with a controller and turns the replies into key names and
 * numbers. key() asks for a value's size and type, read() uses them to fetch and decode the bytes,
 * and allKeys() reads the key count that way before walking the indexes. These requests go through
 * call(), which reuses output_, so a result has to be taken out before the next request.
 */
#include "stats/smc.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "stats/unicode_text.h"

namespace tessaranth {

SMC::SMC(std::unique_ptr<SmcTransport> transport) : transport_(std::move(transport)) {}

std::optional<SMC::Key> SMC::key(std::string_view keyName) {
  const auto keyCode = code(keyName);
  if (!call(commandInfo, keyCode, 0, 0)) return std::nullopt;
  const auto size = field(offsetSize);
  if (size == 0 || size > 32) return std::nullopt;
  return Key{std::string(keyName), keyCode, static_cast<int>(size), name(field(offsetType))};
}

std::optional<double> SMC::read(const Key& key) {
  // A caller can build a Key by hand, so its size is checked again: the value starts at byte 48 of
  // 80, and more than 32 bytes would run past the block.
  if (key.size < 1 || key.size > 32) return std::nullopt;
  if (!call(commandRead, key.code, static_cast<std::uint32_t>(key.size), 0)) return std::nullopt;
  const auto* first = output_.data() + offsetBytes;
  return decode(key.type, std::vector<std::uint8_t>(first, first + key.size));
}

std::vector<std::string> SMC::allKeys() {
  std::vector<std::string> names;
  auto count = key("#KEY");
  if (!count) return names;
  auto value = read(*count);
  // A count this large is garbage from the controller, not a key list worth walking.
  if (!value || !(*value > 0 && *value < 100000)) return names;
  const auto n = static_cast<std::uint32_t>(*value);
  for (std::uint32_t index = 0; index < n; ++index) {
    if (call(commandIndex, 0, 0, index)) names.push_back(name(field(offsetKey)));
  }
  return names;
}

std::uint32_t SMC::code(std::string_view keyName) {
  std::uint32_t result = 0;
  // The first character ends up in the highest byte, so "#KEY" becomes 0x234B4559. Beyond four
  // characters the earliest ones are shifted out.
  for (unsigned char byte : keyName) result = (result << 8) + byte;
  return result;
}

std::string SMC::name(std::uint32_t keyCode) {
  const char bytes[4] = {static_cast<char>(keyCode >> 24), static_cast<char>(keyCode >> 16),
                         static_cast<char>(keyCode >> 8), static_cast<char>(keyCode)};
  return UnicodeText::repaired(std::string_view(bytes, 4));
}

std::optional<double> SMC::decode(std::string_view type, const std::vector<std::uint8_t>& bytes) {
  // Reads two bytes without checking, so each branch tests the length before using it.
  auto be16 = [&] { return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]); };
  if (type == "flt ") {
    if (bytes.size() < 4) return std::nullopt;
    // Floats are stored lowest byte first, unlike the integer types below: 00 00 28 42 is 42.0.
    const std::uint32_t raw = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) |
                              (static_cast<std::uint32_t>(bytes[3]) << 24);
    return static_cast<double>(std::bit_cast<float>(raw));
  }
  if (type == "sp78") {
    if (bytes.size() < 2) return std::nullopt;
    // Signed, with eight fraction bits: 0x2D80 is 11648, or 45.5. The cast to int16_t keeps values
    // below zero negative.
    return static_cast<std::int16_t>(be16()) / 256.0;
  }
  if (type == "fpe2") {
    if (bytes.size() < 2) return std::nullopt;
    // Two fraction bits: a raw 8000 means 2000.
    return be16() * 0.25;
  }
  if (type == "ui8 ") {
    if (bytes.empty()) return std::nullopt;
    return bytes[0];
  }
  if (type == "ui16") {
    if (bytes.size() < 2) return std::nullopt;
    return be16();
  }
  if (type == "ui32") {
    if (bytes.size() < 4) return std::nullopt;
    return static_cast<double>((static_cast<std::uint32_t>(bytes[0]) << 24) | (bytes[1] << 16) |
                               (bytes[2] << 8) | bytes[3]);
  }
  return std::nullopt;
}

bool SMC::call(std::uint8_t command, std::uint32_t keyCode, std::uint32_t size,
               std::uint32_t index) {
  if (!transport_) return false;
  // Clears what the previous request left in the fields that this one does not set.
  input_.fill(0);
  put(input_, offsetKey, keyCode);
  put(input_, offsetSize, size);
  input_[offsetCommand] = command;
  put(input_, offsetIndex, index);
  if (!transport_->call(input_, output_)) return false;
  // The transport can succeed while the controller refuses the request; a non-zero result byte
  // tells of that.
  return output_[offsetResult] == 0;
}

void SMC::put(std::array<std::uint8_t, 80>& block, std::size_t offset, std::uint32_t value) {
  // Lowest byte first, so the code 0x234B4559 is laid down as 59 45 4B 23; field() reverses this.
  for (std::size_t i = 0; i < 4; ++i)
    block[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t SMC::field(std::size_t offset) const {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i)
    value |= static_cast<std::uint32_t>(output_[offset + i]) << (8 * i);
  return value;
}

}  // namespace tessaranth
