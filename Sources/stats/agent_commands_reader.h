#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "stats/agent_command.h"

namespace tessaranth {

// Finds the custom commands, prompts and skills of one coding agent in its folders under the home
// folder and in the project in front, and keeps each folder's list for 15 seconds so that a caller
// asking every second touches the disk at most once per folder in that time.
//
// A project's files come from whatever the user cloned, so every file is read cautiously: only
// regular files, only their first 4096 bytes in one non-blocking read, and a project's files only
// when they really lie inside the project once every link is resolved. Nothing here logs or fails
// outward; what cannot be read is left out.
//
// Not thread-safe: one owner uses it on one thread or queue. The static helpers share no state
// and may run anywhere.
class AgentCommandsReader {
 public:
  static constexpr std::size_t kMaxCommands = 150;
  static constexpr std::size_t kHeadBytes = 4096;
  static constexpr std::size_t kLineCharacters = 160;
  static constexpr std::size_t kNameCharacters = 64;
  static constexpr Duration kTtl = std::chrono::seconds(15);

  AgentCommandsReader(std::string home, std::shared_ptr<Clock> clock);

  // The user's home folder: HOME when it is an absolute path, else the password database's.
  static std::string userHome();

  const std::string& home() const { return home_; }

  // The commands of a tool id, at most 150, sorted within each folder and merged so that a later
  // folder's entry replaces an earlier one of the same name. The project counts only when it
  // differs from the home folder as text.
  std::vector<AgentCommand> commands(std::string_view tool,
                                     const std::optional<std::string>& project);

  // The first `bytes` bytes of a regular file as UTF-8 text (ill-formed sequences repaired), or
  // nothing. With `within`, the file must resolve to a place below that folder.
  static std::optional<std::string> head(const std::string& path, std::size_t bytes,
                                         const std::optional<std::string>& within);
  // Whether the path, all links resolved, is the root or lies below it.
  static bool isInside(const std::string& path, const std::string& root);
  // 1 to 64 characters, each a letter or number of any script, "-", "_", "." or ":".
  static bool isName(std::string_view text);
  // The flat key-value map of a leading "---" block; empty when there is none.
  static std::map<std::string, std::string> frontMatter(std::string_view text);
  // The text without one pair of surrounding double or single quotes.
  static std::string unquote(std::string_view text);
  // The value of the first line assigning `key`, unquoted.
  static std::optional<std::string> tomlString(std::string_view text, std::string_view key);
  // A command file's one-line description: its front matter's, else its first body line's.
  static std::string describe(std::string_view text);
  // The text as one trimmed line of at most 160 characters.
  static std::string oneLine(std::string_view text);

 private:
  struct Cached {
    MonoTime at;
    std::vector<AgentCommand> commands;
  };
  // The folder's sorted list, from the cache while it is younger than the ttl, else `read` anew.
  const std::vector<AgentCommand>& cached(const std::string& folder,
                                          const std::function<std::vector<AgentCommand>()>& read);

  std::string home_;
  std::shared_ptr<Clock> clock_;
  std::map<std::string, Cached> cache_;
};

}  // namespace tessaranth
