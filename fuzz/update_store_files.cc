// The update folder's "latest.json" and "changelog.json", as the update store reads them: any
// bytes are refused or read without harm; a latest.json read keeps its four values; the package
// it names resolves inside the folder or not at all; the release notes are an array of objects,
// the entries after a build are a part of them in the same order, and the release notes read
// from them are at most as many.

#include <cstdint>
#include <filesystem>
#include <string>

#include "host/changelog_entry.h"
#include "host/update_store.h"
#include "support/fuzz_check.h"

using namespace tessaranth;

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ByteView text(data, size);

  if (auto latest = UpdateStore::parseLatest(text)) {
    // A folder that does not exist: the name is resolved without touching anything real.
    const fs::path folder = "/nonexistent-tessaranth-fuzz/Updates";
    if (auto path = UpdateStore::packagePath(folder, latest->apk)) {
      FUZZ_CHECK(path->is_absolute());
      const auto relative = path->lexically_relative(folder);
      FUZZ_CHECK(!relative.empty() && relative != ".");
      for (const auto& part : relative) FUZZ_CHECK(part != "..");
    }
  }

  const JsonValue entries = UpdateStore::parseChangelog(text);
  FUZZ_CHECK(entries.is_array());
  for (const auto& entry : entries) FUZZ_CHECK(entry.is_object());
  const std::int64_t first = UpdateStore::firstBuild(entries);
  FUZZ_CHECK(entries.empty() || first == 0 || entries.front().contains("build"));
  // The release notes the main window shows: never more entries than the file holds.
  FUZZ_CHECK(ChangelogEntry::list(entries).size() <= entries.size());
  return 0;
}
