/*
 * Keeps the published power state and the power manager's locks in step with the link. The
 * constructor publishes the stored lid mode; after that, a mode change and a helper set-up both
 * end in updatePower(), which passes the link state on and republishes mains power and the helper
 * flag.
 */
#include "host/power_control.h"

#include "wire/log.h"

namespace tessaranth {

PowerControl::PowerControl(std::shared_ptr<PowerManager> power,
                           std::shared_ptr<UserDefaults> defaults, Outputs outputs)
    : power_(std::move(power)), defaults_(std::move(defaults)), outputs_(outputs) {
  outputs_.lidModeEnabled->set(power_->lidModeEnabled());
}

void PowerControl::setLidModeEnabled(bool on) {
  outputs_.lidModeEnabled->set(on);
  if (defaults_) {
    if (auto error = defaults_->set("lidMode", on)) {
      Log::info("host: couldn't store lid mode: " + error->describe());
    }
  }
  updatePower(live_);
}

void PowerControl::updatePower(bool live) {
  // Remembered because setLidModeEnabled() and installLidHelper() refresh the locks without being
  // told the link state.
  live_ = live;
  outputs_.onACPower->set(power_->isOnACPower());
  power_->update(live, live);
  const bool installed = power_->lidHelperInstalled();
  outputs_.lidHelperInstalled->set(installed);
  // logind came (back): whatever a set-up found missing is there now.
  if (installed && outputs_.lidUnavailable) outputs_.lidUnavailable->set(std::nullopt);
}

void PowerControl::installLidHelper() {
  power_->installHelper([this](bool ok, std::optional<std::string> message) {
    outputs_.lidHelperInstalled->set(power_->lidHelperInstalled());
    // A failure without a message, or with "-128" in it, stays silent; the refresh below still
    // runs.
    if (!ok && message && message->find("-128") == std::string::npos) {
      Log::info("host: lid-closed setup failed: " + *message);
      outputs_.lastError->set("Lid-closed setup failed: " + *message);
      if (outputs_.lidUnavailable) outputs_.lidUnavailable->set(*message);
    } else if (ok && message) {
      Log::info("host: " + *message);
    }
    updatePower(live_);
  });
}

}  // namespace tessaranth
