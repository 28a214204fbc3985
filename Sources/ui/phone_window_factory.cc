/*
 * Returns a callable that makes a new window controller per call, with an environment read afresh
 * each time.
 */
#include "ui/phone_window_factory.h"

#include <utility>

#include "ui/phone_window_controller.h"

namespace tessaranth::ui {

PhoneWindowPort::Factory phoneWindowFactory(Executor& main, std::shared_ptr<UserDefaults> defaults,
                                            std::function<bool()> windowsRun) {
  // Holds main by reference, so it must outlive the returned factory.
  return [&main, defaults = std::move(defaults), windowsRun = std::move(windowsRun)](
             std::shared_ptr<PhoneVideo> video,
             PhoneWindowPort::Send send) -> std::shared_ptr<PhoneWindowPort> {
    // Asked on every call; an empty windowsRun counts as no.
    if (!windowsRun || !windowsRun()) return nullptr;
    return PhoneWindowController::make(std::move(video), std::move(send),
                                       PhoneWindowController::environment(main, defaults));
  };
}

}  // namespace tessaranth::ui
