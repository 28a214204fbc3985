#pragma once

#include <string>
#include <vector>

namespace tessaranth {

// One command-line coding agent that the system recognises (AgentTools::all()).
struct AgentTool {
  // Stable identifier sent to the peer ("claude-code").
  std::string id;
  // The name shown to the user ("Claude Code").
  std::string name;
  // Program names that are this tool, compared whole and in lower case.
  std::vector<std::string> executables;
  // Fragments of install paths and package names that betray the tool inside a longer path.
  std::vector<std::string> hints;

  bool operator==(const AgentTool&) const = default;
};

}  // namespace tessaranth
