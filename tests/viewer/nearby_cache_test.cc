/*
 * Checks the map from host id to network address that is rebuilt from each list of nearby
 * computers. A list goes in through set(), and endpoint() gives the address for an id, or nothing.
 */
#include "viewer/nearby_cache.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaranth {
namespace {

const std::string kStudio = "0123456789abcdef0123456789abcdef";
const std::string kBuildBox = "fedcba9876543210fedcba9876543210";

// Only the id and the address vary; the port is the same for all.
NearbyComputer computer(const std::string& id, const std::string& address) {
  return NearbyComputer{id, "name", DirectEndpoint::from(address, 52701), HostSystem::mac()};
}

TEST(NearbyCacheTest, EachListReplacesTheWholeMap) {
  NearbyCache cache;
  EXPECT_EQ(cache.endpoint(kStudio), std::nullopt);
  cache.set({computer(kStudio, "192.168.1.20"), computer(kBuildBox, "fe80::1%eth0")});
  EXPECT_EQ(cache.endpoint(kStudio), DirectEndpoint::from("192.168.1.20", 52701));
  // An IPv6 address is put in brackets, so that its colons stay apart from the port's.
  EXPECT_EQ(cache.endpoint(kBuildBox)->text(), "[fe80::1%eth0]:52701");

  // A host that left the list leaves the map.
  cache.set({computer(kBuildBox, "10.0.0.5")});
  EXPECT_EQ(cache.endpoint(kStudio), std::nullopt);
  EXPECT_EQ(cache.endpoint(kBuildBox), DirectEndpoint::from("10.0.0.5", 52701));

  cache.set({});
  EXPECT_EQ(cache.endpoint(kBuildBox), std::nullopt);
}

TEST(NearbyCacheTest, TheFirstOfTwoEntriesWithOneIdWins) {
  NearbyCache cache;
  // If the later entry won, the address would end in 21.
  cache.set({computer(kStudio, "192.168.1.20"), computer(kStudio, "192.168.1.21")});
  EXPECT_EQ(cache.endpoint(kStudio), DirectEndpoint::from("192.168.1.20", 52701));
}

TEST(NearbyCacheTest, IdsCompareExactly) {
  NearbyCache cache;
  cache.set({computer(kStudio, "192.168.1.20")});
  std::string upper = kStudio;
  // std::toupper needs a value that fits unsigned char, hence the inner cast.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(cache.endpoint(upper), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
