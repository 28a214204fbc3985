#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "stream/display_mode.h"
#include "viewer/host_system.h"
#include "viewer/viewer_link_state.h"

namespace tessaranth::ui {

// The words of the viewer bar and banners, from plain values: what the bar's widgets show is
// decided here, so the texts are checked without a window. Pure functions; any thread.
namespace viewer_texts {

// A round trip in milliseconds as the bar writes it: one decimal below 10 ("3.2", "10.0" for
// 9.96), a whole number, halves away from zero, from 10 up.
std::string roundTrip(double ms);

// The route line: "Direct" or "Relay" (with " · N ms" once a round trip is measured) while
// online, else the state's word. A quiet link (nothing from the host for a while) says so in
// place of the round trip, which is no longer current.
std::string pathText(const ViewerLinkState& state, bool relayed, double rttMs, bool quiet = false);
// The route line's help text while the link is quiet; empty otherwise.
std::string quietHelp(const ViewerLinkState& state, bool quiet, std::string_view name);

// "N FPS · N MS · W×H" while online with a picture size; nothing otherwise.
std::optional<std::string> readoutLine(const ViewerLinkState& state, std::int64_t fps,
                                       std::int64_t latencyMs, std::int64_t width,
                                       std::int64_t height);
// The readout line's help text.
std::string readoutHelp(const HostSystem& system, std::int64_t p95Ms, std::string_view codec);

// The keyboard tool's help text, in this system's key names.
std::string shortcutsHelp(std::string_view name, bool shortcuts, bool capturing);
// The sound tool's help text.
std::string soundHelp(std::string_view name, bool audio);

// The display-mode menu: each mode's title and help text, and the menu's own help text.
std::string_view displayModeTitle(DisplayMode mode);
std::string_view displayModeHelp(DisplayMode mode);
std::string displayMenuHelp(DisplayMode current);

// The banners' fixed sentences.
std::string hallOfMirrors(std::string_view name);
std::string lockedTitle(std::string_view name);
// "Unlocked" for exactly "done", else "Didn't work".
std::string_view unlockResult(std::string_view result);

}  // namespace viewer_texts

}  // namespace tessaranth::ui
