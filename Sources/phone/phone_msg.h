#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "phone/phone_geometry.h"
#include "stream/video_codec.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The messages between this computer and the phone app about the phone's own screen: the value
// types the payloads carry, their readers and the writers of the input payloads. Every payload
// is big-endian and has no length of its own: a variable part runs to the end of the record.
// Plain values without state; any thread.

// What the phone reports about its screen (phoneState). Peer texts are cut where they are read
// (`name` and `model` to kMaxPeerName bytes, `reason` to kMaxPeerSentence) and otherwise kept as
// sent; whoever logs them passes them through printable().
struct PhoneState {
  bool supported = true;
  bool sharing = false;
  bool asking = false;
  bool control = false;
  std::optional<std::string> reason;
  std::optional<std::string> name;
  std::optional<PhoneGeometry> display;
  std::optional<std::string> model;
  bool locked = false;
  // Whether the phone said anything about its lock: older phone apps send no "locked".
  bool lockKnown = false;
  bool screenOn = true;
  bool secure = false;
  bool canUnlock = false;
  bool keepsWhenLocked = false;
  bool startsItself = false;

  // Reads what jsonObject() gives; a key of another type counts as absent. Never fails.
  static PhoneState fromJson(const JsonValue& json);

  bool operator==(const PhoneState&) const = default;
};

// The phone's video configuration (phoneVideoConfig): 11 fixed bytes, then the Annex B parameter
// sets to the end.
struct PhoneVideoConfig {
  VideoCodec codec = VideoCodec::h264;
  int width = 0;
  int height = 0;
  int rotation = 0;  // quarter turns, as read
  bool hinge = false;
  bool hingeHorizontal = false;
  Bytes parameterSets;

  // Throws WireError: badMessage "phone codec" for a codec other than 1 or 2 (before anything
  // else), truncated for a short header, then badMessage "phone size" for a side outside
  // 1...16384; so a short payload reports truncated even with a bad size.
  static PhoneVideoConfig read(ByteView payload);
  // The layout read() accepts; width, height and rotation must fit their fields.
  Bytes encoded() const;

  bool operator==(const PhoneVideoConfig&) const = default;
};

// One access unit from the phone (phoneVideoFrame): 13 fixed bytes, then the Annex B data.
// `data` is a view into the payload it was read from: keep the payload alive while using it.
struct PhoneVideoFrame {
  std::uint32_t id = 0;
  bool isKey = false;
  std::uint64_t ptsMicros = 0;
  ByteView data;

  // Throws WireError::truncated() below 13 bytes; nothing else is checked.
  static PhoneVideoFrame read(ByteView payload);
  Bytes encoded() const;
};

// The phone's answer to an unlock request (phoneUnlockResult); the values are the wire strings.
enum class PhoneUnlockResult { ok, wrong, failed, noControl, mismatch, needed };

// "result" of the JSON object, matched exactly; anything else gives failed. Never fails.
PhoneUnlockResult phoneUnlockResultFromPayload(ByteView payload);
std::string_view phoneUnlockResultName(PhoneUnlockResult result);

// The phone's navigation buttons (phoneNav), with their wire bytes.
enum class PhoneNav : std::uint8_t {
  back = 1,
  home = 2,
  recents = 3,
  notifications = 4,
  quickSettings = 5,
  lock = 6,
  screenshot = 7,
  power = 8,
  volumeUp = 9,
  volumeDown = 10,
  mute = 11,
};
// 1...11 onto the cases, nothing for every other byte.
std::optional<PhoneNav> phoneNavFromRaw(std::uint8_t raw);

// A touch's phase (the first byte of phoneTouch).
enum class PhoneTouchAction : std::uint8_t { down = 0, move = 1, up = 2, cancel = 3 };
std::optional<PhoneTouchAction> phoneTouchActionFromRaw(std::uint8_t raw);

// The writers of the input payloads this computer sends; each returns the payload without the
// type byte, reserved at its exact size.
struct PhoneMsg {
  PhoneMsg() = delete;

  // 10 bytes; each coordinate clamped to 0...1 (a NaN passes unchanged).
  static Bytes touch(PhoneTouchAction action, std::uint8_t pointer, float x, float y);
  // 7 bytes: code, 1 or 0, meta.
  static Bytes key(std::uint16_t code, bool down, std::uint32_t meta);
  // A flag byte (1 = paste) and the UTF-8 text, no terminator.
  static Bytes text(std::string_view text, bool paste);
  // The acknowledged frame id.
  static Bytes ack(std::uint32_t frameId);
  // 5 bytes (phoneShare): 1 to start sharing or 0 to stop, the codecs this computer takes (bit 0
  // H.264, bit 1 HEVC), the largest picture side (0: no limit) and a last byte, written as given
  // (this computer's own requests send 0 there).
  static Bytes share(bool start, std::uint8_t codecs, std::uint16_t maxSide, std::uint8_t extra);
  // The unlock secret's UTF-8 bytes, no length and no terminator (phoneUnlock).
  static Bytes unlock(std::string_view text);
};

}  // namespace tessaranth
