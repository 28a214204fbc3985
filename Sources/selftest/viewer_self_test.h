#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/clock.h"
#include "selftest/self_test.h"
#include "stream/geometry.h"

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

// The handshake cases; the group's folder "vembarlow-selftest-<UUID>" is gone when it returns.
void handshake(const Check& check, const HostFactory& makeHost = testHost());

}  // namespace ViewerSelfTest
}  // namespace tessaranth
