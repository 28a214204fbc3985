// What browsing hears on the local network, as the host browser reads it: instance names, TXT
// records (in their wire form, split into entries and pairs) and addresses from anyone. Whatever
// arrives, the nearby list holds at most 64 computers, one per identity, never this computer,
// each with a lower-case identity of 32 characters and valid UTF-8 texts; the same results
// again change nothing.

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/fuzz_check.h"
#include "support/manual_queue.h"
#include "viewer/host_browser.h"
#include "wire/utf8.h"

using namespace tessaranth;

namespace {

constexpr std::string_view kOwnId = "0123456789abcdef0123456789abcdef";

// Takes one field: a length byte and that many bytes (fewer at the end of the input).
std::string_view field(std::string_view& input) {
  if (input.empty()) return {};
  const std::size_t length = static_cast<unsigned char>(input.front());
  input.remove_prefix(1);
  const auto taken = input.substr(0, length);
  input.remove_prefix(taken.size());
  return taken;
}

// A TXT record's wire form: each entry a length byte and its bytes.
std::vector<std::string> entriesOf(std::string_view wire) {
  std::vector<std::string> entries;
  while (!wire.empty()) {
    const auto entry = field(wire);
    if (!entry.empty()) entries.emplace_back(entry);
  }
  return entries;
}

bool isValidUtf8(const std::string& text) { return utf8::lenientText(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Each instance: name, address, interface name, then its TXT record with a two-byte length.
  ServiceBrowser::Results results;
  while (!input.empty() && results.size() < 200) {
    ServiceInstance instance;
    instance.name = std::string(field(input));
    instance.address = std::string(field(input));
    instance.interfaceName = std::string(field(input));
    std::size_t length = 0;
    for (int i = 0; i < 2 && !input.empty(); ++i) {
      length = length * 256 + static_cast<unsigned char>(input.front());
      input.remove_prefix(1);
    }
    const auto wire = input.substr(0, length);
    input.remove_prefix(wire.size());
    instance.txt = ServiceInstance::pairsFrom(entriesOf(wire));
    instance.port = static_cast<std::uint16_t>(results.size() * 977);
    results.push_back(std::move(instance));
  }

  test::ManualQueue main;
  auto browser = HostBrowser::make(main, std::string(kOwnId),
                                   [](Executor&) { return std::shared_ptr<ServiceBrowser>(); });
  int changes = 0;
  browser->onChange = [&](const std::vector<NearbyComputer>&) { ++changes; };
  browser->update(results);
  const auto& nearby = browser->nearby();
  FUZZ_CHECK(nearby.size() <= HostBrowser::kMaxNearby);
  FUZZ_CHECK(nearby.size() <= results.size());
  FUZZ_CHECK(changes == (nearby.empty() ? 0 : 1));
  std::set<std::string> ids;
  for (const auto& computer : nearby) {
    FUZZ_CHECK(ids.insert(computer.id).second);
    FUZZ_CHECK(computer.id != kOwnId);
    FUZZ_CHECK(isValidUtf8(computer.id) && isValidUtf8(computer.name));
    FUZZ_CHECK(!computer.system.desktop || isValidUtf8(*computer.system.desktop));
    std::size_t characters = 0;
    for (std::string_view rest = computer.id; !rest.empty(); ++characters) {
      rest.remove_prefix(utf8::sequenceLength(rest));
    }
    FUZZ_CHECK(characters == 32);
    for (char c : computer.id) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  }
  browser->update(results);
  FUZZ_CHECK(changes == (nearby.empty() ? 0 : 1));
  return 0;
}
