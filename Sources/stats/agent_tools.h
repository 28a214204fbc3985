#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stats/agent_tool.h"

namespace tessaranth {

// The catalogue of the coding agents the system knows, and the rules that tell which of them a
// process runs (by its program name, by a fragment of its install path, or by the script that an
// interpreter or package runner was asked to start) and which one a window title names. Pure and
// side-effect free; the catalogue is built once on first use. Any thread.
namespace AgentTools {

// The twelve known tools; their order decides every tie.
const std::vector<AgentTool>& all();

// The comparable name of a program path: its last component, lower-cased, without one each of
// ".js", ".mjs", ".cjs", ".ts", ".py" and ".exe" at its end, tried in that order.
std::string baseName(std::string_view path);

// The tool that a process runs, from its executable path and its arguments as the process table
// reads them; nothing when it runs none.
std::optional<AgentTool> match(std::string_view executable, const std::vector<std::string>& argv);

// A window title without the spinner glyphs, asterisks, middle dots and white space that agents
// put in front of it, trimmed of spaces and tabs.
std::string steadyTitle(std::string_view title);

// The tool that a window title names: Claude Code for a title that opens with U+2733 or a Braille
// pattern, else the first tool whose program name is a word of the title.
std::optional<AgentTool> hinted(std::string_view title);

}  // namespace AgentTools

}  // namespace tessaranth
