/*
 * Turns a batch of saved paths into a desktop notification, a selection in the file manager or, in
 * the no-open mode, a log line. The constructor registers the click handler with the notification
 * centre; announce then builds the words, adds a picture if there is one and posts the notice with
 * its paths. Clicks, a missing centre and a refused notice all end in revealWith, which makes the
 * no-open decision for them. The callbacks hold copies of the revealer and the flag instead of the
 * announcer, so they do not depend on its lifetime.
 */
#include "files/arrival_announcer.h"

#include <cstdlib>

#include "files/mime_table.h"
#include "wire/log.h"
#include "wire/printable.h"

namespace tessaranth {

namespace {

// Begins with the full stop that ends the body, which itself closes with the folder's words and no
// punctuation.
constexpr std::string_view kClickSentence = ". Click to show in the file manager.";
constexpr std::size_t kNamedFiles = 3;

std::vector<std::string> pathTexts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::string> texts;
  texts.reserve(paths.size());
  for (const auto& path : paths) texts.push_back(path.string());
  return texts;
}

// The no-open line's list: ["a.jpg", "b.jpg"].
std::string nameList(const std::vector<std::filesystem::path>& paths) {
  std::string list = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) list += ", ";
    list += "\"" + printable(paths[i].filename().string()) + "\"";
  }
  return list + "]";
}

void revealWith(const std::shared_ptr<FileRevealer>& revealer, bool noOpen,
                const std::vector<std::filesystem::path>& paths) {
  // The order matters: an empty list does nothing, and the no-open mode is tested before the
  // revealer so that its line is logged even when there is none.
  if (paths.empty()) return;
  if (noOpen) {
    Log::info("files: would show " + nameList(paths) + " in the file manager (TESSARANTH_NO_OPEN)");
    return;
  }
  if (!revealer) return;
  revealer->reveal(pathTexts(paths), [list = nameList(paths)](FileRevealer::Outcome outcome) {
    if (outcome == FileRevealer::Outcome::failed) {
      Log::info("files: couldn't show " + list + ": no file manager answered and xdg-open failed");
    }
  });
}

}  // namespace

std::set<FileKind> ArrivalAnnouncer::kinds(const std::vector<std::filesystem::path>& saved) {
  std::set<FileKind> kinds;
  // The set drops duplicates, so a batch is all photos exactly when the result is {image}; one
  // photo and one video give two kinds and are called "2 files".
  for (const auto& path : saved) kinds.insert(fileKindFromMime(mimeFor(path)));
  return kinds;
}

std::string ArrivalAnnouncer::folderWords(const std::filesystem::path& folder,
                                          std::string_view home) {
  const auto normal = folder.lexically_normal();
  if (!home.empty() && home.front() == '/') {
    // Purely lexical: the disk is not read and links are not resolved. With home /home/u,
    // /home/u/Downloads/X gives "Downloads/X", /srv/x gives a path starting with ".." and home
    // itself gives "."; the last two fall through to the absolute path.
    const auto relative = normal.lexically_relative(std::filesystem::path(home).lexically_normal());
    if (!relative.empty() && relative != "." && *relative.begin() != "..") {
      std::string words;
      for (const auto& part : relative) {
        // A folder written with a trailing slash ends in an empty component, which would otherwise
        // add a dangling separator.
        if (part.empty()) continue;
        if (!words.empty()) words += " \u203A ";
        words += part.string();
      }
      return words;
    }
  }
  auto text = normal.string();
  // The size test keeps the root folder as "/" instead of emptying it.
  if (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

ArrivalAnnouncer::Words ArrivalAnnouncer::words(const std::vector<std::filesystem::path>& saved,
                                                std::string_view peer, std::string_view home) {
  const auto found = kinds(saved);
  const bool images = found == std::set<FileKind>{FileKind::image};
  const bool videos = found == std::set<FileKind>{FileKind::video};
  Words words;
  if (saved.size() == 1) {
    words.title = images ? "Photo" : videos ? "Video" : "File";
  } else {
    words.title = std::to_string(saved.size()) + " " +
                  (images   ? "photos"
                   : videos ? "videos"
                            : "files");
  }
  words.title += " from ";
  words.title += peer;

  for (std::size_t i = 0; i < saved.size() && i < kNamedFiles; ++i) {
    if (i > 0) words.body += ", ";
    words.body += saved[i].filename().string();
  }
  if (saved.size() > kNamedFiles) words.body += "\u2026";
  // The first file's folder stands for the whole batch. The test guards front(), which is
  // undefined on an empty vector.
  if (!saved.empty()) {
    words.body += " \u00B7 in " + folderWords(saved.front().parent_path(), home);
  }
  return words;
}

std::optional<std::filesystem::path> ArrivalAnnouncer::photo(
    const std::vector<std::filesystem::path>& saved) {
  if (saved.size() != 1 || kinds(saved) != std::set<FileKind>{FileKind::image}) return std::nullopt;
  std::error_code error;
  const auto size = std::filesystem::file_size(saved.front(), error);
  // The limit is exclusive: a photo of exactly 10,000,000 bytes gets no picture. An unreadable
  // size also only drops the picture; the notice is still posted.
  if (error || size >= kMaxPhotoBytes) return std::nullopt;
  return saved.front();
}

std::string ArrivalAnnouncer::homeFolder() {
  const char* home = std::getenv("HOME");
  // Building a string from a null pointer is undefined, so an unset HOME becomes empty, and
  // folderWords then gives absolute paths.
  return home ? home : "";
}

ArrivalAnnouncer::ArrivalAnnouncer(std::shared_ptr<NotifyCenter> center,
                                   std::shared_ptr<FileRevealer> revealer, bool noOpen,
                                   std::string home)
    : center_(std::move(center)),
      revealer_(std::move(revealer)),
      noOpen_(noOpen),
      home_(std::move(home)) {
  if (!center_) return;
  // A click shows the files that are still there; arrival notices are the only ones that carry
  // paths.
  center_->setActivated(
      [revealer = revealer_, noOpen = noOpen_](const std::vector<std::string>& paths) {
        std::vector<std::filesystem::path> existing;
        for (const auto& path : paths) {
          std::error_code error;
          // With the error_code overload a path that cannot be checked counts as gone instead of
          // throwing. If none is left, the click does nothing.
          if (std::filesystem::exists(path, error)) existing.emplace_back(path);
        }
        revealWith(revealer, noOpen, existing);
      });
}

void ArrivalAnnouncer::announce(const std::vector<std::filesystem::path>& saved,
                                const std::string& peer) {
  if (saved.empty()) return;
  const Words text = words(saved, peer, home_);
  if (noOpen_) {
    Log::info("files: would notify \"" + printable(text.title) + "\": " + printable(text.body) +
              " (TESSARANTH_NO_OPEN)");
    return;
  }
  Notice notice;
  notice.title = text.title;
  notice.body = text.body + std::string(kClickSentence);
  if (auto picture = photo(saved)) notice.imagePath = picture->string();
  notice.paths = pathTexts(saved);
  if (!center_) {
    revealWith(revealer_, noOpen_, saved);
    return;
  }
  // The paths are captured by value because the callback may run after announce has returned and
  // the caller's list is gone.
  center_->post(std::move(notice), [revealer = revealer_, noOpen = noOpen_, saved](bool shown) {
    // Notifications not allowed: show the files instead.
    if (!shown) revealWith(revealer, noOpen, saved);
  });
}

void ArrivalAnnouncer::reveal(const std::vector<std::filesystem::path>& paths) const {
  revealWith(revealer_, noOpen_, paths);
}

}  // namespace tessaranth
