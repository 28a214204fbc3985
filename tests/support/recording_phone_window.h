#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "phone/phone_window_port.h"

namespace tessaranth::test {

// A phone window that only records what the control tells it, in order, and lets a test act as
// the user (close, ask again, stop, unlock, forget, send a phone message). Like the real window,
// showing it enables the phone video. Its factory() hands each window it makes to `made`. Used
// on the main queue.
class RecordingPhoneWindow final : public PhoneWindowPort {
 public:
  struct Update {
    PhoneState state;
    PhoneScreen screen;
    bool linked = false;
  };
  struct Lock {
    bool unlocking = false;
    std::optional<std::string> error;
    bool remembered = false;
    std::optional<std::string> notRemembered;
    // The keyring could not give the remembered secret.
    bool rememberedUnreadable = false;
    bool operator==(const Lock&) const = default;
  };

  RecordingPhoneWindow(std::shared_ptr<PhoneVideo> video, Send send)
      : video_(std::move(video)), send_(std::move(send)) {}

  // A factory that records every window it makes in `made` (newest last).
  static Factory factory(std::shared_ptr<std::vector<std::shared_ptr<RecordingPhoneWindow>>> made);

  void update(const PhoneState& state, const PhoneScreen& screen, bool linked) override;
  void lockChanged(bool unlocking, const std::optional<std::string>& error, bool remembered,
                   bool rememberedUnreadable,
                   const std::optional<std::string>& notRemembered) override;
  void show(bool activate) override;
  void linkLost(bool sharing) override;
  void setConfig(const PhoneVideoConfig& config) override;
  void closeQuietly() override;
  void debug(const std::string& line) override { debugLines.push_back(line); }
  std::uint64_t windowNumber() const override { return number; }

  // The user's actions, as the real window reports them.
  void userClose();
  void send(MsgType type, Bytes payload) { send_(type, std::move(payload)); }

  // Every call in order, as words: "update <screen>", "lock", "show activate" or "show front",
  // "linkLost sharing" or "linkLost idle", "config WxH", "closeQuietly".
  std::vector<std::string> calls;
  std::vector<Update> updates;
  std::vector<Lock> locks;
  std::vector<bool> shows;  // the activate flags
  std::vector<bool> linksLost;
  std::vector<PhoneVideoConfig> configs;
  std::vector<std::string> debugLines;
  bool closed = false;
  std::uint64_t number = 0;

 private:
  std::shared_ptr<PhoneVideo> video_;
  Send send_;
};

// The text form of a phone screen state: the case's name, with the reason for ended
// (ended("mac")).
std::string screenText(const PhoneScreen& screen);

}  // namespace tessaranth::test

namespace tessaranth {
// GoogleTest prints a phone screen state by its text form.
inline void PrintTo(const PhoneScreen& screen, std::ostream* out) {
  *out << test::screenText(screen);
}
}  // namespace tessaranth
