/*
 * Turns the text of a desktop entry into a plain value, and its Exec command into an argument
 * vector. read() loads a bounded file and hands its bytes to parse(), which hands the parsed keys
 * to from(). Later arguments() feeds the stored Exec to splitExec(), which collects one Argument
 * at a time and expands its field codes only when the argument ends, because what %i becomes
 * depends on whether it stands alone.
 */
#include "platform/desktop_entry.h"

#include <variant>

#include "platform/regular_file.h"

namespace tessaranth {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool isDroppedCode(char code) {
  switch (code) {
    case 'f':
    case 'F':
    case 'u':
    case 'U':
    case 'd':
    case 'D':
    case 'n':
    case 'N':
    case 'v':
    case 'm':
      return true;
    default:
      return false;
  }
}

// "%%" is not among these: splitExec() turns it into plain text before it asks.
bool isKnownCode(char code) {
  return isDroppedCode(code) || code == 'i' || code == 'c' || code == 'k';
}

// One argument as it is read: its literal text and field codes in order.
class Argument {
 public:
  // Extends the last text piece, so only a field code splits the text: --x=%i! is kept as "--x=",
  // the code i and "!".
  void literal(char c) {
    if (pieces_.empty() || !std::holds_alternative<std::string>(pieces_.back())) {
      pieces_.emplace_back(std::string());
    }
    std::get<std::string>(pieces_.back()) += c;
  }
  void code(char c) { pieces_.emplace_back(c); }

  // Appends what the argument expands to.
  void finish(const DesktopEntry::Fields& fields, std::vector<std::string>& out) const {
    // Only an unmixed %i may yield two arguments or none; --x=%i has two pieces and goes to the
    // loop below, which puts the icon inside the one word.
    if (pieces_.size() == 1 && std::holds_alternative<char>(pieces_[0]) &&
        std::get<char>(pieces_[0]) == 'i') {
      if (!fields.icon.empty()) {
        out.emplace_back("--icon");
        out.push_back(fields.icon);
      }
      return;
    }
    std::string text;
    // Empty text alone cannot tell "" (no pieces at all) from a %f that expanded to nothing, so
    // what was seen is tracked apart from the text.
    bool literal = false;
    bool codes = false;
    for (const auto& piece : pieces_) {
      if (const auto* part = std::get_if<std::string>(&piece)) {
        text += *part;
        literal = true;
        continue;
      }
      codes = true;
      switch (std::get<char>(piece)) {
        case 'i':
          text += fields.icon;
          break;
        case 'c':
          text += fields.name;
          break;
        case 'k':
          text += fields.location;
          break;
        default:
          break;  // a dropped code
      }
    }
    // A file or URL placeholder with nothing to stand for takes its argument with it; an
    // argument written as "" stays an empty argument.
    if (codes && !literal && text.empty()) return;
    out.push_back(std::move(text));
  }

 private:
  std::vector<std::variant<std::string, char>> pieces_;
};

}  // namespace

// Only a missing group fails. An absent Type or Name becomes an empty string and an absent flag
// false, while the optional fields keep absence apart from an empty value.
std::optional<DesktopEntry> DesktopEntry::from(const KeyFile& keys,
                                               const std::vector<std::string>& locales) {
  if (!keys.hasGroup(kGroup)) return std::nullopt;
  DesktopEntry entry;
  entry.type = keys.string(kGroup, "Type").value_or("");
  entry.name = keys.localeString(kGroup, "Name", locales).value_or("");
  entry.noDisplay = keys.boolean(kGroup, "NoDisplay").value_or(false);
  entry.hidden = keys.boolean(kGroup, "Hidden").value_or(false);
  entry.terminal = keys.boolean(kGroup, "Terminal").value_or(false);
  entry.onlyShowIn = keys.strings(kGroup, "OnlyShowIn").value_or(std::vector<std::string>{});
  entry.notShowIn = keys.strings(kGroup, "NotShowIn").value_or(std::vector<std::string>{});
  entry.tryExec = keys.string(kGroup, "TryExec");
  entry.exec = keys.string(kGroup, "Exec");
  entry.path = keys.string(kGroup, "Path");
  entry.icon = keys.localeString(kGroup, "Icon", locales);
  entry.startupWMClass = keys.string(kGroup, "StartupWMClass");
  return entry;
}

std::optional<DesktopEntry> DesktopEntry::parse(std::string_view text,
                                                const std::vector<std::string>& locales) {
  return from(KeyFile::parse(text), locales);
}

std::optional<DesktopEntry> DesktopEntry::read(const std::filesystem::path& file,
                                               const std::vector<std::string>& locales) {
  auto contents = RegularFile::read(file, kMaxFileSize);
  if (!contents) return std::nullopt;
  auto entry = parse(contents->bytes, locales);
  if (!entry) return std::nullopt;
  // parse() cannot know the file. Its path is also what %k expands to in arguments(), so that code
  // is empty for an entry parsed from text.
  entry->file = file;
  entry->modified = contents->modified;
  return entry;
}

std::optional<std::vector<std::string>> DesktopEntry::arguments() const {
  if (!exec) return std::nullopt;
  return splitExec(*exec, Fields{icon.value_or(""), name, file.string()});
}

// One pass over the command: app "a b" %U gives app and a b, and the %U argument vanishes in
// finish().
std::optional<std::vector<std::string>> DesktopEntry::splitExec(std::string_view exec,
                                                                const Fields& fields) {
  std::vector<std::string> out;
  Argument argument;
  // Kept apart from the argument's content: a pair of quotes adds no piece but sets this, so ""
  // still reaches finish().
  bool inArgument = false;
  bool quoted = false;
  for (std::size_t i = 0; i < exec.size(); ++i) {
    const char c = exec[i];
    if (!quoted && isBlank(c)) {
      if (inArgument) argument.finish(fields, out);
      argument = Argument();
      inArgument = false;
      continue;
    }
    inArgument = true;
    if (c == '"') {
      // A quote does not end an argument: a"b c"d is the single word ab cd.
      quoted = !quoted;
      continue;
    }
    if (c == '\\') {
      if (i + 1 == exec.size()) return std::nullopt;
      const char next = exec[i + 1];
      // Quoting is undone before field codes are expanded: an escaped "%" still starts one.
      if (!quoted && next == '%') continue;
      // Inside quotes a backslash before any other character is itself text, and that character is
      // read on the next round: "\n" gives a backslash and n, "\$" only $.
      if (!quoted || next == '"' || next == '`' || next == '$' || next == '\\') {
        argument.literal(next);
        ++i;
      } else {
        argument.literal(c);
      }
      continue;
    }
    // An escaped ` or $ was consumed by the branch above, so one seen here is bare. An apostrophe
    // is plain text inside double quotes.
    if (c == '`' || c == '$' || (c == '\'' && !quoted)) return std::nullopt;
    if (c == '%') {
      if (i + 1 == exec.size()) return std::nullopt;
      const char code = exec[++i];
      if (code == '%') {
        // The result is not scanned again, so %%f gives the text %f and no field code.
        argument.literal('%');
      } else if (isKnownCode(code)) {
        argument.code(code);
      } else {
        return std::nullopt;
      }
      continue;
    }
    argument.literal(c);
  }
  if (quoted) return std::nullopt;
  // The last argument has no blank after it to finish it.
  if (inArgument) argument.finish(fields, out);
  // execve ends an argument at its first NUL: such a command cannot be run as written.
  for (const auto& word : out) {
    if (word.find('\0') != std::string::npos) return std::nullopt;
  }
  return out;
}

}  // namespace tessaranth
