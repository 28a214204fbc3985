// Coding agents' command, prompt and skill files, which come from any project the user cloned:
// their text after the reader's UTF-8 repair goes through every parser. Nothing crashes, a
// one-line text never holds a line break, and descriptions stay valid UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

#include "stats/agent_commands_reader.h"
#include "support/fuzz_check.h"
#include "wire/utf8.h"

using namespace tessaranth;

namespace {

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const auto length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool hasLineBreak(std::string_view text) {
  for (const std::string_view line :
       {"\n", "\v", "\f", "\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    if (text.find(line) != std::string_view::npos) return true;
  }
  return false;
}

void checkLine(const std::string& line) {
  FUZZ_CHECK(isUtf8(line));
  FUZZ_CHECK(!hasLineBreak(line));
  // 160 characters of at most a few scalars each; a bound on bytes that no real text reaches.
  FUZZ_CHECK(AgentCommandsReader::oneLine(line) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // What `head` hands the parsers: at most 4096 bytes, repaired.
  const std::string_view bytes(reinterpret_cast<const char*>(data),
                               std::min(size, AgentCommandsReader::kHeadBytes));
  const auto text = utf8::lenientText(bytes);

  for (const auto& [key, value] : AgentCommandsReader::frontMatter(text)) {
    FUZZ_CHECK(isUtf8(key) && isUtf8(value));
    FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
  }
  for (const std::string_view key : {"description", "prompt"}) {
    if (const auto value = AgentCommandsReader::tomlString(text, key)) {
      FUZZ_CHECK(isUtf8(*value) && value->find('\n') == std::string::npos);
    }
  }
  const auto unquoted = AgentCommandsReader::unquote(text);
  FUZZ_CHECK(unquoted.size() == text.size() || unquoted.size() + 2 == text.size());
  checkLine(AgentCommandsReader::describe(text));
  checkLine(AgentCommandsReader::oneLine(text));
  // Raw bytes too: oneLine repairs what it is given.
  checkLine(AgentCommandsReader::oneLine(bytes));

  std::string_view rest = text;
  for (int lines = 0; lines < 64 && !rest.empty(); ++lines) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (AgentCommandsReader::isName(line)) {
      FUZZ_CHECK(!line.empty() && line.size() <= 64 * 64);
      FUZZ_CHECK(line.find_first_of("/ \t\"'") == std::string_view::npos);
    }
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  AgentCommandsReader::isName(bytes);
  return 0;
}
