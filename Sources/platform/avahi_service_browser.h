#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/executor.h"
#include "platform/service_browser.h"

namespace tessaranth {

// Browses one DNS-SD service type through the Avahi daemon (libavahi-client over the system bus)
// and resolves every instance it sees, keeping each instance's resolver while the instance
// exists, so the set it reports always holds each instance's current address, port and TXT
// record. Without a daemon it says so once and waits: Avahi's client comes back by itself when a
// daemon starts, and browsing then reports its (empty) set at once. A daemon that goes away takes
// every instance with it; the next one is browsed anew.
//
// Avahi runs its own poll thread, on which its callbacks keep the instance table (under Avahi's
// poll lock, like every touch of its objects); the reports hop to the main queue, where start()
// is called and the callbacks run.
class AvahiServiceBrowser final : public ServiceBrowser,
                                  public std::enable_shared_from_this<AvahiServiceBrowser> {
 public:
  // `main` outlives the browser. Nothing happens before start().
  static std::shared_ptr<AvahiServiceBrowser> make(Executor& main);
  ~AvahiServiceBrowser() override;
  AvahiServiceBrowser(const AvahiServiceBrowser&) = delete;
  AvahiServiceBrowser& operator=(const AvahiServiceBrowser&) = delete;

  void start(const std::string& type, std::function<void(Results)> onResults,
             std::function<void(const std::string& reason)> onFailure) override;

  struct Token {};
  AvahiServiceBrowser(Token, Executor& main);

  // The instance table and Avahi's objects; public for the callbacks in the .cc only.
  struct Avahi;

 private:
  // On the main queue.
  void connect();
  void reconnect();
  void deliver(Results results);
  void fail(const std::string& reason);

  Executor& main_;
  std::unique_ptr<Avahi> avahi_;
  std::string type_;
  std::function<void(Results)> onResults_;
  std::function<void(const std::string&)> onFailure_;
};

}  // namespace tessaranth
