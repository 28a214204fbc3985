/*
 * Turns one context into its JSON bytes, using nothing but its arguments and the value's own
 * fields. encoded() builds the tree part by part: the app's texts, the title and the folder pass
 * through sendable(), the frame through normalized(), and the title last through
 * prefixCharacters(). What is absent shows in two ways, as a null or as a missing key, and a
 * reader of the message can tell these apart.
 */
#include "stats/agent_context.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "stats/agent_tools.h"
#include "stats/path_text.h"
#include "wire/json.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// Scales, rounds and scales back: 0.33333 becomes 333.33, then 333, then 0.333. A window that
// moves by less than this step can therefore leave the payload unchanged.
double thousandths(double value) { return std::round(value * 1000) / 1000; }

// Text from the system, safe to send: ill-formed bytes and control characters become U+FFFD.
std::string sendable(std::string_view text) { return printable(text, kWholeText); }

// Counts every byte except UTF-8 continuation bytes, which have the form 10xxxxxx. "é" stored as
// C3 A9 counts once, for its C3.
std::size_t codePoints(const std::string& text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

std::string AgentContext::prefixCharacters(const std::string& text, std::size_t count) {
  // A character holds at least one code point, so shorter text needs no segmentation.
  if (codePoints(text) <= count) return text;
  // ICU lengths are signed 32-bit, so the size is capped before the cast, which could otherwise
  // turn negative.
  const auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(
      text.data(), static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX))));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> characters(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::int32_t end = 0;
  if (U_SUCCESS(status)) {
    characters->setText(unicode);
    characters->first();
    // Each step moves `end` to the next character boundary. An "e" followed by a combining accent
    // is two code points, so with a count of 1 it gets past the early return, yet the first step
    // already lands behind both and nothing is cut. Running out of characters keeps the whole
    // text.
    for (std::size_t i = 0; i < count; ++i) {
      const std::int32_t next = characters->next();
      if (next == icu::BreakIterator::DONE) {
        end = unicode.length();
        break;
      }
      end = next;
    }
  } else {
    // Without ICU's break data, cut between code points, never inside one.
    end =
        unicode.moveIndex32(0, static_cast<std::int32_t>(std::min<std::size_t>(count, INT32_MAX)));
  }
  std::string out;
  unicode.tempSubString(0, end).toUTF8String(out);
  return out;
}

std::optional<Rect> AgentContext::normalized(const Rect& frame, const Rect& display) {
  if (display.width <= 0 || display.height <= 0) return std::nullopt;
  const double minX = std::max(frame.minX(), display.minX());
  const double minY = std::max(frame.minY(), display.minY());
  const double maxX = std::min(frame.maxX(), display.maxX());
  const double maxY = std::min(frame.maxY(), display.maxY());
  // Rectangles that only touch still meet, in a line without area.
  if (maxX < minX || maxY < minY) return std::nullopt;
  const double width = maxX - minX;
  const double height = maxY - minY;
  // A 100 by 100 window with 40 columns on the display covers 4000, less than 5000, and gives
  // nothing; with 50 columns it covers exactly half and is kept.
  if (width * height < frame.w() * frame.h() / 2) return std::nullopt;
  // Subtracting the display's origin comes first, because a second display seldom starts at zero:
  // on one at x 1920 that is 1920 wide, a left edge at 2400 gives 480 / 1920 = 0.25.
  return Rect{thousandths((minX - display.minX()) / display.width),
              thousandths((minY - display.minY()) / display.height),
              thousandths(width / display.width), thousandths(height / display.height)};
}

Bytes AgentContext::encoded(const std::optional<Rect>& display) const {
  JsonValue root = JsonValue::object();
  root["v"] = 1;
  if (app) {
    root["app"] = {{"bundleId", sendable(app->bundleId)}, {"name", sendable(app->name)}};
  }
  JsonValue commands = JsonValue::array();
  for (const AgentCommand& command : custom) {
    commands.push_back({{"description", command.description},
                        {"kind", command.kind},
                        {"name", command.name},
                        {"scope", command.scope},
                        {"tool", command.tool}});
  }
  root["custom"] = std::move(commands);
  if (terminal) {
    JsonValue object = {{"focused", terminal->focused}};
    // A frame needs all three: focus in the terminal, a measured frame and a display. Otherwise
    // "terminal" carries "focused" alone.
    if (terminal->focused && terminal->frame && display) {
      if (auto fractions = normalized(*terminal->frame, *display)) {
        object["frame"] = {{"h", fractions->height},
                           {"w", fractions->width},
                           {"x", fractions->x},
                           {"y", fractions->y}};
      }
    }
    root["terminal"] = std::move(object);
    if (terminal->title) {
      // The order matters: cleaning comes first, so that the length limit applies to the text
      // actually sent. A title with nothing left after steadyTitle() leaves the key out.
      const std::string steady = AgentTools::steadyTitle(sendable(*terminal->title));
      if (!steady.empty()) root["title"] = prefixCharacters(steady, kTitleCharacters);
    }
  } else {
    root["terminal"] = nullptr;
  }
  if (session) {
    root["tool"] = session->tool.id;
    root["toolName"] = session->tool.name;
    // Only the folder's last component goes out, never the path leading to it.
    if (session->directory) root["dir"] = sendable(lastPathComponent(*session->directory));
  } else {
    // Without a session only "tool" is written, as null; "toolName" and "dir" stay out.
    root["tool"] = nullptr;
  }
  return jsonSortedData(root);
}

}  // namespace tessaranth
