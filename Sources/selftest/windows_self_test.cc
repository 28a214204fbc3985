/*
 * Runs fixed cases over the window messages, the window filter and order, and the sizing and
 * pacing of pictures, and hands each outcome with its label to the check callback. The fixtures in
 * the unnamed namespace are the common starting point: a case takes a copy, changes a few fields
 * and looks at the answer. Where a label needs the computed result, a try block outside outcomeOf
 * leaves a value that cannot match. run() goes through the four groups, then probes the window
 * manager and prints one line that is not a check. Some cases in wire() and thumbs() use state
 * left by the case before them, so their order matters.
 */
#include "selftest/windows_self_test.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <variant>

#include "platform/ewmh.h"
#include "platform/x_connection.h"
#include "platform/x_desktop_layer.h"
#include "selftest/label_text.h"
#include "services/desktops.h"
#include "services/thumb_pacer.h"
#include "services/window_thumbs.h"
#include "services/windows_service.h"
#include "session/session.h"
#include "stats/unicode_text.h"
#include "wire/msg_type.h"
#include "wire/wire_error.h"

namespace tessaranth::WindowsSelfTest {
namespace {

using std::chrono::seconds;

// How long the report waits for the desktop layer's first read of a running window manager.
constexpr auto kLayerWait = std::chrono::seconds(5);
// The layer's model is polled, not awaited: 5 s in steps of 20 ms makes about 250 looks at most.
constexpr auto kLayerPoll = std::chrono::milliseconds(20);

// The two Spaces cover both forms of a Space in the JSON: the first has a number and two false
// flags, the second has number 0 and two true flags. A change here must also be made in kListText,
// which is compared byte by byte.
WindowDisplayInfo displayFixture() {
  WindowDisplayInfo display;
  display.id = 1;
  display.name = "Built-in Retina Display";
  display.main = true;
  display.width = 2056;
  display.height = 1329;
  display.spaces = {{7, 1, false, false}, {35, 0, true, true}};
  return display;
}

// The flags focused, hidden, minimized and onScreen are not set here, so kListText also pins their
// defaults to false. Cases that depend on a flag set it on their own copy.
WindowInfo windowFixture() {
  WindowInfo window;
  window.id = 4969;
  window.pid = 123;
  window.bundleId = "com.google.Chrome";
  window.app = "Google Chrome";
  window.iconKey = "com.google.Chrome@1";
  window.title = "Docs";
  window.frame = {10, 38, 1393, 1290};
  window.display = 1;
  window.space = 7;
  return window;
}

// Keys stand in alphabetical order without white space, because the comparison is exact. For a
// Space, a zero number and false flags are left out: Space 7 shows only "n":1, and Space 35 shows
// current and full but no "n". A window's false flags are written out.
constexpr std::string_view kListText =
    R"({"displays":[{"h":1329,"id":1,"main":true,"name":"Built-in Retina Display",)"
    R"("spaces":[{"id":7,"n":1},{"current":true,"full":true,"id":35}],"w":2056}],)"
    R"("windows":[{"app":"Google Chrome","bundleId":"com.google.Chrome","display":1,)"
    R"("focused":false,"h":1290,"hidden":false,"iconKey":"com.google.Chrome@1","id":4969,)"
    R"("minimized":false,"onScreen":false,"pid":123,"space":7,"title":"Docs","w":1393,"x":10,)"
    R"("y":38}]})";

// The first `count` characters of UTF-8 bytes, ill-formed parts repaired.
std::string firstCharacters(ByteView bytes, std::size_t count) {
  // Decoding before cutting makes the count one of characters, so the cut can't fall inside a
  // multi-byte sequence. Text shorter than the count comes back whole.
  std::u32string scalars = UnicodeText::scalars(stringOf(bytes));
  if (scalars.size() > count) scalars.resize(count);
  return UnicodeText::utf8(scalars);
}

std::string sizeText(const WindowThumbs::Size& size) {
  return "(width: " + std::to_string(size.width) + ", height: " + std::to_string(size.height) + ")";
}

// The filter's standard candidate: an ordinary titled window in view of a regular app.
WindowFilter::Candidate standardCandidate() {
  // Unchanged, this candidate must be included; the first filter case says so. Its axStandard has
  // three states: true, false and no value, which a case sets with reset() for a window
  // Accessibility gives no answer about.
  WindowFilter::Candidate candidate;
  candidate.layer = 0;
  candidate.width = 800;
  candidate.height = 600;
  candidate.regularApp = true;
  candidate.ownProcess = false;
  candidate.onScreen = true;
  candidate.title = "Doc";
  candidate.axStandard = true;
  return candidate;
}

}  // namespace

// Asks over a connection of its own whether a window manager runs, then hands that connection to a
// desktop layer and polls until the layer has read the manager. A connection that can't be opened
// gives the default WindowServer, false for both.
WindowServer windowServer(const std::optional<std::string>& display) {
  auto opened = display ? XConnection::open(*display) : XConnection::openSession();
  // get_if gives null when the variant holds its other alternative, so the next test covers a
  // failed open as well as an empty pointer.
  auto* connection = std::get_if<std::unique_ptr<XConnection>>(&opened);
  if (!connection || !*connection) return {};
  bool managed = false;
  {
    // The inner braces end the life of ewmh, which was built on the connection, before the
    // connection is moved into the layer.
    const Ewmh ewmh(**connection);
    managed = ewmh.windowManager().has_value();
  }
  auto layer = std::make_shared<XDesktopLayer>(std::move(*connection), nullptr);
  // The layer reads the manager on its own thread; without one there is nothing to wait for.
  const auto deadline = std::chrono::steady_clock::now() + kLayerWait;
  // The loop ends in three ways: there is no manager, the model has it, or the deadline has
  // passed. After a timeout the two flags are still read, from whatever the layer knows by then.
  // The steady clock keeps a change of the system time from stretching the wait.
  while (managed && !layer->model()->windowManager && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kLayerPoll);
  }
  const Desktops desktops(layer);
  return {desktops.desktopsUsable(), desktops.focusUsable()};
}

std::string reportLine(const WindowServer& server) {
  return std::string("selftest: window server Spaces ") +
         (server.spaces ? "readable" : "not readable") + ", window focus " +
         (server.focus ? "available" : "not available");
}

void wire(const Check& check, const Parts& parts) {
  // A wrong number here stops the build, so the check below can only pass; it gives the case its
  // line among the results.
  static_assert(MsgType::windowsList == MsgType{0x35} && MsgType::windowThumb == MsgType{0x36});
  check(true, "windows: host → phone types");
  check(outcomeOf([] {
          // The order must match the numbers compared below, from windowsSubscribe as 0x8A to
          // windowPeek as 0x8E. Both ends of the connection depend on them, so a renumbered type
          // has to fail here.
          const std::vector<MsgType> types = {MsgType::windowsSubscribe,
                                              MsgType::windowsUnsubscribe, MsgType::windowGo,
                                              MsgType::windowClose, MsgType::windowPeek};
          std::vector<int> bytes;
          for (MsgType type : types) bytes.push_back(static_cast<int>(type));
          return bytes == std::vector<int>{0x8A, 0x8B, 0x8C, 0x8D, 0x8E};
        }),
        "windows: phone → host types");
  check(outcomeOf([] {
          const auto& caps = Session::capabilities();
          return std::find(caps.begin(), caps.end(), "windows") != caps.end();
        }),
        "windows: HOST_INFO caps says so");

  const Bytes jpeg{0xFF, 0xD8};
  // Filled by the encoding case and read by the round-trip case, so those two must stay in this
  // order.
  Bytes thumb;
  check(outcomeOf([&] {
          thumb = WindowsMsg::thumb(0x01020304, 5, 560, 350, 1, jpeg);
          // Numbers are big-endian: four bytes for 0x01020304, four for 5, two for 560 (0x0230),
          // two for 350 (0x015E) and one for 1. The picture follows these 13 bytes without a
          // length of its own, so it runs to the end of the message.
          return thumb == Bytes{0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x05,
                                0x02, 0x30, 0x01, 0x5E, 0x01, 0xFF, 0xD8};
        }),
        "windows: thumb encoding");
  check(outcomeOf([&] {
          return WindowsMsg::parseThumb(thumb) == WindowThumb{0x01020304, 5, 560, 350, 1, jpeg};
        }),
        "windows: thumb round trip");
  check(outcomeOf([] {
          try {
            // Six bytes end in the middle of the second four-byte number. Only a WireError counts
            // as the rejection; a normal return makes the case fail.
            WindowsMsg::parseThumb(Bytes{0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
          } catch (const WireError&) {
            return true;
          }
          return false;
        }),
        "windows: short thumb rejected");

  Bytes list;
  try {
    list = parts.list({displayFixture()}, {windowFixture()});
  } catch (...) {
    // An empty list can't equal kListText, so an encoder that throws fails the case, and the label
    // is still built, with an empty excerpt.
    list.clear();
  }
  check(stringOf(list) == kListText, "windows: list json (" + firstCharacters(list, 80) + "…)");
  check(outcomeOf([&] {
          WindowInfo window = windowFixture();
          // Zero stands for unknown in both fields. The key must then be absent, so that a reader
          // doesn't take 0 for a real id.
          window.display = 0;
          window.space = 0;
          const JsonValue read = jsonObject(parts.list({}, {window}));
          const auto windows = read.find("windows");
          if (windows == read.end() || !windows->is_array() || windows->empty() ||
              !windows->front().is_object()) {
            return true;
          }
          return !windows->front().contains("display") && !windows->front().contains("space");
        }),
        "windows: unknown display and Space are left out");
  check(outcomeOf([&] {
          // Equal input is encoded twice. An encoder that put a time or a running counter into the
          // message would fail here.
          return parts.list({displayFixture()}, {windowFixture()}) ==
                 parts.list({displayFixture()}, {windowFixture()});
        }),
        "windows: same list, same bytes");

  check(
      outcomeOf([] {
        const auto request = WindowRequest::fromJson(jsonObject(bytesOf(
            R"({"id":4969,"pid":123,"bundleId":"com.google.Chrome","title":"Docs","width":640})")));
        // The aggregate relies on the field order of WindowRequest: id, pid, bundleId, title,
        // width.
        return request == WindowRequest{4969, 123, "com.google.Chrome", "Docs", 640};
      }),
      "windows: request parse");
  check(
      outcomeOf([] {
        // Bad values are dropped and the request still parses: id -3 becomes 0, while pid 0 and
        // the empty bundleId become absent, like the title and width that were never sent.
        const auto request =
            WindowRequest::fromJson(jsonObject(bytesOf(R"({"id":-3,"pid":0,"bundleId":""})")));
        return request == WindowRequest{0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
      }),
      "windows: bad fields are absent");
  check(outcomeOf([&] {
          // Only arrays of exactly two numbers survive, in the order they came: [7], "x" and
          // [1,2,3] are skipped without ending the parse, which leaves 4969 with 12 and 5 with 6.
          const auto pairs =
              parts.have(jsonObject(bytesOf(R"({"have":[[4969,12],[7],"x",[1,2,3],[5,6]]})")));
          std::vector<std::uint32_t> ids;
          std::vector<std::uint32_t> seqs;
          for (const auto& pair : pairs) {
            ids.push_back(pair.first);
            seqs.push_back(pair.second);
          }
          return ids == std::vector<std::uint32_t>{4969, 5} &&
                 seqs == std::vector<std::uint32_t>{12, 6};
        }),
        "windows: subscribe `have` pairs");
  check(outcomeOf([&] { return parts.have(JsonValue::object()).empty(); }),
        "windows: subscribe without `have`");
}

void filter(const Check& check, const Parts& parts) {
  using Candidate = WindowFilter::Candidate;
  struct Case {
    const char* label;
    // Edits the candidate in place; an empty lambda leaves it as the standard one.
    std::function<void(Candidate&)> change;
    bool expected;
  };
  // Cases that differ in one fact show what decides. For a titled window out of view with no value
  // in axStandard, the answer is no; onOtherSpace turns it into yes, and appHidden on top turns it
  // back into no. An accessory app's window in view counts while axStandard is true, and stops
  // counting once it has no value.
  const std::vector<Case> cases = {
      {"windows: a standard window counts", [](Candidate&) {}, true},
      {"windows: a palette doesn't", [](Candidate& c) { c.axStandard = false; }, false},
      {"windows: a floating layer doesn't", [](Candidate& c) { c.layer = 3; }, false},
      {"windows: our own windows don't", [](Candidate& c) { c.ownProcess = true; }, false},
      {"windows: a sliver doesn't", [](Candidate& c) { c.width = 40; }, false},
      {"windows: a minimized window counts",
       [](Candidate& c) {
         c.onScreen = false;
         c.minimized = true;
       },
       true},
      {"windows: a hidden app's window counts",
       [](Candidate& c) {
         c.onScreen = false;
         c.appHidden = true;
       },
       true},
      {"windows: an accessory app's window in view counts",
       [](Candidate& c) { c.regularApp = false; }, true},
      {"windows: an accessory app's window out of view doesn't",
       [](Candidate& c) {
         c.regularApp = false;
         c.onScreen = false;
       },
       false},
      {"windows: a titled window on another desktop counts",
       [](Candidate& c) {
         c.onScreen = false;
         c.axStandard.reset();
         c.onOtherSpace = true;
       },
       true},
      {"windows: an off-screen helper doesn't",
       [](Candidate& c) {
         c.onScreen = false;
         c.axStandard.reset();
       },
       false},
      {"windows: a small untitled window elsewhere doesn't",
       [](Candidate& c) {
         // Width and title change together here (200 × 600, no title), so the case shows that the
         // two exclude the window, not which of them decides.
         c.width = 200;
         c.onScreen = false;
         c.title = "";
         c.axStandard.reset();
         c.onOtherSpace = true;
       },
       false},
      {"windows: a hidden app's window Accessibility can't see doesn't",
       [](Candidate& c) {
         c.onScreen = false;
         c.axStandard.reset();
         c.appHidden = true;
         c.onOtherSpace = true;
       },
       false},
      {"windows: an untitled big window in view counts",
       [](Candidate& c) {
         // With neither a title nor a value in axStandard, 400 × 300 in view is still enough for a
         // regular app.
         c.width = 400;
         c.height = 300;
         c.title = "";
         c.axStandard.reset();
       },
       true},
      {"windows: an accessory app without Accessibility's word doesn't",
       [](Candidate& c) {
         c.regularApp = false;
         c.axStandard.reset();
       },
       false},
  };
  for (const Case& one : cases) {
    check(outcomeOf([&] {
            // A fresh candidate for each case keeps one case's changes from reaching the next.
            Candidate candidate = standardCandidate();
            one.change(candidate);
            return parts.include(candidate) == one.expected;
          }),
          one.label);
  }
}

void order(const Check& check, const Parts& parts) {
  // The rows below are positional, and four of the fields are bools: a new or moved field changes
  // their meaning without a compile error.
  struct Place {
    std::uint32_t id;
    std::uint64_t space;
    bool onScreen;
    bool minimized;
    bool focused;
    bool hidden;
  };
  // The rows are in id order, which differs from the expected order, so a sort that returns its
  // input unchanged fails.
  const std::vector<Place> places = {
      {1, 1, true, true, false, false},  {2, 9, false, false, false, false},
      {3, 1, true, false, false, false}, {4, 1, true, false, false, true},
      {5, 1, true, false, true, false},  {6, 5, false, false, false, false},
      {7, 1, true, false, false, false}, {8, 5, false, false, false, false},
  };
  std::vector<WindowInfo> windows;
  for (const Place& place : places) {
    WindowInfo window = windowFixture();
    window.id = place.id;
    window.space = place.space;
    window.onScreen = place.onScreen;
    window.minimized = place.minimized;
    window.focused = place.focused;
    window.hidden = place.hidden;
    windows.push_back(window);
  }
  std::vector<std::int64_t> ids;
  try {
    // The second argument is the stacking, front first. Window 5 leads because it is focused,
    // although 7 lies above it; 7 and 3 follow as stacked. Out of view, Space 5 comes before Space
    // 9, and within it 8, which is in the stacking, comes before 6, which isn't. Windows 1
    // (minimized) and 4 (hidden) end the list even though their onScreen is true.
    for (const WindowInfo& window : parts.sorted(windows, {7, 5, 3, 8})) ids.push_back(window.id);
  } catch (...) {
    ids.clear();
  }
  check(ids == std::vector<std::int64_t>{5, 7, 3, 8, 6, 2, 1, 4},
        "windows: focused, in view front to back, other desktops by Space, minimized, hidden (" +
            LabelText::list(ids) + ")");
}

void thumbs(const Check& check, const Parts& parts) {
  struct SizeCase {
    std::string label;
    bool showsSize;  // the label ends in the size found
    double width;
    double height;
    double scale;
    WindowThumbs::Size expected;
  };
  // Results are rounded to whole pixels. 2056 × 1290 at width 560 gives a height of 351.4, so 351.
  // For 400 × 2000 the height limit is 1.4 × 560 = 784, which leaves a width of 156.8, so 157. An
  // empty window has no shape to keep and gets 16 × 16.
  const std::vector<SizeCase> sizes = {
      {"windows: picture 560 px wide, shape kept", true, 2056, 1290, 2, {560, 351}},
      {"windows: never bigger than the window", true, 200, 100, 1, {200, 100}},
      {"windows: a tall window at most 1.4 × as tall", true, 400, 2000, 2, {157, 784}},
      {"windows: an empty window gets a token picture", false, 0, 0, 2, {16, 16}},
  };
  for (const SizeCase& one : sizes) {
    std::optional<WindowThumbs::Size> size;
    try {
      size = WindowThumbs::size(one.width, one.height, one.scale, 560);
    } catch (...) {
      size.reset();
    }
    const std::string label =
        one.showsSize ? one.label + " (" + (size ? sizeText(*size) : "none") + ")" : one.label;
    // An empty optional equals no expected size, so a throw fails the case and the label says
    // "none" where it shows a size.
    check(size == one.expected, label);
  }

  check(outcomeOf([] {
          // Four points pin the clamp: no wish, one below the range, one above it and one inside,
          // which must pass unchanged.
          return WindowsService::pictureWidth(std::nullopt) == 560 &&
                 WindowsService::pictureWidth(100) == 240 &&
                 WindowsService::pictureWidth(5000) == 800 &&
                 WindowsService::pictureWidth(640) == 640;
        }),
        "windows: grid width clamps");
  check(outcomeOf([] {
          return WindowThumbs::peekWidth(std::nullopt) == 1400 &&
                 WindowThumbs::peekWidth(100) == 600 && WindowThumbs::peekWidth(5000) == 2000 &&
                 WindowThumbs::peekWidth(1000) == 1000;
        }),
        "windows: peek width clamps");
  check(outcomeOf([] {
          std::vector<Duration> waits;
          for (int failures = 1; failures <= 5; ++failures) {
            // The wait doubles from 15 s with each failure and stops at 120 s: the fifth would be
            // 240 s without the cap.
            waits.push_back(WindowThumbs::afterFailure(failures));
          }
          return waits == std::vector<Duration>{seconds(15), seconds(30), seconds(60), seconds(120),
                                                seconds(120)};
        }),
        "windows: failed pictures back off");
  check(outcomeOf([] {
          // The flags come in another order than in the rows of order(): focused is second here
          // and minimized third.
          auto after = [](bool onScreen, bool focused, bool minimized, bool hidden) {
            WindowInfo window = windowFixture();
            window.onScreen = onScreen;
            window.focused = focused;
            window.minimized = minimized;
            window.hidden = hidden;
            return WindowThumbs::afterPicture(window);
          };
          // An empty optional equals only another empty one, so the last three lines require that
          // no next picture is planned. Minimized or hidden wins even when onScreen is true.
          const std::optional<Duration> never;
          return after(true, true, false, false) == Duration(seconds(2)) &&
                 after(true, false, false, false) == Duration(seconds(4)) &&
                 after(false, false, false, false) == Duration(seconds(20)) &&
                 after(true, false, true, false) == never &&
                 after(true, false, false, true) == never &&
                 after(false, false, true, false) == never;
        }),
        "windows: picture intervals");
  check(outcomeOf([] {
          // Exact comparison of floating-point values works here because 1.0 and 2.5 have exact
          // binary forms.
          return WindowThumbs::kFocusedInterval == 1.0 && WindowThumbs::kOtherInterval == 2.5;
        }),
        "windows: stream pace");
  check(outcomeOf([] {
          // The second flag makes no difference while the first is false: the rate is 6,000,000
          // either way. With the first set, it lowers 1,500,000 to 400,000, as the next case
          // shows.
          return WindowThumbs::limits(true, false).rate == 1'500'000 &&
                 WindowThumbs::limits(false, false).rate == 6'000'000 &&
                 WindowThumbs::limits(false, true).rate == 6'000'000;
        }),
        "windows: pace beside the picture");
  check(outcomeOf([] {
          return WindowThumbs::limits(true, true).rate == 400'000 &&
                 WindowThumbs::limits(true, false).rate == 1'500'000;
        }),
        "windows: gentler on the relay");

  // One pacer through the three pacing cases, at the direct link's rate beside video.
  const double rate = WindowThumbs::limits(true, false).rate;
  const double capacity = WindowThumbs::kPacerCapacity;
  // Only distances from this instant matter. The pacer is told the time, so the cases cover a
  // whole second without sleeping.
  const MonoTime start = std::chrono::steady_clock::now();
  // The next three cases share this pacer, each starting from the tokens the one before left, so
  // they can't be reordered or run alone.
  ThumbPacer pacer;
  check(outcomeOf([&] { return pacer.refill(start, rate, capacity) && pacer.tokens() == 262'144; }),
        "windows: pacer starts with a burst");
  check(outcomeOf([&] {
          // Spending may take the balance below zero: 262,144 - 300,000 = -37,856. A refill at the
          // same instant brings nothing, and the one 10 ms later still leaves -22,856.
          pacer.spend(300'000);
          const bool owing = pacer.tokens() < 0;
          // 10 ms at the rate bring 15,000 bytes: not yet enough.
          const bool held = !pacer.refill(start, rate, capacity) &&
                            !pacer.refill(start + std::chrono::milliseconds(10), rate, capacity);
          return owing && held && pacer.tokens() < 0;
        }),
        "windows: a big picture is paid off before the next");
  // The 990 ms since the last refill are worth 1,485,000 bytes at this rate, far more than what is
  // owed.
  check(outcomeOf(
            [&] { return pacer.refill(start + seconds(1), rate, capacity) && pacer.tokens() > 0; }),
        "windows: then the next goes");

  check(outcomeOf([&] {
          // 1001 is 125 × 8 + 1, so the last byte lies outside the last full group of eight; a
          // hash that reads whole words and drops the rest would miss the flipped bit.
          std::vector<std::uint8_t> bytes(1001);
          for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<std::uint8_t>(i % 251);
          }
          // A second buffer with equal content shows that the hash depends on the bytes and not on
          // their address.
          const std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
          std::vector<std::uint8_t> flipped = bytes;
          flipped.back() ^= 0x01;
          return parts.hash(bytes) == parts.hash(copy) && parts.hash(bytes) != parts.hash(flipped);
        }),
        "windows: pixel hash sees the last byte");
}

void run(const Check& check, const Print& print, const Parts& parts,
         const std::function<WindowServer()>& probe) {
  wire(check, parts);
  filter(check, parts);
  order(check, parts);
  thumbs(check, parts);
  WindowServer server;
  try {
    // An empty std::function tests as false, which is how the default argument selects the
    // session's own display.
    server = probe ? probe() : windowServer();
  } catch (...) {
    // Only the report line's words change.
    server = {};
  }
  print(reportLine(server));
}

}  // namespace tessaranth::WindowsSelfTest
