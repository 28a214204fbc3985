// Lines of the viewer's debug pipe through the reading its commands share: the words are the
// line's runs between spaces, none empty and none holding a space; a number is read only from a
// whole word and reads the same again; the value limits the commands apply never let through a
// value outside their range, a truncation that moved by a whole unit or more, a duration that
// is not finite or whose due time would not fit the clock, a view coordinate beyond an int's
// reach, or a float that is not finite. The phone pipe's window commands check their values with
// the same functions (ui/debug_numbers.h).

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "diagnosticsui/viewer_debug_line.h"
#include "support/fuzz_check.h"

using namespace tessaranth;
using ui::ViewerDebugLine;

namespace {

// The ranges the commands hold values to: a key, a scroll, a button, a count.
constexpr std::int64_t kRanges[][2] = {
    {0, 0xFFFF},
    {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()},
    {0, 31},
    {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()},
};

void checkValue(double value) {
  for (const auto& range : kRanges) {
    const auto whole = ui::viewer_debug::truncated(value, range[0], range[1]);
    if (!whole) continue;
    FUZZ_CHECK(std::isfinite(value));
    FUZZ_CHECK(*whole >= range[0] && *whole <= range[1]);
    FUZZ_CHECK(std::fabs(static_cast<long double>(value) - static_cast<long double>(*whole)) <
               1.0L);
  }
  if (const auto duration = ui::viewer_debug::milliseconds(value)) {
    FUZZ_CHECK(std::isfinite(value));
    if (duration->count() < 0) FUZZ_CHECK(value < 0);
    if (duration->count() > 0) FUZZ_CHECK(value > 0);
    // A due time (a clock's now plus the wait) still fits the clock.
    FUZZ_CHECK(*duration <= ui::debug_numbers::kMaxDuration &&
               *duration >= -ui::debug_numbers::kMaxDuration);
  }
  if (ui::debug_numbers::coordinate(value)) {
    // A window position added to it still fits an int.
    FUZZ_CHECK(std::fabs(value) + std::numeric_limits<std::int32_t>::max() / 2 <
               std::numeric_limits<std::int32_t>::max());
  }
  if (ui::debug_numbers::singlePrecision(value)) {
    FUZZ_CHECK(std::isfinite(static_cast<float>(value)));
  }
}

void checkLine(const std::string& text) {
  const ViewerDebugLine line = ViewerDebugLine::read(text);
  FUZZ_CHECK(line.line == text);
  std::size_t letters = 0;
  for (const std::string& word : line.words) {
    FUZZ_CHECK(!word.empty());
    FUZZ_CHECK(word.find(' ') == std::string::npos);
    FUZZ_CHECK(line.has(word.c_str()) || word.find('\0') != std::string::npos);
    letters += word.size();
  }
  std::size_t spaces = 0;
  for (char c : text) spaces += c == ' ';
  FUZZ_CHECK(letters + spaces == text.size());

  for (std::size_t index = 0; index <= line.words.size(); ++index) {
    const auto value = line.number(index);
    if (index == line.words.size()) {
      FUZZ_CHECK(!value);
      FUZZ_CHECK(line.number(index, 0.5) == 0.5);
      continue;
    }
    if (!value) continue;
    const auto again = line.number(index);
    FUZZ_CHECK(again && (*again == *value || (std::isnan(*again) && std::isnan(*value))));
    checkValue(*value);
  }
  for (std::size_t count : {std::size_t{0}, std::size_t{5}, text.size(), text.size() + 1}) {
    const std::string rest = line.rest(count);
    FUZZ_CHECK(rest.size() == (text.size() > count ? text.size() - count : 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each line feed ends a line, as the pipe splits them.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    checkLine(std::string(text.substr(start, end - start)));
    start = end + 1;
  }
  return 0;
}
