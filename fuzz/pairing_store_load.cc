// "pairing.json" as the store finds it, through an in-memory file layer: any contents load (or
// are kept aside) without harm; what loads holds only well-formed devices; and the store, saved,
// reloads to the same state.

#include <map>
#include <string>

#include "support/fuzz_check.h"
#include "support/manual_clock.h"
#include "support/manual_queue.h"
#include "wire/pairing_store.h"
#include "wire/private_files.h"

using namespace tessaranth;

namespace {

// Files in memory: reads, atomic writes and renames never touch the disk.
class MemoryFiles final : public PrivateFiles {
 public:
  std::map<std::filesystem::path, Bytes> files;

  ReadResult read(const std::filesystem::path& file) override {
    auto it = files.find(file);
    if (it == files.end()) return ReadResult{std::nullopt, true, std::nullopt};
    return ReadResult{it->second, false, std::nullopt};
  }
  std::optional<FileError> writeAtomically(const std::filesystem::path& file,
                                           ByteView contents) override {
    files[file] = Bytes(contents.begin(), contents.end());
    return std::nullopt;
  }
  std::optional<FileError> createDirectories(const std::filesystem::path&) override {
    return std::nullopt;
  }
  std::optional<FileError> rename(const std::filesystem::path& from,
                                  const std::filesystem::path& to) override {
    auto node = files.extract(from);
    if (node.empty())
      return FileError{"rename", from, std::make_error_code(std::errc::no_such_file_or_directory)};
    node.key() = to;
    files.insert(std::move(node));
    return std::nullopt;
  }
};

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
  auto files = std::make_shared<MemoryFiles>();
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
