/*
 * Turns entries of /sys and /dev into processor levels, disk names, interface kinds, byte counters
 * and volume labels. Each walk starts at a root folder given by the caller, reads attribute text
 * through sysfsAttribute and accepts a number only when the whole text parses. Failures come back
 * as nothing or an empty list, and a directory walk that breaks off keeps what it has found so
 * far. cpuLayout checks levels such as cpuLevels returns against a processor count. No state is
 * kept between calls.
 */
#include "platform/sys_figures.h"

#include <algorithm>
#include <charconv>
#include <functional>

#include "platform/sysfs_attribute.h"

namespace tessaranth {

namespace fs = std::filesystem;

namespace {

// The parse must use up the whole text: "12" gives 12, while "12a", " 12", an empty text or a
// number too large for long long gives nothing.
std::optional<long long> wholeNumber(std::string_view text) {
  long long value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A single path component that the kernel could have named: no separator, no "." or "..".
bool plainName(std::string_view name) {
  // The name becomes part of a path below class/net, where a separator or ".." would lead to
  // another folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Does not follow a link, so a "device" link counts even when its target is absent. An error reads
// as not present.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

// Processors first..first + count - 1 exactly, else nothing.
std::optional<CpuLevel> contiguous(std::string name, std::vector<int> cpus) {
  if (cpus.empty()) return std::nullopt;
  // The processors may arrive in directory order, so they are sorted first: {2, 0, 1} gives first
  // 0 and count 3. A gap or a duplicate breaks the step of one and gives nothing.
  std::sort(cpus.begin(), cpus.end());
  for (std::size_t i = 1; i < cpus.size(); ++i) {
    if (cpus[i] != cpus[i - 1] + 1) return std::nullopt;
  }
  return CpuLevel{std::move(name), cpus.front(), static_cast<int>(cpus.size())};
}

}  // namespace

std::optional<std::vector<int>> cpuListIn(std::string_view list) {
  while (!list.empty() && (list.back() == '\n' || list.back() == ' ')) list.remove_suffix(1);
  std::vector<int> out;
  // An empty list is valid and holds no processors, unlike one that does not parse.
  if (list.empty()) return out;
  while (true) {
    const auto comma = list.find(',');
    const auto part = list.substr(0, comma);
    const auto dash = part.find('-');
    const auto low = wholeNumber(part.substr(0, dash));
    // A part without a dash is a range of one, so "0-3,8" gives 0, 1, 2, 3 and 8. An empty part,
    // as after the comma in "0-3,", fails in wholeNumber and voids the list.
    const auto high = dash == std::string_view::npos ? low : wholeNumber(part.substr(dash + 1));
    // Kernels list at most a few thousand processors.
    if (!low || !high || *low < 0 || *high < *low || *high >= 65536 || out.size() > 65536) {
      return std::nullopt;
    }
    // The checks above bound each range, and the size test stops a list that repeats large ranges
    // from growing without end.
    for (long long cpu = *low; cpu <= *high; ++cpu) out.push_back(static_cast<int>(cpu));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::vector<CpuLevel> cpuLevels(const fs::path& sys) {
  std::vector<CpuLevel> levels;
  const auto core = sysfsAttribute(sys / "devices/cpu_core", "cpus");
  const auto atom = sysfsAttribute(sys / "devices/cpu_atom", "cpus");
  // Once both attributes are readable they decide alone: a list that is malformed or not
  // contiguous gives no levels instead of falling through to the capacities.
  if (core && atom) {
    const auto performance = cpuListIn(*core);
    const auto efficiency = cpuListIn(*atom);
    if (!performance || !efficiency) return {};
    auto p = contiguous("Performance", *performance);
    auto e = contiguous("Efficiency", *efficiency);
    if (!p || !e) return {};
    return {*p, *e};
  }

  std::map<long long, std::vector<int>, std::greater<>> byCapacity;
  std::error_code error;
  for (fs::directory_iterator it(sys / "devices/system/cpu", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("cpu")) continue;
    // Siblings such as "cpufreq" and "cpuidle" also start with "cpu"; what follows is not a
    // number, so they are passed over.
    const auto index = wholeNumber(std::string_view(name).substr(3));
    if (!index || *index < 0 || *index >= 65536) continue;
    const auto capacity = sysfsAttribute(it->path(), "cpu_capacity");
    // A processor without a capacity is left out, whereas a capacity that does not parse voids the
    // whole result.
    if (!capacity) continue;
    const auto value = wholeNumber(*capacity);
    if (!value) return {};
    byCapacity[*value].push_back(static_cast<int>(*index));
  }
  if (byCapacity.size() < 2) return {};
  int i = 0;
  // The map runs from the highest capacity down. With 1024 on processors 4-7 and 446 on 0-3, the
  // result is Performance (first 4, count 4), then Efficiency (first 0, count 4).
  for (auto& [capacity, cpus] : byCapacity) {
    std::string name = i == 0   ? "Performance"
                       : i == 1 ? "Efficiency"
                                : "Level " + std::to_string(i);
    auto level = contiguous(std::move(name), std::move(cpus));
    if (!level) return {};
    levels.push_back(std::move(*level));
    ++i;
  }
  return levels;
}

std::vector<CpuLevel> cpuLayout(const std::vector<CpuLevel>& levels, int cpus) {
  if (cpus <= 0) return {};
  std::vector<bool> covered(static_cast<std::size_t>(cpus), false);
  bool exact = !levels.empty();
  for (const auto& level : levels) {
    // Comparing with cpus - level.count avoids overflow in first + count. For 8 processors, first
    // 6 and count 4 fail because 6 > 4. Leaving the loop here keeps the indexing below within
    // covered.
    if (level.count <= 0 || level.first < 0 || level.first > cpus - level.count) {
      exact = false;
      break;
    }
    for (int c = level.first; c < level.first + level.count; ++c) {
      // A processor claimed by two levels spoils the match, even if all are covered in the end.
      if (covered[static_cast<std::size_t>(c)]) exact = false;
      covered[static_cast<std::size_t>(c)] = true;
    }
  }
  // Levels of 0-3 and 4-7 are returned unchanged for 8 processors; for 10, processors 8 and 9 stay
  // uncovered and the answer is "Cores" with count 10.
  if (exact && std::all_of(covered.begin(), covered.end(), [](bool b) { return b; })) return levels;
  return {CpuLevel{"Cores", 0, cpus}};
}

std::vector<std::string> wholeDisks(const fs::path& sys) {
  std::vector<std::string> disks;
  std::error_code error;
  for (fs::directory_iterator it(sys / "block", error), end; !error && it != end;
       it.increment(error)) {
    if (present(it->path() / "device")) disks.push_back(it->path().filename().string());
  }
  // Directory order is unspecified, so sorting gives callers a stable list.
  std::sort(disks.begin(), disks.end());
  return disks;
}

std::map<std::string, InterfaceKind> interfaceKinds(const fs::path& sys) {
  std::map<std::string, InterfaceKind> kinds;
  std::error_code error;
  for (fs::directory_iterator it(sys / "class/net", error), end; !error && it != end;
       it.increment(error)) {
    const fs::path& dir = it->path();
    const std::string name = dir.filename().string();
    // A missing or malformed type becomes nullopt, which equals none of the numbers below, so such
    // an interface is "other" unless it is wireless.
    const auto type = wholeNumber(sysfsAttribute(dir, "type").value_or(""));
    InterfaceKind kind{"other", name};
    // Asked before the type, since Wi-Fi interfaces also report type 1 and have a device link.
    if (present(dir / "wireless") || present(dir / "phy80211")) {
      kind.kind = "wifi";
    } else if (type == 1 && present(dir / "device")) {
      kind.kind = "ethernet";
    } else if (type == 65534 || type == 512) {
      kind = {"vpn", "VPN"};
    }
    kinds[name] = std::move(kind);
  }
  return kinds;
}

std::optional<LinkCounters> linkCounters(const fs::path& sys, std::string_view name) {
  if (!plainName(name)) return std::nullopt;
  const fs::path dir = sys / "class/net" / std::string(name) / "statistics";
  const auto rx = sysfsAttribute(dir, "rx_bytes");
  const auto tx = sysfsAttribute(dir, "tx_bytes");
  if (!rx || !tx) return std::nullopt;
  LinkCounters counters;
  // Parses unsigned because wholeNumber would refuse counters of 2^63 and above.
  const auto parse = [](const std::string& text, std::uint64_t& value) {
    const auto [end, e] = std::from_chars(text.data(), text.data() + text.size(), value);
    return e == std::errc() && end == text.data() + text.size() && !text.empty();
  };
  if (!parse(*rx, counters.rx) || !parse(*tx, counters.tx)) return std::nullopt;
  return counters;
}

std::optional<std::string> deviceLabel(const fs::path& dev, std::string_view source) {
  if (!source.starts_with("/dev/")) return std::nullopt;
  std::error_code error;
  // Resolves links, so a /dev/mapper name compares equal to a label link that reaches the same
  // node. The "/dev/" prefix is cut off to place the rest under `dev`.
  const fs::path device = fs::canonical(dev / std::string(source.substr(5)), error);
  if (error) return std::nullopt;
  for (fs::directory_iterator it(dev / "disk/by-label", error), end; !error && it != end;
       it.increment(error)) {
    std::error_code e;
    // A label link that cannot be resolved is passed over and the search goes on.
    if (fs::canonical(it->path(), e) != device || e) continue;
    const std::string escaped = it->path().filename().string();
    std::string label;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
      unsigned code = 0;
      // Decodes only a backslash, an x and two hex digits: "My\x20Disk" becomes "My Disk".
      // Anything shorter or not hexadecimal is copied as it stands.
      if (escaped.compare(i, 2, "\\x") == 0 && i + 4 <= escaped.size() &&
          std::from_chars(escaped.data() + i + 2, escaped.data() + i + 4, code, 16).ptr ==
              escaped.data() + i + 4) {
        label.push_back(static_cast<char>(code));
        // Together with the loop's own step this passes the four characters of the escape.
        i += 3;
      } else {
        label.push_back(escaped[i]);
      }
    }
    if (!label.empty()) return label;
  }
  return std::nullopt;
}

}  // namespace tessaranth
