#pragma once

#include <array>
#include <string_view>

namespace tessaranth {

// The groups that live outside SelfTest report through a callback of the runner, and each such
// callback prints one fixed number as its "line": the number tells which group failed, the label
// which case. The numbers are fixed (not this file's source lines), so that scripts and people
// reading a failure can rely on them across builds.
enum class GroupLine : int {
  apps = 19,
  windows = 20,
  statistics = 21,
  viewer = 23,
  regions = 24,
  displays = 25,
  agents = 26,
  scrollSmoother = 27,
};

struct GroupLineName {
  GroupLine line;
  std::string_view name;  // the group's name in the watchdog's line
};

inline constexpr std::array<GroupLineName, 8> kGroupLines = {{
    {GroupLine::apps, "apps"},
    {GroupLine::windows, "windows"},
    {GroupLine::statistics, "statistics"},
    {GroupLine::viewer, "viewer"},
    {GroupLine::regions, "regions"},
    {GroupLine::displays, "displays"},
    {GroupLine::agents, "agents"},
    {GroupLine::scrollSmoother, "scroll smoother"},
}};

constexpr int lineNumber(GroupLine line) { return static_cast<int>(line); }

constexpr std::string_view groupName(GroupLine line) {
  for (const GroupLineName& entry : kGroupLines) {
    if (entry.line == line) return entry.name;
  }
  return {};
}

}  // namespace tessaranth
