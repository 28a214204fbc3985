#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/executor.h"
#include "platform/service_browser.h"
#include "viewer/nearby_computer.h"

namespace tessaranth {

// Finds the computers on the local network that this one can view (other computers running
// this program and Linux hosts, all advertising "_tessaranth._tcp") and keeps them as a sorted
// list of NearbyComputer: one entry per host identity, without this computer itself, named by
// the record's "n" (else the instance name), reached at the address the service resolved to.
// The list is sorted by name as the user's locale sorts (letter case ignored) and holds at most
// 64 computers; onChange hears every change of it, and only changes.
//
// Whether browsing works is published beside the list, so that the windows never send the user
// to a list that cannot fill: a failure is logged and makes it failed, the next report of the
// browse source (Avahi's comes back by itself when a daemon starts) makes it work again.
//
// Main queue: start(), the browse reports, the list, the failure and the callbacks. Browsing runs
// for the life of the object.
class HostBrowser : public std::enable_shared_from_this<HostBrowser> {
 public:
  static constexpr std::string_view kServiceType = "_tessaranth._tcp";
  static constexpr std::size_t kMaxNearby = 64;
  using MakeBrowser = std::function<std::shared_ptr<ServiceBrowser>(Executor& main)>;

  // `ownId` is this computer's host identity in lower-case hex; `makeBrowser` builds the browse
  // source at the first start() (Avahi's unless a test gives its own). `main` outlives the
  // browser.
  static std::shared_ptr<HostBrowser> make(Executor& main, std::string ownId,
                                           MakeBrowser makeBrowser = {});

  // Starts browsing; later calls do nothing.
  void start();
  // The last list reported.
  const std::vector<NearbyComputer>& nearby() const { return nearby_; }
  std::function<void(const std::vector<NearbyComputer>&)> onChange;
  // Whether the last word of the browse source was a failure.
  bool failed() const { return failed_; }
  // Hears every change of failed(), and only changes.
  std::function<void(bool failed)> onFailed;

  // Turns a whole set of browse results into the list, and reports it when it changed.
  void update(const ServiceBrowser::Results& results);

  struct Token {};
  HostBrowser(Token, Executor& main, std::string ownId, MakeBrowser makeBrowser);

 private:
  void setFailed(bool failed);

  Executor& main_;
  std::string ownId_;
  MakeBrowser makeBrowser_;
  // The user's collation locale (LC_ALL, else LC_COLLATE, else LANG), read at make.
  std::string locale_;
  std::shared_ptr<ServiceBrowser> browser_;
  std::vector<NearbyComputer> nearby_;
  bool failed_ = false;
};

}  // namespace tessaranth
