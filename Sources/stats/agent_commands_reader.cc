/*
 * Lists the custom commands, prompts and skills of a coding agent from folders under the user's
 * home and, if given, a project. commands() walks the tool's folder table and gets each list
 * through cached(), which runs one of three folder readers and sorts the result; then it merges by
 * name so that later folders win. The readers fetch the start of a file with head() and scan it
 * for a description. In a project, folders and files must really lie inside it, links resolved.
 * The cache is changed without a lock, so calls on one object must not overlap.
 */
#include "stats/agent_commands_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>

#include "platform/descriptor.h"
#include "platform/passwd_home.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// One place where a tool keeps its files, relative to the home or the project. `depth` counts
// folder levels, the folder itself included, and is handed on only for `commands`; skills are
// looked for one folder down, and geminiCommands() brings its own depth, kind and prefix.
struct Folder {
  std::string_view suffix;
  bool project;
  enum class Reads { commands, skills, gemini } reads;
  std::string_view kind;
  std::string_view prefix;
  int depth;
};

// Which folders each tool keeps its commands in, in reading order: later folders win the merge.
std::vector<Folder> foldersOf(std::string_view tool) {
  using R = Folder::Reads;
  if (tool == "claude-code") {
    return {{"/.claude/commands", false, R::commands, "command", "/", 3},
            {"/.claude/skills", false, R::skills, "skill", "/", 0},
            {"/.claude/commands", true, R::commands, "command", "/", 3},
            {"/.claude/skills", true, R::skills, "skill", "/", 0}};
  }
  // The prefix is part of the name the merge compares, so a prompt "/prompts:fix" and a skill
  // "$fix" both stay, while a project's "$fix" replaces the user's.
  if (tool == "codex") {
    return {{"/.codex/prompts", false, R::commands, "prompt", "/prompts:", 1},
            {"/.codex/skills", false, R::skills, "skill", "$", 0},
            {"/.codex/skills", true, R::skills, "skill", "$", 0}};
  }
  if (tool == "gemini") {
    return {{"/.gemini/commands", false, R::gemini, "command", "/", 3},
            {"/.gemini/commands", true, R::gemini, "command", "/", 3}};
  }
  return {};
}

// The code point starting at byte `i` of well-formed (repaired) text; advances `i`.
UChar32 next(std::string_view text, std::int32_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  return c;
}

bool isBlank(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

// Works by code point from both ends, so a no-break space, two bytes in UTF-8, goes whole. Line
// breaks are not blanks here. The result is a view into `text`, which must outlive it.
std::string_view trimmed(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto start = std::int32_t{0};
  auto end = static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
  while (start < end) {
    std::int32_t i = start;
    UChar32 c = 0;
    U8_NEXT(s, i, end, c);
    if (!isBlank(c)) break;
    start = i;
  }
  while (end > start) {
    std::int32_t i = end;
    UChar32 c = 0;
    U8_PREV(s, start, i, c);
    if (!isBlank(c)) break;
    end = i;
  }
  return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

struct CloseText {
  void operator()(UText* text) const { utext_close(text); }
};

// Byte offsets of the user-perceived characters: every boundary from 0 to the text's end.
std::vector<std::size_t> characterBounds(std::string_view text) {
  // N characters give N + 1 offsets, so callers count with size() - 1. "ab" gives 0, 1, 2 and
  // empty text just 0.
  std::vector<std::size_t> bounds{0};
  if (text.empty()) return bounds;
  // In ASCII only CR LF joins two bytes into one character; everything else is one byte each,
  // and most names and descriptions are plain ASCII.
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; })) {
    for (std::size_t i = 1; i <= text.size(); ++i) bounds.push_back(i);
    return bounds;
  }
  // Both ICU calls share this status: once the first fails, the second does nothing, so one test
  // covers both.
  UErrorCode status = U_ZERO_ERROR;
  const std::unique_ptr<UText, CloseText> utext(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
  std::unique_ptr<icu::BreakIterator> breaks(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !breaks) {
    // Without ICU's data, code points are the closest characters there are.
    for (std::int32_t i = 0; static_cast<std::size_t>(i) < text.size();) {
      next(text, i);
      bounds.push_back(static_cast<std::size_t>(i));
    }
    return bounds;
  }
  breaks->setText(utext.get(), status);
  for (auto b = breaks->next(); b != icu::BreakIterator::DONE; b = breaks->next()) {
    bounds.push_back(static_cast<std::size_t>(b));
  }
  return bounds;
}

// Lines cut at each line feed, a carriage return ending a line dropped, so CR LF reads as LF.
std::vector<std::string_view> linesOf(std::string_view text) {
  // There is at least one line, even for empty text; frontMatter() relies on that when it takes
  // front(). "a\r\nb\n" gives "a", "b" and "". The lines are views into `text`.
  std::vector<std::string_view> lines;
  for (;;) {
    const auto feed = text.find('\n');
    auto line = text.substr(0, feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

bool isWellFormed(std::string_view text) {
  while (!text.empty()) {
    const auto length = utf8::sequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// A descriptor that only names the file: no driver is opened, so a device node behind a link
// does nothing, and the real path is still that of the very file named.
Descriptor openPath(const std::string& path) {
  return Descriptor(::open(path.c_str(), O_PATH | O_CLOEXEC));
}

// Asks the kernel where the open descriptor points, links already resolved. The answer belongs to
// the file that was opened, whatever its path names by now.
std::optional<std::string> realPath(int fd) {
  const auto link = "/proc/self/fd/" + std::to_string(fd);
  std::array<char, PATH_MAX> buffer{};
  const auto length = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // A result that fills the buffer may have been cut, and two cut paths could share a prefix.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  constexpr std::string_view kDeleted = " (deleted)";
  // A pipe reads as something that is no absolute path, and a removed file carries the "
  // (deleted)" mark; neither gives a place to compare. An existing file whose name ends that way
  // is refused as well.
  if (path.front() != '/' ||
      (path.size() >= kDeleted.size() &&
       path.compare(path.size() - kDeleted.size(), std::string::npos, kDeleted) == 0)) {
    return std::nullopt;
  }
  return path;
}

// The slash keeps neighbours apart: "/srv/app2/x" begins with "/srv/app" but not with "/srv/app/".
std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string_view extensionOf(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// Takes a path as well as a bare name, so only a dot in the last component counts: "git/add.toml"
// becomes "git/add", while "v1.2/run" stays.
std::string_view withoutExtension(std::string_view name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  const auto start = slash == std::string_view::npos ? 0 : slash + 1;
  if (dot == std::string_view::npos || dot <= start) return name;
  return name.substr(0, dot);
}

std::string_view lastComponent(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, CloseDir>;

// The folder's entry names in the system's order, those beginning with "." left out; nothing
// when it cannot be listed.
std::optional<std::vector<std::string>> listed(const std::string& folder) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const auto* entry = ::readdir(dir.get())) {
    // This also drops "." and "..", which would lead files() back into the folder itself and its
    // parent.
    if (entry->d_name[0] == '.') continue;
    names.emplace_back(entry->d_name);
  }
  return names;
}

// Collects files by extension over at most `depth` levels: with 3, "a/b/x.md" is found and
// "a/b/c/x.md" is not. Paths are `folder`, a slash and the rest, which geminiCommands() counts on.
// Without `within`, folder links are followed and the depth ends a loop.
std::vector<std::string> files(const std::string& folder, std::string_view ext, int depth,
                               const std::optional<std::string>& within) {
  std::vector<std::string> paths;
  if (depth <= 0) return paths;
  if (within && !AgentCommandsReader::isInside(folder, *within)) return paths;
  const auto names = listed(folder);
  if (!names) return paths;
  for (const auto& name : *names) {
    const auto path = folder + "/" + name;
    struct stat info {};
    // stat() follows links, so a linked file counts as what it leads to, and a dangling link is
    // passed over. Anything but a folder is taken by extension alone; head() later refuses what is
    // not a regular file.
    if (::stat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      // Inside a project a folder link is never entered: it could lead out, or round in a loop.
      struct stat own {};
      if (within && (::lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode))) continue;
      auto below = files(path, ext, depth - 1, within);
      paths.insert(paths.end(), std::make_move_iterator(below.begin()),
                   std::make_move_iterator(below.end()));
    } else if (extensionOf(name) == ext) {
      paths.push_back(path);
    }
  }
  return paths;
}

// A file is named by its last component: "git/add.md" becomes "add" behind the prefix. Two files
// in different subfolders can therefore share a name, and the merge in commands() keeps one. A
// file with an unfit name or one that cannot be read is left out without stopping the rest.
std::vector<AgentCommand> commandFiles(const std::string& folder, int depth,
                                       std::string_view prefix, std::string_view tool,
                                       std::string_view kind, std::string_view scope,
                                       const std::optional<std::string>& within) {
  std::vector<AgentCommand> commands;
  for (const auto& path : files(folder, "md", depth, within)) {
    const auto name = withoutExtension(lastComponent(path));
    if (!AgentCommandsReader::isName(name)) continue;
    const auto text = AgentCommandsReader::head(path, AgentCommandsReader::kHeadBytes, within);
    if (!text) continue;
    commands.push_back({std::string(prefix) + std::string(name),
                        AgentCommandsReader::describe(*text), std::string(tool), std::string(kind),
                        std::string(scope)});
  }
  return commands;
}

std::vector<AgentCommand> skills(const std::string& folder, std::string_view tool,
                                 std::string_view prefix, std::string_view scope,
                                 const std::optional<std::string>& within) {
  std::vector<AgentCommand> found;
  // This guards the listing; head() checks each SKILL.md again, since an entry may be a link that
  // leads out of the project.
  if (within && !AgentCommandsReader::isInside(folder, *within)) return found;
  const auto names = listed(folder);
  if (!names) return found;
  for (const auto& entry : *names) {
    const auto text = AgentCommandsReader::head(folder + "/" + entry + "/SKILL.md",
                                                AgentCommandsReader::kHeadBytes, within);
    if (!text) continue;
    auto matter = AgentCommandsReader::frontMatter(*text);
    const auto named = matter.find("name");
    // The front matter's name goes first, but one that isName() refuses gives way to the folder's
    // name, which must then pass the same test.
    std::string name =
        named != matter.end() && AgentCommandsReader::isName(named->second) ? named->second : entry;
    if (!AgentCommandsReader::isName(name)) continue;
    const auto described = matter.find("description");
    found.push_back({std::string(prefix) + name,
                     described == matter.end() ? std::string()
                                               : AgentCommandsReader::oneLine(described->second),
                     std::string(tool), "skill", std::string(scope)});
  }
  return found;
}

std::vector<AgentCommand> geminiCommands(const std::string& folder, std::string_view tool,
                                         std::string_view scope,
                                         const std::optional<std::string>& within) {
  std::vector<AgentCommand> commands;
  for (const auto& path : files(folder, "toml", 3, within)) {
    // The name comes from the path below the folder: "git/add.toml" is cut to "git/add", turns
    // into "git:add" and is listed as "/git:add".
    std::string name(withoutExtension(std::string_view(path).substr(folder.size() + 1)));
    std::replace(name.begin(), name.end(), '/', ':');
    bool valid = true;
    // Tested piece by piece, so the length limit holds for each piece and not for the joined name.
    // Empty pieces pass.
    for (std::string_view rest = name; valid && !rest.empty();) {
      const auto colon = rest.find(':');
      const auto piece = rest.substr(0, colon);
      if (!piece.empty()) valid = AgentCommandsReader::isName(piece);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    if (!valid) continue;
    const auto text = AgentCommandsReader::head(path, AgentCommandsReader::kHeadBytes, within);
    if (!text) continue;
    const auto description = AgentCommandsReader::tomlString(*text, "description");
    commands.push_back({"/" + name, description ? AgentCommandsReader::oneLine(*description) : "",
                        std::string(tool), "command", std::string(scope)});
  }
  return commands;
}

// Names compare by code point after canonical composition; UTF-8's byte order is code point order.
std::string sortKey(const std::string& name) {
  // A name can hold "é" as one code point or as "e" and a combining accent; composed, both get the
  // same key. If ICU fails, the raw name serves as the key.
  UErrorCode status = U_ZERO_ERROR;
  const auto* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return name;
  const auto normal = nfc->normalize(icu::UnicodeString::fromUTF8(name), status);
  if (U_FAILURE(status)) return name;
  std::string key;
  normal.toUTF8String(key);
  return key;
}

}  // namespace

AgentCommandsReader::AgentCommandsReader(std::string home, std::shared_ptr<Clock> clock)
    : home_(std::move(home)), clock_(std::move(clock)) {}

std::string AgentCommandsReader::userHome() {
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME falls through to passwdHome(); a relative one would depend on
  // the working directory.
  if (home != nullptr && home[0] == '/') return home;
  return passwdHome();
}

std::vector<AgentCommand> AgentCommandsReader::commands(std::string_view tool,
                                                        const std::optional<std::string>& project) {
  // With the home itself as project, the same folders would be listed twice. The cache is keyed by
  // path alone, so the second pass would also get back entries marked "user".
  const bool withProject = project && *project != home_;
  std::vector<AgentCommand> all;
  for (const auto& folder : foldersOf(tool)) {
    if (folder.project && !withProject) continue;
    const auto path = (folder.project ? *project : home_) + std::string(folder.suffix);
    const auto within = folder.project ? project : std::nullopt;
    // The lambda runs, if at all, before cached() returns, so its captures by reference hold. No
    // two tools share a folder, so the path suffices as the key. `list` refers into the cache and
    // is copied out before the next folder is asked for.
    const auto& list = cached(path, [&]() {
      switch (folder.reads) {
        case Folder::Reads::commands:
          return commandFiles(path, folder.depth, folder.prefix, tool, folder.kind,
                              folder.project ? "project" : "user", within);
        case Folder::Reads::skills:
          return skills(path, tool, folder.prefix, folder.project ? "project" : "user", within);
        case Folder::Reads::gemini:
          break;
      }
      return geminiCommands(path, tool, folder.project ? "project" : "user", within);
    });
    all.insert(all.end(), list.begin(), list.end());
  }
  // The last entry of a name wins and keeps its own place.
  std::set<std::string_view> seen;
  std::vector<bool> keep(all.size(), false);
  // Going backwards, a name's first insertion succeeds at its last entry. Of user "/a", user "/b"
  // and project "/a", the last two are kept, in that order. `seen` holds views into `all`, so
  // nothing may be moved out until this loop is done.
  for (auto i = all.size(); i-- > 0;) keep[i] = seen.insert(all[i].name).second;
  std::vector<AgentCommand> merged;
  // The limit counts kept entries; what exceeds it is cut from the end, where the project's
  // folders come.
  for (std::size_t i = 0; i < all.size() && merged.size() < kMaxCommands; ++i) {
    if (keep[i]) merged.push_back(std::move(all[i]));
  }
  return merged;
}

// Gives the stored list while it is younger than kTtl, else runs `read` and replaces it. Empty
// lists are stored too, so a newly made folder can stay unseen until its entry has aged.
const std::vector<AgentCommand>& AgentCommandsReader::cached(
    const std::string& folder, const std::function<std::vector<AgentCommand>()>& read) {
  const auto now = clock_->now();
  const auto found = cache_.find(folder);
  // A clock that went backwards counts as fresh.
  if (found != cache_.end() && now - found->second.at < kTtl) return found->second.commands;
  auto commands = read();
  std::vector<std::pair<std::string, AgentCommand>> keyed;
  keyed.reserve(commands.size());
  // std::move is only a cast here: the pair is built after sortKey() has returned, so the name is
  // still intact when it is read.
  for (auto& command : commands) keyed.emplace_back(sortKey(command.name), std::move(command));
  // Stable, so that entries with equal names keep their reading order, on which the merge's choice
  // of the last one rests.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  commands.clear();
  for (auto& [key, command] : keyed) commands.push_back(std::move(command));
  auto& entry = cache_[folder];
  entry = Cached{now, std::move(commands)};
  return entry.commands;
}

// Gives at most the first `bytes` bytes, from a single read(); a longer file is cut without
// notice. The cut may split a character, so the text is repaired before it is returned.
std::optional<std::string> AgentCommandsReader::head(const std::string& path, std::size_t bytes,
                                                     const std::optional<std::string>& within) {
  // Opening a device can act by itself (a serial line's control lines, a rewinding tape), so
  // only what already looks like a regular file is opened; the check after the open decides.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting if a pipe has taken the file's place since stat(), and
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return std::nullopt;
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Judged on the open descriptor and not on the path, so the file compared is the file read. The
  // root is resolved as well: its own path may run through a link and would then not match as
  // text.
  if (within) {
    const auto real = realPath(file.get());
    if (!real) return std::nullopt;
    std::optional<std::string> root;
    {
      const auto folder = openPath(*within);
      if (!folder.valid()) return std::nullopt;
      root = realPath(folder.get());
    }
    if (!root || !startsWith(*real, withSlash(*root))) return std::nullopt;
  }
  std::string buffer(bytes, '\0');
  const auto length = ::read(file.get(), buffer.data(), buffer.size());
  if (length < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  return utf8::lenientText(buffer);
}

// True for the root itself and for what lies below it, both resolved through links. A path that
// cannot be opened or resolved counts as outside, so a missing project folder gives an empty list.
bool AgentCommandsReader::isInside(const std::string& path, const std::string& root) {
  std::optional<std::string> real;
  {
    const auto file = openPath(path);
    if (!file.valid()) return false;
    real = realPath(file.get());
  }
  if (!real) return false;
  std::optional<std::string> rootReal;
  {
    const auto folder = openPath(root);
    if (!folder.valid()) return false;
    rootReal = realPath(folder.get());
  }
  if (!rootReal) return false;
  return *real == *rootReal || startsWith(*real, withSlash(*rootReal));
}

// Takes letters, numbers, "-", "_", "." and ":", so a space or a slash fails. File names on Linux
// need not be UTF-8, and next() expects well-formed text, hence the test before anything is
// decoded.
bool AgentCommandsReader::isName(std::string_view text) {
  if (text.empty() || !isWellFormed(text)) return false;
  const auto bounds = characterBounds(text);
  if (bounds.size() - 1 > kNameCharacters) return false;
  // Only the first code point of each character is tested, so "e" with a combining accent passes
  // as a letter.
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    auto i = static_cast<std::int32_t>(bounds[k]);
    const auto c = next(text, i);
    const bool fits = u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                      u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE || c == '-' ||
                      c == '_' || c == '.' || c == ':';
    if (!fits) return false;
  }
  return true;
}

// Reads "key: value" lines between two "---" lines, a small part of YAML. Without the closing line
// it reads on to the end of the text; a repeated key keeps the later value.
std::map<std::string, std::string> AgentCommandsReader::frontMatter(std::string_view text) {
  std::map<std::string, std::string> matter;
  const auto lines = linesOf(text);
  if (trimmed(lines.front()) != "---") return matter;
  std::optional<std::string> key;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto line = lines[i];
    if (trimmed(line) == "---") break;
    // An indented line continues the value before it: "description: >", "  Run" and "  tests" give
    // "Run tests".
    if (key && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      auto& value = matter[*key];
      // The trimmed view points into a temporary, so it is copied into a string before the
      // statement ends.
      value = std::string(trimmed(value + " " + std::string(trimmed(line))));
      continue;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A line without a colon, an empty one included, ends the value; an indented line after it
      // is read as a key line.
      key.reset();
      continue;
    }
    key = std::string(trimmed(line.substr(0, colon)));
    auto value = trimmed(line.substr(colon + 1));
    if (value == ">" || value == "|" || value == ">-" || value == "|-") value = {};
    matter[*key] = unquote(value);
  }
  return matter;
}

// Takes off one pair of matching quotes: a quoted empty text becomes empty, and a lone quote
// stays. Escapes are left as written.
std::string AgentCommandsReader::unquote(std::string_view text) {
  if (text.size() < 2) return std::string(text);
  const auto bounds = characterBounds(text);
  if (bounds.size() < 3) return std::string(text);
  const auto first = text.substr(0, bounds[1]);
  const auto last = text.substr(bounds[bounds.size() - 2]);
  if (first == last && (first == "\"" || first == "'")) {
    return std::string(text.substr(1, text.size() - 2));
  }
  return std::string(text);
}

std::optional<std::string> AgentCommandsReader::tomlString(std::string_view text,
                                                           std::string_view key) {
  // Goes line by line, whatever table a line stands in, and the first usable match wins.
  // `description = "a=b"` gives a=b.
  for (auto line : linesOf(text)) {
    // The first piece ends at the first "=" with text before it; the rest, further "=" and all,
    // is the second.
    const auto start = line.find_first_not_of('=');
    if (start == std::string_view::npos) continue;
    line.remove_prefix(start);
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals + 1 == line.size()) continue;
    if (trimmed(line.substr(0, equals)) != key) continue;
    return unquote(trimmed(line.substr(equals + 1)));
  }
  return std::nullopt;
}

// Prefers the front matter's description, else takes the body's first line with content, less its
// heading marks: "## Run tests" gives "Run tests".
std::string AgentCommandsReader::describe(std::string_view text) {
  const auto matter = frontMatter(text);
  if (const auto found = matter.find("description");
      found != matter.end() && !found->second.empty()) {
    return oneLine(found->second);
  }
  auto body = text;
  if (startsWith(text, "---")) {
    // The four characters skipped are the line feed and the dashes. Front matter left open gives
    // an empty body, so its keys are not shown as a description.
    const auto end = text.find("\n---");
    body = end == std::string_view::npos ? std::string_view() : text.substr(end + 4);
  }
  for (const auto line : linesOf(body)) {
    const auto content = trimmed(line);
    if (content.empty() || content == "---") continue;
    // A line of "#" alone gives an empty description and ends the search.
    const auto hashes = content.find_first_not_of('#');
    return oneLine(
        trimmed(hashes == std::string_view::npos ? std::string_view() : content.substr(hashes)));
  }
  return {};
}

std::string AgentCommandsReader::oneLine(std::string_view text) {
  const auto repaired = utf8::lenientText(text);
  std::string joined;
  std::int32_t pieceStart = 0;
  const auto end = static_cast<std::int32_t>(std::min<std::size_t>(repaired.size(), INT32_MAX));
  // Appends the piece that ends here, with one space between pieces. Empty pieces add nothing, so
  // "a\r\n\r\nb" becomes "a b". It reads pieceStart by reference, which is why that moves on only
  // after the call.
  const auto flush = [&](std::int32_t pieceEnd) {
    if (pieceEnd > pieceStart) {
      if (!joined.empty()) joined += ' ';
      joined.append(repaired, static_cast<std::size_t>(pieceStart),
                    static_cast<std::size_t>(pieceEnd - pieceStart));
    }
  };
  for (std::int32_t i = 0; i < end;) {
    const auto at = i;
    const auto c = next(repaired, i);
    if ((c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029) {
      flush(at);
      pieceStart = i;
    }
  }
  flush(end);
  auto line = std::string(trimmed(joined));
  const auto bounds = characterBounds(line);
  if (bounds.size() - 1 <= kLineCharacters) return line;
  // Leaves room for the ellipsis, which is one character. Were the limit 5, "abcdefg" would be cut
  // at bounds[4], which is 4, to "abcd", and the ellipsis would make it five.
  line.resize(bounds[kLineCharacters - 1]);
  return line + std::string(kEllipsis);
}

}  // namespace tessaranth
