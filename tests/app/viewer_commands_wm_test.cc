// The viewer's debug command pipe in the running program: a viewer on the window-manager server
// pairs with the real host by the code on the host's screen through "pair <address> <code>",
// then a "click" and a "key" sent down the pipe go the whole input path (the remote view, the
// session, the link) and reach the host's screen as a click there and Ctrl+A. Every step waits at
// most 60 s (a loaded machine runs two sanitized programs); logs stay as artefacts on failure.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "support/code_pairing.h"
#include "support/phone_command_pipe.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/x_test_client.h"

namespace tessaranth::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kStep = 60s;

// The plain server's screen (scripts/test-xvfb.sh), which the host captures.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The X key code of A on the host's screen.
constexpr int kKeyA = 38;

class ViewerCommandsWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists("/usr/bin/zbarimg")) << "zbarimg (zbar-tools) is missing";
    ASSERT_NO_FATAL_FAILURE(programs_.startHost());
    // The viewer's alone: the host never reads this pipe.
    ::setenv("TESSARANTH_VIEWER_CMDS", pipePath_.c_str(), 1);
    ASSERT_NO_FATAL_FAILURE(programs_.startViewer());
    pipe_.emplace(pipePath_, *programs_.viewerLog);
  }
  void TearDown() override {
    programs_.keepArtefactsOnFailure();
    ::unsetenv("TESSARANTH_VIEWER_CMDS");
  }

  // Says "stats" every second until the viewer window reports a picture of some size.
  bool showsAPicture() {
    return waitUntil(
        [&] {
          pipe_->command("stats");
          return programs_.viewerLog
              ->waitForLine(
                  [](const std::string& line) {
                    return line.find("viewer debug: online") != std::string::npos &&
                           line.find(" 0x0 ") == std::string::npos;
                  },
                  1s)
              .has_value();
        },
        kStep);
  }

  // Both locks for the whole test: the window-manager display, where the viewer shows, and the
  // plain server's input, where the host's window shows and the host posts what the viewer sends.
  WmDisplayLock wmLock_;
  XInputLock inputLock_;
  std::string plain_ = testDisplay();
  TempFolder files_{"viewer-commands"};
  std::filesystem::path pipePath_ = files_ / "viewer-cmds";
  // Whatever hangs, the programs go within the test's time.
  CodePairing programs_{TESSARANTH_EXECUTABLE, files_.path(), "viewer-commands", kStep, 280s};
  std::optional<PhoneCommandPipe> pipe_;
};

// The next event on the host's screen that `matches`, asking for it again with `again` every
// time five seconds pass without one, within a step.
std::optional<XTestClient::Event> awaitEvent(
    XTestClient& client, const std::function<bool(const XTestClient::Event&)>& matches,
    const std::function<void()>& again) {
  const auto deadline = std::chrono::steady_clock::now() + kStep;
  while (std::chrono::steady_clock::now() < deadline) {
    again();
    if (auto event = client.waitFor(matches)) return event;
  }
  return std::nullopt;
}

TEST_F(ViewerCommandsWmTest, PairClickAndKeyReachTheHost) {
  ASSERT_NO_FATAL_FAILURE(programs_.readPairingLink());
  ASSERT_FALSE(programs_.code().empty()) << "the pairing link holds no code";
  ASSERT_TRUE(pipe_->waitUntilOpen(kStep)) << "the viewer never made its command pipe";

  ASSERT_TRUE(pipe_->command("pair " + programs_.proxyAddress() + " " + programs_.code()));
  ASSERT_TRUE(programs_.logged(*programs_.viewerLog, "viewer: paired with "))
      << "the viewer never paired";
  ASSERT_TRUE(showsAPicture()) << "the viewer window never showed the host's screen";

  // A client on the host's screen holds its keyboard and sees what the host posts there.
  XTestClient client(plain_);
  client.showFocusedWindow();

  // A quarter across, three quarters down the picture: there on the host's screen. The click is
  // sent again while none arrives (the host may still be settling its input).
  const auto press = awaitEvent(
      client,
      [](const XTestClient::Event& e) {
        return e.kind == XTestClient::Event::Kind::buttonPress && e.detail == 1;
      },
      [&] { pipe_->command("click 0.25 0.75"); });
  ASSERT_TRUE(press) << "the click never reached the host's screen";
  EXPECT_NEAR(press->x, kScreenWidth / 4, 40);
  EXPECT_NEAR(press->y, kScreenHeight * 3 / 4, 40);

  // Key code 0 (A) with Command: Ctrl+A on a Linux host.
  const auto a = awaitEvent(
      client,
      [](const XTestClient::Event& e) {
        return e.kind == XTestClient::Event::Kind::keyPress && e.detail == kKeyA;
      },
      [&] { pipe_->command("key 0 cmd"); });
  ASSERT_TRUE(a) << "the key never reached the host's screen";
  EXPECT_TRUE(a->state & XTestClient::kControlMask)
      << "A arrived without Control (state " << a->state << ")";
  EXPECT_FALSE(a->state & XTestClient::kShiftMask);

  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.viewer, "the viewer"));
  ASSERT_NO_FATAL_FAILURE(CodePairing::endsCleanly(programs_.host, "the host"));
}

}  // namespace
}  // namespace tessaranth::test
