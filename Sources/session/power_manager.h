#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/battery.h"
#include "platform/power_locks.h"
#include "platform/system_bus.h"
#include "wire/user_defaults.h"

namespace tessaranth {

// Keeps this computer reachable for its peers: a logind "idle" inhibitor (block) while a peer is
// linked or the computer runs on mains power, the desktop's screen-saver inhibition while that
// holds or the screen is streamed, the display kept on while streaming, and in lid mode a
// "handle-lid-switch" inhibitor so that closing the lid does not suspend. The user's own
// Suspend is never blocked. Also answers the power questions of the host: mains power,
// battery, lock state. Without a system or session bus the inhibitors it would hold there are
// skipped (one log line each); everything else works. Main thread.
class PowerManager {
 public:
  struct Sources {
    std::shared_ptr<SystemBus> systemBus;    // logind; null: none
    std::shared_ptr<SystemBus> sessionBus;   // the desktop's screen saver; null: none
    std::shared_ptr<UserDefaults> defaults;  // "lidMode"
    std::filesystem::path powerSupplyRoot = "/sys/class/power_supply";
    // False under TESSARANTH_HOME: a second or test instance never holds the lid switch.
    bool ownsSleepSetting = true;
    // Keeps the display on (true) or gives it back (false); may be empty.
    std::function<void(bool on)> keepDisplayOn;
  };

  // The buses of this machine, the session's display and the environment.
  static Sources system(std::shared_ptr<UserDefaults> defaults);

  explicit PowerManager(Sources sources);
  ~PowerManager();  // releaseAll()
  PowerManager(const PowerManager&) = delete;
  PowerManager& operator=(const PowerManager&) = delete;

  // Brings the locks in line with the state; a lock that could not be taken is asked for again
  // on the next update.
  void update(bool linked, bool streaming);
  // Lets every lock go and gives the display back (quitting).
  void releaseAll();
  // Nothing to install here: answers at once, (true, a sentence saying so) when logind answers
  // on the system bus, else (false, why lid-closed mode cannot work here).
  void installHelper(
      const std::function<void(bool ok, std::optional<std::string> message)>& completion);

  // The user default "lidMode"; true when absent or not a Boolean.
  bool lidModeEnabled() const;
  // logind answers: lid mode can work.
  bool lidHelperInstalled() const;
  // A mains supply is online or the battery is charging or full; also true when the machine
  // reports no power supply at all.
  bool isOnACPower() const;
  // The user's session is locked (logind's LockedHint).
  bool isScreenLocked() const;
  std::optional<Battery> battery() const;

  // What is held, for the host's status and for tests.
  bool holdsIdleInhibitor() const { return idle_.has_value(); }
  bool holdsLidInhibitor() const { return lid_.has_value(); }
  bool holdsScreenSaverInhibition() const { return screenSaver_.has_value(); }

  // The mains rule underneath, for the sysfs tree under `root`.
  static bool onACPower(const std::filesystem::path& root);
  static std::optional<Battery> batteryAt(const std::filesystem::path& root);

  static constexpr const char* kIdleReason =
      "Vembarlow keeps this computer reachable from your phone";
  static constexpr const char* kStreamingReason = "Vembarlow is streaming this screen";
  static constexpr const char* kLidReason =
      "Vembarlow keeps this computer awake with the lid closed";

 private:
  Sources sources_;
  std::optional<InhibitorLock> idle_;
  std::optional<InhibitorLock> lid_;
  std::optional<ScreenSaverInhibition> screenSaver_;
  bool displayKeptOn_ = false;
};

}  // namespace tessaranth
