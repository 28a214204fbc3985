/*
 * Works out picture sizes, refresh delays and link limits from the arguments alone; nothing is
 * kept between calls, so due times and failure counts belong to the caller.
 */
#include "services/window_thumbs.h"

#include <algorithm>
#include <cmath>

namespace tessaranth {

WindowThumbs::Size WindowThumbs::size(double width, double height, double scale,
                                      std::int64_t maxWidth) {
  // Written as !(x > 0) so that NaN is caught along with zero and negative sizes.
  if (!(width > 0) || !(height > 0) || !std::isfinite(width) || !std::isfinite(height))
    return {kMinSide, kMinSide};
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  const double most = static_cast<double>(std::max<std::int64_t>(maxWidth, 1));
  // For 1000 x 500 points at scale 2 and maxWidth 480, the width allows 0.48 and the height 672 /
  // 500 = 1.344; the smaller wins and gives 480 x 240.
  const double k = std::min(std::min(scale * width, most) / width,
                            std::min(scale * height, 1.4 * most) / height);
  auto side = [](double value) {
    return std::max(static_cast<std::int64_t>(std::llround(value)), kMinSide);
  };
  return {side(width * k), side(height * k)};
}

std::optional<Duration> WindowThumbs::afterPicture(const WindowInfo& window) {
  // Tested before focus, so a minimized window gets no next picture even when it is focused.
  if (window.minimized || window.hidden) return std::nullopt;
  if (!window.onScreen) return std::chrono::seconds(20);
  if (window.focused) return std::chrono::seconds(2);
  return std::chrono::seconds(4);
}

Duration WindowThumbs::afterFailure(int failures) {
  // 15 s doubled per failure; the fifth and later all wait 120 s.
  const int doublings = std::clamp(failures - 1, 0, 3);
  return std::min<Duration>(std::chrono::seconds(15) * (1 << doublings), std::chrono::seconds(120));
}

WindowThumbs::Limits WindowThumbs::limits(bool video, bool relayed) {
  if (!video) return {6'000'000, 262'144};
  if (relayed) return {400'000, 49'152};
  return {1'500'000, 65'536};
}

std::int64_t WindowThumbs::peekWidth(std::optional<std::int64_t> asked) {
  return asked ? std::clamp(*asked, kPeekMinWidth, kPeekMaxWidth) : kPeekWidth;
}

}  // namespace tessaranth
