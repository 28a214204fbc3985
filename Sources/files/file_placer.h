#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/executor.h"
#include "files/arrival_announcer.h"
#include "files/file_msg.h"
#include "platform/file_mover.h"

namespace tessaranth {

// The last step of receiving: moves an intact partial file into the downloads folder under a name
// that is free and cannot lead out of it, never replacing anything; and keeps count of each
// batch of received files, so that one arrival notification names the batch's saved files once
// every file has ended or the batch has gone quiet. Owned by a file centre; everything but
// reveal runs on the centre's queue `q`, and scheduled checks hold the placer weakly.
class FilePlacer : public std::enable_shared_from_this<FilePlacer> {
 public:
  // Moves that fail because the chosen name was taken meanwhile.
  static constexpr int kAttempts = 20;
  // A batch untouched for longer is given up.
  static constexpr Duration kQuietTime = std::chrono::seconds(120);
  // After a file of an incomplete batch ends.
  static constexpr Duration kCheckDelay = std::chrono::seconds(121);

  // `FileCenter.Batch`: the files a peer sent together in one go.
  struct Batch {
    std::size_t count = 1;
    std::vector<std::filesystem::path> saved;
    std::size_t failed = 0;
    std::string phone;
    MonoTime touched;
  };

  // `downloads` is DownloadsFolder::path() in the product; it is created when a file is placed.
  FilePlacer(Executor& q, std::filesystem::path downloads, std::shared_ptr<FileMover> mover,
             std::shared_ptr<ArrivalAnnouncer> announcer);

  // `place(_:name:)`: moves the partial file to the downloads folder under `name` (already
  // sanitised) or a numbered variant ("name 2.ext") and returns the final path. Throws
  // WireError::badMessage("name escapes the folder") or ("no free name"), std::system_error or
  // std::filesystem::filesystem_error when the folder or the move fails.
  std::filesystem::path place(const std::filesystem::path& part, const std::string& name);

  // Device id, "-" and the offer's batch number: peers and batches never mix.
  static std::string batchKey(const std::string& deviceId, std::uint32_t batch);
  // The first offer of a batch makes it (an existing batch is left as it is).
  void openBatch(const FileOffer& offer, const std::string& deviceId, const std::string& phone);
  // A written chunk keeps its batch from being given up.
  void touch(const FileOffer& offer, const std::string& deviceId);
  // `batchFile(_:saved:)`: one file of the batch ended, saved at `saved` or not saved (failed
  // or cancelled). Announces the batch once every file has ended; otherwise checks again
  // kCheckDelay later.
  void batchFile(const FileOffer& offer, const std::optional<std::filesystem::path>& saved,
                 const std::string& deviceId, const std::string& phone);
  // Gives up (and announces) the batches untouched for more than kQuietTime.
  void flushStale();

  // Shows saved files in the file manager (a log line in the no-open mode). Any queue.
  void reveal(const std::vector<std::filesystem::path>& paths) const;

  const std::map<std::string, Batch>& batches() const { return batches_; }
  const std::filesystem::path& downloads() const { return downloads_; }

 private:
  void finish(const Batch& batch);

  Executor& q_;
  std::filesystem::path downloads_;
  std::shared_ptr<FileMover> mover_;
  std::shared_ptr<ArrivalAnnouncer> announcer_;
  std::map<std::string, Batch> batches_;
};

}  // namespace tessaranth
