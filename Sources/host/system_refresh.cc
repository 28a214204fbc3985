/*
 * Takes one fresh reading of the system per call and compares its lid with the caller's value.
 * Nothing is remembered between calls, so the caller has to pass the published lid each time for a
 * change to be noticed once.
 */
#include "host/system_refresh.h"

#include "wire/log.h"

namespace tessaranth {

SystemRefresh::SystemRefresh(std::shared_ptr<StatusProbe> status,
                             std::function<bool()> lidHelperInstalled,
                             std::function<bool()> launchAtLogin)
    : status_(std::move(status)),
      lidHelperInstalled_(std::move(lidHelperInstalled)),
      launchAtLogin_(std::move(launchAtLogin)) {}

SystemRefresh::Outcome SystemRefresh::refresh(bool publishedLidClosed) {
  Outcome outcome;
  const SystemStatus status = status_ ? status_->read() : SystemStatus{};
  outcome.values.screenRecordingGranted = status.screenRecording;
  outcome.values.accessibilityGranted = status.accessibility;
  // Calling an empty std::function throws, so it is tested first and a missing one reads false.
  outcome.values.lidHelperInstalled = lidHelperInstalled_ && lidHelperInstalled_();
  outcome.values.lidClosed = status.lidClosed;
  outcome.lidChanged = status.lidClosed != publishedLidClosed;
  if (outcome.lidChanged) {
    Log::info(std::string("host: lid ") + (status.lidClosed ? "closed" : "opened"));
  }
  outcome.values.launchAtLogin = launchAtLogin_ && launchAtLogin_();
  return outcome;
}

}  // namespace tessaranth
