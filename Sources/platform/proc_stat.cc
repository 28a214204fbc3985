/*
 * Turns the text of one stat line into a ProcStat, with no file access of its own. The pid and the
 * name are cut out around the parentheses, the rest is split at blanks into views of the line, and
 * the wanted views are then converted. A single failed step rejects the whole line, so a caller
 * does not get a half-filled result.
 */
#include "platform/proc_stat.h"

#include <array>
#include <charconv>
#include <cstddef>

namespace tessaranth {

namespace {

// Fields after the comm, counted from the state (field 3 of proc(5)) as 0.
constexpr std::size_t kPpid = 1;
constexpr std::size_t kPgrp = 2;
constexpr std::size_t kTtyNr = 4;
constexpr std::size_t kTpgid = 5;
constexpr std::size_t kUtime = 11;
constexpr std::size_t kStime = 12;
constexpr std::size_t kStarttime = 19;
constexpr std::size_t kRss = 21;
// Splitting stops after this many fields (22), so later ones are not looked at.
constexpr std::size_t kFieldsNeeded = kRss + 1;

bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\t'; }

template <typename Number>
bool readNumber(std::string_view text, Number& value) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12x" stops at the x and fails, and so do a value too large
  // for the type and "-1" for an unsigned one.
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<ProcStat> parseProcStat(std::string_view line) {
  const auto open = line.find('(');
  // Searched from the end because the name may hold a ")" itself: in "7 (a) b) S 1 ..." the name
  // is "a) b".
  const auto close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcStat stat;
  // "<pid> (": the pid, then exactly one space.
  if (open < 2 || line[open - 1] != ' ' || !readNumber(line.substr(0, open - 1), stat.pid) ||
      stat.pid <= 0) {
    return std::nullopt;
  }
  stat.comm = std::string(line.substr(open + 1, close - open - 1));

  std::array<std::string_view, kFieldsNeeded> fields;
  std::size_t count = 0;
  std::size_t position = close + 1;
  while (count < kFieldsNeeded) {
    while (position < line.size() && isSpace(line[position])) ++position;
    if (position >= line.size()) return std::nullopt;
    const std::size_t start = position;
    while (position < line.size() && !isSpace(line[position])) ++position;
    fields[count++] = line.substr(start, position - start);
  }
  // The kernel writes more fields after the resident size: a line that ends right there was cut,
  // maybe inside that number.
  if (position >= line.size()) return std::nullopt;
  if (!readNumber(fields[kPpid], stat.ppid) || !readNumber(fields[kPgrp], stat.pgrp) ||
      !readNumber(fields[kTtyNr], stat.ttyNr) || !readNumber(fields[kTpgid], stat.tpgid) ||
      !readNumber(fields[kUtime], stat.utime) || !readNumber(fields[kStime], stat.stime) ||
      !readNumber(fields[kStarttime], stat.starttime) || !readNumber(fields[kRss], stat.rss)) {
    return std::nullopt;
  }
  return stat;
}

}  // namespace tessaranth
