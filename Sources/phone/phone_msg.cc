/*
 * Converts between the phone messages' payload bytes and the values the program works with. Binary
 * payloads are read field by field in wire order, and the encoders write the same order, so a
 * change to one side must be made on the other. JSON payloads are read leniently: a missing or
 * mistyped key falls back to a default, while a bad video configuration throws. The input writers
 * build their payloads from the arguments alone and check little, apart from clamping touch
 * coordinates.
 */
#include "phone/phone_msg.h"

#include <array>
#include <bit>

#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/peer_text.h"
#include "wire/wire_error.h"

namespace tessaranth {

namespace {

// One codec byte, two four-byte sides, a rotation byte and a flags byte: 1 + 4 + 4 + 1 + 1. It
// sizes the buffer in encoded(), so it must follow any change of the layout.
constexpr std::size_t kConfigHeader = 11;
// Four bytes of id, one of flags and eight of timestamp: 4 + 1 + 8.
constexpr std::size_t kFrameHeader = 13;

// Numbers and strings are not converted: a 1 or "true" under the key gives the fallback.
bool flag(const JsonValue& json, const char* key, bool fallback) {
  auto it = json.find(key);
  return it != json.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// Tells an absent text (nothing) from an empty one that was sent, and leaves the cutting to
// peerText().
std::optional<std::string> text(const JsonValue& json, const char* key, std::size_t limit) {
  auto it = json.find(key);
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return peerText(it->get_ref<const std::string&>(), limit);
}

// Both zeros and everything below come out as positive zero, so the bits written for the left or
// top edge don't vary with the sign.
float clampUnit(float value) {
  // Comparisons with a NaN are false, so it passes unchanged.
  if (value <= 0) return 0;
  if (value > 1) return 1;
  return value;
}

// Indexed by the enum's value in both directions, so the order here must match PhoneUnlockResult:
// "nocontrol" at index 3 is noControl. Inserting a case in one list alone would shift the meaning
// of those after it.
constexpr std::array<std::string_view, 6> kUnlockNames = {"ok",        "wrong",    "failed",
                                                          "nocontrol", "mismatch", "needed"};

}  // namespace

PhoneState PhoneState::fromJson(const JsonValue& json) {
  PhoneState state;
  if (!json.is_object()) return state;
  // An absent key counts as supported, and likewise as screen on below; the other flags default to
  // false.
  state.supported = flag(json, "supported", true);
  state.sharing = flag(json, "sharing", false);
  state.asking = flag(json, "asking", false);
  state.control = flag(json, "control", false);
  state.reason = text(json, "reason", kMaxPeerSentence);
  state.name = text(json, "name", kMaxPeerName);
  if (auto it = json.find("display"); it != json.end() && it->is_object()) {
    state.display = PhoneGeometry::fromJson(*it);
  }
  state.model = text(json, "model", kMaxPeerName);
  auto locked = json.find("locked");
  // Kept apart from the value, since a phone that says false and one that says nothing both leave
  // `locked` false.
  state.lockKnown = locked != json.end() && locked->is_boolean();
  state.locked = state.lockKnown && locked->get<bool>();
  state.screenOn = flag(json, "screenOn", true);
  state.secure = flag(json, "secure", false);
  state.canUnlock = flag(json, "unlock", false);
  state.keepsWhenLocked = flag(json, "keepsWhenLocked", false);
  state.startsItself = flag(json, "startsItself", false);
  return state;
}

PhoneVideoConfig PhoneVideoConfig::read(ByteView payload) {
  ByteReader reader(payload);
  // The codec is judged before the rest is read, so an unknown one is reported even when the
  // header is cut short.
  auto codec = videoCodecFromRaw(reader.u8());
  if (!codec) throw WireError::badMessage("phone codec");
  PhoneVideoConfig config;
  config.codec = *codec;
  std::uint32_t width = reader.u32();
  std::uint32_t height = reader.u32();
  config.rotation = reader.u8();
  std::uint8_t flags = reader.u8();
  ByteView rest = reader.rest();
  // Checked only after the header is whole: a short payload reports truncated first.
  if (width < 1 || width > 16384 || height < 1 || height > 16384) {
    throw WireError::badMessage("phone size");
  }
  // The range check above makes these conversions to int lossless.
  config.width = static_cast<int>(width);
  config.height = static_cast<int>(height);
  // Bit 0 is the hinge and bit 1 its direction, so a flags byte of 3 sets both; higher bits are
  // ignored, and encoded() writes them as zero.
  config.hinge = flags & 1;
  config.hingeHorizontal = flags & 2;
  config.parameterSets.assign(rest.begin(), rest.end());
  return config;
}

Bytes PhoneVideoConfig::encoded() const {
  ByteWriter writer(kConfigHeader + parameterSets.size());
  writer.u8(static_cast<std::uint8_t>(codec))
      .u32(static_cast<std::uint32_t>(width))
      .u32(static_cast<std::uint32_t>(height))
      .u8(static_cast<std::uint8_t>(rotation))
      .u8(static_cast<std::uint8_t>((hinge ? 1 : 0) | (hingeHorizontal ? 2 : 0)))
      .bytes(parameterSets);
  return std::move(writer).take();
}

PhoneVideoFrame PhoneVideoFrame::read(ByteView payload) {
  ByteReader reader(payload);
  PhoneVideoFrame frame;
  frame.id = reader.u32();
  // Just bit 0 counts, so a flags byte of 2 is not a key frame.
  frame.isKey = reader.u8() & 1;
  frame.ptsMicros = reader.uint(8);
  frame.data = reader.rest();
  return frame;
}

Bytes PhoneVideoFrame::encoded() const {
  ByteWriter writer(kFrameHeader + data.size());
  writer.u32(id).u8(isKey ? 1 : 0).u64(ptsMicros).bytes(data);
  return std::move(writer).take();
}

PhoneUnlockResult phoneUnlockResultFromPayload(ByteView payload) {
  JsonValue json = jsonObject(payload);
  auto it = json.find("result");
  if (it == json.end() || !it->is_string()) return PhoneUnlockResult::failed;
  const auto& result = it->get_ref<const std::string&>();
  for (std::size_t i = 0; i < kUnlockNames.size(); ++i) {
    if (result == kUnlockNames[i]) return static_cast<PhoneUnlockResult>(i);
  }
  // A name not in the table ends as failed, so a caller can't tell it from a failure the phone
  // reported.
  return PhoneUnlockResult::failed;
}

std::string_view phoneUnlockResultName(PhoneUnlockResult result) {
  // No bounds check: the result must be one of the enum's cases.
  return kUnlockNames[static_cast<std::size_t>(result)];
}

std::optional<PhoneNav> phoneNavFromRaw(std::uint8_t raw) {
  // The bounds are the first and last case of PhoneNav; a button added there needs the upper one
  // raised, or its byte is turned away.
  if (raw < 1 || raw > 11) return std::nullopt;
  return static_cast<PhoneNav>(raw);
}

std::optional<PhoneTouchAction> phoneTouchActionFromRaw(std::uint8_t raw) {
  // The values start at 0, so the upper bound is enough for an unsigned byte.
  if (raw > 3) return std::nullopt;
  return static_cast<PhoneTouchAction>(raw);
}

Bytes PhoneMsg::touch(PhoneTouchAction action, std::uint8_t pointer, float x, float y) {
  // Two single bytes and two four-byte floats make the 10.
  ByteWriter writer(10);
  // Written as their bits, so a NaN keeps its payload on the wire.
  writer.u8(static_cast<std::uint8_t>(action))
      .u8(pointer)
      .u32(std::bit_cast<std::uint32_t>(clampUnit(x)))
      .u32(std::bit_cast<std::uint32_t>(clampUnit(y)));
  return std::move(writer).take();
}

Bytes PhoneMsg::key(std::uint16_t code, bool down, std::uint32_t meta) {
  ByteWriter writer(7);
  writer.u16(code).u8(down ? 1 : 0).u32(meta);
  return std::move(writer).take();
}

Bytes PhoneMsg::text(std::string_view text, bool paste) {
  ByteWriter writer(text.size() + 1);
  writer.u8(paste ? 1 : 0)
      .bytes(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return std::move(writer).take();
}

Bytes PhoneMsg::ack(std::uint32_t frameId) {
  ByteWriter writer(4);
  writer.u32(frameId);
  return std::move(writer).take();
}

Bytes PhoneMsg::share(bool start, std::uint8_t codecs, std::uint16_t maxSide, std::uint8_t extra) {
  ByteWriter writer(5);
  writer.u8(start ? 1 : 0);
  writer.u8(codecs);
  writer.u16(maxSide);
  writer.u8(extra);
  return std::move(writer).take();
}

Bytes PhoneMsg::unlock(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace tessaranth
