#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_item.h"
#include "host/host_state.h"
#include "phone/phone_screen.h"
#include "phone/phone_window_port.h"
#include "session/app_window_locator.h"
#include "session/service_link.h"

namespace tessaranth {

// The phone debug pipe's interpreter: each line becomes one of the host's own actions (show,
// stop, disconnect, unlock, files, the computer's clipboard), a test of the stream's window
// following, a log line about the phone or the transfers, or, for any other line, an input
// command for the open phone window. Lines are matched against the commands in a fixed order and
// the first match runs; a number that does not parse lets the line go on to the later commands.
// Answers go to the log only, and an unlock secret never reaches a log or debug line.
//
// Queue: the main queue. The window look-ups of "follow" run on the window locator's queue; the
// session calls move to the session's queue themselves.
class PhonePipeInterpreter {
 public:
  // What the commands act on. Every member is used on the main queue; an empty one (or a null
  // one) makes its command do nothing.
  struct Actions {
    std::shared_ptr<HostState> state;  // required: phoneScreen, link, transfers
    std::function<std::string()> lastStats;
    std::function<void()> showPhone;
    std::function<void()> stopPhone;
    std::function<void()> disconnect;
    std::function<void(std::optional<std::string> secret, bool remember)> unlockPhone;
    std::function<void()> forgetPhoneUnlock;
    // The live session; null without one.
    std::function<std::shared_ptr<ServiceLink>()> session;
    // The open phone window; null without one.
    std::function<std::shared_ptr<PhoneWindowPort>()> window;
    // Finds windows and the displays that hold them; null: "follow" does nothing.
    std::function<std::shared_ptr<AppWindowLocator>()> windows;
    std::function<void(std::vector<std::filesystem::path>)> sendFiles;
    std::function<void(const std::string& itemId)> cancelTransfer;
  };

  // How long an application's window may take to turn up for "followapp".
  static constexpr Duration kFollowAppWait = std::chrono::milliseconds(600);
  // The side of the blank picture "macimage" puts on the phone's clipboard.
  static constexpr int kImageSide = 48;

  // Throws std::invalid_argument without state.
  explicit PhonePipeInterpreter(Actions actions);

  // One trimmed, non-empty line of the pipe.
  void run(const std::string& line) const;

  // The text form of a phone screen state: the case's name, with the reason in parentheses and
  // quotes for ended (ended("mac")).
  static std::string screenText(const PhoneScreen& screen);
  // One transfer's log line: "files: → name sending 10/20" ("←" for one coming from the phone).
  static std::string transferLine(const FileItem& item);

 private:
  bool follow(const std::string& rest) const;
  bool followApp(const std::string& rest) const;
  bool macImage() const;
  std::shared_ptr<ServiceLink> session() const;

  Actions actions_;
};

}  // namespace tessaranth
