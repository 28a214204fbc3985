// The real executable, its windows shown, while the live device types as fast as its socket takes
// the keys: fresh connections get the host's hello promptly, and a quit ends it promptly, with no
// key left down and Caps Lock as it was. Keys typed for a peer must not make every client of the
// display (the host's own windows among them) reload the keyboard's description at each keystroke.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/xcb_reply.h"
#include "platform/xcb_xkb.h"
#include "support/child_process.h"
#include "support/host_log.h"
#include "support/host_process_rig.h"
#include "support/loopback_tcp.h"
#include "support/ping_flood.h"
#include "support/scoped_env.h"
#include "support/test_display.h"
#include "viewer/client_handshake.h"
#include "wire/byte_writer.h"
#include "wire/msg_type.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

// Presses and releases of the letters a to z (Mac key codes 0 to 15 and so on), in turn.
Bytes keys(std::uint64_t n) {
  const std::uint16_t code = static_cast<std::uint16_t>((n / 2) % 16);
  return ByteWriter().u8(byteOf(MsgType::key)).u16(code).u8(n % 2 == 0 ? 1 : 0).u32(0).data();
}

// The keys the server holds down, by X key code.
std::vector<int> keysDown(xcb_connection_t* c) {
  std::vector<int> down;
  XcbReply<xcb_query_keymap_reply_t> map(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
  if (!map) return down;
  for (int code = 0; code < 256; ++code) {
    if ((map->keys[code / 8] >> (code % 8)) & 1) down.push_back(code);
  }
  return down;
}

std::optional<std::uint8_t> lockedModifiers(xcb_connection_t* c) {
  XcbReply<xcb_xkb_use_extension_reply_t> use(
      xcb_xkb_use_extension_reply(c, xcb_xkb_use_extension(c, 1, 0), nullptr));
  XcbReply<xcb_xkb_get_state_reply_t> state(
      xcb_xkb_get_state_reply(c, xcb_xkb_get_state(c, XCB_XKB_ID_USE_CORE_KBD), nullptr));
  if (!use || !state) return std::nullopt;
  return state->lockedMods;
}

TEST(HostTypingWm, FreshDevicesAreAnsweredAndAQuitIsPromptWhileThePeerTypes) {
  WmDisplayLock lock;
  const ScopedEnv verbose("TESSARANTH_VERBOSE", "1");
  const ScopedEnv window("TESSARANTH_SHOW_WINDOW", "1000x760");
  HostProcessRig rig(HostProcessRig::Display::xvfbWm);
  auto display =
      std::move(std::get<std::unique_ptr<XConnection>>(XConnection::open(testWmDisplay())));
  const auto locked = lockedModifiers(display->raw());
  ASSERT_TRUE(locked);
  const std::filesystem::path logPath = rig.home / "host.log";
  auto host = rig.startHost(TESSARANTH_EXECUTABLE, logPath);
  ASSERT_TRUE(host);
  const int fd = connectWhenListening(rig.port);
  ASSERT_GE(fd, 0) << "the host never listened on port " << rig.port;
  close(fd);

  std::optional<int> status;
  std::chrono::steady_clock::duration took{};
  {
    PingFlood typing(rig.port, rig.deviceId, rig.device.key, rig.hostId, true, keys);
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (typing.pings() < 20'000 && !typing.ended() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(typing.ended()) << typing.failure();
    ASSERT_GE(typing.pings(), 20'000u);
    // Typing under way for a while: the host has a backlog of keys to work through.
    std::this_thread::sleep_for(1s);
    for (int fresh = 0; fresh < 3; ++fresh) {
      SCOPED_TRACE("fresh connection " + std::to_string(fresh + 1));
      const auto dialled = std::chrono::steady_clock::now();
      UniqueFd connection = connectLoopback(rig.port);
      const ClientHandshake handshake =
          ClientHandshake::resume(rig.deviceId, rig.device.key, rig.hostId, std::nullopt);
      writeAll(connection.get(), framed(handshake.hello()));
      pollfd readable{connection.get(), POLLIN, 0};
      // Milliseconds on a quiet machine; the bound leaves room for a loaded sanitizer build.
      EXPECT_EQ(::poll(&readable, 1, 5000), 1) << "no hello within 5 s";
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - dialled);
      std::printf("a fresh connection's hello came after %lld ms\n",
                  static_cast<long long>(waited.count()));
    }
    const auto signalled = std::chrono::steady_clock::now();
    status = host->terminateWith(SIGTERM, 30s);
    took = std::chrono::steady_clock::now() - signalled;
  }
  HostLog log(logPath);
  ASSERT_TRUE(status) << "the host did not end within 30 s of SIGTERM\n" << log.text();
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status) << "\n" << log.text();
  EXPECT_EQ(WEXITSTATUS(*status), 0) << log.text();
  // The forced end comes at its deadline, naming what it did not wait for.
  EXPECT_EQ(log.text().find(" did not end in time; quitting without "), std::string::npos)
      << log.text();
  EXPECT_NE(log.text().find("host: quit"), std::string::npos) << log.text();
  std::printf(
      "the quit took %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(keysDown(display->raw()), std::vector<int>{});
  EXPECT_EQ(lockedModifiers(display->raw()), locked);
}

}  // namespace
}  // namespace tessaranth::test
