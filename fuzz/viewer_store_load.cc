// "viewer.json" as the viewer store finds it, through an in-memory file layer and keyring: any
// contents load, or are kept aside as "viewer.json.unreadable" for a fresh state; the device id
// is 16 bytes; every host's key can be asked for; and the store, saved, reloads to the same
// hosts, identity and keys.

#include <map>
#include <string>

#include "support/fuzz_check.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "support/memory_files.h"
#include "support/memory_viewer_keyring.h"
#include "viewer/viewer_store.h"
#include "wire/private_files.h"

using namespace tessaranth;

namespace {}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path folder = "/fuzz/support";
  const std::filesystem::path file = folder / ViewerStore::kFileName;
  const std::filesystem::path aside = folder / ViewerStore::kUnusableName;
  auto clock = std::make_shared<test::ManualClock>();
  test::ManualQueue main(clock, "tessaranth.main");
  auto writer = std::make_shared<test::ManualQueue>(clock, "tessaranth.viewer.store");
  auto files = std::make_shared<fuzz::MemoryFiles>();
  auto keyring = std::make_shared<test::MemoryViewerKeyring>();
  const Bytes input(data, data + size);
  files->files[file] = input;
  auto settle = [&] {
    while (writer->runUntilIdle() + main.runUntilIdle() > 0) {
    }
  };

  auto store = ViewerStore::create(folder, main, keyring, {clock, files, writer});
  settle();
  FUZZ_CHECK(store->deviceId().size() == 16);
  if (files->files.count(aside)) FUZZ_CHECK(files->files[aside] == input);
  const auto hosts = store->hosts();
  std::map<std::string, std::optional<Bytes>> keys;
  for (const auto& host : hosts) keys[host.id] = store->key(host.id);

  // A change saves the state; a store started from that file has the same state.
  ViewerHost added;
  added.id = "0123456789abcdef0123456789abcdef";
  added.name = "fuzz";
  added.pairedAt = clock->wallNow();
  bool stored = false;
  store->add(added, Bytes(32, 7), [&](bool done) { stored = done; });
  settle();
  FUZZ_CHECK(stored);
  auto again = ViewerStore::create(folder, main, keyring, {clock, files, writer});
  settle();
  FUZZ_CHECK(again->deviceId() == store->deviceId());
  FUZZ_CHECK(again->hosts() == store->hosts());
  for (const auto& [id, key] : keys) {
    if (id != added.id) FUZZ_CHECK(again->key(id) == key);
  }
  FUZZ_CHECK(again->key(added.id) == Bytes(32, 7));
  return 0;
}
