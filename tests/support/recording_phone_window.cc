/*
 * Turns calls on a phone window into entries a test can read: a line of text in calls for the
 * order, and the arguments in separate lists for the details. Showing and closing also switch the
 * phone video, so code that depends on it meets the effect of a window without one being drawn.
 */
#include "support/recording_phone_window.h"

namespace tessaranth::test {

std::string screenText(const PhoneScreen& screen) {
  using Kind = PhoneScreen::Kind;
  switch (screen.kind()) {
    case Kind::ended:
      return "ended(\"" + screen.reason() + "\")";
    case Kind::notLinked:
      return "notLinked";
    case Kind::reachable:
      return "reachable";
    case Kind::reaching:
      return "reaching";
    case Kind::connecting:
      return "connecting";
    case Kind::unsupported:
      return "unsupported";
    case Kind::ready:
      return "ready";
    case Kind::requesting:
      return "requesting";
    case Kind::asking:
      return "asking";
    case Kind::sharing:
      return "sharing";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

PhoneWindowPort::Factory RecordingPhoneWindow::factory(
    std::shared_ptr<std::vector<std::shared_ptr<RecordingPhoneWindow>>> made) {
  // The lambda holds made by value, so the list lives at least as long as the factory does.
  return [made](std::shared_ptr<PhoneVideo> video, Send send) -> std::shared_ptr<PhoneWindowPort> {
    auto window = std::make_shared<RecordingPhoneWindow>(std::move(video), std::move(send));
    made->push_back(window);
    return window;
  };
}

void RecordingPhoneWindow::update(const PhoneState& state, const PhoneScreen& screen, bool linked) {
  calls.push_back("update " + screenText(screen));
  updates.push_back({state, screen, linked});
}

void RecordingPhoneWindow::lockChanged(bool unlocking, const std::optional<std::string>& error,
                                       bool remembered, bool rememberedUnreadable,
                                       const std::optional<std::string>& notRemembered) {
  calls.push_back("lock");
  // Lock declares notRemembered before rememberedUnreadable, the reverse of the parameters, so the
  // last two change places here.
  locks.push_back({unlocking, error, remembered, notRemembered, rememberedUnreadable});
}

void RecordingPhoneWindow::show(bool activate) {
  calls.push_back(activate ? "show activate" : "show front");
  shows.push_back(activate);
  if (video_) video_->setEnabled(true);
}

void RecordingPhoneWindow::linkLost(bool sharing) {
  calls.push_back(sharing ? "linkLost sharing" : "linkLost idle");
  linksLost.push_back(sharing);
}

void RecordingPhoneWindow::setConfig(const PhoneVideoConfig& config) {
  calls.push_back("config " + std::to_string(config.width) + "x" + std::to_string(config.height));
  configs.push_back(config);
}

void RecordingPhoneWindow::closeQuietly() {
  calls.push_back("closeQuietly");
  closed = true;
  if (video_) video_->setEnabled(false);
}

// A user's act and not a call from the control, so nothing goes into calls. The video is off and
// closed is set before onClose runs.
void RecordingPhoneWindow::userClose() {
  closed = true;
  if (video_) video_->setEnabled(false);
  if (onClose) onClose();
}

}  // namespace tessaranth::test
