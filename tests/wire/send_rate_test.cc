#include "wire/send_rate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace tessaranth {
namespace {

using namespace std::chrono_literals;

struct Second {
  std::uint64_t acknowledged;  // in the second
  bool backlogged;             // records wait at its end
};

// Only seconds that began and ended with records waiting measure, and only when something was
// acknowledged in them; the ahead bound is a quarter of a second at the rate.
TEST(SendRateTest, OnlyABackloggedSecondMeasuresTheRate) {
  struct Case {
    const char* name;
    std::vector<Second> seconds;
    std::optional<double> rate;
  };
  const Case cases[] = {
      {"none", {}, std::nullopt},
      {"idleLink", {{500, false}, {800, false}}, std::nullopt},
      {"backlogBeganInTheSecond", {{500, true}}, std::nullopt},
      {"slowUplink", {{300, true}, {2'000, true}, {2'000, true}}, 2'000},
      {"nothingAcknowledgedIsNoRate", {{0, true}, {0, true}}, std::nullopt},
      {"followsAChange", {{0, true}, {8'000, true}, {2'000, true}}, 5'000},
      {"aFastLink", {{0, true}, {20'000'000, true}}, 20'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendRate rate;
    MonoTime now{};
    std::uint64_t acknowledged = 1'000;
    rate.start(now, acknowledged);
    for (const Second& second : c.seconds) {
      now += 1s;
      acknowledged += second.acknowledged;
      rate.tick(now, acknowledged, second.backlogged);
    }
    EXPECT_EQ(rate.bytesPerSecond(), c.rate);
    if (c.rate) {
      EXPECT_EQ(rate.ahead(), static_cast<std::size_t>(*c.rate / 4));
    } else {
      EXPECT_EQ(rate.ahead(), std::nullopt);
    }
  }
}

}  // namespace
}  // namespace tessaranth
