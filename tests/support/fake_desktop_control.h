#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/desktop_control.h"

namespace tessaranth::test {

// A DesktopControl that records each request by name ("showDesktop", "moveDesktop -1", ...)
// and answers key symbols from a small table the test fills (`keys`). Requests succeed unless
// `fail` is set; `displayPower` false is a system that cannot switch its display off.
class FakeDesktopControl final : public DesktopControl {
 public:
  std::map<std::uint32_t, XKeycode> keys;
  std::vector<std::string> requests;
  bool fail = false;
  bool displayPower = true;

  std::optional<XKeycode> keycodeFor(std::uint32_t keysym) override {
    auto it = keys.find(keysym);
    if (it == keys.end()) return std::nullopt;
    return it->second;
  }
  bool toggleShowingDesktop() override { return record("showDesktop"); }
  bool moveDesktop(int delta) override { return record("moveDesktop " + std::to_string(delta)); }
  bool iconifyActiveWindow() override { return record("iconifyActiveWindow"); }
  bool iconifyActiveApp() override { return record("iconifyActiveApp"); }
  bool toggleActiveFullScreen() override { return record("toggleActiveFullScreen"); }
  bool canSwitchDisplayOff() override { return displayPower; }
  bool displayOff() override { return record("displayOff"); }
  bool lockSession() override { return record("lockSession"); }

 private:
  bool record(std::string request) {
    requests.push_back(std::move(request));
    return !fail;
  }
};

}  // namespace tessaranth::test
