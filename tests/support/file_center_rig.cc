/*
 * Builds file centres that tests can drive by hand, on manual queues and with scratch folders. The
 * rig wires a centre's callbacks to its own lists, and the usual path is to deliver a record or
 * advance the clock, let both queues drain, then look at what was recorded.
 */
#include "support/file_center_rig.h"

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <stdexcept>

namespace tessaranth::test {

FileCenter::Dependencies hostFileCentre(std::shared_ptr<ManualQueue> queue,
                                        const std::filesystem::path& support,
                                        const std::filesystem::path& downloads) {
  FileCenter::Dependencies centre;
  centre.queue = queue;
  centre.main = std::move(queue);
  centre.incoming = support / "Incoming";
  centre.downloads = downloads;
  centre.mover = FileMover::system();
  centre.hasher = std::make_shared<InlineHasher>();
  // Both folders report device 1, so they look like one volume, with 1 << 40 bytes (1 TiB) free.
  centre.volume = [](const std::filesystem::path&) -> std::optional<VolumeSpace> {
    return VolumeSpace{.device = 1, .available = 1ull << 40};
  };
  // The counter lives inside the lambda, so each centre built here counts from 500 by itself.
  centre.random = [next = std::uint32_t{500}]() mutable { return next++; };
  return centre;
}

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder() {
  char pattern[] = "/tmp/tessaranth-files-XXXXXX";
  // mkdtemp writes the chosen name over the X's, which is why the pattern is a writable array and
  // is copied into path_ afterwards.
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

FileCenterRig::FileCenterRig(std::shared_ptr<ManualClock> c) : FileCenterRig(std::move(c), false) {}

// Members are initialised in declaration order, clock first, so the queues take the clock from the
// member and not from the emptied parameter.
FileCenterRig::FileCenterRig(std::shared_ptr<ManualClock> c, bool announce)
    : clock(std::move(c)),
      queue(std::make_shared<ManualQueue>(clock, "tessaranth.files")),
      main(std::make_shared<ManualQueue>(clock, "tessaranth.main")) {
  // Partial files get real modification times: the cleaning compares them with this clock.
  clock->setWall(std::chrono::system_clock::now());
  FileCenter::Dependencies deps;
  deps.queue = queue;
  deps.main = main;
  deps.incoming = incoming();
  deps.downloads = downloads();
  deps.mover = FileMover::system();
  deps.announcer =
      announce ? std::make_shared<ArrivalAnnouncer>(nullptr, nullptr, /*noOpen=*/true, "/home/u")
               : nullptr;
  deps.hasher = hasher;
  // This and the following lambdas read the rig's members when called, so a test can change
  // mayPaste, inputDisabled or available at any point after construction.
  deps.openLink = [this](const std::string& url) { opened.push_back(url); };
  deps.mayPaste = [this] { return mayPaste; };
  deps.inputDisabled = [this] { return inputDisabled; };
  deps.volume = [this](const fs::path&) -> std::optional<VolumeSpace> {
    return VolumeSpace{.device = 1, .available = available};
  };
  deps.random = [this] { return nextRandom++; };
  center = FileCenter::make(std::move(deps));
  center->setCallbacks(FileCenter::Callbacks{
      .onChange =
          [this](std::vector<FileCenter::Item> items) { lists.push_back(std::move(items)); },
      .setClipboard = [this](std::string text,
                             bool paste) { clipboards.emplace_back(std::move(text), paste); },
      .onPhoneTakesFiles = [this](bool takes) { takesFiles.push_back(takes); }});
  run();
}

void FileCenterRig::run() {
  // Adding the two results, rather than using ||, runs both queues on every pass. Work on one may
  // queue work on the other, so the loop ends only after a pass in which neither had any.
  while (queue->runUntilIdle() + main->runUntilIdle() > 0) {
  }
}

void FileCenterRig::deliver(const std::shared_ptr<FileLink>& from, const std::string& device,
                            FileOp op, Bytes payload) {
  center->queue().async([center = center, from, device, op, payload = std::move(payload)] {
    center->received(from, device, static_cast<std::uint8_t>(op), payload);
  });
  run();
}

void FileCenterRig::advance(Duration d) {
  // Fixed before anything fires, because the clock moves on the way and d counts from the start.
  const auto target = clock->now() + d;
  // Work already waiting runs first, so that timers it sets within d are still met by the loop
  // below.
  run();
  while (clock->fireNext(target)) run();
  // Covers the rest of the way after the last deadline.
  clock->advanceTo(target);
  run();
}

fs::path FileCenterRig::file(const std::string& name, const Bytes& contents) {
  const fs::path folder = root.path() / "outbox";
  fs::create_directories(folder);
  const fs::path path = folder / name;
  // The temporary stream closes at the end of this statement, so the contents are written out
  // before the path is returned. A second file of the same name replaces the first.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(contents.data()),
             static_cast<std::streamsize>(contents.size()));
  return path;
}

Bytes FileCenterRig::pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  // The same seed gives the same bytes, and a shorter pattern is the beginning of a longer one.
  std::uint32_t state = seed * 2654435761u + 1;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after short periods.
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  return bytes;
}

std::optional<FileCenter::Item> FileCenterRig::item(const std::string& id) const {
  // Looks in the newest list only: an item that has left it gives nullopt, even if earlier lists
  // had it.
  for (const auto& each : items()) {
    if (each.id == id) return each;
  }
  return std::nullopt;
}

}  // namespace tessaranth::test
