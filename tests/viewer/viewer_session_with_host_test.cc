// A viewer session against this program's own host in the test's process, with the X11 backends
// on the plain Xvfb: pairing, resuming, the picture, input, files both ways and the clipboard.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "platform/png_encoder.h"
#include "session/clipboard_content.h"
#include "session/memory_pasteboard.h"
#include "support/in_process_host.h"
#include "support/logged_lines.h"
#include "support/paired_viewer_session.h"
#include "support/recording_picture_sink.h"
#include "support/screen_painter.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"
#include "support/x_test_client.h"
#include "viewer/viewer_msg.h"
#include "viewer/viewer_session.h"
#include "wire/record_outbox.h"

namespace tessaranth::test {
namespace {

[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

using namespace std::chrono_literals;

Bytes contentsOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes patternOf(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

InProcessHost::Options x11Host() {
  InProcessHost::Options options;
  options.x11 = true;
  return options;
}

// The host's clipboard exchange reads the display's CLIPBOARD and its injector and the painter
// use the pointer and the screen: each test holds both for its whole length.
class ViewerSessionWithHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    viewer.emplace(host);
    ASSERT_TRUE(viewer->ready());
    session = viewer->session;
    pasteboard = viewer->pasteboard;
    session->video()->setSink(sink);
    session->setKey(true);
    ASSERT_TRUE(viewer->startAndLink());
  }
  void TearDown() override {
    session.reset();
    viewer.reset();
  }

  XInputLock inputLock;
  XClipboardLock clipboardLock;
  InProcessHost host{x11Host()};
  std::optional<PairedViewerSession> viewer;
  std::shared_ptr<ViewerSession> session;
  std::shared_ptr<MemoryPasteboard> pasteboard;
  std::shared_ptr<RecordingPictureSink> sink =
      std::make_shared<RecordingPictureSink>(ScreenSize{320, 180});
};

TEST_F(ViewerSessionWithHostTest, ThePaintedScreenArrivesDecodedAtTheSink) {
  ScreenPainter painter(testDisplay());
  painter.fill(0, 0, 4096, 4096, 0x2080C0);
  painter.sync();
  EXPECT_EQ(session->name.get(), "Test Host");
  EXPECT_TRUE(session->system->isLinux());

  // The picture's centre shows the painted colour (BGRA), give or take the codec.
  auto painted = [&] {
    auto picture = sink->latest();
    if (!picture || picture->width == 0) return false;
    const std::size_t at = static_cast<std::size_t>(picture->height / 2) * picture->stride +
                           static_cast<std::size_t>(picture->width / 2) * 4;
    auto near = [](int value, int want) { return std::abs(value - want) <= 12; };
    return near(picture->pixels[at], 0xC0) && near(picture->pixels[at + 1], 0x80) &&
           near(picture->pixels[at + 2], 0x20);
  };
  EXPECT_TRUE(host.eventually(painted, 20s));
  // The sink is fed on the decoder's queue; the session publishes on the main queue after it.
  EXPECT_TRUE(host.eventually([&] { return session->hasPicture.get(); }, 5s));
  EXPECT_TRUE(host.eventually([&] { return session->videoSize->width > 0; }, 5s));
}

TEST_F(ViewerSessionWithHostTest, AKeyAndAClickReachAnXClient) {
  XTestClient client(testDisplay());
  client.showFocusedWindow();

  SessionLink& link = session->link();
  link.send(MsgType::mouseAbs, ViewerMsg::mouseAbs(0.5f, 0.5f));
  link.send(MsgType::mouseButton, ViewerMsg::button(0, true, 1));
  link.send(MsgType::mouseButton, ViewerMsg::button(0, false, 1));
  // The letter A: Mac key code 0, the evdev key 30 (X key code 38).
  link.send(MsgType::key, ViewerMsg::key(0, KeyState::down, 0));
  link.send(MsgType::key, ViewerMsg::key(0, KeyState::up, 0));

  // The main queue runs the test's side of the link: keep it running while waiting.
  const auto pump = [&] { host.eventually([] { return false; }, 5ms); };
  auto press = client.waitFor(
      [](const XTestClient::Event& e) { return e.kind == XTestClient::Event::Kind::buttonPress; },
      pump);
  ASSERT_TRUE(press);
  EXPECT_EQ(press->detail, 1);
  auto key = client.waitFor(
      [](const XTestClient::Event& e) { return e.kind == XTestClient::Event::Kind::keyPress; },
      pump);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->detail, 38);
}

TEST_F(ViewerSessionWithHostTest, FilesTravelBothWaysByteForByte) {
  ASSERT_TRUE(host.eventually([&] { return session->takesFiles.get() == true; }));

  viewer->folder.write("out/to-host.bin", "");
  const auto toHost = viewer->folder / "out/to-host.bin";
  const Bytes outgoing = patternOf(300'000);
  std::ofstream(toHost, std::ios::binary)
      .write(reinterpret_cast<const char*>(outgoing.data()),
             static_cast<std::streamsize>(outgoing.size()));
  session->sendFiles({toHost});
  const auto arrived = host.downloads() / "to-host.bin";
  ASSERT_TRUE(host.eventually([&] { return contentsOf(arrived) == outgoing; }, 20s));

  TempFolder hostSide{"tessaranth-host-files"};
  hostSide.write("to-viewer.bin", "");
  const Bytes incoming = patternOf(123'457);
  std::ofstream(hostSide / "to-viewer.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(incoming.data()),
             static_cast<std::streamsize>(incoming.size()));
  host.controller().sendFiles({hostSide / "to-viewer.bin"});
  const auto received = viewer->downloads() / "to-viewer.bin";
  EXPECT_TRUE(host.eventually([&] { return contentsOf(received) == incoming; }, 20s));
}

TEST_F(ViewerSessionWithHostTest, TheClipboardTravelsBothWays) {
  XClipboardPeer other(testDisplay());

  // Copied by an X client on the host: on this computer's clipboard once the window resigns key.
  other.own({{"UTF8_STRING", bytesOf("copied on the host")}});
  ASSERT_TRUE(host.eventually(
      [&] {
        session->applyHostClipboard();
        return pasteboard->string() == "copied on the host";
      },
      10s));

  // Pushed from this computer when the window becomes key: the host's CLIPBOARD has it.
  pasteboard->setString("copied on the viewer");
  session->pushClipboard();
  EXPECT_TRUE(host.eventually(
      [&] {
        auto converted = other.convert("UTF8_STRING");
        return converted && converted->data == bytesOf("copied on the viewer");
      },
      10s));
}

// A clipboard picture larger than a piece goes to the host in pieces (the host takes them) and
// lands on its CLIPBOARD whole, byte for byte.
TEST_F(ViewerSessionWithHostTest, ALargeClipboardPictureArrivesWholeInPieces) {
  XClipboardPeer other(testDisplay());
  // Noise compresses badly: a PNG of a megabyte and more, several pieces.
  constexpr int kSide = 600;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kSide) * kSide * 4);
  std::uint32_t state = 12345;
  for (auto& pixel : pixels) {
    state = state * 1103515245u + 12345u;
    pixel = static_cast<std::uint8_t>(state >> 24);
  }
  const Bytes picture = *encodePng(kSide, kSide, pixels);
  ASSERT_GT(picture.size(), 4 * RecordOutbox::kInPieces);
  // The host's capabilities came before the picture: the viewer introduced itself on them.
  ASSERT_TRUE(host.eventually([&] { return session->hasPicture.get(); }, 10s));
  pasteboard->clearContents();
  pasteboard->setData(ClipboardContent::kPNGType, picture);
  const auto lines = loggedLines(
      [&] {
        session->pushClipboard();
        EXPECT_TRUE(host.eventually(
            [&] {
              auto converted = other.convert("image/png");
              return converted && converted->data == picture;
            },
            20s));
      },
      "viewer: ");
  EXPECT_THAT(lines, ::testing::Contains("viewer: a record of " + std::to_string(picture.size()) +
                                         " bytes goes to the host in pieces"));
}

}  // namespace
}  // namespace tessaranth::test
