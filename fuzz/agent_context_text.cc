// Text that other programs choose on its way into the agent-context message and its log line: an
// app's name and identity from its desktop file, a window title, a working folder and an editor
// terminal's description. Any bytes (fields separated by NUL) give a message that is a JSON
// object other than "{}", a title of at most 120 characters, and one printable log line.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stats/agent_context.h"
#include "stats/agent_detection.h"
#include "stats/agent_tools.h"
#include "stats/terminal_focus_reader.h"
#include "support/fuzz_check.h"
#include "wire/bytes.h"
#include "wire/json.h"
#include "wire/log.h"

using namespace tessaranth;

namespace {

std::vector<std::string> fields(std::string_view data, std::size_t count) {
  std::vector<std::string> out;
  while (out.size() + 1 < count) {
    const auto end = data.find('\0');
    if (end == std::string_view::npos) break;
    out.emplace_back(data.substr(0, end));
    data.remove_prefix(end + 1);
  }
  out.emplace_back(data);
  out.resize(count);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto field = fields(std::string_view(reinterpret_cast<const char*>(data), size), 5);

  AgentContext context;
  context.app = FrontApp{1, field[0], field[1], ""};
  const std::vector<AXNode> path = {AXNode{"AXTextArea", field[4], {field[4]}, std::nullopt}};
  TerminalFocus focus = TerminalFocusReader::locate(path, true);
  focus.title = field[2];
  focus.frame = Rect{0, 0, 100, 100};
  context.terminal = focus;
  AgentSession session;
  session.tool = AgentTools::all().front();
  session.directory = field[3];
  context.session = session;

  const Bytes payload = context.encoded(Rect{0, 0, 200, 200});
  FUZZ_CHECK(stringOf(payload) != "{}");
  const auto parsed = parseJson(payload);
  FUZZ_CHECK(parsed && parsed->is_object());
  if (parsed->contains("title")) {
    const std::string title = (*parsed)["title"].get<std::string>();
    FUZZ_CHECK(!title.empty());
    FUZZ_CHECK(AgentContext::prefixCharacters(title, AgentContext::kTitleCharacters) == title);
  }

  const std::string line = "agents: " + AgentDetection::summary(context);
  FUZZ_CHECK(fuzz::isLogSafe(line));
  FUZZ_CHECK(line.size() <= Log::kLineMax);
  return 0;
}
