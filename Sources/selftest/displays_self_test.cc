// The display groups: the display messages, their order and geometry, how a choice resolves,
// and this machine's own displays.
#include "selftest/displays_self_test.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "session/session.h"
#include "stream/display_controller.h"
#include "stream/display_identity.h"
#include "stream/randr_display_platform.h"
#include "stream/stream_settings.h"
#include "wire/msg_type.h"

namespace tessaranth::DisplaysSelfTest {
namespace {

// The full message for the first sample display on its own, compared as a whole string: keys in
// alphabetical order, no spaces, and an absent preferred uuid written as "".
constexpr std::string_view kJ1 =
    R"({"displays":[{"builtin":true,"h":1329,"id":1,"main":true,"name":"Built-in Retina Display",)"
    R"("ph":2658,"pw":4112,"uuid":"AAAA","w":2056,"x":0,"y":0}],"preferred":"","selectable":false,)"
    R"("showing":1})";
// The head of the message for all three displays. Display 2 is last in the sample but has the
// smallest x, -3440, so it must be listed first.
constexpr std::string_view kP2 = R"({"displays":[{"builtin":false,"h":1440,"id":2,)";
constexpr std::string_view kS2 = R"("preferred":"CCCC","selectable":true,"showing":5})";
constexpr std::string_view kC1 = R"({"uuid":"BBBB","id":2})";
// An empty uuid and an id of 0 both stand for "not given", so this must parse to the same value as
// an empty object.
constexpr std::string_view kC2 = R"({"uuid":"","id":0})";

std::vector<DisplayId> idsOf(const std::vector<StreamDisplay>& displays) {
  std::vector<DisplayId> ids;
  for (const StreamDisplay& display : displays) ids.push_back(display.id);
  return ids;
}

std::vector<std::pair<DisplayId, Rect>> framesOf(const std::vector<StreamDisplay>& displays) {
  std::vector<std::pair<DisplayId, Rect>> pairs;
  for (const StreamDisplay& display : displays) pairs.emplace_back(display.id, display.frame);
  return pairs;
}

std::vector<std::pair<DisplayId, std::string>> uuidsOf(const std::vector<StreamDisplay>& displays) {
  std::vector<std::pair<DisplayId, std::string>> pairs;
  for (const StreamDisplay& display : displays) pairs.emplace_back(display.id, display.uuid);
  return pairs;
}

// The cast drops the fraction towards zero, so 1080.5 prints as 1080 and -0.5 as 0.
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

// "selftest: display 1 Built-in Retina Display 2056×1329 pt at 0,0, 4112×2658 px, main, built-in".
std::string reportLine(const StreamDisplay& display) {
  std::string line = "selftest: display " + std::to_string(display.id) + " " + display.name + " " +
                     whole(display.frame.w()) + "×" + whole(display.frame.h()) + " pt at " +
                     whole(display.frame.minX()) + "," + whole(display.frame.minY()) + ", " +
                     std::to_string(display.pixelWidth) + "×" +
                     std::to_string(display.pixelHeight) + " px";
  if (display.main) line += ", main";
  if (display.builtin) line += ", built-in";
  return line;
}

}  // namespace

const std::vector<StreamDisplay>& sample() {
  // Built on the first call and shared by the cases. The expected strings and ids depend on these
  // numbers, and sample()[0] must stay the built-in panel. Across x, display 2 covers -3440 to 0,
  // display 1 covers 0 to 2056 and display 5 covers 2056 to 3976.
  static const std::vector<StreamDisplay> displays = {
      {1, "AAAA", "Built-in Retina Display", {0, 0, 2056, 1329}, 4112, 2658, true, true},
      {5, "CCCC", "LG FULL HD", {2056, 249, 1920, 1080}, 1920, 1080, false, false},
      {2, "BBBB", "S34CG50", {-3440, -323, 3440, 1440}, 3440, 1440, false, false},
  };
  return displays;
}

void wire(const Check& check) {
  // A changed number stops the build, so the check after it has nothing left to test at run time
  // and only reports the case.
  static_assert(static_cast<int>(MsgType::displays) == 55 &&
                static_cast<int>(MsgType::displaySelect) == 76);
  check(true, "displays: message types");
  check(outcomeOf([] {
          const auto& caps = Session::capabilities();
          return std::find(caps.begin(), caps.end(), "displays") != caps.end();
        }),
        "displays: HOST_INFO caps says so");
  check(outcomeOf([] {
          return stringOf(DisplayList::message({sample()[0]}, 1, std::nullopt, false)) == kJ1;
        }),
        "displays: DISPLAYS encoding");
  // Only the two ends of the text are compared: the head shows the sorting, the tail shows that
  // the choice and the display showing are written as given.
  check(outcomeOf([] {
          const std::string text = stringOf(DisplayList::message(sample(), 5, "CCCC", true));
          return text.starts_with(kP2) && text.ends_with(kS2);
        }),
        "displays: listed left to right, the choice and the one showing");
  check(outcomeOf([] {
          const DisplayChoice choice = DisplayChoice::fromJson(jsonObject(bytesOf(kC1)));
          return choice.uuid == "BBBB" && choice.id == DisplayId{2};
        }),
        "displays: DISPLAY_SELECT parsed");
  check(outcomeOf([] {
          return DisplayChoice::fromJson(jsonObject(bytesOf(kC2))) ==
                 DisplayChoice::fromJson(JsonValue::object());
        }),
        "displays: an empty choice is the main display");
  check(outcomeOf([] { return !StreamSettings{}.follow; }),
        "displays: phones that don't say aren't followed");
  check(outcomeOf([] {
          StreamSettings settings;
          settings.merge(JsonValue{{"follow", true}});
          return settings.follow;
        }),
        "displays: SETTINGS follow");
}

void geometry(const Check& check) {
  const auto on = [](const Rect& rect) {
    return DisplayList::displayFor(rect, framesOf(sample()));
  };
  check(outcomeOf([] {
          return idsOf(DisplayList::ordered(sample())) == std::vector<DisplayId>{2, 1, 5};
        }),
        "displays: ordered as arranged, left to right");
  // Both left edges are 0, so the top edge decides: -1080 comes before 0, as y grows downwards.
  check(outcomeOf([] {
          const StreamDisplay above{9, "", "", {0, -1080, 1920, 1080}, 0, 0, false, false};
          return idsOf(DisplayList::ordered({above, sample()[0]})) == std::vector<DisplayId>{9, 1};
        }),
        "displays: one above another, top first");
  check(outcomeOf([&] {
          return on({2100, 300, 800, 600}) == DisplayId{5};
        }),
        "displays: a window on the right one");
  // The window spans x 1800 to 2600: 256 points on display 1 and 544 on display 5, at full height
  // on both. Its left edge is on display 1, so the answer has to come from the shared area and not
  // from the corner.
  check(outcomeOf([&] {
          return on({1800, 300, 800, 600}) == DisplayId{5};
        }),
        "displays: a window across two is on the one holding most of it");
  check(outcomeOf([&] {
          return on({-500, 0, 400, 300}) == DisplayId{2};
        }),
        "displays: a window on the left one");
  // Nothing overlaps here, so distance decides: the window starts 1024 points right of display 5's
  // edge at 3976, and 2944 right of display 1's at 2056.
  check(outcomeOf([&] {
          return on({5000, 300, 100, 100}) == DisplayId{5};
        }),
        "displays: a window off every display is on the nearest");
  check(outcomeOf([] {
          return !DisplayList::displayFor({0, 0, 0, 0}, {});
        }),
        "displays: none without displays");
}

void choices(const Check& check) {
  // An empty result stands for the main display, whether nothing was chosen or the chosen display
  // is gone.
  const auto resolve = [](std::optional<std::string> uuid, std::optional<DisplayId> id) {
    return DisplayList::resolve(DisplayChoice(std::move(uuid), id), uuidsOf(sample()));
  };
  check(outcomeOf([&] { return resolve("CCCC", std::nullopt) == DisplayId{5}; }),
        "displays: a choice by uuid");
  check(outcomeOf([&] { return resolve("CCCC", 2) == DisplayId{5}; }),
        "displays: the uuid wins over the id");
  check(outcomeOf([&] { return resolve(std::nullopt, 2) == DisplayId{2}; }),
        "displays: a choice by id");
  // Display 5 is connected, so falling back from the unknown uuid to the id would give 5. The uuid
  // alone must settle it, and the result is empty.
  check(outcomeOf([&] { return !resolve("GONE", 5); }),
        "displays: a display that isn't connected means the main one (not another with its old "
        "id)");
  check(outcomeOf([&] { return !resolve(std::nullopt, std::nullopt); }),
        "displays: no choice means the main one");
}

// Opens nothing itself: each call of the returned source opens a fresh connection. A failure to
// open and a missing RandR extension come back as values, not as exceptions.
MachineSource xDisplays(XOpener open) {
  return [open]() -> std::variant<Machine, XUnavailable> {
    auto opened = open();
    if (auto* unavailable = std::get_if<XUnavailable>(&opened)) return *unavailable;
    // Shared between the output reader and the platform, which carries it out of this function
    // inside the Machine. On the early return below, this is the last copy and the connection
    // closes.
    std::shared_ptr<XConnection> connection =
        std::move(std::get<std::unique_ptr<XConnection>>(opened));
    if (auto missing = connection->require({XExtension::randr})) return *missing;
    Machine machine;
    machine.outputs = X11Displays(connection).outputs();
    // Never asked to mirror, so it needs no folder for a saved arrangement.
    machine.platform = std::make_shared<RandrDisplayPlatform>(connection, std::filesystem::path{});
    return machine;
  };
}

void thisComputer(const Check& check, const ReportLines& lines, const MachineSource& machine) {
  static constexpr std::string_view kLabels[] = {"displays: this Mac has displays to offer",
                                                 "displays: each has a uuid and a size",
                                                 "displays: one main display at most"};
  // Declared outside the try block so that the checks and report lines can use them after the
  // connection has closed.
  std::vector<StreamDisplay> displays;
  std::vector<DisplayId> ids;
  // Why the displays could not be read: the first case fails, and this line says why.
  std::optional<std::string> unread;
  // The source can fail in two ways, by returning XUnavailable or by throwing. Both end up in
  // unread, so the three checks below still run.
  try {
    std::variant<Machine, XUnavailable> found = machine();
    if (auto* unavailable = std::get_if<XUnavailable>(&found)) {
      unread = unavailable->message();
    } else {
      Machine& here = std::get<Machine>(found);
      ids = DisplayController::pickable(here.platform->online(), false, std::nullopt);
      displays = describe(ids, here.outputs);
    }
  } catch (const std::exception& error) {
    unread = error.what();
  } catch (...) {
    unread = "unknown exception";
  }  // the machine's connection closes here
  const bool read = !unread;
  if (unread) lines.print("selftest: this computer's displays could not be read: " + *unread);
  // The size comparison catches an id that describe gave no display for.
  check(read && !ids.empty() && displays.size() == ids.size(), std::string(kLabels[0]));
  // Of no displays, the next two hold: only the first says that none could be read.
  check(std::all_of(displays.begin(), displays.end(),
                    [](const StreamDisplay& display) {
                      return !display.uuid.empty() && display.pixelWidth >= 1 &&
                             display.frame.w() > 0;
                    }),
        std::string(kLabels[1]));
  // Having no main display is accepted; two or more fail.
  check(std::count_if(displays.begin(), displays.end(),
                      [](const StreamDisplay& display) { return display.main; }) < 2,
        std::string(kLabels[2]));
  for (const StreamDisplay& display : DisplayList::ordered(displays)) {
    lines.print(reportLine(display));
  }
}

}  // namespace tessaranth::DisplaysSelfTest
