/*
 * Checks with one table how HostPort::from reads a port from text, where null stands for an unset
 * variable.
 */
#include "host/host_port.h"

#include <gtest/gtest.h>

namespace tessaranth {
namespace {

TEST(HostPortTest, ReadsTheVariableOrFallsBackToTheDefault) {
  // One sign and leading zeros are accepted if the value fits: "00080" gives 80, "-0" gives 0, but
  // "65536" falls back.
  const struct {
    const char* value;
    std::uint16_t port;
  } cases[] = {
      {"6000", 6000},   {"+6000", 6000},  {"0", 0},
      {"65535", 65535}, {"00080", 80},    {"-0", 0},
      {nullptr, 52701}, {"", 52701},      {"70000", 52701},
      {"65536", 52701}, {"abc", 52701},   {"60a", 52701},
      {" 6000", 52701}, {"6000 ", 52701}, {"+", 52701},
      {"-6000", 52701}, {"++6", 52701},   {"99999999999999999999", 52701},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HostPort::from(c.value), c.port) << (c.value ? c.value : "(unset)");
  }
}

}  // namespace
}  // namespace tessaranth
