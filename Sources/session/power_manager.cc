/*
 * Compares what should be held with what the optional members record as held, and takes or drops
 * only the difference. system() gathers the buses, the X display and the environment into Sources,
 * and update() works from those and the current link, stream, mains and lid-mode state.
 * releaseAll() undoes it all and may run twice, as the destructor calls it too. The power
 * questions are answered from sysfs and logind.
 */
#include "session/power_manager.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/logind_session_state.h"
#include "platform/sysfs_attribute.h"
#include "platform/x_display_power.h"
#include "wire/log.h"

namespace tessaranth {

namespace {

namespace fs = std::filesystem;

}  // namespace

PowerManager::Sources PowerManager::system(std::shared_ptr<UserDefaults> defaults) {
  Sources sources;
  sources.systemBus = SystemBus::open();
  sources.sessionBus = SystemBus::openSession();
  sources.defaults = std::move(defaults);
  const char* home = std::getenv("TESSARANTH_HOME");
  // An empty TESSARANTH_HOME counts as unset.
  sources.ownsSleepSetting = home == nullptr || home[0] == '\0';
  auto x = XConnection::openSession();
  // Without an X connection keepDisplayOn stays empty, and update() and releaseAll() skip the
  // display.
  if (auto* opened = std::get_if<std::unique_ptr<XConnection>>(&x)) {
    auto display = std::make_shared<XDisplayPower>(std::move(*opened));
    sources.keepDisplayOn = [display](bool on) { display->keepOn(on); };
  }
  return sources;
}

PowerManager::PowerManager(Sources sources) : sources_(std::move(sources)) {
  if (!sources_.systemBus) {
    Log::info("power: no system bus; this computer may sleep while linked");
  }
  if (!sources_.sessionBus) {
    Log::info("power: no session bus; the desktop's screen saver is not held off");
  }
}

PowerManager::~PowerManager() { releaseAll(); }

void PowerManager::update(bool linked, bool streaming) {
  const bool keep = isOnACPower() || linked;
  if (keep && !idle_ && sources_.systemBus) {
    idle_ = InhibitorLock::take(*sources_.systemBus, "idle", kIdleReason);
    if (!idle_) Log::info("power: logind refused the idle inhibitor");
  } else if (!keep) {
    idle_.reset();
  }

  const bool holdScreenSaver = keep || streaming;
  // The reason is picked when the inhibition is taken; a stream that starts later keeps the one
  // already held.
  if (holdScreenSaver && !screenSaver_ && sources_.sessionBus) {
    screenSaver_ = ScreenSaverInhibition::take(sources_.sessionBus,
                                               streaming ? kStreamingReason : kIdleReason);
  } else if (!holdScreenSaver) {
    screenSaver_.reset();
  }

  // The flag changes only along with a call, so releaseAll() gives the display back only if it was
  // kept on.
  if (streaming != displayKeptOn_ && sources_.keepDisplayOn) {
    sources_.keepDisplayOn(streaming);
    displayKeptOn_ = streaming;
  }

  // lidMode is asked for on each update, so switching it off drops the lock at the next one.
  const bool wantLid = sources_.ownsSleepSetting && lidModeEnabled() && keep;
  if (wantLid && !lid_ && sources_.systemBus) {
    lid_ = InhibitorLock::take(*sources_.systemBus, "handle-lid-switch", kLidReason);
    if (!lid_) Log::info("power: logind refused the lid-switch inhibitor");
  } else if (!wantLid) {
    lid_.reset();
  }
}

void PowerManager::releaseAll() {
  idle_.reset();
  lid_.reset();
  screenSaver_.reset();
  if (displayKeptOn_ && sources_.keepDisplayOn) sources_.keepDisplayOn(false);
  displayKeptOn_ = false;
}

void PowerManager::installHelper(
    const std::function<void(bool, std::optional<std::string>)>& completion) {
  // Only what is so: logind may be missing, and even where it answers it may refuse the lock.
  if (!sources_.systemBus) {
    completion(false, std::string("there is no system bus, so logind can't be asked"));
  } else if (!lidHelperInstalled()) {
    completion(false, std::string("logind isn't running on this computer"));
  } else {
    completion(true, std::string("nothing needs installing: logind handles the lid switch"));
  }
}

bool PowerManager::lidModeEnabled() const {
  if (!sources_.defaults) return true;
  return sources_.defaults->boolValue("lidMode").value_or(true);
}

bool PowerManager::lidHelperInstalled() const {
  if (!sources_.systemBus) return false;
  // Asks the bus daemon whether the name is owned, which does not start logind. A failed, empty or
  // non-Boolean reply counts as not running.
  auto reply = sources_.systemBus->call(
      {"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus"}, "NameHasOwner",
      "s", {std::string("org.freedesktop.login1")}, std::chrono::milliseconds(250));
  return reply && !reply->empty() && std::get_if<bool>(&reply->front()) &&
         std::get<bool>(reply->front());
}

bool PowerManager::isOnACPower() const { return onACPower(sources_.powerSupplyRoot); }

bool PowerManager::isScreenLocked() const {
  // An unknown lock state reads as unlocked.
  return LogindSessionState(sources_.systemBus).locked().value_or(false);
}

std::optional<Battery> PowerManager::battery() const { return batteryAt(sources_.powerSupplyRoot); }

bool PowerManager::onACPower(const fs::path& root) {
  std::error_code error;
  bool sawSupply = false;
  // A root that cannot be opened gives no entries instead of an exception, and so the no-supply
  // answer, true.
  for (const auto& entry : fs::directory_iterator(root, error)) {
    auto type = sysfsAttribute(entry.path(), "type");
    if (type == "Mains") {
      sawSupply = true;
      if (sysfsAttribute(entry.path(), "online") == "1") return true;
    } else if (type == "Battery" && sysfsAttribute(entry.path(), "scope") != "Device") {
      // Scope "Device" marks a peripheral's battery, such as a mouse's: a desktop that reports
      // only that still counts as on mains.
      sawSupply = true;
      auto status = sysfsAttribute(entry.path(), "status");
      // With the adapter offline and the battery "Discharging", sawSupply is set but nothing
      // returns early, so the result is false.
      if (status == "Charging" || status == "Full") return true;
    }
  }
  // A machine that reports no power supply at all is a desktop on mains.
  return !sawSupply;
}

std::optional<Battery> PowerManager::batteryAt(const fs::path& root) {
  auto battery = readBattery(root);
  // Set by the same rule as isOnACPower(), so the two answers agree.
  if (battery) battery->onPower = onACPower(root);
  return battery;
}

}  // namespace tessaranth
