// rtnetlink datagrams from the kernel: any bytes, fed as one or several datagrams, are applied
// (malformed messages end their datagram) and the path stays readable.

#include "platform/netlink_route_state.h"

#include <algorithm>

#include "support/fuzz_check.h"
#include "support/fuzz_input.h"

using namespace tessaranth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  NetlinkRouteState state;
  while (!input.empty()) {
    const ByteView datagram = input.bytes(input.u16() % 4096);
    state.apply(datagram);
    (void)state.path();
    if (input.u8() == 0xFF) state.clear();
  }
  const NetworkPath path = state.path();
  FUZZ_CHECK(path.interfaces.empty() == (path.status == NetworkPath::Status::unsatisfied));
  FUZZ_CHECK(std::is_sorted(path.interfaces.begin(), path.interfaces.end()));
  return 0;
}
