/*
 * Gathers the machine's status afresh on each read from the X display, logind, ACPI and the
 * power-supply folder. The X connection is kept between reads, and display() replaces it once it
 * is no longer healthy; mutex_ guards it, since reads may come from several threads. The other
 * sources are asked after the lock is released, and a flag without an answer falls back to false.
 */
#include "platform/status_probe.h"

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/acpi_lid.h"
#include "platform/logind_session_state.h"

namespace tessaranth {

namespace {

// One pixel of the root window: the same request a grab makes, answered only when the server
// lets this client read the screen.
bool canCapture(XConnection& x) {
  auto cookie =
      xcb_get_image(x.raw(), XCB_IMAGE_FORMAT_Z_PIXMAP, x.root(), 0, 0, 1, 1, ~std::uint32_t{0});
  xcb_generic_error_t* error = nullptr;
  xcb_get_image_reply_t* reply = xcb_get_image_reply(x.raw(), cookie, &error);
  // Reply and error are both the caller's to free, and free accepts whichever of them is null.
  std::free(error);
  const bool ok = reply != nullptr;
  std::free(reply);
  return ok;
}

}  // namespace

std::shared_ptr<LinuxStatusProbe> LinuxStatusProbe::system() {
  Sources sources;
  sources.bus = SystemBus::open();
  return std::make_shared<LinuxStatusProbe>(std::move(sources));
}

LinuxStatusProbe::LinuxStatusProbe(Sources sources) : sources_(std::move(sources)) {}

LinuxStatusProbe::~LinuxStatusProbe() = default;

XConnection* LinuxStatusProbe::display() {
  if (x_ && x_->healthy()) return x_.get();
  x_.reset();
  auto opened = sources_.openX();
  if (auto* connection = std::get_if<std::unique_ptr<XConnection>>(&opened)) {
    x_ = std::move(*connection);
  }
  // Null when opening failed, which leaves both display flags false until a later read tries
  // again.
  return x_.get();
}

SystemStatus LinuxStatusProbe::read() {
  SystemStatus status;
  {
    std::lock_guard lock(mutex_);
    if (XConnection* x = display()) {
      status.screenRecording = canCapture(*x);
      // Health is asked again because the image request may just have shown the connection to be
      // broken.
      status.accessibility = x->has(XExtension::xtest) && x->healthy();
    }
  }
  LogindSessionState logind(sources_.bus);
  auto lid = logind.lidClosed();
  if (!lid) lid = acpiLidClosed(sources_.lidRoot);
  status.lidClosed = lid.value_or(false);
  status.locked = logind.locked().value_or(false);
  status.battery = readBattery(sources_.powerSupplyRoot);
  return status;
}

}  // namespace tessaranth
