/*
 * Turns a finished launch plan into calls on the caller's steps, one after another on the calling
 * thread.
 */
#include "app/launch_sequence.h"

namespace tessaranth {

namespace {

void perform(const std::function<void()>& step) {
  if (step) step();
}

}  // namespace

void LaunchSequence::run(const LaunchPlan& plan, const Steps& steps) {
  // A developer plan can have showWindow set, so without this return the window step would run for
  // it.
  if (plan.developer) return;
  if (plan.startUpdater) perform(steps.startUpdater);
  if (plan.statusItem) perform(steps.setUpStatusItem);
  if (plan.logNoTray && steps.log) {
    steps.log("app: no tray shows the status item here, so the main window opens at start");
  }
  if (plan.showWindow) perform(steps.showWindow);
  if (plan.switchOnLaunchAtLogin) perform(steps.switchOnLaunchAtLogin);
  if (plan.moveLoginItem) perform(steps.moveLoginItem);
  // The flags follow the steps, so a launch cut short earlier leaves them unset for the next plan.
  if (plan.markLoginItemMoved && steps.markTrue) steps.markTrue(kLoginItemMoved);
  if (plan.markLaunchedBefore && steps.markTrue) steps.markTrue(kLaunchedBefore);
}

}  // namespace tessaranth
