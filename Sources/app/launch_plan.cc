#include "app/launch_plan.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace tessaranth {

namespace {

// A number as the platform's floating-point reading takes it: an optional sign, then a decimal
// number with an optional exponent, and nothing else. Infinities and NaN would make no size.
std::optional<double> finiteNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

bool LaunchPlan::isInstalledPath(std::string_view executable) {
  return executable.starts_with("/usr/") || executable.starts_with("/opt/");
}

std::optional<LaunchPlan::Size> LaunchPlan::windowSize(std::string_view value) {
  std::vector<double> numbers;
  while (true) {
    const auto cut = value.find('x');
    const auto piece = value.substr(0, cut);
    if (!piece.empty()) {
      if (auto number = finiteNumber(piece)) numbers.push_back(*number);
    }
    if (cut == std::string_view::npos) break;
    value.remove_prefix(cut + 1);
  }
  if (numbers.size() != 2) return std::nullopt;
  return Size{numbers[0], numbers[1]};
}

LaunchPlan LaunchPlan::make(const Inputs& inputs) {
  LaunchPlan plan;
  plan.installed = isInstalledPath(inputs.executable);
  if (inputs.tessaranthHome != nullptr) {
    plan.developer = true;
    plan.showConnect = inputs.viewer != nullptr;
    if (inputs.showWindow != nullptr) {
      plan.showWindow = true;
      plan.resizeWindow = windowSize(inputs.showWindow);
    }
    return plan;
  }
  plan.singleInstance = true;
  plan.startUpdater = true;
  plan.statusItem = true;
  // Without a tray host the status item cannot be seen: the window is the way in.
  plan.logNoTray = !inputs.trayAvailable;
  plan.showWindow = inputs.needsSetup || !inputs.launchedBefore || !inputs.trayAvailable;
  plan.activateWindow = plan.showWindow;
  if (plan.installed) {
    plan.switchOnLaunchAtLogin = !inputs.launchedBefore && !inputs.launchAtLogin;
    if (!inputs.loginItemMoved) {
      plan.moveLoginItem = inputs.launchedBefore;
      plan.markLoginItemMoved = true;
    }
  }
  plan.markLaunchedBefore = true;
  return plan;
}

}  // namespace tessaranth
