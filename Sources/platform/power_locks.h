#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_bus.h"

namespace tessaranth {

// A systemd-logind inhibitor lock: held while this object lives (it owns the descriptor logind
// handed out; closing it lets the lock go). Move-only.
class InhibitorLock {
 public:
  // Asks logind (Manager.Inhibit) for `what` ("idle", "handle-lid-switch", ...) in `mode`
  // ("block"); nothing without a bus or when logind refuses.
  static std::optional<InhibitorLock> take(SystemBus& bus, const std::string& what,
                                           const std::string& why,
                                           const std::string& mode = "block");
  InhibitorLock(InhibitorLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InhibitorLock& operator=(InhibitorLock&& other) noexcept;
  ~InhibitorLock();

 private:
  explicit InhibitorLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The desktop's screen-saver inhibition (org.freedesktop.ScreenSaver on the session bus), which
// desktop power managers and screen blankers follow: held while this object lives.
class ScreenSaverInhibition {
 public:
  static std::optional<ScreenSaverInhibition> take(std::shared_ptr<SystemBus> sessionBus,
                                                   const std::string& why);
  ScreenSaverInhibition(ScreenSaverInhibition&& other) noexcept
      : bus_(std::move(other.bus_)), cookie_(other.cookie_) {}
  ScreenSaverInhibition& operator=(ScreenSaverInhibition&& other) noexcept;
  ~ScreenSaverInhibition();

 private:
  ScreenSaverInhibition(std::shared_ptr<SystemBus> bus, std::uint64_t cookie)
      : bus_(std::move(bus)), cookie_(cookie) {}
  void release();
  std::shared_ptr<SystemBus> bus_;
  std::uint64_t cookie_ = 0;
};

}  // namespace tessaranth
