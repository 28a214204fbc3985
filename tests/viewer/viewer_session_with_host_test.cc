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

#include "base/serial_queue.h"
#include "session/memory_pasteboard.h"
#include "support/fake_network_path_monitor.h"
#include "support/fake_wake_signal.h"
#include "support/in_process_host.h"
#include "support/memory_viewer_keyring.h"
#include "support/recording_picture_sink.h"
#include "support/screen_painter.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/x_clipboard_peer.h"
#include "support/x_test_client.h"
#include "viewer/nearby_cache.h"
#include "viewer/viewer_link.h"
#include "viewer/viewer_msg.h"
#include "viewer/viewer_pairing.h"
#include "viewer/viewer_session.h"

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

// A viewer paired with the in-process host, its session built the product's way around a real
// link, video decoder and file centre; its clipboard in memory. Everything that reaches the main
// queue runs in the host's eventually().
class ViewerSessionWithHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    store = ViewerStore::create(folder / "support", *host.main, keyring);
    own = PairingStore::create(folder / "own", *host.main);
    paired = pair();
    ASSERT_TRUE(paired);
    std::optional<bool> stored;
    store->add(paired->host, paired->key, [&](bool added) { stored = added; });
    ASSERT_TRUE(host.eventually([&] { return stored.has_value(); }));

    auto queue = SerialQueue::make("tessaranth.viewer.link");
    ViewerLink::Dependencies linking;
    linking.main = host.main;
    linking.queue = queue;
    linking.routes = ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey));
    linking.makePathMonitor = paths.factory();
    linking.makeWakeSignal = wakes.factory();
    linking.forcePath = std::nullopt;
    auto link = ViewerLink::make(paired->host.id, store, std::make_shared<NearbyCache>(),
                                 own->hostId(), std::move(linking));

    ViewerSession::Dependencies deps;
    deps.main = host.main;
    deps.link = link;
    deps.video = RemoteVideo::make(host.main);
    deps.video->setSink(sink);
    deps.audio = RemoteAudio::make(host.main, paired->host.name, true);
    FileCenter::Dependencies files = FileCenter::Dependencies::system(
        host.main, nullptr, [] { return false; }, [] { return true; });
    files.incoming = folder / "support" / "Incoming";
    files.downloads = downloads();
    files.noOpen = true;
    deps.files = FileCenter::make(std::move(files));
    deps.store = store;
    deps.pairing = own;
    deps.pasteboard = pasteboard;
    deps.defaults = std::make_shared<UserDefaults>(folder / "defaults.json");
    deps.identity = HostIdentity{"Viewer Box", "2.4", 412};
    session = ViewerSession::make(paired->host, std::move(deps));
    session->setKey(true);
    session->start();
    ASSERT_TRUE(host.eventually([&] { return session->state->isOnline(); }, 15s));
  }

  void TearDown() override {
    if (session) {
      session->stop();
      host.eventually([&] { return host.controller().sessionCount() == 0; }, 3s);
      session.reset();
    }
  }

  std::optional<ViewerPairing::Result> pair() {
    std::optional<ViewerPairing::Outcome> outcome;
    ViewerPairing::Dependencies deps;
    deps.main = host.main;
    deps.makeContext = [] {
      auto queue = SerialQueue::make("tessaranth.viewer.pairing");
      return ViewerPairing::Context{
          queue, ViewerRoutes::network(queue, std::string(RelayServerDouble::kAccessKey))};
    };
    ViewerPairing::pair(
        {DirectEndpoint::from("127.0.0.1", host.port())}, std::nullopt, host.port(),
        host.store().currentCode().code, store->deviceId(), own->hostId(),
        JsonValue{{"client", "linux"}, {"name", "Viewer Box"}},
        [&](ViewerPairing::Outcome result) { outcome = std::move(result); }, deps);
    host.eventually([&] { return outcome.has_value(); }, 15s);
    if (!outcome || !std::holds_alternative<ViewerPairing::Result>(*outcome)) return std::nullopt;
    return std::get<ViewerPairing::Result>(*outcome);
  }

  // Introduced and the host's session live with this viewer.
  bool live() {
    return host.eventually([&] {
      const auto& link = host.controller().state().link.get();
      return link && link->computer.has_value();
    });
  }

  std::filesystem::path downloads() const { return folder / "downloads"; }

  InProcessHost host{x11Host()};
  TempFolder folder{"tessaranth-viewer"};
  std::shared_ptr<MemoryViewerKeyring> keyring = std::make_shared<MemoryViewerKeyring>();
  std::shared_ptr<ViewerStore> store;
  std::shared_ptr<PairingStore> own;
  std::optional<ViewerPairing::Result> paired;
  FakeNetworkPaths paths;
  FakeWakeSignals wakes;
  std::shared_ptr<RecordingPictureSink> sink =
      std::make_shared<RecordingPictureSink>(ScreenSize{320, 180});
  std::shared_ptr<MemoryPasteboard> pasteboard = std::make_shared<MemoryPasteboard>();
  std::shared_ptr<ViewerSession> session;
};

TEST_F(ViewerSessionWithHostTest, ThePaintedScreenArrivesDecodedAtTheSink) {
  XInputLock lock;
  ScreenPainter painter(testDisplay());
  painter.fill(0, 0, 4096, 4096, 0x2080C0);
  painter.sync();
  ASSERT_TRUE(live());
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
  EXPECT_TRUE(session->hasPicture.get());
  EXPECT_GT(session->videoSize->width, 0);
}

TEST_F(ViewerSessionWithHostTest, AKeyAndAClickReachAnXClient) {
  XInputLock lock;
  XTestClient client(testDisplay());
  client.showFocusedWindow();
  ASSERT_TRUE(live());

  SessionLink& link = session->link();
  link.send(MsgType::mouseAbs, ViewerMsg::mouseAbs(0.5f, 0.5f));
  link.send(MsgType::mouseButton, ViewerMsg::button(0, true, 1));
  link.send(MsgType::mouseButton, ViewerMsg::button(0, false, 1));
  // The letter A: Mac key code 0, the evdev key 30 (X key code 38).
  link.send(MsgType::key, ViewerMsg::key(0, KeyState::down, 0));
  link.send(MsgType::key, ViewerMsg::key(0, KeyState::up, 0));
  host.eventually([] { return false; }, 300ms);

  auto press = client.waitFor(
      [](const XTestClient::Event& e) { return e.kind == XTestClient::Event::Kind::buttonPress; });
  ASSERT_TRUE(press);
  EXPECT_EQ(press->detail, 1);
  auto key = client.waitFor(
      [](const XTestClient::Event& e) { return e.kind == XTestClient::Event::Kind::keyPress; });
  ASSERT_TRUE(key);
  EXPECT_EQ(key->detail, 38);
}

TEST_F(ViewerSessionWithHostTest, FilesTravelBothWaysByteForByte) {
  ASSERT_TRUE(live());
  ASSERT_TRUE(host.eventually([&] { return session->takesFiles.get() == true; }));

  folder.write("out/to-host.bin", "");
  const auto toHost = folder / "out/to-host.bin";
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
  const auto received = downloads() / "to-viewer.bin";
  EXPECT_TRUE(host.eventually([&] { return contentsOf(received) == incoming; }, 20s));
}

TEST_F(ViewerSessionWithHostTest, TheClipboardTravelsBothWays) {
  XClipboardLock lock;
  ASSERT_TRUE(live());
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

}  // namespace
}  // namespace tessaranth::test
