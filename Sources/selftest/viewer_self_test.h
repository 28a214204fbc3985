#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "selftest/fixture_folder.h"
#include "selftest/self_test.h"
#include "stream/geometry.h"
#include "viewer/pairing_input.h"
#include "viewer/viewer_msg.h"
#include "wire/bytes.h"

namespace tessaranth {

class PairingStore;
class TestHost;

// The viewer's check groups of the self-test: pure rules of the viewer window (the escape chord,
// the event phases, the picture's place) and the link's opening end to end between a real host
// session and the viewer's client handshake. Each group takes the runner's viewer callback and,
// as defaulted arguments, the components it checks, so that tests can hand in broken ones. The
// groups keep no state between runs; a failing case never stops a group.
namespace ViewerSelfTest {

// The fixed waits of the viewer step (none: the handshake waits only for its link).
inline constexpr Duration kPauses{};

// The input builders that the message cases compare byte for byte (ViewerMsg's).
struct MessageBuilders {
  std::function<Bytes(std::uint16_t code, KeyState state, std::uint32_t flags)> key;
  std::function<Bytes(std::uint8_t button, bool down, int clicks)> button;
  std::function<Bytes(float x, float y)> mouseAbs;
  std::function<Bytes(float dx, float dy, std::uint8_t phase, std::uint8_t momentum)> scroll;
  std::function<Bytes(GestureKind kind, std::uint8_t phase, float value)> gesture;
  std::function<Bytes(std::int64_t w, std::int64_t h, std::int64_t dpi)> viewport;
  // The host's update-offer rule for a client's kind and edition (Session's).
  std::function<bool(std::string_view kind, std::string_view edition)> offersPhoneUpdate;
  static MessageBuilders viewer();
};
void messages(const Check& check, const MessageBuilders& builders = MessageBuilders::viewer());

// The modifier rules the key cases check (KeyForward's).
struct KeyRules {
  std::function<bool(std::uint16_t code)> isModifier;
  std::function<bool(std::uint16_t code, std::uint64_t flags)> modifierDown;
  static KeyRules viewer();
};
void keys(const Check& check, const KeyRules& rules = KeyRules::viewer());

// What the user types to pair (PairingInput::parse).
using PairingParser =
    std::function<std::optional<PairingInput>(std::string_view text, bool codeTyped)>;
PairingParser pairingParser();
void pairingInput(const Check& check, const PairingParser& parse = pairingParser());

// The remote system's words and menus, and the client information, relay and presence rules.
void systems(const Check& check);
void info(const Check& check);

// The sound ring as the audio cases drive it: interleaved 16-bit stereo in, interleaved float
// stereo out (left at even places).
class RingUnderTest {
 public:
  virtual ~RingUnderTest() = default;
  virtual void write(ByteView pcm) = 0;
  virtual void read(float* interleaved, std::size_t frames) = 0;
};
// An AudioRing of 96000 samples, set to 48000 Hz stereo and emptied, as a stream's start does.
using RingFactory = std::function<std::unique_ptr<RingUnderTest>()>;
RingFactory audioRing();
void audio(const Check& check, const RingFactory& make = audioRing());

// The escape chord as the chord cases drive it; a fresh one for every case.
class ChordUnderTest {
 public:
  virtual ~ChordUnderTest() = default;
  // The modifier flags after a change; true when the chord fired.
  virtual bool modifierChanged(std::uint64_t flags) = 0;
  virtual void keyDown() = 0;
  virtual bool armed() const = 0;
};
using ChordFactory = std::function<std::unique_ptr<ChordUnderTest>()>;
// The viewer window's EscapeChord.
ChordFactory escapeChord();

void chord(const Check& check, const ChordFactory& make = escapeChord());

// The phase mappings the viewer's view sends through.
struct PhaseMaps {
  std::function<std::optional<std::uint8_t>(unsigned)> scroll;
  std::function<std::uint8_t(unsigned)> momentum;
  std::function<std::uint8_t(unsigned)> gesture;
  static PhaseMaps viewer();  // PhaseMap's
};
void phases(const Check& check, const PhaseMaps& maps = PhaseMaps::viewer());

// Where the picture sits in the view.
struct PictureLayout {
  std::function<Rect(const Rect& view, const Size& video)> pictureRect;
  std::function<Point(const Point& point, const Rect& picture)> normalize;
  static PictureLayout viewer();  // ViewerLayout's
};
void picture(const Check& check, const PictureLayout& layout = PictureLayout::viewer());

// The host that the handshake group's sessions stand on, made on the group's store in the
// group's folder.
using HostFactory = std::function<std::unique_ptr<TestHost>(std::shared_ptr<PairingStore> store,
                                                            const std::filesystem::path& folder)>;
HostFactory testHost();

// The handshake cases; the group's folder "vembarlow-selftest-<UUID>" is gone when it returns. A
// folder that cannot be made is named on `report`.
void handshake(const Check& check, const HostFactory& makeHost = testHost(),
               const FolderReport& report = {});

}  // namespace ViewerSelfTest
}  // namespace tessaranth
