/*
 * Turns one input record into a line of log text. The message type picks the layout, fieldAt and
 * floatAt pull numbers from fixed offsets, and format or bytes builds the words. Typed, pasted and
 * clipboard content goes through bytes, so only its length reaches the log. Nothing here keeps
 * state between calls.
 */
#include "session/ignored_input.h"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "wire/byte_reader.h"

namespace tessaranth {

namespace {

// The length check comes before subspan, whose range must lie inside the payload. A cut-off field
// gives 0 as a whole, not its leading bytes: a 4-byte field at offset 4 of a 6-byte payload reads
// as 0.
std::uint64_t fieldAt(ByteView payload, std::size_t offset, std::size_t size) {
  if (offset + size > payload.size()) return 0;
  ByteReader reader(payload.subspan(offset, size));
  return reader.uint(size);
}

double floatAt(ByteView payload, std::size_t offset) {
  return static_cast<double>(
      std::bit_cast<float>(static_cast<std::uint32_t>(fieldAt(payload, offset, 4))));
}

template <typename... Values>
std::string format(const char* pattern, Values... values) {
  char buffer[256];
  const int n = std::snprintf(buffer, sizeof buffer, pattern, values...);
  if (n < 0) return {};
  // snprintf returns the length the full text needs, which can exceed the buffer, so the copy is
  // capped at the 255 characters that fit before the terminator.
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buffer - 1));
}

std::string bytes(const char* what, std::size_t n, const char* after = "") {
  return std::string(what) + " (" + std::to_string(n) + " bytes" + after + ")";
}

}  // namespace

std::optional<std::string> describeIgnoredInput(MsgType type, ByteView payload, int moves) {
  const std::size_t n = payload.size();
  switch (type) {
    case MsgType::mouseAbs:
      return format("move %.4f %.4f (%d moves)", floatAt(payload, 0), floatAt(payload, 4), moves);
    case MsgType::mouseRel:
      return format("move by %.4f %.4f (%d moves)", floatAt(payload, 0), floatAt(payload, 4),
                    moves);
    case MsgType::mouseButton:
      return "button " + std::to_string(fieldAt(payload, 0, 1)) +
             (fieldAt(payload, 1, 1) != 0 ? " down" : " up") + " clicks " +
             std::to_string(fieldAt(payload, 2, 1));
    case MsgType::scroll:
      return format("scroll %.1f %.1f phase %d momentum %d", floatAt(payload, 0),
                    floatAt(payload, 4), static_cast<int>(fieldAt(payload, 8, 1)),
                    static_cast<int>(fieldAt(payload, 9, 1)));
    // The key number is in bytes 0 and 1, the state in byte 2, the flags in bytes 3 to 6: 00 41 01
    // 00 00 00 02 reads as "key 0x41 down flags 0x00000002".
    case MsgType::key: {
      const auto state = fieldAt(payload, 2, 1);
      return format("key 0x%02X %s flags 0x%08X", static_cast<unsigned>(fieldAt(payload, 0, 2)),
                    state == 0   ? "up"
                    : state == 1 ? "down"
                                 : "repeat",
                    static_cast<unsigned>(fieldAt(payload, 3, 4)));
    }
    case MsgType::text:
      return bytes("text", n);
    case MsgType::clipboardIn:
      return bytes("clipboard text", n);
    case MsgType::clipboardImageIn:
      return bytes("clipboard image", n);
    case MsgType::paste:
      return bytes("paste", n);
    case MsgType::unlock:
      return bytes("unlock", n, ", not shown");
    case MsgType::action:
      return "action " + std::to_string(fieldAt(payload, 0, 1));
    case MsgType::release:
      return "release all";
    case MsgType::gesture:
      return format("gesture %d phase %d value %.4f", static_cast<int>(fieldAt(payload, 0, 1)),
                    static_cast<int>(fieldAt(payload, 1, 1)), floatAt(payload, 2));
    default:
      return std::nullopt;
  }
}

}  // namespace tessaranth
