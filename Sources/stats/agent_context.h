#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stats/agent_command.h"
#include "stats/agent_session.h"
#include "stats/terminal_focus.h"
#include "stream/geometry.h"
#include "wire/bytes.h"

namespace tessaranth {

// The app in front: its process, its name and its desktop identity (the desktop-file id, empty
// without an entry). `windowClass` is the WM_CLASS class of its windows: an app without a desktop
// entry is matched against the known terminals by it. It is never sent.
struct FrontApp {
  std::int32_t pid = 0;
  std::string name;
  std::string bundleId;
  std::string windowClass;

  bool operator==(const FrontApp&) const = default;
};

// Everything one agent-context message (agentContext, 0x38) says: the app in front, its terminal
// focus when it counts as a terminal, the coding agent in front and the custom commands that
// apply. A plain value; encoding is pure and deterministic, so equal content gives equal bytes.
struct AgentContext {
  // The most user-perceived characters of the title that the message carries.
  static constexpr std::size_t kTitleCharacters = 120;

  std::optional<FrontApp> app;
  std::optional<TerminalFocus> terminal;
  std::optional<AgentSession> session;
  std::vector<AgentCommand> custom;

  bool operator==(const AgentContext&) const = default;

  // The message's JSON payload: keys sorted, compact, "/" as "\/", fractions in their shortest
  // form, "{}" when it cannot be written. `display` is the rectangle of the display the peer
  // sees, in the terminal frame's coordinates; without one no frame is sent. Text from the
  // system (app name and identity, title, folder) is made printable first, so an ill-formed
  // name cannot turn the message into "{}".
  Bytes encoded(const std::optional<Rect>& display) const;

  // The part of `frame` on `display` as fractions of the display (x, y, width, height, each
  // rounded to three decimals, halves away from zero); nothing for a display without area, a
  // frame off the display, or one with less than half of its area on it.
  static std::optional<Rect> normalized(const Rect& frame, const Rect& display);

  // The first `count` user-perceived characters (grapheme clusters) of UTF-8 text.
  static std::string prefixCharacters(const std::string& text, std::size_t count);
};

}  // namespace tessaranth
