// App icons and installed apps end to end, against openbox, with the service made the way the host
// makes it: helper processes play apps that fixture desktop entries name by their window class, a
// subscribed peer is pushed their 128 px icons drawn from a fixture icon theme, the installed list
// names the fixture entries, and an installed app that does not run is drawn when asked for.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/serial_queue.h"
#include "platform/desktop_workspace.h"
#include "platform/x_desktop_layer.h"
#include "services/app_icons.h"
#include "services/apps_service.h"
#include "services/installed_apps_sender.h"
#include "support/png_probe.h"
#include "support/recording_session.h"
#include "support/scoped_env.h"
#include "support/temp_folder.h"
#include "support/test_display.h"
#include "support/test_windows_process.h"
#include "support/x_window_probe.h"
#include "wire/json.h"

namespace tessaranth::test {
namespace {

using Pixel = PngProbe::Pixel;

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

JsonValue parsed(const Bytes& payload) { return parseJson(payload).value_or(JsonValue()); }

// A user data folder with one entry and a system one with two, a "hicolor" theme holding a 48 px
// PNG and a scalable SVG, and an icon named by its absolute path. The environment points at them
// before anything reads it, so the workspace, the icon theme and the installed-apps walk all see
// the fixture and nothing of this machine.
class AppIconsWmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("user/applications/org.example.IconAlpha.desktop",
               "[Desktop Entry]\nType=Application\nName=Icon Alpha\nExec=icon-alpha\n"
               "Icon=icon-alpha\nStartupWMClass=IconAlpha\n");
    root.write("system/applications/org.example.IconBeta.desktop",
               "[Desktop Entry]\nType=Application\nName=Icon Beta\nExec=icon-beta\n"
               "Icon=icon-beta\nStartupWMClass=icon-beta\n");
    root.write("system/applications/org.example.IconGamma.desktop",
               "[Desktop Entry]\nType=Application\nName=Icon Gamma\nExec=icon-gamma\nIcon=" +
                   (root / "pictures/gamma.png").string() + "\n");
    root.write("system/icons/hicolor/index.theme",
               "[Icon Theme]\nName=Hicolor\nDirectories=48x48/apps,scalable/apps\n"
               "[48x48/apps]\nSize=48\nType=Fixed\n"
               "[scalable/apps]\nSize=48\nMinSize=16\nMaxSize=512\nType=Scalable\n");
    root.write("system/icons/hicolor/48x48/apps/icon-alpha.png",
               text(PngProbe::solid(48, 48, kRed)));
    root.write("system/icons/hicolor/scalable/apps/icon-beta.svg",
               R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)"
               R"(<rect width="16" height="16" fill="#0000ff"/></svg>)");
    root.write("pictures/gamma.png", text(PngProbe::solid(64, 64, kGreen)));

    environment.push_back(std::make_unique<ScopedEnv>("HOME", (root / "home").string()));
    environment.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root / "user").string()));
    environment.push_back(std::make_unique<ScopedEnv>("XDG_DATA_DIRS", (root / "system").string()));
    // The X settings manager, if any, is asked on the test's display.
    environment.push_back(std::make_unique<ScopedEnv>("DISPLAY", testWmDisplay()));

    auto opened = XDesktopLayer::open(testWmDisplay(), nullptr);
    if (auto* failure = std::get_if<XUnavailable>(&opened)) {
      throw std::runtime_error(failure->message());
    }
    layer = std::get<std::shared_ptr<XDesktopLayer>>(opened);
    workspace = std::make_shared<DesktopWorkspace>(layer, SerialQueue::make("tessaranth.workspace"),
                                                   DesktopWorkspace::Sources::system());
    ASSERT_TRUE(XWindowProbe::waitFor([&] { return workspace->snapshot()->windowManager; }));

    AppsService::Dependencies deps;
    deps.main = main;
    deps.work = SerialQueue::make("tessaranth.apps");
    deps.icons = AppIcons::forSession(deps.work);
    deps.installed = InstalledAppsSender::forSession(deps.work, deps.icons);
    deps.workspace = workspace;
    service = AppsService::make(std::move(deps));
  }

  void TearDown() override {
    main->sync([this] { service.reset(); });
  }

  // The icons the peer got so far, by key.
  std::map<std::string, Bytes> icons() const {
    std::map<std::string, Bytes> result;
    for (const auto& payload : peer->sentOf(MsgType::appIcon)) {
      auto icon = AppsMsg::parseIcon(payload);
      result.insert_or_assign(icon.key, std::move(icon.png));
    }
    return result;
  }

  // The icon of `key` once the peer has it, decoded.
  std::optional<PngProbe> waitForIcon(const std::string& key) {
    std::optional<Bytes> png;
    XWindowProbe::waitFor([&] {
      const auto got = icons();
      const auto it = got.find(key);
      if (it == got.end()) return false;
      png = it->second;
      return true;
    });
    if (!png) return std::nullopt;
    return PngProbe::decode(*png);
  }

  static void expectIcon(const std::optional<PngProbe>& icon, Pixel centre) {
    ASSERT_TRUE(icon) << "no icon, or not a PNG";
    EXPECT_EQ(icon->width, AppIcons::kIconSide);
    EXPECT_EQ(icon->height, AppIcons::kIconSide);
    EXPECT_TRUE(icon->hasAlpha);
    EXPECT_EQ(icon->at(AppIcons::kIconSide / 2, AppIcons::kIconSide / 2), centre);
  }

  WmDisplayLock lock_;
  TempFolder root{"app-icons-wm"};
  // Put back as they were when the test ends.
  std::vector<std::unique_ptr<ScopedEnv>> environment;
  std::shared_ptr<SerialQueue> main = SerialQueue::make("tessaranth.test-main");
  std::shared_ptr<XDesktopLayer> layer;
  std::shared_ptr<DesktopWorkspace> workspace;
  std::shared_ptr<AppsService> service;
  std::shared_ptr<RecordingSession> peer = RecordingSession::make();
};

TEST_F(AppIconsWmTest, APeerGetsTheIconsOfRunningAppsAndTheInstalledAppsFromTheDesktopEntries) {
  service->request(peer, MsgType::appsSubscribe, bytesOf("{}"));
  TestWindowsProcess alpha(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  TestWindowsProcess beta(TESSARANTH_TEST_WINDOWS, testWmDisplay());
  // Matched by the window's class, and by its instance.
  alpha.newWindow("class=alpha-window,IconAlpha title=Alpha size=200x150");
  beta.newWindow("class=icon-beta,BetaWindow title=Beta size=200x150");

  std::map<std::string, JsonValue> listed;
  ASSERT_TRUE(XWindowProbe::waitFor([&] {
    const auto lists = peer->sentOf(MsgType::appsRunning);
    if (lists.empty()) return false;
    listed.clear();
    for (const auto& app : parsed(lists.back())) {
      listed[app["bundleId"].get<std::string>()] = app;
    }
    return listed.contains("org.example.IconAlpha") && listed.contains("org.example.IconBeta");
  })) << "the helpers were not listed under their entries";
  const JsonValue& alphaApp = listed["org.example.IconAlpha"];
  const JsonValue& betaApp = listed["org.example.IconBeta"];
  EXPECT_EQ(alphaApp["pid"], static_cast<std::int64_t>(alpha.pid()));
  EXPECT_EQ(alphaApp["name"], "Icon Alpha");
  EXPECT_EQ(betaApp["pid"], static_cast<std::int64_t>(beta.pid()));
  EXPECT_EQ(betaApp["name"], "Icon Beta");
  const std::string alphaKey = alphaApp["iconKey"];
  const std::string betaKey = betaApp["iconKey"];
  EXPECT_TRUE(alphaKey.starts_with("org.example.IconAlpha@")) << alphaKey;
  EXPECT_TRUE(betaKey.starts_with("org.example.IconBeta@")) << betaKey;

  // Pushed without being asked for: the theme's 48 px PNG and its scalable SVG.
  expectIcon(waitForIcon(alphaKey), kRed);
  expectIcon(waitForIcon(betaKey), kBlue);

  // The installed list, in both roots, with the keys the running list gave.
  service->request(peer, MsgType::appsInstalledGet, bytesOf(""));
  ASSERT_TRUE(XWindowProbe::waitFor([&] { return !peer->sentOf(MsgType::appsInstalled).empty(); }))
      << "no installed list";
  const JsonValue installed = parsed(peer->sentOf(MsgType::appsInstalled).at(0));
  ASSERT_EQ(installed.size(), 3u) << installed.dump();
  const auto entry = [&](const std::string& id, const std::string& name, const std::string& file,
                         const std::string& key) {
    // Keys in the order the wire has them.
    return JsonValue{
        {"bundleId", id}, {"iconKey", key}, {"name", name}, {"path", (root / file).string()}};
  };
  EXPECT_EQ(installed[0], entry("org.example.IconAlpha", "Icon Alpha",
                                "user/applications/org.example.IconAlpha.desktop", alphaKey));
  EXPECT_EQ(installed[1], entry("org.example.IconBeta", "Icon Beta",
                                "system/applications/org.example.IconBeta.desktop", betaKey));
  const std::string gammaKey = installed[2]["iconKey"];
  EXPECT_EQ(installed[2], entry("org.example.IconGamma", "Icon Gamma",
                                "system/applications/org.example.IconGamma.desktop", gammaKey));

  // An installed app that does not run is drawn only when asked for, from its absolute Icon path.
  EXPECT_FALSE(icons().contains(gammaKey));
  service->request(peer, MsgType::appIconsGet,
                   AppsMsg::json(JsonValue{{"keys", JsonValue::array({gammaKey})}}));
  expectIcon(waitForIcon(gammaKey), kGreen);
}

}  // namespace
}  // namespace tessaranth::test
