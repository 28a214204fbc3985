#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/x_connection.h"

namespace tessaranth {

// A CRTC's picture transform: a 3 x 3 matrix in 16.16 fixed point and the filter's name.
struct RandrTransform {
  std::array<std::int32_t, 9> matrix{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x10000};
  std::string filter;
  bool identity() const { return matrix == RandrTransform{}.matrix; }
  bool operator==(const RandrTransform&) const = default;
};

// One CRTC as set: mode 0 means switched off. width and height are the scanout's size on the
// screen (after the transform), read back only.
struct RandrCrtc {
  std::uint32_t crtc = 0;
  std::uint32_t mode = 0;
  int x = 0;
  int y = 0;
  std::uint16_t rotation = 1;
  std::vector<std::uint32_t> outputs;
  RandrTransform transform;
  int width = 0;
  int height = 0;
  // Same setting (the read-back size is not compared).
  bool sameSetting(const RandrCrtc& other) const;
  bool operator==(const RandrCrtc&) const = default;
};

// The whole arrangement of one X screen: its size, the primary output and every CRTC.
struct RandrArrangement {
  int width = 0;
  int height = 0;
  int mmWidth = 0;
  int mmHeight = 0;
  std::uint32_t primary = 0;
  std::vector<RandrCrtc> crtcs;
  bool operator==(const RandrArrangement&) const = default;
};

struct RandrOutput {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t crtc = 0;            // 0 when the output is off
  std::vector<std::uint32_t> crtcs;  // the CRTCs that can drive it
  std::vector<std::uint32_t> modes;
  bool connected = false;
  int mmWidth = 0;
  int mmHeight = 0;
};

struct RandrMode {
  std::uint32_t id = 0;
  std::string name;
  int width = 0;
  int height = 0;
};

// Reads and changes the RandR configuration of the connection's screen: the arrangement as a
// whole (changed under a server grab, so other clients never see it half made), modes, and a
// marker property on the root window that lives exactly as long as the X server. Stateless;
// any thread.
class RandrScreen {
 public:
  explicit RandrScreen(std::shared_ptr<XConnection> connection);

  bool available() const;
  std::optional<RandrArrangement> arrangement() const;
  std::vector<RandrOutput> outputs() const;
  std::vector<RandrMode> modes() const;

  // Makes the screen look like `target`: CRTCs not set as there are switched off, the screen is
  // resized, the CRTCs are set and the primary output chosen. Transforms are set first, so a
  // driver that refuses one leaves everything as it was. 0 on success, else the X error code or
  // 1000 plus RandR's failing status.
  int apply(const RandrArrangement& target) const;

  // A new mode of width x height pixels at `refresh` Hz; nothing on failure.
  std::optional<std::uint32_t> createMode(const std::string& name, int width, int height,
                                          int refresh) const;
  bool addOutputMode(std::uint32_t output, std::uint32_t mode) const;
  void deleteOutputMode(std::uint32_t output, std::uint32_t mode) const;
  void destroyMode(std::uint32_t mode) const;

  // The root window's marker (a string property), set, read and removed.
  bool setMarker(const std::string& name, const std::string& value) const;
  std::optional<std::string> marker(const std::string& name) const;
  void clearMarker(const std::string& name) const;

 private:
  std::shared_ptr<XConnection> connection_;
};

// The screen size in millimetres for a size in pixels at the density of `current` (96 dpi when it
// has none).
std::pair<int, int> screenMillimeters(const RandrArrangement& current, int width, int height);

// The smallest screen that holds every CRTC that is on (at least 1 x 1), given read-back sizes.
std::pair<int, int> boundingSize(const std::vector<RandrCrtc>& crtcs);

}  // namespace tessaranth
