/*
 * Builds the strings of the viewer bar and banners from plain values, without widgets or stored
 * state. Functions that return std::string_view hand out literals, which last as long as the
 * program, or an empty view; texts put together from parts are returned as new strings. Where
 * there is no readout to show, the result is an empty optional, which the leading bar takes as the
 * sign to hide that piece.
 */
#include "viewerwindow/viewer_bar_texts.h"

#include <cmath>
#include <cstdio>

#include "wire/number.h"

namespace tessaranth::ui::viewer_texts {

std::string roundTrip(double ms) {
  // The unrounded value picks the branch: 3.24 gives "3.2", 10.5 gives "11" and 12.4 gives "12".
  // snprintf limits the write to the buffer, so an extremely long number would be cut short.
  if (ms < 10) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return text;
  }
  // A late or odd measurement never reaches an undefined conversion.
  return std::to_string(saturating<std::int64_t>(std::round(ms)));
}

std::string pathText(const ViewerLinkState& state, bool relayed, double rttMs, bool quiet) {
  using Kind = ViewerLinkState::Kind;
  switch (state.kind) {
    case Kind::online: {
      std::string text = relayed ? "Relay" : "Direct";
      // Returns before the round trip is added: a relayed link at 12 ms reads "Relay · 12 ms", and
      // "Relay · quiet" once it goes quiet.
      if (quiet) return text + " · quiet";
      // NaN and infinities count as not measured.
      if (std::isfinite(rttMs) && rttMs > 0) text += " · " + roundTrip(rttMs) + " ms";
      return text;
    }
    case Kind::relinking:
      return "Reconnecting";
    case Kind::failed:
      return "Not linked";
    case Kind::ended:
      return "Disconnected";
    case Kind::connecting:
      return "Connecting";
  }
  return {};
}

std::string quietHelp(const ViewerLinkState& state, bool quiet, std::string_view name) {
  // The quiet flag alone is not enough; a link that is no longer online has no quiet help even if
  // the flag is still set.
  if (!state.isOnline() || !quiet) return {};
  return "Nothing has come from " + std::string(name) +
         " for 2 seconds: the picture may be frozen. The link is dropped and made again if this "
         "lasts.";
}

std::optional<std::string> readoutLine(const ViewerLinkState& state, std::int64_t fps,
                                       std::int64_t latencyMs, std::int64_t width,
                                       std::int64_t height) {
  // A width of zero or less means there is no picture size yet. Height is not tested and is
  // printed as given: 60, 24, 1920 and 1080 make "60 FPS · 24 MS · 1920×1080".
  if (!state.isOnline() || width <= 0) return std::nullopt;
  return std::to_string(fps) + " FPS · " + std::to_string(latencyMs) + " MS · " +
         std::to_string(width) + "×" + std::to_string(height);
}

std::string readoutHelp(const HostSystem& system, std::int64_t p95Ms, std::string_view codec) {
  return "Frames per second · the other " + std::string(HostSystem::noun(system)) +
         "'s capture to decoded here (p95 " + std::to_string(p95Ms) + " ms) · picture size, " +
         std::string(codec);
}

// capturing matters only while shortcuts is on. The three texts match the three looks
// ViewerBarTrailing::setState() gives the keyboard tool: off, lit and dim.
std::string shortcutsHelp(std::string_view name, bool shortcuts, bool capturing) {
  if (!shortcuts) {
    return "Send system shortcuts (Super+Tab, Super+Space, Ctrl+↑…) to " + std::string(name) +
           " while this window is in front";
  }
  if (capturing)
    return "System shortcuts go to " + std::string(name) + ". Ctrl+Alt+Super gives them back";
  return "Send system shortcuts: on (click the picture to resume)";
}

std::string soundHelp(std::string_view name, bool audio) {
  if (audio) return "Sound from " + std::string(name) + ": on";
  return "Play " + std::string(name) + "'s sound here";
}

std::string_view displayModeTitle(DisplayMode mode) {
  // With no default case, a compiler that warns about switches can point out a mode added later.
  // The return after the switch covers a value that matches none.
  switch (mode) {
    case DisplayMode::mirror:
      return "Mirror";
    case DisplayMode::fit:
      return "Match this window";
    case DisplayMode::extend:
      return "Extra screen";
  }
  return {};
}

std::string_view displayModeHelp(DisplayMode mode) {
  switch (mode) {
    case DisplayMode::mirror:
      return "Its main screen, scaled to this window";
    case DisplayMode::fit:
      return "Its desktop takes this window's shape (rearranges its windows)";
    case DisplayMode::extend:
      return "A new screen beside its own (it gets a second monitor)";
  }
  return {};
}

std::string displayMenuHelp(DisplayMode current) {
  return "Display: " + std::string(displayModeTitle(current));
}

std::string hallOfMirrors(std::string_view name) {
  return std::string(name) + " is also viewing this computer: the picture repeats inside itself.";
}

std::string lockedTitle(std::string_view name) { return std::string(name) + " is locked"; }

std::string_view unlockResult(std::string_view result) {
  return result == "done" ? "Unlocked" : "Didn't work";
}

}  // namespace tessaranth::ui::viewer_texts
