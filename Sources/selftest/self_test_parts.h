#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "files/file_names.h"
#include "files/send_window.h"
#include "phone/phone_frame_layout.h"
#include "phone/phone_key_map.h"
#include "phone/phone_msg.h"
#include "phone/scroll_touch.h"
#include "platform/compression_session.h"
#include "platform/video_decoder.h"
#include "session/system_shortcut.h"
#include "stream/annex_b.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth {

// The components that SelfTest's own groups check, each defaulting to the product's, so that
// the groups' tests can hand in broken ones and see their cases fail.

struct PhoneWireParts {
  std::function<Bytes(PhoneTouchAction, std::uint8_t, float, float)> touch = PhoneMsg::touch;
};

struct AnnexBParts {
  std::function<std::vector<AnnexB::Range>(ByteView)> units = AnnexB::units;
};

// One scroll drag as the phone window drives it.
class ScrollTouchUnderTest {
 public:
  virtual ~ScrollTouchUnderTest() = default;
  // One scroll event as the phone window hands it on, momentum flag included.
  virtual std::vector<ScrollTouch::Event> step(ScrollTouch::Phase phase, bool momentum, Point start,
                                               double dx, double dy, bool precise, Size picture,
                                               double now) = 0;
  virtual std::vector<ScrollTouch::Event> lift() = 0;
  virtual bool expired(double now) const = 0;
};

struct PhoneInputParts {
  // A fresh drag for every scenario.
  std::function<std::unique_ptr<ScrollTouchUnderTest>()> scrollTouch;
  std::function<PhoneKeyMap::Action(std::uint16_t, const std::optional<std::string>&, bool, bool,
                                    bool, bool)>
      keyMap = PhoneKeyMap::map;
  static PhoneInputParts product();
};

struct ShortcutParts {
  std::function<SystemShortcut::Setting(SystemShortcut, const std::optional<JsonValue>&)> setting =
      [](SystemShortcut shortcut, const std::optional<JsonValue>& hotKeys) {
        return shortcut.setting(hotKeys);
      };
  std::function<SystemShortcut::Setting(SystemShortcut)> current = [](SystemShortcut shortcut) {
    return shortcut.current();
  };
};

struct PhoneLayoutParts {
  std::function<PhoneFrameLayout(const Rect&, const PhoneShape&, double)> frameLayout =
      [](const Rect& bounds, const PhoneShape& shape, double scale) {
        return PhoneFrameLayout(bounds, shape, scale);
      };
};

struct FileParts {
  std::function<std::string(std::string_view, std::size_t)> sanitize = FileNames::sanitize;
  std::function<std::optional<std::uint64_t>(const SendWindow&, const SendLimits&, std::int64_t,
                                             Pacer&, MonoTime)>
      nextChunk = tessaranth::nextChunk;
};

// The video path of the round trips and the quick switch: the sessions the encoders run on and
// the decoder the round trips read their frames back with.
struct VideoParts {
  // Decodes one sample of the opened format.
  using Decode = std::function<VideoDecoder::Result(const CompressedSample&)>;
  using Opened = std::variant<Decode, VideoDecoder::Error>;

  std::shared_ptr<CompressionSessionFactory> compression = CompressionSessionFactory::system();
  std::function<Opened(const VideoFormat&)> openDecoder = softwareDecoder;

  // The software decoder (libavcodec's own), released with the last copy of its function.
  static Opened softwareDecoder(const VideoFormat& format);
};

}  // namespace tessaranth
