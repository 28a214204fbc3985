#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "stats/agent_tool.h"

namespace tessaranth {

// One running coding agent that the detector found: a snapshot, never updated.
struct AgentSession {
  // The recognised process (for an agent started through an interpreter, the interpreter's).
  std::int32_t pid = 0;
  AgentTool tool;
  // The terminal device it holds (always present in sessions the detector makes).
  std::optional<std::int32_t> tty;
  // The process's short command name from the process table.
  std::string processName;
  // Seconds since 1970 when its terminal last took input; 0 when that cannot be read.
  double lastInput = 0;
  std::optional<std::string> directory;

  bool operator==(const AgentSession&) const = default;
};

}  // namespace tessaranth
