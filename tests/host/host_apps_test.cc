// The apps service and the window locator as the controller hands them to sessions: an adopted
// session's app requests reach the service, its close the service's removal, and its follow the
// locator the composition root gave.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_controller.h"
#include "support/host_fixture.h"

namespace tessaranth::test {
namespace {

constexpr const char* kA = "0123456789abcdef0123456789abcdef";

// Two displays, no window: records what a session's follow asks.
class RecordingLocator final : public AppWindowLocator {
 public:
  explicit RecordingLocator(std::shared_ptr<Executor> queue) : queue_(std::move(queue)) {}
  Executor& queue() override { return *queue_; }
  std::vector<DisplayId> pickableDisplays() override {
    ++pickableAsked;
    return {1, 2};
  }
  std::optional<Frame> frontWindow(std::int32_t pid) override {
    asked.push_back(pid);
    return std::nullopt;
  }
  std::optional<DisplayId> displayFor(const Frame&, const std::vector<DisplayId>&) override {
    return std::nullopt;
  }

  int pickableAsked = 0;
  std::vector<std::int32_t> asked;

 private:
  std::shared_ptr<Executor> queue_;
};

TEST_F(HostControllerTest, AppRequestsReachTheAppsServiceAndFollowsTheLocator) {
  auto locator = std::make_shared<RecordingLocator>(queue);
  deps.appWindows = locator;
  make();
  EXPECT_EQ(controller->appWindows(), locator.get());

  Link link = resume(kA, "Ada");
  link.peer->sendRecord(MsgType::appsSubscribe, bytesOf(R"({"have":[]})"));
  link.peer->sendRecord(MsgType::windowPeek, bytesOf("{}"));
  run();
  EXPECT_EQ(apps->requests, (std::vector<MsgType>{MsgType::appsSubscribe, MsgType::windowPeek}));

  link.session->follow(std::int32_t{4242}, Duration::zero(), Duration::zero());
  advance(std::chrono::milliseconds(1));
  EXPECT_EQ(locator->pickableAsked, 1);
  EXPECT_EQ(locator->asked, std::vector<std::int32_t>{4242});

  link.peer->close();
  run();
  EXPECT_EQ(apps->removed, std::vector<std::string>{link.session->id});
}

}  // namespace
}  // namespace tessaranth::test
