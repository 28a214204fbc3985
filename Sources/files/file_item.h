#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaranth {

// One transfer as the interface shows it (`FileCenter.Item`): "o<id>" for a file this computer
// sends, "i<id>@<device id>" for one it receives (incomingId). A plain value, copied to the main
// queue on publication.
struct FileItem {
  // `failed(text)` carries the sentence shown to the user in `text`.
  struct State {
    enum class Case { failed, waiting, sending, saving, done, cancelled };
    Case kind = Case::waiting;
    std::string text;

    static State failed(std::string why) { return {Case::failed, std::move(why)}; }
    static State waiting() { return {Case::waiting, {}}; }
    static State sending() { return {Case::sending, {}}; }
    static State saving() { return {Case::saving, {}}; }
    static State done() { return {Case::done, {}}; }
    static State cancelled() { return {Case::cancelled, {}}; }

    // done, failed and cancelled.
    bool finished() const {
      return kind == Case::done || kind == Case::failed || kind == Case::cancelled;
    }
    bool operator==(const State&) const = default;
  };

  std::string id;
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t done = 0;
  bool toPhone = false;
  State state;
  std::optional<std::filesystem::path> savedURL;
  // For a file this computer sends from the host: the device it is for, as the window named it
  // ("Waiting for Laptop D"). Empty while it names no one yet (sent while nothing was linked) and
  // for received files and a viewer's files, which have one peer.
  std::string to = {};
  // For a sent file that waits while a link of its device takes files: the device whose turn the
  // centre serves meanwhile ("Waiting for Viewer Y · after Laptop D"); empty when none.
  std::string after = {};
  // Its device left its last turn unanswered; the file is offered again on its next turn.
  bool unanswered = false;

  bool operator==(const FileItem&) const = default;

  // The row of the file `device` sends under the offer id `id`: "i<id>@<device>", or "i<id>"
  // when the sender names no device. Each device draws its own ids, so two devices' files with
  // the same id are two rows.
  static std::string incomingId(std::uint32_t id, const std::string& device);
};

// The case's name: failed, waiting, sending, saving, done, cancelled.
std::string_view caseName(FileItem::State::Case kind);
// For a debug line: the case name, or `failed("…")` with the sentence quoted (quotedPrintable).
std::string describe(const FileItem::State& state);

}  // namespace tessaranth
