// The agent-context message byte for byte: its golden payloads, the terminal frame as display
// fractions, and the text that comes from the system (titles, folders, names).

#include "stats/agent_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "stats/agent_tools.h"
#include "wire/bytes.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

// Encodes agent contexts and compares the result with exact strings, parsed fields or display
// fractions, so that a change in key order, rounding or text cleaning fails a labelled row. Many
// tests start from the context of ghostty(), change a few of its fields, encode it against a
// display and read the bytes back as text or JSON. The frame arithmetic is also tested directly,
// without an encoding in between. Frames are in the same coordinates as the display, whose origin
// must be subtracted before the division.
const AgentTool& tool(const std::string& id) {
  for (const auto& known : AgentTools::all()) {
    if (known.id == id) return known;
  }
  // An id missing from the table ends the test with its name in the message, instead of going on
  // with a wrong tool.
  throw std::runtime_error("no tool " + id);
}

// The terminal of the worked example: Ghostty with Claude Code in "vembarlow", one command.
AgentContext ghostty() {
  AgentContext context;
  context.app = FrontApp{7, "Ghostty", "com.mitchellh.ghostty", ""};
  // The frame is half of kDisplay each way, placed at its origin: 960/1920 and 540/1080 give 0.5.
  // The title keeps its leading glyph here, and the golden payload shows it gone.
  context.terminal = TerminalFocus{true, Rect{1728, 0, 960, 540}, "\u2733 Fix it", std::nullopt};
  AgentSession session;
  session.pid = 7;
  session.tool = tool("claude-code");
  session.tty = 5;
  session.processName = "claude";
  session.directory = "/Users/me/vembarlow";
  context.session = session;
  context.custom = {{"/fix", "Fix it", "claude-code", "command", "user"}};
  return context;
}

// The origin is off zero on purpose of the arithmetic: a forgotten subtraction would turn x into
// 1728/1920 = 0.9 instead of 0.
const Rect kDisplay{1728, 0, 1920, 1080};

std::string text(const AgentContext& context, const std::optional<Rect>& display = kDisplay) {
  return stringOf(context.encoded(display));
}

// The whole string is compared, so sorted keys, missing spaces and the escaped slash in "\/fix"
// are part of the contract. A missing terminal or tool is sent as null, while a missing app, title
// or dir leaves its key out.
TEST(AgentContextTest, GoldenPayloads) {
  AgentContext safari;
  safari.app = FrontApp{42, "Safari", "com.apple.Safari", ""};
  struct Case {
    const char* what;
    AgentContext context;
    std::string payload;
  };
  for (const Case& c : std::vector<Case>{
           {"nothing in front", AgentContext{},
            R"({"custom":[],"terminal":null,"tool":null,"v":1})"},
           {"not a terminal", safari,
            R"({"app":{"bundleId":"com.apple.Safari","name":"Safari"},"custom":[],)"
            R"("terminal":null,"tool":null,"v":1})"},
           {"a terminal with an agent", ghostty(),
            R"({"app":{"bundleId":"com.mitchellh.ghostty","name":"Ghostty"},"custom":[{)"
            R"("description":"Fix it","kind":"command","name":"\/fix","scope":"user",)"
            R"("tool":"claude-code"}],"dir":"vembarlow","terminal":{"focused":true,"frame":{)"
            R"("h":0.5,"w":0.5,"x":0,"y":0}},"title":"Fix it","tool":"claude-code",)"
            R"("toolName":"Claude Code","v":1})"},
       }) {
    EXPECT_EQ(text(c.context), c.payload) << c.what;
    // A second encoding of the same context must give the same bytes, so the output cannot depend
    // on an earlier call.
    EXPECT_EQ(c.context.encoded(kDisplay), c.context.encoded(kDisplay)) << c.what;
  }
}

TEST(AgentContextTest, WhatTheReceiverCannotSeeChangesNoByte) {
  AgentContext other = ghostty();
  other.app->pid = 8;
  other.session->pid = 9;
  other.session->tty = 6;
  other.session->processName = "node";
  other.session->lastInput = 1'700'000'000;
  other.terminal->name = "zsh";
  // With three decimals the small shifts vanish: 0.2/1920 and 0.1/1080 round to 0, 960.3/1920 =
  // 0.50016 and 540.2/1080 = 0.50019 round to 0.5.
  other.terminal->frame = Rect{1728.2, 0.1, 960.3, 540.2};  // the same fractions
  // Equality sees the changed fields even though the payload does not. Without this check the next
  // one could pass on two equal contexts.
  EXPECT_NE(other, ghostty());
  EXPECT_EQ(other.encoded(kDisplay), ghostty().encoded(kDisplay));
}

TEST(AgentContextTest, FrameFractions) {
  struct Case {
    const char* what;
    Rect frame;
    Rect display;
    // Empty when less than half of the frame lies on the display, or when the display has no
    // positive size.
    std::optional<Rect> fractions;
  };
  // The frame is clipped to the display, shifted by its origin and divided by its size. From x
  // 1248 to 2208, 480 of 960 columns are visible, which is just enough, and 480/1920 = 0.25; one
  // pixel further left leaves 479 and no result. At the right edge x is (3008 - 1728)/1920 = 0.667
  // and the visible 640 columns give 0.333. 1/16 = 0.0625 becomes 0.063. Negative sizes turn
  // 100,100 into the square from 50 to 100.
  for (const Case& c : std::vector<Case>{
           {"on another display", {0, 0, 100, 100}, kDisplay, std::nullopt},
           {"exactly half on it: the visible half",
            {1728 - 480, 0, 960, 540},
            kDisplay,
            Rect{0, 0, 0.25, 0.5}},
           {"just under half on it", {1728 - 481, 0, 960, 540}, kDisplay, std::nullopt},
           {"hanging off the right edge",
            {3648 - 640, 540, 960, 540},
            kDisplay,
            Rect{0.667, 0.5, 0.333, 0.5}},
           {"three decimals, halves away from zero",
            {1, 1, 12, 12},
            {0, 0, 16, 16},
            Rect{0.063, 0.063, 0.75, 0.75}},
           {"a display without width", {0, 0, 10, 10}, {0, 0, 0, 100}, std::nullopt},
           {"a display of negative height", {0, 0, 10, 10}, {0, 0, 100, -100}, std::nullopt},
           {"a frame given from its far corner",
            {100, 100, -50, -50},
            {0, 0, 100, 100},
            Rect{0.5, 0.5, 0.5, 0.5}},
       }) {
    EXPECT_EQ(AgentContext::normalized(c.frame, c.display), c.fractions) << c.what;
  }
}

// The frame is sent when the terminal has the focus, its frame is known and the display has an
// area. If one of these fails, the object shrinks to its "focused" flag and does not become null.
TEST(AgentContextTest, TheTerminalObject) {
  struct Case {
    const char* what;
    std::optional<TerminalFocus> focus;
    std::optional<Rect> display;
    JsonValue terminal;
  };
  const JsonValue half = {{"h", 0.5}, {"w", 0.5}, {"x", 0}, {"y", 0}};
  for (const Case& c : std::vector<Case>{
           {"focused on the display",
            TerminalFocus{true, Rect{1728, 0, 960, 540}, {}, {}},
            kDisplay,
            {{"focused", true}, {"frame", half}}},
           {"focus elsewhere",
            TerminalFocus{false, Rect{1728, 0, 960, 540}, {}, {}},
            kDisplay,
            {{"focused", false}}},
           {"no display known",
            TerminalFocus{true, Rect{1728, 0, 960, 540}, {}, {}},
            std::nullopt,
            {{"focused", true}}},
           {"a display without area",
            TerminalFocus{true, Rect{1728, 0, 960, 540}, {}, {}},
            Rect{1728, 0, 0, 0},
            {{"focused", true}}},
           {"no frame", TerminalFocus{true, std::nullopt, {}, {}}, kDisplay, {{"focused", true}}},
       }) {
    AgentContext context = ghostty();
    context.terminal = c.focus;
    const JsonValue json = jsonObject(context.encoded(c.display));
    EXPECT_EQ(json["terminal"], c.terminal) << c.what;
    // Losing the frame must not cost the receiver the rest of the context.
    EXPECT_EQ(json["tool"], "claude-code") << c.what;
  }
}

TEST(AgentContextTest, Titles) {
  // Five code points, 18 bytes in UTF-8, held together by zero-width joiners; a cut counted in
  // bytes or code points would split it.
  const std::string family = "\U0001F469\u200D\U0001F469\u200D\U0001F467";  // one character
  struct Case {
    const char* what;
    std::string title;
    std::optional<std::string> sent;
  };
  // The limit is 120 characters as a reader sees them. 119 letters and the family make 120 and
  // stay; a "b" after them is the 121st and goes. In the row of 121 "e", the accent belongs to the
  // last letter, so both go together. An ill-formed byte or the escape character becomes one
  // U+FFFD, and the printable "[31m" after it stays.
  for (const Case& c : std::vector<Case>{
           {"spinner glyphs and spaces only", " \u280B \u2733 \u00B7 * ", std::nullopt},
           {"the spinner goes", "\u2839 claude", "claude"},
           {"120 characters stay whole", std::string(119, 'a') + family,
            std::string(119, 'a') + family},
           {"121 characters: the emoji at the cut stays whole",
            std::string(119, 'a') + family + "b", std::string(119, 'a') + family},
           {"combining marks count with their letter", std::string(121, 'e') + "\u0301",
            std::string(120, 'e')},
           {"ill-formed bytes", "Fix \xff it", "Fix \uFFFD it"},
           {"a control character", "Fix\x1b[31m it", "Fix\uFFFD[31m it"},
       }) {
    AgentContext context = ghostty();
    context.terminal->title = c.title;
    const Bytes payload = context.encoded(kDisplay);
    // An empty object has no title either, so the row that expects none would otherwise pass on an
    // empty payload.
    ASSERT_NE(stringOf(payload), "{}") << c.what;
    const JsonValue json = jsonObject(payload);
    if (c.sent) {
      EXPECT_EQ(json.value("title", ""), *c.sent) << c.what;
    } else {
      EXPECT_FALSE(json.contains("title")) << c.what;
    }
  }
  AgentContext noTitle = ghostty();
  // A title that is absent gives the same result as one that is empty after cleaning: no key.
  noTitle.terminal->title.reset();
  EXPECT_FALSE(jsonObject(noTitle.encoded(kDisplay)).contains("title"));
}

TEST(AgentContextTest, ProjectFolder) {
  struct Case {
    const char* what;
    std::optional<std::string> directory;
    std::optional<std::string> dir;
  };
  // Of the path only the last component is sent, so the folders above it stay on the host. The
  // root has no such component and is sent as "/".
  for (const Case& c : std::vector<Case>{
           {"the last component", "/Users/me/vembarlow", "vembarlow"},
           {"a trailing slash", "/Users/me/vembarlow/", "vembarlow"},
           {"the root", "/", "/"},
           {"ill-formed bytes", "/home/me/caf\xe9", "caf\uFFFD"},
           {"no directory", std::nullopt, std::nullopt},
       }) {
    AgentContext context = ghostty();
    context.session->directory = c.directory;
    const Bytes payload = context.encoded(kDisplay);
    const JsonValue json = jsonObject(payload);
    ASSERT_NE(stringOf(payload), "{}") << c.what;
    if (c.dir) {
      EXPECT_EQ(json.value("dir", ""), *c.dir) << c.what;
    } else {
      EXPECT_FALSE(json.contains("dir")) << c.what;
    }
    EXPECT_EQ(json["tool"], "claude-code") << c.what;
    EXPECT_EQ(json["toolName"], "Claude Code") << c.what;
  }
  AgentContext root = ghostty();
  root.session->directory = "/";
  // Parsing turns "\/" back into "/", so the escape can be seen only in the raw text.
  EXPECT_NE(text(root).find(R"("dir":"\/")"), std::string::npos);
}

TEST(AgentContextTest, AppTextIsMadePrintable) {
  AgentContext context;
  context.app = FrontApp{3, "Caf\xe9\nBar", "org.example.\xff", ""};
  EXPECT_EQ(text(context),
            "{\"app\":{\"bundleId\":\"org.example.\uFFFD\",\"name\":\"Caf\uFFFD\uFFFDBar\"},"
            "\"custom\":[],\"terminal\":null,\"tool\":null,\"v\":1}");
}

}  // namespace
}  // namespace tessaranth::test
