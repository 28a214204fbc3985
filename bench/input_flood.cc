// The live device floods the real `tessaranth` (each flood against a host of its own) while a fresh
// connection asks for the host's hello every second, during the flood and for as long after it.
// The host runs as on a desktop without a tray: on the X server with a window manager, its main
// window shown, focused and under the pointer, so that what the peer types and moves reaches the
// host's own window as well as the desktop's other clients.
//   typing     pointer moves (over the window), key presses and key releases in turn, for 30 s;
//   keys       key presses and releases alone, for 30 s;
//   clipboard  the phone's clipboard requests of 1 MB each, back to back, for 10 s;
//   pointer    pointer moves alone (over the window) for 30 s.
// Each flood but the clipboard's ends with moves to one place. The typing, keys and pointer floods
// come as hard as a peer on a loopback socket can send them: several threads seal the records
// ahead and one writes them as fast as the socket takes them (SealedFlood), so that the host, not
// the sender, sets the rate (a loopback peer reaches well over 500,000 pointer records a second
// against a host that reads on).
// Prints:
//   memory input-flood-<flood>-growth    how far the host's resident set (VmRSS) rose above the
//                                        idle host's at its highest (goal: under 32 MiB);
//   latency input-flood-<flood>-hello    how long each fresh connection waited for the host's
//                                        hello (goal: within 2 s);
//   latency input-flood-<flood>-settled  from the flood's end until the pointer is where it was
//                                        last sent (goal: within 2 s);
//   latency input-flood-<flood>-quit     from SIGTERM, sent while the same flood runs again,
//                                        until the host ended (goal: under 3 s);
//   note: input-flood-<flood>-rate       the records a second the flood reached;
//   note: input-flood-goals              the goals missed, or that all were met.
// A fresh connection that got no hello within 10 s counts as 10 s. Needs the window-manager
// display's folder in TESSARANTH_TEST_WM_DIR (scripts/run-bench.sh starts it and sets it).

#include <signal.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/xcb_reply.h"
#include "report.h"
#include "settled_host.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/ping_flood.h"
#include "support/sealed_flood.h"
#include "support/test_display.h"
#include "wire/byte_writer.h"
#include "wire/msg_type.h"

namespace tessaranth::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleSettle = 2s;
constexpr auto kFreshEvery = 1s;
constexpr auto kHelloLimit = 10s;
constexpr auto kAfter = 5s;
constexpr auto kFlood = 30s;
// The main window's content size, as TESSARANTH_SHOW_WINDOW gives it.
constexpr int kWindowWidth = 1200, kWindowHeight = 900;
// The goals.
constexpr double kHelloGoal = 2000, kSettledGoal = 2000, kQuitGoal = 3000;
constexpr long long kGrowthGoal = 32LL << 20;

double millisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

enum class Flood { typing, keys, clipboard, pointer };

const char* nameOf(Flood kind) {
  switch (kind) {
    case Flood::typing:
      return "typing";
    case Flood::keys:
      return "keys";
    case Flood::clipboard:
      return "clipboard";
    case Flood::pointer:
      return "pointer";
  }
  return "";
}

// Where the floods' moves go, normalised to the screen: over the main window, ending at one place
// inside it.
struct Aim {
  float left = 0, top = 0, width = 1, height = 1;
  float lastX = 0.5f, lastY = 0.5f;
  // A point of the window, `along` 0 to 1 on its diagonal.
  std::pair<float, float> at(float along) const {
    return {left + width * (0.05f + 0.9f * along), top + height * (0.95f - 0.9f * along)};
  }
};

xcb_atom_t atomNamed(xcb_connection_t* c, const std::string& name) {
  XcbReply<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
  return atom ? atom->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The host's main window, shown on the window-manager display: mapped, activated, focused and
// under the pointer. Its area normalised to the screen, or nothing (said on standard error).
std::optional<Aim> focusMainWindow(test::HostLog& log) {
  // The program names its main window in its log ("main window <id>").
  const std::string marker = "main window ";
  const auto line = log.waitForLine(
      [&](const std::string& text) { return text.find(marker) != std::string::npos; }, 30s);
  if (!line) {
    std::fprintf(stderr, "input_flood: no \"main window\" line in:\n%s\n", log.text().c_str());
    return std::nullopt;
  }
  const auto window =
      static_cast<xcb_window_t>(std::stoul(line->substr(line->find(marker) + marker.size())));
  xcb_connection_t* c = xcb_connect(std::getenv("DISPLAY"), nullptr);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  std::optional<Aim> aim;
  std::string seen = "window " + std::to_string(window) + " never viewable";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      // Activated as a pager would ask the window manager, and given the focus outright.
      if (const xcb_atom_t active = atomNamed(c, "_NET_ACTIVE_WINDOW");
          active != static_cast<xcb_atom_t>(XCB_ATOM_NONE)) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = active;
        event.data.data32[0] = 2;
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
      }
      xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
      XcbReply<xcb_get_geometry_reply_t> geometry(
          xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
      XcbReply<xcb_translate_coordinates_reply_t> place(xcb_translate_coordinates_reply(
          c, xcb_translate_coordinates(c, window, screen->root, 0, 0), nullptr));
      XcbReply<xcb_get_input_focus_reply_t> focus(
          xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
      if (focus) {
        seen = "window " + std::to_string(window) + " viewable, the focus on " +
               std::to_string(focus->focus);
      }
      if (geometry && place && focus && focus->focus == window) {
        xcb_warp_pointer(c, XCB_NONE, window, 0, 0, 0, 0, geometry->width / 2,
                         geometry->height / 2);
        xcb_flush(c);
        const float w = static_cast<float>(screen->width_in_pixels - 1);
        const float h = static_cast<float>(screen->height_in_pixels - 1);
        Aim area;
        area.left = static_cast<float>(place->dst_x) / w;
        area.top = static_cast<float>(place->dst_y) / h;
        area.width = static_cast<float>(geometry->width) / w;
        area.height = static_cast<float>(geometry->height) / h;
        area.lastX = area.left + area.width * 0.25f;
        area.lastY = area.top + area.height * 0.25f;  // off the moves' diagonal
        aim = area;
        break;
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  xcb_disconnect(c);
  if (!aim) {
    std::fprintf(stderr, "input_flood: the main window was never shown and focused (%s)\n",
                 seen.c_str());
  }
  return aim;
}

struct Figures {
  long long growth = 0;
  std::vector<double> hellos;
  std::optional<double> settled;
  std::optional<double> quit;
  std::uint64_t records = 0;
  double rate = 0;
};

// The clipboard's large records go at the pace of one writer; the small ones as hard as the
// socket takes them.
class Flooder {
 public:
  Flooder(const test::HostProcessRig& rig, bool small, const test::SealedFlood::Records& records) {
    if (small) {
      sealed_.emplace(rig.port, rig.deviceId, rig.device.key, rig.hostId, records);
    } else {
      plain_.emplace(rig.port, rig.deviceId, rig.device.key, rig.hostId, true, records);
    }
  }
  bool linked() const { return sealed_ ? sealed_->linked() : plain_->linked(); }
  bool ended() const { return sealed_ ? sealed_->ended() : plain_->ended(); }
  std::string failure() const { return sealed_ ? sealed_->failure() : plain_->failure(); }
  std::uint64_t sent() const { return sealed_ ? sealed_->sent() : plain_->pings(); }
  // Records made from here on are made after this call.
  std::uint64_t claimed() const { return sealed_ ? sealed_->claimed() : plain_->pings(); }
  double rate() const { return sealed_ ? sealed_->rate() : 0; }
  // Nothing more is sent; the link stays until the object goes.
  void finish() {
    if (sealed_) sealed_->finish();
  }

 private:
  std::optional<test::SealedFlood> sealed_;
  std::optional<test::PingFlood> plain_;
};

std::optional<Figures> measure(Flood kind, int firstSource) {
  test::WmDisplayLock display;
  test::HostProcessRig rig(test::HostProcessRig::Display::xvfbWm);
  setenv("DISPLAY", test::testWmDisplay().c_str(), 1);
  // Its output goes to a file: a pipe that nobody reads would stop it once full.
  const std::filesystem::path logPath = rig.home / "host.log";
  auto started = startSettledHost(rig, TESSARANTH_EXECUTABLE, "input_flood", test::kHostListenLimit,
                                  kIdleSettle, logPath);
  if (!started) return std::nullopt;
  test::ChildProcess& host = started->process;
  test::HostLog log(logPath);
  const auto aimed = focusMainWindow(log);
  if (!aimed) return std::nullopt;
  const Aim aim = *aimed;
  const long long idle = residentBytes(host.pid()).value_or(started->idle);

  auto last = std::make_shared<std::atomic<bool>>(false);
  auto lastMove = [aim] {
    return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(aim.lastX).f32(aim.lastY).data();
  };
  auto key = [](std::uint64_t n) {
    const std::uint16_t code = static_cast<std::uint16_t>((n / 2) % 16);
    return ByteWriter().u8(byteOf(MsgType::key)).u16(code).u8(n % 2 == 0 ? 1 : 0).u32(0).data();
  };
  test::SealedFlood::Records records;
  switch (kind) {
    case Flood::typing:
      records = [last, aim, lastMove, key](std::uint64_t n) {
        if (n % 3 == 0) {
          if (*last) return lastMove();
          const auto [x, y] = aim.at(static_cast<float>(n % 1000) / 1000.0f);
          return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(x).f32(y).data();
        }
        // A press, then its release.
        return key(2 * (n / 3) + (n % 3 == 1 ? 0 : 1));
      };
      break;
    case Flood::keys:
      records = [last, lastMove, key](std::uint64_t n) {
        if (*last) return lastMove();
        return key(n);
      };
      break;
    case Flood::clipboard:
      records = [](std::uint64_t n) {
        Bytes record(2 + 1'000'000, static_cast<std::uint8_t>('a' + n % 26));
        record[0] = 0x70 + 9;
        record[1] = 0;
        return record;
      };
      break;
    case Flood::pointer:
      records = [last, aim, lastMove](std::uint64_t n) {
        if (*last) return lastMove();
        const auto [x, y] = aim.at(static_cast<float>(n % 1000) / 1000.0f);
        return ByteWriter().u8(byteOf(MsgType::mouseAbs)).f32(x).f32(y).data();
      };
      break;
  }
  const auto length = kind == Flood::clipboard ? 10s : kFlood;

  Figures figures;
  long long highest = idle;
  auto sample = [&] {
    if (const auto now = residentBytes(host.pid())) highest = std::max(highest, *now);
  };
  int fresh = 0;
  auto freshOne = [&] {
    const auto next = std::chrono::steady_clock::now() + kFreshEvery;
    figures.hellos.push_back(
        freshHello(rig, "127.0.0." + std::to_string(firstSource + fresh++ % 100), kHelloLimit));
    sample();
    std::this_thread::sleep_until(next);
  };
  std::chrono::steady_clock::time_point ended;
  // The pointer is where the flood last put it: how long after the flood's end (the link still
  // there, so that nothing of it is dropped as the input of a link that has gone).
  auto settle = [&] {
    xcb_connection_t* c = xcb_connect(std::getenv("DISPLAY"), nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int wantX = static_cast<int>(std::lround(aim.lastX * (screen->width_in_pixels - 1)));
    const int wantY = static_cast<int>(std::lround(aim.lastY * (screen->height_in_pixels - 1)));
    while (millisSince(ended) < 30'000) {
      XcbReply<xcb_query_pointer_reply_t> at(
          xcb_query_pointer_reply(c, xcb_query_pointer(c, screen->root), nullptr));
      if (at && at->root_x == wantX && at->root_y == wantY) {
        figures.settled = millisSince(ended);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    xcb_disconnect(c);
  };
  {
    Flooder flood(rig, kind != Flood::clipboard, records);
    const auto end = std::chrono::steady_clock::now() + length;
    while (std::chrono::steady_clock::now() < end) freshOne();
    if (!flood.linked()) {
      std::fprintf(stderr, "input_flood: the flooding device never linked: %s\n",
                   flood.failure().c_str());
      return std::nullopt;
    }
    if (kind != Flood::clipboard) {
      // Whole batches of the last position on their way before the flood ends.
      *last = true;
      const auto from = flood.claimed();
      while (flood.sent() < from + 4096 && !flood.ended()) std::this_thread::sleep_for(1ms);
    }
    flood.finish();
    ended = std::chrono::steady_clock::now();
    figures.records = flood.sent();
    figures.rate = flood.rate();
    if (kind != Flood::clipboard) settle();
  }
  while (std::chrono::steady_clock::now() < ended + kAfter) freshOne();
  if (kind != Flood::clipboard) {
    // A quit while the peer floods again.
    *last = false;
    Flooder flood(rig, true, records);
    std::this_thread::sleep_for(2s);
    const auto signalled = std::chrono::steady_clock::now();
    host.terminateWith(SIGTERM, 30s);
    figures.quit = millisSince(signalled);
  } else {
    host.terminateWith(SIGTERM, 10s);
  }
  figures.growth = highest - idle;
  std::fprintf(stderr,
               "input_flood: %s: idle %.1f MB, highest %.1f MB, %llu records sent (%.0f a "
               "second)\n",
               nameOf(kind), idle / 1e6, highest / 1e6,
               static_cast<unsigned long long>(figures.records), figures.rate);
  return figures;
}

std::optional<Figures> measureOrSay(Flood kind, int firstSource) {
  try {
    return measure(kind, firstSource);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "input_flood: %s\n", error.what());
    return std::nullopt;
  }
}

// Prints one flood's lines, and adds the goals it missed to `missed`.
void report(Flood kind, const Figures& figures, std::vector<std::string>& missed) {
  const std::string name = std::string("input-flood-") + nameOf(kind);
  if (kind != Flood::clipboard) {
    std::printf("note: %s-rate %.0f records a second\n", name.c_str(), figures.rate);
  }
  printMemory((name + "-growth").c_str(), std::max(0LL, figures.growth));
  printLatency((name + "-hello").c_str(), figures.hellos);
  if (figures.growth >= kGrowthGoal) missed.push_back(name + "-growth");
  if (*std::max_element(figures.hellos.begin(), figures.hellos.end()) > kHelloGoal) {
    missed.push_back(name + "-hello");
  }
  if (kind == Flood::clipboard) return;
  const double settled = figures.settled.value_or(30'000);
  printLatency((name + "-settled").c_str(), {settled});
  printLatency((name + "-quit").c_str(), {figures.quit.value_or(30'000)});
  if (settled > kSettledGoal) missed.push_back(name + "-settled");
  if (figures.quit.value_or(30'000) >= kQuitGoal) missed.push_back(name + "-quit");
}

int run() {
  // The main window's size; shown as a desktop without a tray shows it.
  setenv("TESSARANTH_SHOW_WINDOW",
         (std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight)).c_str(), 1);
  unsetenv("QT_QPA_PLATFORM");
  // For the "main window" line.
  setenv("TESSARANTH_VERBOSE", "1", 1);
  std::vector<std::pair<Flood, Figures>> measured;
  for (const Flood kind : {Flood::typing, Flood::keys, Flood::clipboard, Flood::pointer}) {
    // Each host is new: its fresh connections' sources can start over.
    const auto figures = measureOrSay(kind, 10);
    if (!figures || figures->hellos.empty()) return 1;
    measured.emplace_back(kind, *figures);
  }
  std::vector<std::string> missed;
  for (const auto& [kind, figures] : measured) report(kind, figures, missed);
  std::ostringstream said;
  for (const auto& goal : missed) said << " " << goal;
  std::printf("note: input-flood-goals %s\n",
              missed.empty() ? "all met" : ("missed:" + said.str()).c_str());
  return 0;
}

}  // namespace
}  // namespace tessaranth::bench

int main() { return tessaranth::bench::run(); }
