/*
 * Decides whether an app identity belongs to a known terminal app or to an editor with terminal
 * panels. The private lists are joined into the public sets, and those are folded into lower-case
 * copies that serve the lookups. Each set is a function-local static, built on the first call
 * together with the sets it draws on and unchanged afterwards.
 */
#include "stats/terminal_apps.h"

#include "stats/unicode_text.h"

namespace tessaranth::TerminalApps {

namespace {

// The same folding is applied to the identity in isTerminal() and isEditor(). If the two sides
// folded differently, some entries could never match.
std::set<std::string> lowerCased(const std::set<std::string>& ids) {
  std::set<std::string> out;
  for (const auto& id : ids) out.insert(UnicodeText::lowerCased(id));
  return out;
}

// Both bundleIds() and editors() take this list in, so an id added here counts as a terminal and
// as an editor.
const std::set<std::string>& macEditors() {
  static const std::set<std::string> ids = {"com.microsoft.VSCode",
                                            "com.microsoft.VSCodeInsiders",
                                            "com.todesktop.230313mzl4w4u92",
                                            "com.exafunction.windsurf",
                                            "dev.zed.Zed",
                                            "dev.zed.Zed-Preview",
                                            "com.vscodium"};
  return ids;
}

// Desktop-file ids of the editors with terminal panels that Linux distributions and their makers
// ship.
const std::set<std::string>& linuxEditors() {
  static const std::set<std::string> ids = {"code",   "code-insiders", "codium",
                                            "cursor", "windsurf",      "zed"};
  return ids;
}

const std::set<std::string>& linuxTerminals() {
  static const std::set<std::string> ids = {"org.gnome.Terminal",
                                            "org.gnome.Console",
                                            "org.gnome.Ptyxis",
                                            "org.kde.konsole",
                                            "xfce4-terminal",
                                            "com.gexperts.Tilix",
                                            "terminator",
                                            "mate-terminal",
                                            "lxterminal",
                                            "qterminal",
                                            "debian-xterm",
                                            "debian-uxterm",
                                            "xterm",
                                            "uxterm",
                                            "rxvt-unicode",
                                            "kitty",
                                            "Alacritty",
                                            "com.alacritty.Alacritty",
                                            "foot",
                                            "org.codeberg.dnkl.foot",
                                            "org.wezfurlong.wezterm",
                                            "terminology"};
  return ids;
}

// Building this set calls bundleIds(), which builds its own static first. The calls run one way
// only: a list that called back up the chain would re-enter a static still being initialised,
// which is undefined behaviour.
const std::set<std::string>& lowerTerminals() {
  static const std::set<std::string> ids = lowerCased(bundleIds());
  return ids;
}

const std::set<std::string>& lowerEditors() {
  static const std::set<std::string> ids = lowerCased(editors());
  return ids;
}

}  // namespace

const std::set<std::string>& bundleIds() {
  static const std::set<std::string> ids = [] {
    std::set<std::string> all = {
        "com.apple.Terminal",     "com.googlecode.iterm2", "com.mitchellh.ghostty",
        "dev.warp.Warp-Stable",   "dev.warp.Warp",         "dev.warp.Warp-Preview",
        "com.github.wez.wezterm", "net.kovidgoyal.kitty",  "org.alacritty",
        "io.alacritty",           "co.zeit.hyper",         "org.tabby"};
    // The editors go in beside the plain terminals, so whatever isEditor() accepts, isTerminal()
    // accepts too.
    all.insert(macEditors().begin(), macEditors().end());
    all.insert(linuxTerminals().begin(), linuxTerminals().end());
    all.insert(linuxEditors().begin(), linuxEditors().end());
    return all;
  }();
  return ids;
}

const std::set<std::string>& editors() {
  static const std::set<std::string> ids = [] {
    std::set<std::string> all = macEditors();
    all.insert(linuxEditors().begin(), linuxEditors().end());
    return all;
  }();
  return ids;
}

// The whole identity must match: "Kitty" folds to "kitty" and is found, while "kitty.desktop" is
// not.
bool isTerminal(std::string_view identity) {
  return !identity.empty() && lowerTerminals().contains(UnicodeText::lowerCased(identity));
}

// Narrower than isTerminal(): "zed" passes both, "xterm" only the other.
bool isEditor(std::string_view identity) {
  return !identity.empty() && lowerEditors().contains(UnicodeText::lowerCased(identity));
}

}  // namespace tessaranth::TerminalApps
