#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/app_icon_painter.h"
#include "platform/application_folders.h"
#include "selftest/fixture_folder.h"
#include "selftest/self_test.h"
#include "services/app_order.h"
#include "services/apps_msg.h"
#include "services/installed_apps.h"

namespace tessaranth {

// The apps group of the self-test: the app messages, icon keys and running-app order on fixed
// values, the installed-apps walk on desktop entries it writes into its own temporary folder, and
// a live scan of this computer's applications folders with one drawn icon. Each function takes
// the runner's apps callback and, as defaulted arguments, the components it checks, so that tests
// can hand in broken ones. The group keeps no state between runs; a failing case never stops it.
namespace AppsSelfTest {

// The temporary folder of the scan cases: this prefix and a fresh upper-case UUID.
inline constexpr std::string_view kFolderPrefix = "ts-apps-selftest-";

// A line that counts for nothing (the live scan's report line).
using Print = std::function<void(const std::string& line)>;
// A case that cannot be made on this system: its label and why.
using Skip = std::function<void(const std::string& label, const std::string& reason)>;

// The components the cases check; the product's by default.
struct Parts {
  std::function<Bytes(const std::vector<RunningAppInfo>&)> running = AppsMsg::running;
  std::function<std::vector<std::int32_t>(const std::vector<std::int32_t>&, std::int32_t,
                                          std::size_t)>
      touched = AppOrder::touched;
  std::function<std::vector<InstalledAppInfo>(const ApplicationFolders&,
                                              const InstalledApps::Context&)>
      scan = InstalledApps::scan;
};

// What the live cases read of this computer; the environment's by default.
struct Live {
  std::function<ApplicationFolders()> roots = InstalledApps::roots;
  std::function<InstalledApps::Context()> context = InstalledApps::Context::fromEnvironment;
  // The PNG of an app's icon at side x side pixels.
  std::function<std::optional<AppIconPainter::Png>(const std::filesystem::path&, int side)> draw;
  static Live system();
};

// The desktop-file ids of the calculators looked for, in order: the first one present counts.
inline const std::vector<std::string>& calculators() {
  static const std::vector<std::string> ids = {"org.gnome.Calculator", "org.kde.kcalc",
                                               "galculator"};
  return ids;
}

void wire(const Check& check, const Parts& parts = {});
void keys(const Check& check);
void order(const Check& check, const Parts& parts = {});
// Writes its fixtures under the system's temporary folder, in a folder that is gone when it
// returns, on every path; a folder that cannot be made is named on `report`.
void scan(const Check& check, const Parts& parts = {}, const FolderReport& report = {});
// Only reads: the applications folders, the calculator's entry and the icon it draws.
void real(const Check& check, const Print& print, const Skip& skip,
          const Live& live = Live::system(), const Parts& parts = {});

// The pixel size in a PNG's header; nothing for bytes that are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(
    const std::vector<std::uint8_t>& png);

}  // namespace AppsSelfTest
}  // namespace tessaranth
