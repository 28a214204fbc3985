#include "stats/terminal_focus_reader.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "stats/unicode_text.h"

namespace tessaranth {

namespace {

bool hasClass(const AXNode& node, std::string_view name) {
  return std::find(node.classes.begin(), node.classes.end(), name) != node.classes.end();
}

// The app's focused window: the active one when the app owns it, else its topmost one that is
// not minimized (the window it would show on activation).
const DesktopClient* focusedWindow(const DesktopModel& model, std::int32_t pid) {
  if (model.activeWindow) {
    const DesktopClient* active = model.client(*model.activeWindow);
    if (active && active->pid == pid) return active;
  }
  for (const DesktopClient* client : model.topFirst()) {
    if (client->pid == pid && !client->states.hidden) return client;
  }
  return nullptr;
}

}  // namespace

TerminalFocusReader::TerminalFocusReader(std::shared_ptr<DesktopLayer> layer)
    : layer_(std::move(layer)) {}

std::optional<TerminalFocus> TerminalFocusReader::read(std::int32_t pid, bool editor) const {
  if (!layer_) return std::nullopt;
  const auto model = layer_->model();
  const DesktopClient* window = focusedWindow(*model, pid);
  // No accessibility tree: the focus path is empty.
  TerminalFocus focus = locate({}, editor);
  if (window) {
    focus.title = window->title;
    if (!editor && !focus.frame) {
      const auto places = layer_->places({window->window});
      if (!places.empty() && places.front()) {
        const XWindowFrame& frame = places.front()->frame;
        if (frame.width > 0 && frame.height > 0) {
          focus.frame = Rect{static_cast<double>(frame.x), static_cast<double>(frame.y),
                             static_cast<double>(frame.width), static_cast<double>(frame.height)};
        }
      }
    }
  }
  return focus;
}

TerminalFocus TerminalFocusReader::locate(const std::vector<AXNode>& path, bool editor) {
  const std::size_t near = std::min(path.size(), kNearNodes);

  // A terminal drawn as web content (an editor's panel): its "xterm" element is the terminal.
  for (std::size_t i = 0; i < near; ++i) {
    const bool web = std::any_of(path[i].classes.begin(), path[i].classes.end(),
                                 [](const std::string& c) { return c.starts_with("xterm"); });
    if (!web) continue;
    TerminalFocus focus;
    focus.focused = true;
    auto xterm = std::find_if(path.begin(), path.end(),
                              [](const AXNode& node) { return hasClass(node, "xterm"); });
    if (xterm == path.end()) {
      xterm = std::find_if(path.begin(), path.end(),
                           [](const AXNode& node) { return hasClass(node, "terminal-wrapper"); });
    }
    if (xterm != path.end()) focus.frame = xterm->frame;
    focus.name = editorTerminalName(path.front().description);
    return focus;
  }

  // An element near the focus that calls itself a terminal.
  for (std::size_t i = 0; i < near; ++i) {
    const std::string description = UnicodeText::lowerCased(path[i].description.value_or(""));
    if (description.find("terminal") == std::string::npos) continue;
    TerminalFocus focus;
    focus.focused = true;
    focus.frame = path[i].frame ? path[i].frame : path.front().frame;
    focus.name = editorTerminalName(path[i].description);
    return focus;
  }

  // Elsewhere in an editor: its text editor, a sidebar, a dialog.
  if (editor) return TerminalFocus{};

  // A terminal app: the focus is its terminal, drawn in its first text area that is large enough
  // to be the terminal view rather than a search field.
  TerminalFocus focus;
  focus.focused = true;
  for (const AXNode& node : path) {
    if (node.role != "AXTextArea" || !node.frame) continue;
    if (node.frame->w() >= kMinTextAreaWidth && node.frame->h() >= kMinTextAreaHeight) {
      focus.frame = node.frame;
      break;
    }
  }
  return focus;
}

std::optional<std::string> TerminalFocusReader::editorTerminalName(
    const std::optional<std::string>& text) {
  if (!text || !text->starts_with("Terminal")) return std::nullopt;
  const auto comma = text->find(',');
  if (comma == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(*text).substr(comma + 1);
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!rest.empty() && blank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  const auto space = rest.find(' ');
  const std::string_view first = rest.substr(0, space);
  if (first.empty()) return std::nullopt;
  return std::string(first);
}

}  // namespace tessaranth
