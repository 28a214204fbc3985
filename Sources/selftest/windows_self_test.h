#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "selftest/self_test.h"
#include "services/window_filter.h"
#include "services/window_order.h"
#include "services/windows_msg.h"
#include "stream/pixel_hash.h"
#include "wire/json.h"

namespace tessaranth {

// The window group of the self-test: the window messages and requests, which windows the list
// shows and in which order, and how window pictures are sized, scheduled and paced. All of it
// runs on fixed values; only the report line reads this computer's window manager. Each function
// takes the runner's windows callback and, as a defaulted argument, the components it checks, so
// that tests can hand in broken ones. The group keeps no state; a failing case never stops it.
namespace WindowsSelfTest {

// A line that counts for nothing (the report line).
using Print = std::function<void(const std::string& line)>;

// The components the cases check; the product's by default.
struct Parts {
  std::function<Bytes(const std::vector<WindowDisplayInfo>&, const std::vector<WindowInfo>&)> list =
      WindowsMsg::list;
  std::function<std::vector<std::pair<std::uint32_t, std::uint32_t>>(const JsonValue&)> have =
      WindowRequest::have;
  std::function<bool(const WindowFilter::Candidate&)> include = WindowFilter::include;
  std::function<std::vector<WindowInfo>(std::vector<WindowInfo>, const std::vector<std::uint32_t>&)>
      sorted = WindowOrder::sorted;
  std::function<std::uint64_t(std::span<const std::uint8_t>)> hash = PixelHash::of;
};

// What the window manager offers the window service.
struct WindowServer {
  bool spaces = false;  // desktops can be read
  bool focus = false;   // a window can be brought to the front
  bool operator==(const WindowServer&) const = default;
};
// Reads it over one desktop layer on `display` (the session's when none is named): both false
// without X or without a window manager. Waits for the layer's first read of a manager that
// runs, a few seconds at most.
WindowServer windowServer(const std::optional<std::string>& display = std::nullopt);
// "selftest: window server Spaces readable, window focus available", or "not ..." for each.
std::string reportLine(const WindowServer& server);

void wire(const Check& check, const Parts& parts = {});
void filter(const Check& check, const Parts& parts = {});
void order(const Check& check, const Parts& parts = {});
void thumbs(const Check& check, const Parts& parts = {});

// The four groups in order, then the report line. `probe` nothing: windowServer() of the session.
void run(const Check& check, const Print& print, const Parts& parts = {},
         const std::function<WindowServer()>& probe = {});

}  // namespace WindowsSelfTest
}  // namespace tessaranth
