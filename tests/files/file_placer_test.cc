/*
 * Runs the placer that moves finished partial files into the downloads folder and gathers saved
 * files into batches announced by one notice. The placing tests call place() on real temporary
 * folders, with a mover that can interfere just before the real move or claim that the name is
 * taken. The batch tests report files through openBatch(), touch() and batchFile(), move the clock
 * of a ManualQueue by hand, then look at batches() and at the recorded notices. The fixture owns
 * the queue, mover and notice centre, so their state carries over between placers made in one
 * test.
 */
#include "files/file_placer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

#include "support/manual_queue.h"
#include "wire/wire_error.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the final name over the X's, so this must be a modifiable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tessaranth-placer-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~TempFolder() {
    // The overload with an error code keeps remove_all from throwing out of a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& text) {
  // The temporary stream is destroyed at the end of this statement, so the text is in the file
  // before the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Keeps what would have been shown, and says it was shown.
class RecordingNotifyCenter final : public NotifyCenter {
 public:
  void post(Notice notice, Posted posted) override {
    notices.push_back(std::move(notice));
    if (posted) posted(true);
  }
  void setActivated(Activated) override {}
  std::vector<Notice> notices;
};

// Does what it is told before handing the move to the real one, or only counts.
class ScriptedMover final : public FileMover {
 public:
  std::function<void(const fs::path& folder, const std::string& name)> before;
  bool alwaysTaken = false;
  int calls = 0;
  std::vector<std::string> names;

  // The call is counted and its name noted first, so a hook that tests calls == 1 acts on the
  // first move only. With alwaysTaken set, neither the hook nor the disk is touched.
  Outcome moveNoReplace(const fs::path& from, const fs::path& folder,
                        const std::string& name) override {
    ++calls;
    names.push_back(name);
    if (alwaysTaken) return Outcome::nameTaken;
    if (before) before(folder, name);
    return FileMover::system()->moveNoReplace(from, folder, name);
  }
};

class FilePlacerTest : public ::testing::Test {
 protected:
  std::shared_ptr<FilePlacer> makePlacer(fs::path downloads) {
    return std::make_shared<FilePlacer>(
        queue, std::move(downloads), mover,
        std::make_shared<ArrivalAnnouncer>(center, nullptr, /*noOpen=*/false, "/home/u"));
  }
  // The counter gives each partial file its own name, as in A1B2-1.part and A1B2-2.part, so a test
  // can place several.
  fs::path part(const std::string& text = "data") {
    const auto path = incoming.path() / ("A1B2-" + std::to_string(++parts) + ".part");
    write(path, text);
    return path;
  }

  ManualQueue queue;
  TempFolder incoming, downloads;
  std::shared_ptr<ScriptedMover> mover = std::make_shared<ScriptedMover>();
  std::shared_ptr<RecordingNotifyCenter> center = std::make_shared<RecordingNotifyCenter>();
  int parts = 0;
};

TEST_F(FilePlacerTest, TakenNamesAreNumbered) {
  // The lowest free number is used, starting at 2: with "report 3.pdf" taken, the result is still
  // "report 2.pdf". The number goes before the last extension only, hence "archive.tar 2.gz".
  struct Case {
    std::vector<std::string> existing;
    std::string offered;
    std::string saved;
  } cases[] = {
      {{}, "report.pdf", "report.pdf"},
      {{"report.pdf"}, "report.pdf", "report 2.pdf"},
      {{"report.pdf", "report 2.pdf"}, "report.pdf", "report 3.pdf"},
      {{"notes"}, "notes", "notes 2"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar 2.gz"},
      {{"report.pdf", "report 3.pdf"}, "report.pdf", "report 2.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    TempFolder folder;
    for (const auto& name : c.existing) write(folder.path() / name, "old");
    auto placer = makePlacer(folder.path());
    const auto saved = placer->place(part("new"), c.offered);
    // place() returns a path with links resolved, so the expected folder must be resolved too, in
    // case the temporary folder is reached through a link.
    EXPECT_EQ(saved, fs::canonical(folder.path()) / c.saved);
    EXPECT_EQ(read(saved), "new");
    for (const auto& name : c.existing) EXPECT_EQ(read(folder.path() / name), "old");
  }
}

TEST_F(FilePlacerTest, CreatesTheFolderAndResolvesItsLinks) {
  const auto nested = downloads.path() / "a" / "b" / "Vembarlow";
  auto placer = makePlacer(nested);
  EXPECT_EQ(placer->place(part(), "x.txt"), nested / "x.txt");
  // A folder reached through a symbolic link: the file lands in the real folder.
  fs::create_symlink(nested, downloads.path() / "link");
  auto linked = makePlacer(downloads.path() / "link");
  EXPECT_EQ(linked->place(part(), "x.txt"), nested / "x 2.txt");
}

TEST_F(FilePlacerTest, FolderThatCannotBeMadeFails) {
  // A regular file stands where a parent folder is needed, so the folder can't be created; the
  // partial file must survive the failure.
  write(downloads.path() / "file", "");
  auto placer = makePlacer(downloads.path() / "file" / "Vembarlow");
  const auto partial = part();
  EXPECT_THROW(placer->place(partial, "x.txt"), fs::filesystem_error);
  EXPECT_TRUE(fs::exists(partial));
}

TEST_F(FilePlacerTest, NameTakenBetweenTheCheckAndTheMove) {
  auto placer = makePlacer(downloads.path());
  // Another program takes each name just before the move, the first time only.
  mover->before = [&](const fs::path& folder, const std::string& name) {
    if (mover->calls == 1) write(folder / name, "theirs");
  };
  const auto saved = placer->place(part("ours"), "photo.jpg");
  EXPECT_EQ(mover->names, (std::vector<std::string>{"photo.jpg", "photo 2.jpg"}));
  EXPECT_EQ(saved.filename(), "photo 2.jpg");
  EXPECT_EQ(read(downloads.path() / "photo.jpg"), "theirs");
  EXPECT_EQ(read(saved), "ours");
}

TEST_F(FilePlacerTest, LinkPlantedAtTheNameIsNeverWrittenThrough) {
  TempFolder elsewhere;
  auto placer = makePlacer(downloads.path());
  mover->before = [&](const fs::path& folder, const std::string& name) {
    // The link's target doesn't exist, so a check that followed links would call the name free;
    // the link itself has to count as taken.
    if (mover->calls == 1) fs::create_symlink(elsewhere.path() / "target", folder / name);
  };
  const auto saved = placer->place(part("ours"), "a.txt");
  EXPECT_EQ(saved.filename(), "a 2.txt");
  EXPECT_FALSE(fs::exists(elsewhere.path() / "target"));
}

TEST_F(FilePlacerTest, GivesUpAfterTwentyTakenMoves) {
  // The folder stays empty, so the name looks free each time and only the move says otherwise;
  // without a limit on attempts place() would loop for good.
  mover->alwaysTaken = true;
  auto placer = makePlacer(downloads.path());
  const auto partial = part();
  try {
    placer->place(partial, "a.txt");
    FAIL() << "placed";
  } catch (const WireError& error) {
    EXPECT_EQ(error, WireError::badMessage("no free name"));
  }
  EXPECT_EQ(mover->calls, FilePlacer::kAttempts);
  EXPECT_TRUE(fs::exists(partial));
}

TEST_F(FilePlacerTest, NamesThatWouldLeaveTheFolderAreRefused) {
  auto placer = makePlacer(downloads.path() / "Vembarlow");
  // The length is given for the last name so that its NUL byte stays in the string; a C string
  // would end at "a".
  for (const std::string& name :
       std::vector<std::string>{"..", ".", "", "../x", "a/b", "/etc/x", std::string("a\0b", 3)}) {
    const auto partial = part();
    try {
      placer->place(partial, name);
      ADD_FAILURE() << "placed " << name;
    } catch (const WireError& error) {
      EXPECT_EQ(error, WireError::badMessage("name escapes the folder")) << name;
    }
    EXPECT_TRUE(fs::exists(partial));
  }
  EXPECT_EQ(mover->calls, 0);
  // is_empty throws for a missing folder, so this also shows that the folder is made before the
  // name is refused.
  EXPECT_TRUE(fs::is_empty(downloads.path() / "Vembarlow"));
}

// Files built here share id 1, kind and name, so a batch counts reported ends and not distinct
// offers.
FileOffer offer(std::uint32_t batch, std::uint16_t count) {
  FileOffer result;
  result.id = 1;
  result.batch = batch;
  result.count = count;
  result.name = "x";
  return result;
}

TEST_F(FilePlacerTest, BatchesAnnounceOnceEveryFileHasEnded) {
  auto placer = makePlacer(downloads.path());
  placer->openBatch(offer(7, 3), "DEV", "Pixel");
  placer->batchFile(offer(7, 3), fs::path("/d/a.jpg"), "DEV", "Pixel");
  // No path means the file ended without being saved: it counts towards the three but not towards
  // the photos in the title.
  placer->batchFile(offer(7, 3), std::nullopt, "DEV", "Pixel");
  EXPECT_TRUE(center->notices.empty());
  placer->batchFile(offer(7, 3), fs::path("/d/b.jpg"), "DEV", "Renamed");
  ASSERT_EQ(center->notices.size(), 1u);
  // The name is the one the batch was made with.
  EXPECT_EQ(center->notices[0].title, "2 photos from Pixel");
  EXPECT_EQ(center->notices[0].paths, (std::vector<std::string>{"/d/a.jpg", "/d/b.jpg"}));
  EXPECT_TRUE(placer->batches().empty());
  // The checks scheduled on the way find nothing left.
  queue.advance(std::chrono::seconds(200));
  EXPECT_EQ(center->notices.size(), 1u);
}

TEST_F(FilePlacerTest, BatchOutcomes) {
  struct Case {
    const char* label;
    std::uint16_t count;
    std::vector<std::optional<fs::path>> ends;
    std::size_t notices;
  } cases[] = {
      {"all failed", 2, {std::nullopt, std::nullopt}, 0},
      {"count 0 is one file", 0, {fs::path("/d/a.pdf")}, 1},
      {"count 0, failed", 0, {std::nullopt}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    center->notices.clear();
    auto placer = makePlacer(downloads.path());
    for (const auto& end : c.ends) placer->batchFile(offer(1, c.count), end, "DEV", "P");
    EXPECT_EQ(center->notices.size(), c.notices);
    EXPECT_TRUE(placer->batches().empty());
    queue.advance(std::chrono::seconds(300));
    EXPECT_EQ(center->notices.size(), c.notices);
  }
}

TEST_F(FilePlacerTest, PeersAndBatchNumbersNeverMix) {
  auto placer = makePlacer(downloads.path());
  placer->batchFile(offer(5, 2), fs::path("/d/a.pdf"), "DEV1", "One");
  placer->batchFile(offer(5, 2), fs::path("/d/b.pdf"), "DEV2", "Two");
  placer->batchFile(offer(6, 2), fs::path("/d/c.pdf"), "DEV1", "One");
  // The key joins device and batch number, so DEV1-5, DEV2-5 and DEV1-6 are separate; the next
  // file completes DEV2-5 alone.
  EXPECT_EQ(placer->batches().size(), 3u);
  EXPECT_TRUE(placer->batches().contains("DEV1-5"));
  placer->batchFile(offer(5, 2), fs::path("/d/d.pdf"), "DEV2", "Two");
  ASSERT_EQ(center->notices.size(), 1u);
  EXPECT_EQ(center->notices[0].paths, (std::vector<std::string>{"/d/b.pdf", "/d/d.pdf"}));
}

TEST_F(FilePlacerTest, QuietBatchIsAnnouncedByTheCheck) {
  auto placer = makePlacer(downloads.path());
  placer->openBatch(offer(1, 3), "DEV", "Pixel");
  placer->batchFile(offer(1, 3), fs::path("/d/a.pdf"), "DEV", "Pixel");
  // The check comes 121 seconds after the file: nothing is said at 120.999 seconds, and one
  // millisecond later the one saved file of three is announced.
  queue.advance(std::chrono::milliseconds(120'999));
  EXPECT_TRUE(center->notices.empty());
  queue.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(center->notices.size(), 1u);
  EXPECT_EQ(center->notices[0].title, "File from Pixel");
  EXPECT_TRUE(placer->batches().empty());
  // A late file of the announced batch makes a new one, announced on its own.
  placer->batchFile(offer(1, 3), fs::path("/d/b.pdf"), "DEV", "Pixel");
  queue.advance(std::chrono::seconds(121));
  ASSERT_EQ(center->notices.size(), 2u);
  EXPECT_EQ(center->notices[1].paths, (std::vector<std::string>{"/d/b.pdf"}));
}

TEST_F(FilePlacerTest, BatchStillReceivingIsKeptByItsChunks) {
  auto placer = makePlacer(downloads.path());
  placer->openBatch(offer(1, 2), "DEV", "Pixel");
  placer->batchFile(offer(1, 2), fs::path("/d/a.pdf"), "DEV", "Pixel");
  // The second file's chunks keep arriving until after the check.
  for (int second = 0; second < 130; ++second) {
    // At 121 seconds the check runs before that second's touch, but the touch at 120 seconds is
    // recent enough to keep the batch.
    queue.advance(std::chrono::seconds(1));
    placer->touch(offer(1, 2), "DEV");
  }
  EXPECT_TRUE(center->notices.empty());
  EXPECT_EQ(placer->batches().size(), 1u);
  placer->batchFile(offer(1, 2), fs::path("/d/b.pdf"), "DEV", "Pixel");
  ASSERT_EQ(center->notices.size(), 1u);
  EXPECT_EQ(center->notices[0].title, "2 files from Pixel");
}

TEST_F(FilePlacerTest, OfferedBatchWithoutEndsWaitsForAnotherCheck) {
  auto placer = makePlacer(downloads.path());
  // openBatch() schedules no check of its own; the one scheduled by batchFile() below goes through
  // the other batches too.
  placer->openBatch(offer(1, 2), "DEV", "Pixel");
  queue.advance(std::chrono::seconds(600));
  EXPECT_EQ(placer->batches().size(), 1u);  // nothing checks it
  placer->batchFile(offer(2, 2), fs::path("/d/x.pdf"), "DEV", "Pixel");
  queue.advance(std::chrono::seconds(121));
  // Both went quiet: the offered batch with nothing saved goes silently.
  EXPECT_TRUE(placer->batches().empty());
  EXPECT_EQ(center->notices.size(), 1u);
}

TEST_F(FilePlacerTest, CheckAfterThePlacerIsGoneDoesNothing) {
  auto placer = makePlacer(downloads.path());
  placer->batchFile(offer(1, 2), fs::path("/d/a.pdf"), "DEV", "Pixel");
  // The scheduled check must not own the placer: if it did, the placer would live on and announce
  // a.pdf at 121 seconds.
  placer.reset();
  queue.advance(std::chrono::seconds(121));
  EXPECT_TRUE(center->notices.empty());
}

}  // namespace
}  // namespace tessaranth::test
