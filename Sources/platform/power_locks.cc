/*
 * Takes two kinds of inhibition over D-Bus and ties each to the life of a move-only object. The
 * logind lock is a descriptor, let go by closing it; the screen-saver one is a cookie that has to
 * be sent back, so that object also shares ownership of its bus. A moved-from object holds
 * nothing, and destroying it releases nothing.
 */
#include "platform/power_locks.h"

#include <unistd.h>

namespace tessaranth {

namespace {
const SystemBus::Interface kLogind{"org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager"};
const SystemBus::Interface kScreenSaver{
    "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"};
constexpr const char* kWho = "Vembarlow";
}  // namespace

std::optional<InhibitorLock> InhibitorLock::take(SystemBus& bus, const std::string& what,
                                                 const std::string& why, const std::string& mode) {
  auto fd = bus.callForDescriptor(kLogind, "Inhibit", "ssss", {what, std::string(kWho), why, mode});
  if (!fd) return std::nullopt;
  return InhibitorLock(*fd);
}

InhibitorLock& InhibitorLock::operator=(InhibitorLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is closed first: overwriting fd_ would leave it open with no owner.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InhibitorLock::~InhibitorLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<ScreenSaverInhibition> ScreenSaverInhibition::take(
    std::shared_ptr<SystemBus> sessionBus, const std::string& why) {
  if (!sessionBus) return std::nullopt;
  auto reply = sessionBus->call(kScreenSaver, "Inhibit", "ss", {std::string(kWho), why});
  if (!reply || reply->empty()) return std::nullopt;
  const auto* cookie = std::get_if<std::uint64_t>(&reply->front());
  // A reply that does not start with an unsigned integer leaves no cookie to release by, so it
  // counts as a failure.
  if (!cookie) return std::nullopt;
  return ScreenSaverInhibition(std::move(sessionBus), *cookie);
}

ScreenSaverInhibition& ScreenSaverInhibition::operator=(ScreenSaverInhibition&& other) noexcept {
  if (this != &other) {
    release();
    bus_ = std::move(other.bus_);
    cookie_ = other.cookie_;
  }
  return *this;
}

ScreenSaverInhibition::~ScreenSaverInhibition() { release(); }

void ScreenSaverInhibition::release() {
  // A null bus_ marks an object that holds nothing, whatever cookie_ still says.
  if (!bus_) return;
  // A failed call leaves nothing behind: the service drops a client's inhibitions when it
  // leaves the bus.
  bus_->call(kScreenSaver, "UnInhibit", "u", {cookie_});
  bus_.reset();
}

}  // namespace tessaranth
