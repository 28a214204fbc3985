/*
 * Turns the text of /proc files into figures. procText reads a file into a string, and the parsers
 * take such a text, cut it into lines and words, and convert the words with number or decimal,
 * which accept a word only as a whole. No state is shared between calls. An unreadable line is
 * usually passed over, but in cpuTicksIn a bad processor line empties the whole result.
 */
#include "platform/proc_figures.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>

namespace tessaranth {

namespace {

constexpr std::size_t kMaxFile = 4 * 1024 * 1024;

// Lines are passed without their newline. A newline at the very end gives no extra empty line,
// while a last line without one is still visited.
template <typename Visit>
void forEachLine(std::string_view text, Visit&& visit) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The words of a line split at spaces and tabs.
std::vector<std::string_view> words(std::string_view line) {
  // The words are views into the caller's text, so results that outlive it are copied into
  // strings.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The whole text must be a number that fits the type: "12kB", a leading space, or a minus sign for
// an unsigned type gives nothing.
template <typename Number>
std::optional<Number> number(std::string_view text, int base = 10) {
  Number value{};
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> decimal(std::string_view text) {
  double value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also accepts "inf" and "nan", which are refused here.
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<CpuTicks> cpuTicksIn(std::string_view stat) {
  std::vector<std::pair<std::uint32_t, CpuTicks>> found;
  bool bad = false;
  forEachLine(stat, [&](std::string_view line) {
    // The total line "cpu " is passed over because its fourth character is not a digit. Once a
    // line is bad, the rest are ignored.
    if (bad || !line.starts_with("cpu") || line.size() < 4 || line[3] < '0' || line[3] > '9') {
      return;
    }
    const auto fields = words(line);
    const auto index = number<std::uint32_t>(fields[0].substr(3));
    // user nice system idle iowait irq softirq steal guest guest_nice; older kernels stop early.
    std::array<std::uint64_t, 8> v{};
    if (!index || fields.size() < 5) {
      bad = true;
      return;
    }
    // The first word is the name, hence i + 1. Columns an older kernel leaves out stay 0, and
    // those after steal are not read.
    for (std::size_t i = 0; i < v.size() && i + 1 < fields.size(); ++i) {
      const auto value = number<std::uint64_t>(fields[i + 1]);
      if (!value) {
        bad = true;
        return;
      }
      v[i] = *value;
    }
    // The sums wrap like the counters themselves: only their increase matters.
    const auto cut = [](std::uint64_t x) { return static_cast<std::uint32_t>(x); };
    // "cpu0 100 5 30 800 20 1 2 3" gives user 100, system 30 + 1 + 2 + 3 = 36, idle 800 + 20 = 820
    // and nice 5.
    found.emplace_back(
        *index, CpuTicks{cut(v[0]), cut(v[2] + v[5] + v[6] + v[7]), cut(v[3] + v[4]), cut(v[1])});
  });
  if (bad) return {};
  // Sorting puts duplicates side by side for the check below. The position in the result is a
  // rank, not the processor's number: with cpu1 absent, cpu2 comes second.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<CpuTicks> ticks;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The same processor twice would pair the wrong counters next time.
    if (i > 0 && found[i].first == found[i - 1].first) return {};
    ticks.push_back(found[i].second);
  }
  return ticks;
}

std::optional<std::array<double, 3>> loadAveragesIn(std::string_view loadavg) {
  const auto fields = words(loadavg.substr(0, loadavg.find('\n')));
  if (fields.size() < 3) return std::nullopt;
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = decimal(fields[i]);
    if (!value || *value < 0) return std::nullopt;
    out[i] = *value;
  }
  return out;
}

std::map<std::string, std::uint64_t> memInfoIn(std::string_view meminfo) {
  std::map<std::string, std::uint64_t> out;
  forEachLine(meminfo, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return;
    const auto fields = words(line.substr(colon + 1));
    if (fields.empty() || fields.size() > 2) return;
    const auto value = number<std::uint64_t>(fields[0]);
    if (!value) return;
    std::uint64_t bytes = *value;
    if (fields.size() == 2) {
      if (fields[1] != "kB") return;
      // Tested before multiplying, as the product would wrap to a small, believable figure.
      if (bytes > std::numeric_limits<std::uint64_t>::max() / 1024) return;
      bytes *= 1024;
    }
    // A repeated key keeps its last value.
    out[std::string(line.substr(0, colon))] = bytes;
  });
  return out;
}

std::optional<double> pressureSomeAvg10In(std::string_view pressure) {
  std::optional<double> found;
  forEachLine(pressure, [&](std::string_view line) {
    const auto fields = words(line);
    // The first valid figure wins; "some avg10=1.53 avg60=0.80" gives 1.53.
    if (found || fields.size() < 2 || fields[0] != "some") return;
    for (std::size_t i = 1; i < fields.size(); ++i) {
      if (fields[i].starts_with("avg10=")) {
        const auto value = decimal(fields[i].substr(6));
        if (value && *value >= 0) found = value;
        return;
      }
    }
  });
  return found;
}

std::vector<DiskCounters> diskStatsIn(std::string_view diskstats) {
  std::vector<DiskCounters> out;
  forEachLine(diskstats, [&](std::string_view line) {
    const auto fields = words(line);
    // major minor name reads merged sectors ms writes merged sectors ...
    if (fields.size() < 10) return;
    const auto read = number<std::uint64_t>(fields[5]);
    const auto written = number<std::uint64_t>(fields[9]);
    if (!read || !written) return;
    out.push_back({std::string(fields[2]), *read, *written});
  });
  return out;
}

std::string unescapedMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // "\040" is octal for 32, a space. A backslash without three octal digits after it, or with a
    // value above 255, is copied as it stands.
    if (field[i] == '\\' && field.size() - i >= 4) {
      const auto code = number<unsigned>(field.substr(i + 1, 3), 8);
      if (code && *code < 256) {
        out.push_back(static_cast<char>(*code));
        // Together with the loop's own step this passes all four characters.
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

std::optional<std::string> mountSourceIn(std::string_view mountinfo, std::string_view mountPoint) {
  std::optional<std::string> found;
  forEachLine(mountinfo, [&](std::string_view line) {
    const auto fields = words(line);
    // id parent major:minor root mount-point options [optional...] - type source super-options
    if (fields.size() < 10 || unescapedMountField(fields[4]) != mountPoint) return;
    // The number of optional fields varies, so type and source are found from the dash. The check
    // for ten words above makes begin() + 6 valid.
    const auto dash = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (dash == fields.end() || fields.end() - dash < 3) return;
    // Later lines overwrite earlier ones, so the last mount on the same point wins.
    found = unescapedMountField(*(dash + 2));
  });
  return found;
}

std::optional<std::string> defaultRouteIn(std::string_view route) {
  constexpr unsigned kUp = 0x1, kReject = 0x200;
  std::optional<std::string> best;
  std::uint32_t bestMetric = 0;
  forEachLine(route, [&](std::string_view line) {
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const auto fields = words(line);
    if (fields.size() < 8) return;
    const auto destination = number<std::uint32_t>(fields[1], 16);
    const auto flags = number<std::uint32_t>(fields[3], 16);
    const auto metric = number<std::uint32_t>(fields[6]);
    const auto mask = number<std::uint32_t>(fields[7], 16);
    // Destination 0 with mask 0 matches every address, which makes it the default route.
    if (!destination || !flags || !metric || !mask || *destination != 0 || *mask != 0) return;
    if (!(*flags & kUp) || (*flags & kReject)) return;
    // On equal metrics the first route listed stays.
    if (!best || *metric < bestMetric) {
      best = std::string(fields[0]);
      bestMetric = *metric;
    }
  });
  return best;
}

std::optional<std::string> defaultRoute6In(std::string_view ipv6Route) {
  constexpr unsigned kUp = 0x1, kReject = 0x200;
  std::optional<std::string> best;
  std::uint32_t bestMetric = 0;
  forEachLine(ipv6Route, [&](std::string_view line) {
    // destination prefix source prefix next-hop metric refcnt use flags iface
    const auto fields = words(line);
    if (fields.size() < 10 || fields[0].size() != 32) return;
    // The IPv6 default is 32 zero digits with prefix length 00.
    if (fields[0].find_first_not_of('0') != std::string_view::npos || fields[1] != "00") return;
    // Hexadecimal here, whereas the IPv4 table gives its metric in decimal.
    const auto metric = number<std::uint32_t>(fields[5], 16);
    const auto flags = number<std::uint32_t>(fields[8], 16);
    if (!metric || !flags || !(*flags & kUp) || (*flags & kReject) || fields[9] == "lo") return;
    if (!best || *metric < bestMetric) {
      best = std::string(fields[9]);
      bestMetric = *metric;
    }
  });
  return best;
}

std::optional<std::string> procText(const std::filesystem::path& proc, std::string_view name) {
  std::ifstream file(proc / name, std::ios::binary);
  if (!file) return std::nullopt;
  // /proc files report no size: read in pieces up to the limit.
  std::string text;
  char piece[16 * 1024];
  // A short last read fails the stream but still reports its bytes through gcount(), so they are
  // kept; the next read reports 0 and ends the loop. A file over the limit is cut, not refused.
  while (text.size() < kMaxFile && file.read(piece, sizeof piece).gcount() > 0) {
    text.append(piece, static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) return std::nullopt;
  if (text.size() > kMaxFile) text.resize(kMaxFile);
  return text;
}

}  // namespace tessaranth
