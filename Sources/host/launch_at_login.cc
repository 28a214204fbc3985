/*
 * Switches the login item on or off and publishes what its status says afterwards, not what was
 * asked for. The move after a rename uses the same setter, then reads the published value to
 * decide on one delayed second attempt.
 */
#include "host/launch_at_login.h"

#include "wire/log.h"

namespace tessaranth {

LaunchAtLogin::LaunchAtLogin(std::shared_ptr<LoginItem> item, Executor& mainQueue, Outputs outputs)
    : item_(std::move(item)), main_(mainQueue), outputs_(outputs) {}

bool LaunchAtLogin::enabled() const { return item_->status() == LoginItemStatus::enabled; }

void LaunchAtLogin::setLaunchAtLogin(bool on) {
  auto error = on ? item_->registerItem() : item_->unregisterItem();
  if (error) outputs_.lastError->set("Launch at login: " + error->describe());
  outputs_.launchAtLogin->set(enabled());
}

void LaunchAtLogin::moveLoginItemToThisApp() {
  const auto status = item_->status();
  Log::info("host: login item after the rename: " + std::to_string(static_cast<int>(status)));
  switch (status) {
    case LoginItemStatus::enabled:
    case LoginItemStatus::requiresApproval:
      // Its failure is of no interest: the entry is written anew right after.
      (void)item_->unregisterItem();
      setLaunchAtLogin(true);
      break;
    case LoginItemStatus::notFound:
      setLaunchAtLogin(true);
      break;
    case LoginItemStatus::notRegistered:
      // Launch at login was off before the rename, so it stays off.
      return;
  }
  if (outputs_.launchAtLogin->get()) return;
  retry_ = main_.after(kRetryDelay, [this] {
    if (outputs_.launchAtLogin->get()) return;
    // The setter writes an error only on failure, so the first attempt's message would outlast a
    // success.
    outputs_.lastError->set(std::nullopt);
    setLaunchAtLogin(true);
  });
}

}  // namespace tessaranth
