#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_msg.h"
#include "files/no_open.h"
#include "platform/file_revealer.h"
#include "platform/notify_center.h"

namespace tessaranth {

// What the user sees when files from a peer have arrived: one notification per finished batch
// that names the files, the peer and the folder they landed in, with the photo itself as its
// picture when a single photo came; a click shows the files in the file manager. Without a
// notification service (or when it refuses) the files are shown in the file manager at once. In
// the no-open mode each of these is a log line instead. Created on the main queue; announce and
// reveal may be called from any queue.
class ArrivalAnnouncer {
 public:
  // A picture is shown only for a photo below this size.
  static constexpr std::uintmax_t kMaxPhotoBytes = 10'000'000;

  struct Words {
    std::string title;
    std::string body;  // without the click sentence, as the no-open line shows it
  };

  // The title and body for the saved files (at least one) from `peer`: "Photo from P",
  // "2 videos from P", "5 files from P"; the first three file names, "…" from four on, and
  // " · in " with the folder's words.
  static Words words(const std::vector<std::filesystem::path>& saved, std::string_view peer,
                     std::string_view home);
  // The kinds of the files, from their names' MIME types.
  static std::set<FileKind> kinds(const std::vector<std::filesystem::path>& saved);
  // A folder as the user knows it: below `home`, its components from there joined by " › "
  // ("Downloads › Vembarlow"); elsewhere its absolute path.
  static std::string folderWords(const std::filesystem::path& folder, std::string_view home);
  // The photo to show: the one saved file when it is an image whose size can be read and is
  // below kMaxPhotoBytes.
  static std::optional<std::filesystem::path> photo(
      const std::vector<std::filesystem::path>& saved);

  ArrivalAnnouncer(std::shared_ptr<NotifyCenter> center, std::shared_ptr<FileRevealer> revealer,
                   bool noOpen = noOpenMode(), std::string home = homeFolder());

  // `announce(_:from:)`: the saved files of one batch (the callers skip empty lists) and the
  // peer's display name. Returns at once.
  void announce(const std::vector<std::filesystem::path>& saved, const std::string& peer);
  // Shows the files selected in the file manager; in the no-open mode logs them instead.
  void reveal(const std::vector<std::filesystem::path>& paths) const;

  // $HOME, else empty.
  static std::string homeFolder();

 private:
  std::shared_ptr<NotifyCenter> center_;
  std::shared_ptr<FileRevealer> revealer_;
  bool noOpen_;
  std::string home_;
};

}  // namespace tessaranth
