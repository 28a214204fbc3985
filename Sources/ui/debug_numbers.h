#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "base/clock.h"

namespace tessaranth::ui::debug_numbers {

// The numbers of both debug pipes' lines as their commands convert them. Every value that
// becomes a time, a count, a pixel position or a single-precision value is checked in that unit
// first, so no line, however odd, reaches a conversion it does not fit; a value refused here is
// the command's "bad value" line. Pure functions.

// A point farther than this from a view's origin, in view pixels, is refused: Qt's largest widget
// side, so the window's position added to it still fits an int.
inline constexpr double kMaxCoordinate = 16777215;
// The longest wait a command schedules: a quarter of the clock's range, so the due time (now plus
// the wait) never overflows the clock (about 73 years).
inline constexpr Duration kMaxDuration = Duration(std::numeric_limits<Duration::rep>::max() / 4);

// `value` truncated toward zero, when it is finite and the result lies in [low, high].
std::optional<std::int64_t> truncated(double value, std::int64_t low, std::int64_t high);
// A number of milliseconds as a duration; nothing when it is not finite or longer than
// kMaxDuration either way.
std::optional<Duration> milliseconds(double value);
// Whether a view coordinate in pixels is finite and within kMaxCoordinate of the origin.
bool coordinate(double pixels);
// Whether `value` is finite and fits a float.
bool singlePrecision(double value);

}  // namespace tessaranth::ui::debug_numbers
