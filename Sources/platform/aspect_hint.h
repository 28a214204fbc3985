#pragma once

#include <cstdint>
#include <optional>
#include <vector>

typedef struct xcb_connection_t xcb_connection_t;

namespace tessaranth {

// The aspect lock as the window manager sees it: WM_NORMAL_HINTS with PAspect, the least and the
// greatest aspect both the picture's w:h, and a base size of what lies around the picture (the
// viewer's bar row, the phone's frame), which the window manager takes off before it checks the
// ratio. Qt writes the whole property again on every programmatic resize and size-limit change,
// so a window writes its lock after each of those. A window manager that ignores aspect hints
// leaves the window free. GUI thread.
struct AspectHint {
  struct Ratio {
    double width = 0;
    double height = 0;
  };
  // What the window adds to the picture, in pixels.
  struct Base {
    int width = 0;
    int height = 0;
  };
  // The largest size the window manager may give the window, in pixels (PMaxSize); a size of
  // 0 × 0 takes the limit away.
  struct Largest {
    int width = 0;
    int height = 0;
  };
  static constexpr std::uint32_t kPMaxSize = 1u << 5;
  static constexpr std::uint32_t kPAspect = 1u << 7;
  static constexpr std::uint32_t kPBaseSize = 1u << 8;
  // WM_SIZE_HINTS: flags, four unused, min, max, increments, min and max aspect, base, gravity.
  static constexpr std::size_t kWords = 18;
  static constexpr std::size_t kMax = 7;
  static constexpr std::size_t kMinAspect = 11;
  static constexpr std::size_t kMaxAspect = 13;
  static constexpr std::size_t kBase = 15;

  // `words` (WM_NORMAL_HINTS as it is; padded with zeros to 18) with the lock set to `ratio`
  // over `base`, or, without a ratio, with the lock and the base taken away. A ratio whose sides
  // do not fit the property's 32-bit numbers is scaled down to fit. With `largest`, the largest
  // size is set too (or taken away); without, it stays as it is.
  static std::vector<std::uint32_t> applied(std::vector<std::uint32_t> words,
                                            const std::optional<Ratio>& ratio, Base base,
                                            const std::optional<Largest>& largest = std::nullopt);
  // Reads the window's WM_NORMAL_HINTS, applies the lock and writes it back; false without a
  // connection or when the server refused.
  static bool write(xcb_connection_t* connection, std::uint32_t window,
                    const std::optional<Ratio>& ratio, Base base,
                    const std::optional<Largest>& largest = std::nullopt);
  // The window's WM_NORMAL_HINTS words; empty when it has none.
  static std::vector<std::uint32_t> read(xcb_connection_t* connection, std::uint32_t window);
};

}  // namespace tessaranth
