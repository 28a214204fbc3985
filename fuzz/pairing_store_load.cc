// "pairing.json" as the store finds it, through an in-memory file layer: any contents load (or
// are kept aside) without harm; what loads holds only well-formed devices; and the store, saved,
// reloads to the same state.

#include <map>
#include <string>

#include "support/fuzz_check.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/memory_files.h"
#include "wire/pairing_store.h"
#include "wire/private_files.h"

using namespace tessaranth;

namespace {

bool isStoredId(const std::string& id) {
  if (id.size() != 32) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = "/fuzz/support";
  const std::filesystem::path file = folder / PairingStore::kFileName;
  auto clock = std::make_shared<test::ManualClock>();
  test::ManualQueue observer(clock, "tessaranth.main");
  auto writer = std::make_shared<test::ManualQueue>(clock, "tessaranth.pairing");
  auto files = std::make_shared<fuzz::MemoryFiles>();
  files->files[file] = Bytes(data, data + size);

  auto store = PairingStore::create(folder, observer, {clock, files, writer});
  writer->runUntilIdle();
  FUZZ_CHECK(!store->hostId().empty());
  FUZZ_CHECK(store->relaySecret().size() == 32);
  const auto devices = store->devices();
  for (std::size_t i = 0; i < devices.size(); ++i) {
    FUZZ_CHECK(isStoredId(devices[i].id));
    FUZZ_CHECK(devices[i].key.size() == 32);
    for (std::size_t j = 0; j < i; ++j) FUZZ_CHECK(devices[j].id != devices[i].id);
  }

  // A change saves the state; a store started from that file has the same state.
  store->setRelayEnabled(store->relayEnabled());
  writer->runUntilIdle();
  FUZZ_CHECK(files->files.count(file) == 1);
  auto again = PairingStore::create(folder, observer, {clock, files, writer});
  writer->runUntilIdle();
  FUZZ_CHECK(again->hostId() == store->hostId());
  FUZZ_CHECK(again->devices() == devices);
  FUZZ_CHECK(again->relaySecret() == store->relaySecret());
  FUZZ_CHECK(again->relayEnabled() == store->relayEnabled());
  observer.runUntilIdle();
  return 0;
}
