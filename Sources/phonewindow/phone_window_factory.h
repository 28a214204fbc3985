#pragma once

#include <functional>
#include <memory>

#include "base/executor.h"
#include "phone/phone_window_port.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {

// The phone windows of the running program, for the phone screen control: each is a window
// controller over the screens' areas, the display's compositing and the stored size and place.
// While `windowsRun` answers false (no windows toolkit runs) the factory makes none.
// `canRemember` says whether the keyring can keep an unlock secret. Kept free of Qt headers, so
// the composition root can ask for it without them.
PhoneWindowPort::Factory phoneWindowFactory(Executor& main, std::shared_ptr<UserDefaults> defaults,
                                            std::function<bool()> windowsRun,
                                            std::function<bool()> canRemember);

}  // namespace tessaranth::ui
