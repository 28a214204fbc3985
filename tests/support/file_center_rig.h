#pragma once

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "files/file_center.h"
#include "files/file_msg.h"
#include "support/manual_queue.h"

namespace tessaranth {
// Readable states in test failures.
inline void PrintTo(const FileItem::State& state, std::ostream* out) {
  static const char* const kNames[] = {"failed", "waiting", "sending",
                                       "saving", "done",    "cancelled"};
  *out << kNames[static_cast<int>(state.kind)];
  if (!state.text.empty()) *out << "(\"" << state.text << "\")";
}
}  // namespace tessaranth

namespace tessaranth::test {

// Hashes in line, on the caller's thread; or, switched off, never answers (a digest on its way).
class InlineHasher final : public FileHasher {
 public:
  void hash(std::filesystem::path file, Done done) override {
    if (enabled) done(digestOf(file));
  }
  bool enabled = true;
};

// A temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The real file centre of a host test: its work and its callbacks on `queue`, folders under
// `support` (its Incoming) and `downloads`, the system's mover, hashing in line, a volume with
// plenty of room, and ids counted up from 500.
FileCenter::Dependencies hostFileCentre(std::shared_ptr<ManualQueue> queue,
                                        const std::filesystem::path& support,
                                        const std::filesystem::path& downloads);

// One file centre in virtual time: its queue and the main queue run only when the test says so,
// on one manual clock; temporary Incoming and downloads folders; hashing in line; fixed volumes
// with plenty of room (unless the test changes them); numbered ids; callbacks recorded.
class FileCenterRig {
 public:
  explicit FileCenterRig(std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>());
  // With `announce`, arrivals are announced as the no-open mode's log lines ("files: would
  // notify …") instead of not at all.
  FileCenterRig(std::shared_ptr<ManualClock> clock, bool announce);

  // Runs both queues until neither has work.
  void run();
  // Moves virtual time forward, running both queues at every deadline on the way.
  void advance(Duration d);
  // A record of `device` arrives over `from`, on the centre's queue as a link delivers it; then
  // both queues run.
  void deliver(const std::shared_ptr<FileLink>& from, const std::string& device, FileOp op,
               Bytes payload);

  std::filesystem::path incoming() const { return root.path() / "support" / "Incoming"; }
  std::filesystem::path downloads() const { return root.path() / "downloads"; }
  // Writes a file to send, under a folder of its own.
  std::filesystem::path file(const std::string& name, const Bytes& contents);
  static Bytes pattern(std::size_t size, std::uint8_t seed = 1);
  std::vector<FileCenter::Item> items() const {
    return lists.empty() ? std::vector<FileCenter::Item>{} : lists.back();
  }
  std::optional<FileCenter::Item> item(const std::string& id) const;

  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<ManualQueue> queue;
  std::shared_ptr<ManualQueue> main;
  ScratchFolder root;
  std::uint64_t available = 1ull << 40;  // the volumes' free bytes
  // Batch numbers and offer ids count up from here: the first send is batch 99 with ids from 100.
  std::uint32_t nextRandom = 99;
  bool mayPaste = true;
  bool inputDisabled = false;
  std::shared_ptr<InlineHasher> hasher = std::make_shared<InlineHasher>();
  std::shared_ptr<FileCenter> center;

  std::vector<std::vector<FileCenter::Item>> lists;
  std::vector<std::pair<std::string, bool>> clipboards;
  std::vector<bool> takesFiles;
  std::vector<std::string> opened;
};

}  // namespace tessaranth::test
