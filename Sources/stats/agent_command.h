#pragma once

#include <string>

namespace tessaranth {

// One custom command, prompt or skill of a coding agent, as the phone lists it: what the user
// types, one line about it, the tool it belongs to, what the file is ("command", "prompt",
// "skill") and where it lies ("user" or "project"). A plain value.
struct AgentCommand {
  std::string name;
  std::string description;
  std::string tool;
  std::string kind;
  std::string scope;

  bool operator==(const AgentCommand&) const = default;
};

}  // namespace tessaranth
