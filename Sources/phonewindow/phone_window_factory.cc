/*
 * Packs the settings and both callbacks into a closure that makes a window controller per call.
 */
#include "phonewindow/phone_window_factory.h"

#include <utility>

#include "phonewindow/phone_window_controller.h"

namespace tessaranth::ui {

PhoneWindowPort::Factory phoneWindowFactory(Executor& main, std::shared_ptr<UserDefaults> defaults,
                                            std::function<bool()> windowsRun,
                                            std::function<bool()> canRemember) {
  // `main` is held by reference, so the executor must outlive the returned factory and its copies.
  return [&main, defaults = std::move(defaults), windowsRun = std::move(windowsRun),
          canRemember = std::move(canRemember)](
             std::shared_ptr<PhoneVideo> video,
             PhoneWindowPort::Send send) -> std::shared_ptr<PhoneWindowPort> {
    // Asked at each call, not when the factory is built; an empty function counts as false.
    if (!windowsRun || !windowsRun()) return nullptr;
    auto environment = PhoneWindowController::environment(main, defaults);
    environment.canRemember = canRemember;
    return PhoneWindowController::make(std::move(video), std::move(send), std::move(environment));
  };
}

}  // namespace tessaranth::ui
