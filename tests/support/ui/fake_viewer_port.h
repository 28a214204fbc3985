#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/manual_queue.h"
#include "ui/viewer_port.h"

namespace tessaranth::ui::testing {

// The viewer side as the windows see it, scripted: a plain State that a test sets, a record of
// every operation the windows call, and pairing answered by `answer`: at once (a refusal) when its
// delay is zero, else after the delay on the queue's virtual clock, with `pairing` true meanwhile.
// open() marks a stored host's window open; forget() removes the host and its presence, as the
// viewer republishes them; handle() takes a "tessaranth:" link into `prefill` and shows the
// connect window. Main queue (the test's thread).
class FakeViewerPort final : public ViewerPort {
 public:
  struct Answer {
    bool success = true;
    std::string sentence;  // published as pairError on failure
    Duration delay = std::chrono::seconds(2);
  };
  struct PairCall {
    std::string link;
    std::string code;
    std::optional<NearbyComputer> nearby;
  };

  explicit FakeViewerPort(
      std::shared_ptr<test::ManualQueue> queue = std::make_shared<test::ManualQueue>());
  ~FakeViewerPort() override;

  State& state() override { return state_; }
  void open(const std::string& id, bool activate) override;
  void forget(const std::string& id) override;
  void showConnect() override { ++connectShows; }
  // Records the id and shows the connect window; the test sets `pairAgain` itself.
  void pairAgain(const std::string& id) override {
    pairAgains.push_back(id);
    showConnect();
  }
  void pair(const std::string& link, const std::string& code,
            const std::optional<NearbyComputer>& nearby,
            std::function<void(bool)> completion) override;
  void handle(const std::string& url) override;

  // A stored host and a nearby computer with the fields the windows read.
  static ViewerHost host(const std::string& id, const std::string& name,
                         std::optional<std::string> os = {},
                         std::optional<std::string> desktop = {},
                         std::optional<WallTime> lastLinked = {});
  static NearbyComputer computer(const std::string& id, const std::string& name,
                                 HostSystem system = {});

  std::shared_ptr<test::ManualQueue> queue;
  Answer answer;
  std::vector<PairCall> pairs;
  std::vector<std::pair<std::string, bool>> opens;  // id and activate, in order
  std::vector<std::string> forgets;
  std::vector<std::string> urls;
  std::vector<std::string> pairAgains;
  int connectShows = 0;

 private:
  State state_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessaranth::ui::testing
