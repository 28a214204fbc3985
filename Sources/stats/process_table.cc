/*
 * Indexes processes by pid and by parent, walks that index, and reads details of single processes.
 * A snapshot turns stat lines into entries, which the constructor files under byPid_ and
 * children_; descendants() follows children_, and multiplexerSessions() starts that walk at each
 * server it recognises. The per-process readers do not use the index but ask /proc or the terminal
 * devices at the time of the call, so their answers can be newer than the table. Names, arguments
 * and folders are repaired to valid UTF-8 on the way.
 */
#include "stats/process_table.h"

#include <algorithm>
#include <array>
#include <deque>
#include <string_view>
#include <unordered_set>

#include "stats/unicode_text.h"

namespace tessaranth {

namespace {

// The kernel keeps 15 bytes of a name; only workqueue threads show more in their stat line.
constexpr std::size_t kNameBytes = 15;
// Bounds what parseProcArgs() collects, whatever count the area states.
constexpr std::size_t kMaxArguments = 64;

// Debian's tmux names its daemon so; a daemonised server's parent is pid 1 or, on a systemd
// desktop, the user's service manager, which adopts orphans as a subreaper.
constexpr std::string_view kTmuxServer = "tmux: server";
constexpr std::array<std::string_view, 3> kMultiplexers = {"tmux", "screen", "zellij"};

// Compares the whole name: "tmux" matches, "tmux: server" does not and is tested separately.
bool isMultiplexer(std::string_view name) {
  return std::find(kMultiplexers.begin(), kMultiplexers.end(), name) != kMultiplexers.end();
}

// The text from `position` up to the next NUL (or the end), and the position just past that NUL.
std::string_view nextString(ByteView bytes, std::size_t& position) {
  // `position` must not be past the end on entry. A last string without a NUL leaves it one beyond
  // the size, so callers compare it with the size before calling again.
  const auto* start = reinterpret_cast<const char*>(bytes.data()) + position;
  const auto* end =
      std::find(start, reinterpret_cast<const char*>(bytes.data()) + bytes.size(), '\0');
  const std::string_view text(start, static_cast<std::size_t>(end - start));
  position += text.size() + 1;
  return text;
}

}  // namespace

ProcessTable::ProcessTable(const std::vector<ProcessEntry>& entries) {
  byPid_.reserve(entries.size());
  for (const auto& entry : entries) {
    byPid_.insert_or_assign(entry.pid, entry);
    // A repeated pid is listed again here, although byPid_ holds one entry for it; the `seen` set
    // in descendants() drops the repeat.
    children_[entry.ppid].push_back(entry.pid);
  }
}

ProcessTable ProcessTable::snapshot(const ProcFolder& proc) {
  const auto stats = proc.stats();
  std::vector<ProcessEntry> entries;
  entries.reserve(stats.size());
  for (const auto& stat : stats) entries.push_back(entry(stat));
  return ProcessTable(entries);
}

ProcessEntry ProcessTable::entry(const ProcStat& stat) {
  ProcessEntry entry;
  entry.pid = stat.pid;
  entry.ppid = stat.ppid;
  entry.pgid = stat.pgrp;
  entry.foregroundGroup = stat.tpgid;
  // The kernel writes 0 for a process without a controlling terminal.
  if (stat.ttyNr != 0) entry.tty = stat.ttyNr;
  // The cut comes before the repair, because it can split a multi-byte character whose torn piece
  // must then be replaced.
  entry.name = UnicodeText::repaired(std::string_view(stat.comm).substr(0, kNameBytes));
  return entry;
}

std::vector<ProcessEntry> ProcessTable::descendants(std::int32_t pid) const {
  std::vector<ProcessEntry> result;
  std::deque<std::int32_t> queue;
  if (auto found = children_.find(pid); found != children_.end()) {
    queue.assign(found->second.begin(), found->second.end());
  }
  // Starting with `pid` itself keeps it out of the result when a cycle leads back to it.
  std::unordered_set<std::int32_t> seen = {pid};
  // Taking from the front and adding at the back gives the order by depth: if 10 has children 11
  // and 12, and 11 has 13, the result is 11, 12, 13.
  while (!queue.empty()) {
    const std::int32_t next = queue.front();
    queue.pop_front();
    if (!seen.insert(next).second) continue;
    const auto found = byPid_.find(next);
    if (found == byPid_.end()) continue;
    result.push_back(found->second);
    if (auto below = children_.find(next); below != children_.end()) {
      queue.insert(queue.end(), below->second.begin(), below->second.end());
    }
  }
  return result;
}

std::vector<ProcessEntry> ProcessTable::multiplexerSessions() const {
  std::vector<std::int32_t> servers;
  for (const auto& [pid, entry] : byPid_) {
    bool server = entry.name == kTmuxServer;
    // A client can carry the same name as a server, so the parent decides: a "tmux" started from a
    // shell has the shell as its parent and is not counted.
    if (!server && isMultiplexer(entry.name)) {
      const auto parent = byPid_.find(entry.ppid);
      server = entry.ppid == 1 || (parent != byPid_.end() && parent->second.name == "systemd");
    }
    if (server) servers.push_back(pid);
  }
  // byPid_ has no order of its own; sorting gives the same result for the same processes.
  std::sort(servers.begin(), servers.end());
  std::vector<ProcessEntry> result;
  for (const auto server : servers) {
    auto below = descendants(server);
    result.insert(result.end(), below.begin(), below.end());
  }
  return result;
}

std::optional<ProcessTable::Arguments> ProcessTable::parseProcArgs(ByteView bytes) {
  // The count takes four bytes, and at least one more must follow for the executable.
  if (bytes.size() < 5) return std::nullopt;
  // Bytes 3, 0, 0, 0 give 3. A set top bit gives a negative count, which the limit below turns
  // into no arguments.
  const std::int32_t count = static_cast<std::int32_t>(
      static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
      static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24);
  Arguments arguments;
  std::size_t position = 4;
  arguments.executable = UnicodeText::repaired(nextString(bytes, position));
  // nextString stepped past the executable's NUL; the padding after it is NULs too.
  while (position < bytes.size() && bytes[position] == 0) ++position;
  // The sign is tested before the cast, which would turn a negative count into a huge one.
  const std::size_t limit =
      count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), kMaxArguments);
  // The area may end before the stated count is reached; the arguments found so far are then kept.
  while (position < bytes.size() && arguments.argv.size() < limit) {
    arguments.argv.push_back(UnicodeText::repaired(nextString(bytes, position)));
  }
  return arguments;
}

std::optional<ProcessTable::Arguments> ProcessTable::arguments(std::int32_t pid,
                                                               const ProcFolder& proc) {
  auto argv = proc.commandLine(pid);
  if (!argv) return std::nullopt;
  Arguments arguments;
  for (const auto& argument : *argv) arguments.argv.push_back(UnicodeText::repaired(argument));
  // The link is preferred because the first argument is whatever text the starting program chose
  // to pass.
  if (auto executable = proc.executable(pid)) {
    arguments.executable = UnicodeText::repaired(*executable);
  } else if (!arguments.argv.empty()) {
    arguments.executable = arguments.argv.front();
  } else {
    return std::nullopt;
  }
  return arguments;
}

std::optional<std::string> ProcessTable::ttyName(std::int32_t tty, const TerminalDevices& devices) {
  return devices.name(tty);
}

std::optional<double> ProcessTable::lastInput(std::int32_t tty, const TerminalDevices& devices) {
  return devices.lastInput(tty);
}

std::optional<std::string> ProcessTable::workingDirectory(std::int32_t pid,
                                                          const ProcFolder& proc) {
  const auto path = proc.workingDirectory(pid);
  if (!path) return std::nullopt;
  // After a repair the text may differ from the folder's real bytes, so it need not open that
  // folder.
  return UnicodeText::repaired(*path);
}

}  // namespace tessaranth
