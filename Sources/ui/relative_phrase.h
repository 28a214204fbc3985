#pragma once

#include <QString>
#include <string>

#include "base/clock.h"

namespace tessaranth::ui {

// How long ago something happened, as a short phrase in the user's language ("5 min. ago",
// "1 wk. ago"): ICU's relative date-time formatter in its short style, numeric, with the largest
// calendar unit that is not zero (years, months, weeks, days, hours, minutes, seconds) counted in
// the user's time zone. A moment in the future reads "in …"; the same moment reads as just past.
// Any thread.
QString relativePhrase(WallTime then, WallTime now);
// The same for a given ICU locale ("en_US") and time zone ("UTC"); empty names mean the user's.
QString relativePhrase(WallTime then, WallTime now, const std::string& locale,
                       const std::string& timeZone);

}  // namespace tessaranth::ui
