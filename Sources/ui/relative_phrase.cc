#include "ui/relative_phrase.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <array>
#include <chrono>
#include <memory>
#include <utility>

namespace tessaranth::ui {

namespace {

UDate udate(WallTime time) {
  return static_cast<UDate>(
      std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count());
}

QString fromIcu(const icu::UnicodeString& text) {
  return QString(reinterpret_cast<const QChar*>(text.getBuffer()), text.length());
}

}  // namespace

QString relativePhrase(WallTime then, WallTime now) { return relativePhrase(then, now, {}, {}); }

QString relativePhrase(WallTime then, WallTime now, const std::string& locale,
                       const std::string& timeZone) {
  const icu::Locale where =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  std::unique_ptr<icu::TimeZone> zone(
      timeZone.empty() ? icu::TimeZone::createDefault()
                       : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(timeZone)));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Calendar> calendar(
      icu::Calendar::createInstance(zone.release(), where, status));
  if (U_FAILURE(status) || !calendar) return {};

  // Whole units from the earlier moment to the later one, largest first; each difference moves
  // the calendar on, so the next unit counts only what is left.
  const bool past = then <= now;
  calendar->setTime(udate(past ? then : now), status);
  const UDate later = udate(past ? now : then);
  constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> kUnits = {{
      {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
      {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
      {UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK},
      {UCAL_DATE, UDAT_REL_UNIT_DAY},
      {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
      {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
      {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
  }};
  int count = 0;
  URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
  for (const auto& [field, relativeUnit] : kUnits) {
    const int32_t difference = calendar->fieldDifference(later, field, status);
    if (U_FAILURE(status)) return {};
    if (difference != 0) {
      count = difference;
      unit = relativeUnit;
      break;
    }
  }

  // The phrase follows other words ("Last linked 5 min. ago").
  icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_SHORT,
                                           UDISPCTX_CAPITALIZATION_FOR_MIDDLE_OF_SENTENCE, status);
  if (U_FAILURE(status)) return {};
  // A past count is negative; for the same moment negative zero still reads "0 sec. ago".
  const double signedCount = past ? -static_cast<double>(count) : static_cast<double>(count);
  icu::UnicodeString text;
  formatter.formatNumeric(signedCount, unit, text, status);
  if (U_FAILURE(status)) return {};
  return fromIcu(text);
}

}  // namespace tessaranth::ui
