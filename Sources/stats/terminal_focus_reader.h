#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop_layer.h"
#include "stats/terminal_focus.h"
#include "stream/geometry.h"

namespace tessaranth {

// One element on the way from the focused element up to its window, as an accessibility tree
// describes it: role, description, the web content's class names and the on-screen frame.
struct AXNode {
  std::optional<std::string> role;
  std::optional<std::string> description;
  std::vector<std::string> classes;
  std::optional<Rect> frame;

  bool operator==(const AXNode&) const = default;
};

// Finds where an app's keyboard focus lies: the focused window's title, whether the focus is in a
// terminal, that terminal's frame and, in an editor, the program its terminal panel runs.
//
// The rules that place the focus on a focus path (locate, editorTerminalName) are the ones an
// accessibility tree needs. This system walks no such tree (no AT-SPI backend): read() takes the
// app's active window from the desktop layer (EWMH), so the path is always empty. A terminal app
// then counts as focused with its window's frame, and an editor's terminal panel never counts as
// focused. Frames are client areas in root coordinates, the space the monitors share.
//
// A reader holds only the layer; read() waits for the X server (one geometry request), so the
// agent-context queue calls it. The static rules are pure and run anywhere.
class TerminalFocusReader {
 public:
  // The near nodes: the focused element and its seven nearest ancestors.
  static constexpr std::size_t kNearNodes = 8;
  // The smallest text area that counts as a terminal app's terminal view.
  static constexpr double kMinTextAreaWidth = 100;
  static constexpr double kMinTextAreaHeight = 60;

  // `layer` null: no X display, and read() gives nothing.
  explicit TerminalFocusReader(std::shared_ptr<DesktopLayer> layer);

  // The focus of app `pid`; `editor` says its terminals are panels of an editor window. Nothing
  // without an X display, as a system that may not look at other apps' windows answers.
  std::optional<TerminalFocus> read(std::int32_t pid, bool editor) const;

  // The focus on `path` (the focused element first, then its ancestors up to the window): a web
  // terminal or a described terminal near the focus is focused; elsewhere in an editor nothing
  // is; a terminal app's focus is its terminal, framed by its first large enough text area.
  // Never sets the title.
  static TerminalFocus locate(const std::vector<AXNode>& path, bool editor);

  // The program an editor's terminal element names in its description ("Terminal 1, zsh" gives
  // "zsh"): the first word after the first comma of a description that begins with "Terminal".
  static std::optional<std::string> editorTerminalName(const std::optional<std::string>& text);

 private:
  std::shared_ptr<DesktopLayer> layer_;
};

}  // namespace tessaranth
