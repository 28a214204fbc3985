// Where an app's focus lies: the focus path rules on the chains editors and terminal apps build,
// the program an editor's terminal names, and the live reading from the desktop layer.

#include "stats/terminal_focus_reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fake_desktop_layer.h"

namespace tessaranth::test {
namespace {

// Shortens the tables below. The arguments keep the member order of `AXNode`, because the
// aggregate is filled by position.
AXNode node(std::optional<std::string> role, std::optional<std::string> description,
            std::vector<std::string> classes, std::optional<Rect> frame) {
  return AXNode{std::move(role), std::move(description), std::move(classes), frame};
}

// A path starts at the focused element and goes outwards, so index 0 is the text area and later
// nodes enclose it. The expected `TerminalFocus` lists, in order, whether a terminal has the
// focus, its frame, the window title and the program's name. `locate` sees only the path, so the
// title is empty in every row here.
TEST(TerminalFocusReaderTest, LocateOnFocusPaths) {
  const std::vector<AXNode> editorTerminal = {
      node("AXTextArea",
           "Terminal 2, 2.1.316 Run the command: Toggle Screen Reader Accessibility Mode",
           {"xterm-helper-textarea"}, Rect{2356, 904, 8, 14}),
      node("AXGroup", std::nullopt, {"xterm-helpers"}, Rect{2356, 904, 8, 14}),
      node("AXGroup", std::nullopt, {"xterm-screen"}, Rect{2335, 78, 1141, 980}),
      node("AXGroup", std::nullopt, {"terminal", "xterm", "xterm-dom-renderer-owner-2", "focus"},
           Rect{2315, 78, 1181, 980}),
      node("AXGroup", std::nullopt, {"xterm-wrapper"}, Rect{2315, 70, 1181, 988}),
      node("AXGroup", std::nullopt, {"terminal-wrapper", "active", "focus"},
           Rect{2315, 70, 1181, 988}),
  };
  // This is a text area as well, but none of its nodes has a terminal class, so in an editor it
  // must give the default `TerminalFocus`.
  const std::vector<AXNode> editorText = {
      node("AXTextArea", "The editor is not accessible at this time",
           {"inputarea", "monaco-mouse-cursor-text"}, Rect{100, 100, 2, 18}),
      node("AXGroup", std::nullopt, {"monaco-editor"}, Rect{0, 0, 1200, 900}),
  };
  const Rect pane{-1993, -261, 1146, 1378};
  const std::vector<AXNode> terminalPane = {
      node("AXTextArea", std::nullopt, {}, pane),
      node("AXScrollArea", std::nullopt, {}, pane),
      node("AXGroup", "Terminal pane", {}, pane),
  };
  // Index 3 is the node with the `xterm` class. Without it the expected frame starts at y 70 with
  // height 988, taken from a wrapper, instead of y 78 with height 980.
  std::vector<AXNode> wrapperOnly = editorTerminal;
  wrapperOnly.erase(wrapperOnly.begin() + 3);

  struct Case {
    const char* what;
    std::vector<AXNode> path;
    bool editor;
    TerminalFocus focus;
  };
  // The flag decides what an unrecognised path means. An editor then has no terminal focus, while
  // a terminal app still counts as focused and merely lacks a frame: the 300×40 text area and the
  // empty path both give true without a rectangle, whereas 800×500 is large enough to be used as
  // the frame.
  for (const Case& c : std::vector<Case>{
           {"an editor's terminal panel: the xterm node's frame",
            editorTerminal,
            true,
            {true, Rect{2315, 78, 1181, 980}, std::nullopt, "2.1.316"}},
           {"without an xterm node: the terminal wrapper's",
            wrapperOnly,
            true,
            {true, Rect{2315, 70, 1181, 988}, std::nullopt, "2.1.316"}},
           {"an editor's text editor", editorText, true, {}},
           {"a described terminal pane", terminalPane, false, {true, pane, {}, {}}},
           {"one large text area",
            {node("AXTextArea", std::nullopt, {}, Rect{10, 50, 800, 500})},
            false,
            {true, Rect{10, 50, 800, 500}, {}, {}}},
           {"a text area too small for a terminal",
            {node("AXTextArea", std::nullopt, {}, Rect{10, 50, 300, 40})},
            false,
            {true, {}, {}, {}}},
           {"an empty path in a terminal app", {}, false, {true, {}, {}, {}}},
           {"an empty path in an editor", {}, true, {}},
       }) {
    EXPECT_EQ(TerminalFocusReader::locate(c.path, c.editor), c.focus) << c.what;
  }
}

TEST(TerminalFocusReaderTest, OnlyNearNodesPlaceTheFocus) {
  // A web terminal class nine nodes up is outside the near nodes: an editor's focus is elsewhere.
  std::vector<AXNode> path(8, node("AXGroup", std::nullopt, {}, Rect{0, 0, 10, 10}));
  // With eight plain groups before it, this node sits at index 8 and is ignored. Erasing the first
  // group below moves it to index 7, the last position that still counts.
  path.push_back(node("AXGroup", "Terminal 1, zsh", {"xterm"}, Rect{0, 0, 500, 500}));
  EXPECT_EQ(TerminalFocusReader::locate(path, true), TerminalFocus{});
  path.erase(path.begin());
  // No program name is expected although the `xterm` group is described as "Terminal 1, zsh"; in
  // the table above the name came from the focused text area.
  EXPECT_EQ(TerminalFocusReader::locate(path, true),
            (TerminalFocus{true, Rect{0, 0, 500, 500}, std::nullopt, std::nullopt}));
}

// The name is the first word after the comma, with spaces and tabs skipped: "Terminal 3,\t claude
// --resume " gives "claude" and loses the argument. A missing comma, nothing but blanks after it,
// a lower-case "terminal" or another leading word gives no name.
TEST(TerminalFocusReaderTest, EditorTerminalName) {
  struct Case {
    std::optional<std::string> description;
    std::optional<std::string> name;
  };
  for (const Case& c : std::vector<Case>{
           {"Terminal 1, zsh", "zsh"},
           {"Terminal 3,\t claude  --resume ", "claude"},
           {"Terminal pane", std::nullopt},
           {"Terminal 4,", std::nullopt},
           {"Terminal 4,  \t ", std::nullopt},
           {"terminal 1, zsh", std::nullopt},
           {"Editor, zsh", std::nullopt},
           {std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(TerminalFocusReader::editorTerminalName(c.description), c.name)
        << c.description.value_or("(none)");
  }
}

// Sets up a desktop with two windows of process 100, of which 11 is active, and one window of
// process 200. Window 20 gets a place of zero width and height on purpose, for the case without a
// frame.
class TerminalFocusReadTest : public ::testing::Test {
 protected:
  TerminalFocusReadTest() {
    DesktopModel model;
    model.windowManager = true;
    model.clients = {client(10, 100, "old"), client(11, 100, "~ \u2014 claude"),
                     client(20, 200, "other")};
    model.stacking = {10, 11, 20};
    model.activeWindow = 11;
    layer->setModel(model);
    layer->setPlace(10, WindowPlace{{0, 0, 400, 300}, true});
    layer->setPlace(11, WindowPlace{{1728, 40, 960, 540}, true});
    layer->setPlace(20, WindowPlace{{5, 5, 0, 0}, true});
  }

  static DesktopClient client(std::uint32_t window, std::int32_t pid, std::string title) {
    DesktopClient c;
    c.window = window;
    c.pid = pid;
    c.title = std::move(title);
    return c;
  }

  // `layer` must stay declared before `reader`, whose initialiser uses it. Both exist before the
  // constructor body fills in the model, so the reader has to pick up what is set later.
  std::shared_ptr<FakeDesktopLayer> layer = std::make_shared<FakeDesktopLayer>();
  TerminalFocusReader reader{layer};
};

TEST_F(TerminalFocusReadTest, TheActiveWindowIsTheTerminal) {
  // Process 100 also owns window 10, so the title and frame show that the active window was
  // chosen.
  EXPECT_EQ(reader.read(100, false),
            (TerminalFocus{true, Rect{1728, 40, 960, 540}, "~ \u2014 claude", std::nullopt}));
  // An editor's panel is never found without an accessibility tree; its title still serves.
  EXPECT_EQ(reader.read(100, true),
            (TerminalFocus{false, std::nullopt, "~ \u2014 claude", std::nullopt}));
}

TEST_F(TerminalFocusReadTest, AnAppNotInFrontGivesItsTopWindow) {
  // Window 20 has no area: no frame.
  EXPECT_EQ(reader.read(200, false), (TerminalFocus{true, std::nullopt, "other", std::nullopt}));
  // No window belongs to process 300. A terminal app still reports the focus as its own, with
  // neither title nor frame.
  EXPECT_EQ(reader.read(300, false),
            (TerminalFocus{true, std::nullopt, std::nullopt, std::nullopt}));
}

// Without a desktop layer the whole result is empty, which callers can tell apart from a
// `TerminalFocus` that says no terminal is focused.
TEST_F(TerminalFocusReadTest, NoDisplayNoFocus) {
  EXPECT_EQ(TerminalFocusReader(nullptr).read(100, false), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
