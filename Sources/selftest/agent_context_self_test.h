#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "selftest/fixture_folder.h"
#include "selftest/self_test.h"
#include "stats/agent_command.h"
#include "stats/agent_context.h"
#include "stats/agent_detector.h"
#include "stats/agent_tool.h"
#include "stats/agent_tools.h"
#include "stats/process_table.h"
#include "stream/geometry.h"
#include "wire/bytes.h"

namespace tessaranth {

// The coding-agent group of the self-test: which tool a process runs, the argument block, the
// agents found under an app in a fixed process tree and the one chosen, where focus lies on
// fixed accessibility paths, the custom commands found on disk, and the agent-context message.
// Every function takes the runner's agents callback and calls it once per case in a fixed order;
// the components under check come as defaulted arguments so that tests can hand in broken ones.
// Nothing is kept between runs; a failing case never stops a function.
namespace AgentContextSelfTest {

using Matcher = std::function<std::optional<AgentTool>(std::string_view executable,
                                                       const std::vector<std::string>& argv)>;
// The agents under an app in a table (AgentDetector::agents on the group's probe).
using Detect = std::function<AgentDetector::Found(std::int32_t pid, bool knownTerminal,
                                                  const ProcessTable& table)>;
// A fresh commands reader for a home folder: the commands of a tool id with a project or none.
using CommandsOf = std::function<std::vector<AgentCommand>(
    const std::string& tool, const std::optional<std::string>& project)>;
using ReaderFactory = std::function<CommandsOf(const std::string& home)>;
using Encoder =
    std::function<Bytes(const AgentContext& context, const std::optional<Rect>& display)>;

// The fixed process answers and the fixed process tree of the detection cases.
AgentDetector::ProcessProbe probe();
ProcessTable table();
// AgentDetector::agents with probe().
Detect fixtureDetector();
// AgentCommandsReader on a clock that stands still (its 15 s lifetime never runs out here).
ReaderFactory commandsReader();
// AgentContext::encoded.
Encoder contextEncoder();

// The longest a commands read may take in the link and pipe case.
inline constexpr Duration kReadBound = std::chrono::seconds(2);

void matching(const Check& check, const Matcher& match = AgentTools::match);
void procArgs(const Check& check);
void detection(const Check& check, const Detect& detect = fixtureDetector());
void choosing(const Check& check, const Detect& detect = fixtureDetector());
void focus(const Check& check);
// Works in a folder "agent-commands-<UUID>" under the temporary folder, gone when it returns; a
// folder that cannot be made is named on `report`.
void commands(const Check& check, const ReaderFactory& makeReader = commandsReader(),
              const FolderReport& report = {});
void wire(const Check& check, const Encoder& encode = contextEncoder());

// The seven in the runner's order; `report` as for commands().
void all(const Check& check, const FolderReport& report = {});

}  // namespace AgentContextSelfTest
}  // namespace tessaranth
