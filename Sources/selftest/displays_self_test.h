#pragma once

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "platform/x11_displays.h"
#include "platform/x_connection.h"
#include "selftest/report_lines.h"
#include "selftest/self_test.h"
#include "stream/display_list.h"
#include "stream/display_platform.h"

namespace tessaranth {

// The display groups of the self-test: the DISPLAYS and DISPLAY_SELECT messages and the settings
// key that follows an app's window (wire), the left-to-right order and which display holds a
// window (geometry), how a peer's choice resolves (choices), all on a fixed sample of three
// displays; and this machine's own displays, with one report line per display (thisComputer). Each
// takes the runner's displays callback; the groups keep no state and never stop early.
namespace DisplaysSelfTest {

// The three sample displays: the built-in panel at the origin, one to its right and a little
// lower, one to its left and a little higher, not in left-to-right order.
const std::vector<StreamDisplay>& sample();

void wire(const Check& check);
void geometry(const Check& check);
void choices(const Check& check);

// This machine's displays as the display controller sees them: its platform and the outputs
// behind it. The connection under them closes when the last copy goes.
struct Machine {
  std::shared_ptr<DisplayPlatform> platform;
  std::vector<XDisplayOutput> outputs;
};
using MachineSource = std::function<std::variant<Machine, XUnavailable>()>;
// An X display through its own connection (the session's by default), read by the RandR display
// platform.
using XOpener = std::function<XConnection::Result<std::unique_ptr<XConnection>>()>;
MachineSource xDisplays(XOpener open = XConnection::openSession);

// Displays that cannot be read (no X display, Wayland) fail the first case, hold the other two
// and print one line with the X layer's sentence instead of the report lines: a run that could
// not look at the displays never passes as one that did.
void thisComputer(const Check& check, const ReportLines& lines,
                  const MachineSource& machine = xDisplays());

}  // namespace DisplaysSelfTest
}  // namespace tessaranth
