/*
 * Drives a FileCenter as the sending side: files are queued with send(), the peer's hello, accept,
 * ack and saved records are delivered on the centre's queue, and the tests look at what went out
 * on the link and at the item list. One file at a time is offered; its chunks run ahead of the
 * acks by a 2 MiB window, done with the digest follows the last byte, and the peer's answer ends
 * the file and lets the next be offered. The rig's numbers start at 99, so a first batch is 99 and
 * its files are 100, 101 and so on.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "files/file_center.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"
#include "support/logged_lines.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  // The value has no use of its own: initialising it sets the variable before a test runs, and so
  // before the first log line asks for it.
  return true;
}();

constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = 1024 * KiB;

// Linking is left to each test, since some need files queued while nothing is linked. The peer's
// device id is "A1" throughout.
class SendingTest : public ::testing::Test {
 protected:
  // A linked peer that said hello.
  void linkUp() {
    // linked alone starts nothing: the centre holds its offers back until the peer's hello has
    // come.
    rig.center->linked(link, "Pixel", "A1");
    deliver(FileOp::hello, {1});
  }
  void deliver(FileOp op, Bytes payload) {
    // received is called on the centre's queue, and run() finishes the work before deliver
    // returns, so the replies can be read right after it.
    rig.center->queue().async([this, op, payload = std::move(payload)] {
      rig.center->received(link, "A1", static_cast<std::uint8_t>(op), payload);
    });
    rig.run();
  }
  struct SentChunk {
    std::uint64_t offset;
    Bytes data;
  };
  static std::vector<SentChunk> chunks(const std::vector<RecordingFileLink::Record>& records) {
    std::vector<SentChunk> found;
    for (const auto& record : records) {
      if (record.op != FileOp::chunk) continue;
      const auto chunk = FileMsg::readChunk(record.payload);
      // The bytes are copied out of the payload, so the result stays valid when the records came
      // from take() and are gone after the call.
      found.push_back({chunk.offset, Bytes(chunk.data.begin(), chunk.data.end())});
    }
    return found;
  }
  std::vector<std::uint64_t> chunkOffsets() {
    std::vector<std::uint64_t> offsets;
    for (const auto& record : link->of(FileOp::chunk)) {
      offsets.push_back(FileMsg::readChunk(record.payload).offset);
    }
    return offsets;
  }

  FileCenterRig rig;
  std::shared_ptr<RecordingFileLink> link = std::make_shared<RecordingFileLink>();
};

TEST_F(SendingTest, TheChecksRefuseFoldersAndFilesOverFourGigabytes) {
  const auto folder = rig.root.path() / "photos";
  std::filesystem::create_directories(folder);
  const auto exact = rig.root.path() / "exact.bin";
  const auto over = rig.root.path() / "over.bin";
  for (const auto& [path, size] :
       {std::pair{exact, FileCenter::kSizeLimit}, std::pair{over, FileCenter::kSizeLimit + 1}}) {
    // ftruncate gives the file its length without writing its bytes, so a file of 4 GiB takes
    // hardly any time or disk space.
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  rig.hasher->enabled = false;  // no need to read 4 GiB of zeros
  // The note comes back from the call itself, before the queue is run. A path that does not exist
  // is reported in the same words as a folder.
  const auto note = rig.center->send({folder, exact, over, rig.root.path() / "missing"});
  EXPECT_EQ(note,
            "Not sent: photos (folders can't be sent), over.bin (over 4 GB), "
            "missing (folders can't be sent)");
  rig.run();
  ASSERT_EQ(rig.items().size(), 1u);
  EXPECT_EQ(rig.items()[0].name, "exact.bin");
  EXPECT_EQ(rig.items()[0].size, FileCenter::kSizeLimit);
  // With nothing left out there is no note.
  EXPECT_FALSE(rig.center->send({rig.file("ok.txt", {1})}));
}

// Sends to a phone that is not there wait, but only so many: the rest of a long run of sends
// is dropped with a line, and a linked peer's queue is not held to it.
TEST_F(SendingTest, WithNothingLinkedOnlySoManyFilesWait) {
  const auto one = rig.file("one.txt", {1});
  const std::size_t limit = FileCenter::kMaxWaitingUnlinked;
  std::vector<std::string> lines;
  // The limit is 64, so this makes nine sends of ten. Six are queued whole, which makes 60; the
  // seventh gets 4 in and loses 6; the last two are refused.
  for (std::size_t i = 0; i < limit + 20; i += 10) {
    for (const auto& line : loggedLines(
             [&] {
               // Files dropped for this reason are not in the returned note; the log line is the
               // one sign of it here.
               EXPECT_FALSE(rig.center->send(std::vector<std::filesystem::path>(10, one)));
               rig.run();
             },
             "files: ")) {
      lines.push_back(line);
    }
  }
  EXPECT_EQ(rig.items().size(), limit);
  // 64 / 10 + 4 = 10 lines: six for the full sends, two for the one cut short and two for the
  // refused ones.
  ASSERT_EQ(lines.size(), limit / 10 + 4);  // the queued ones, one cut short, two refused
  EXPECT_EQ(lines.at(limit / 10),
            "files: 6 file(s) not queued: nothing is linked and 60 already wait");
  EXPECT_EQ(lines.at(limit / 10 + 1), "files: 4 file(s) queued for your phone");
  EXPECT_EQ(lines.back(), "files: 10 file(s) not queued: nothing is linked and 64 already wait");

  linkUp();
  rig.center->send(std::vector<std::filesystem::path>(10, one));
  rig.run();
  // The 64 that waited are still queued, and the ten new ones are added beyond the limit.
  EXPECT_EQ(rig.items().size(), limit + 10);
}

TEST(SendingBatchesTest, ListsOverTheOffersCountAreSplit) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // Ranges are half open, first index and one past the last. An empty list gives no range, not an
  // empty one.
  EXPECT_EQ(FileCenter::batchRanges(0), Ranges{});
  EXPECT_EQ(FileCenter::batchRanges(3), (Ranges{{0, 3}}));
  EXPECT_EQ(FileCenter::batchRanges(65'535), (Ranges{{0, 65'535}}));
  // 65'535 is the largest count that fits the 16 bits of an offer, so one file more opens a second
  // batch.
  EXPECT_EQ(FileCenter::batchRanges(65'536), (Ranges{{0, 65'535}, {65'535, 65'536}}));
  EXPECT_EQ(FileCenter::batchRanges(140'000),
            (Ranges{{0, 65'535}, {65'535, 131'070}, {131'070, 140'000}}));
}

TEST_F(SendingTest, TwoBatchesGetTheirOwnNumbersAndCounts) {
  linkUp();
  rig.center->send({rig.file("a", {1}), rig.file("b", {2})});
  rig.center->send({rig.file("c", {3})});
  rig.run();
  // The first file alone has been offered so far; the others wait behind it, but its count already
  // covers both files of its batch.
  const auto first = FileOffer::fromPayload(link->of(FileOp::offer).at(0).payload);
  EXPECT_EQ(first.batch, 99u);
  EXPECT_EQ(first.index, 0u);
  EXPECT_EQ(first.count, 2u);
  EXPECT_EQ(first.name, "a");
  EXPECT_EQ(first.mime, "application/octet-stream");
}

TEST_F(SendingTest, AllBytesOutWaitForTheDigest) {
  linkUp();
  // Without the hasher no digest ever becomes ready, which holds the transfer at the point between
  // its last byte and done.
  rig.hasher->enabled = false;
  rig.center->send({rig.file("a.txt", {1, 2, 3})});
  rig.run();
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  EXPECT_EQ(link->count(FileOp::chunk), 1u);
  rig.advance(seconds(1));
  EXPECT_EQ(link->count(FileOp::done), 0u);
  // Still sending, not saving: that state is reached when done goes out.
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::sending());
}

TEST_F(SendingTest, OfferIdsAreRedrawnWhileTheyCollide) {
  // The batch number, then ids: the second file draws 5 twice (in use) and then 6.
  auto draws =
      std::make_shared<std::vector<std::uint32_t>>(std::vector<std::uint32_t>{9, 5, 5, 5, 6});
  auto next = std::make_shared<std::size_t>(0);
  FileCenter::Dependencies deps;
  deps.queue = rig.queue;
  deps.main = rig.main;
  deps.incoming = rig.incoming();
  deps.downloads = rig.downloads();
  deps.mover = FileMover::system();
  deps.hasher = std::make_shared<InlineHasher>();
  // The vector and the position are shared pointers, so copies of this function go on through one
  // and the same sequence: 9 for the batch, 5 for the first file, 5 and 5 again, both taken, and 6
  // for the second.
  deps.random = [draws, next] { return (*draws)[(*next)++]; };
  // Declared before the centre, so it is destroyed after it; the callback below writes to it by
  // reference.
  std::vector<std::vector<FileItem>> lists;
  auto center = FileCenter::make(std::move(deps));
  center->setCallbacks({.onChange = [&](std::vector<FileItem> items) { lists.push_back(items); },
                        .setClipboard = nullptr,
                        .onPhoneTakesFiles = nullptr});
  center->send({rig.file("a", {1}), rig.file("b", {2})});
  rig.run();
  ASSERT_FALSE(lists.empty());
  ASSERT_EQ(lists.back().size(), 2u);
  // The list shows the file queued last at the top.
  EXPECT_EQ(lists.back()[0].id, "o6");
  EXPECT_EQ(lists.back()[1].id, "o5");
}

TEST_F(SendingTest, OnePumpBesideVideoSendsOneSmallChunkAndWithoutVideoFourLargeOnes) {
  struct Case {
    bool video;
    std::vector<std::uint64_t> lengths;
  } cases[] = {{true, {64 * KiB}}, {false, {256 * KiB, 256 * KiB, 256 * KiB, 256 * KiB}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.video);
    FileCenterRig local;
    auto peer = std::make_shared<RecordingFileLink>();
    peer->setHello(true);
    peer->setPressure(0, c.video);
    local.center->linked(peer, "Pixel", "A1");
    local.center->send({local.file("big.bin", FileCenterRig::pattern(8 * MiB))});
    local.run();
    local.center->queue().async([&] {
      // The last number drawn is the id of the one file that was sent, so nextRandom - 1 names it.
      local.center->received(peer, "A1", static_cast<std::uint8_t>(FileOp::accept),
                             FileMsg::idOffset(local.nextRandom - 1, 0));
    });
    // The queue is run but the clock is not moved on, so just the first pump is seen. Without
    // video that is 4 x 256 KiB = 1 MiB, half of the window.
    local.run();
    std::vector<std::uint64_t> lengths;
    for (const auto& chunk : chunks(peer->records())) lengths.push_back(chunk.data.size());
    EXPECT_EQ(lengths, c.lengths);
  }
}

TEST_F(SendingTest, TheSendingLineSaysWhereTheStreamIsWatched) {
  struct Case {
    bool computer;
    bool video;
    const char* line;
  } cases[] = {
      {false, true, "files: sending a.bin from 0, gently (the stream is on Studio's screen)"},
      {true, true, "files: sending a.bin from 0, gently (the stream is in Studio's viewer)"},
      {true, false, "files: sending a.bin from 0, at full speed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    FileCenterRig local;
    auto peer = std::make_shared<RecordingFileLink>();
    peer->setHello(true);
    peer->setPressure(0, c.video);
    peer->setToComputer(c.computer);
    // The name in the expected lines is the one given here.
    local.center->linked(peer, "Studio", "A1");
    local.center->send({local.file("a.bin", {1, 2, 3})});
    local.run();
    const auto lines = loggedLines(
        [&] {
          local.center->queue().async([&] {
            local.center->received(peer, "A1", static_cast<std::uint8_t>(FileOp::accept),
                                   FileMsg::idOffset(local.nextRandom - 1, 0));
          });
          local.run();
        },
        "files: sending ");
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

TEST_F(SendingTest, WithoutAcksSendingStopsAtTheWindowAndAStallOffersAgain) {
  linkUp();
  const auto data = FileCenterRig::pattern(5 * MiB);
  rig.center->send({rig.file("big.bin", data)});
  rig.run();
  ASSERT_EQ(link->count(FileOp::offer), 1u);
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  rig.advance(seconds(1));
  // 8 x 256 KiB is the whole window: with no ack, nothing more goes out however long the clock
  // runs on.
  EXPECT_EQ(chunks(link->records()).size(), 8u);  // 2 MiB in 256 KiB chunks
  // No progress for 20 s: offered again, and resumed where the receiver says it stands.
  rig.advance(seconds(19));
  // Exactly 20 seconds have passed on the clock, 1 and then 19, and the offer is not repeated yet.
  EXPECT_EQ(link->count(FileOp::offer), 1u);
  rig.advance(seconds(1.1));
  ASSERT_EQ(link->count(FileOp::offer), 2u);
  // The repeated offer keeps its id, so the receiver can recognise the file and answer with the
  // bytes it holds.
  EXPECT_EQ(FileOffer::fromPayload(link->of(FileOp::offer)[1].payload).id, 100u);
  link->take();
  // Below the 2 MiB already sent: the sender goes back to the receiver's offset and sends that
  // part a second time.
  deliver(FileOp::accept, FileMsg::idOffset(100, 512 * KiB));
  const auto resumed = chunks(link->records());
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed[0].offset, 512 * KiB);
  EXPECT_TRUE(std::equal(resumed[0].data.begin(), resumed[0].data.end(),
                         data.begin() + static_cast<std::ptrdiff_t>(512 * KiB)));
}

TEST_F(SendingTest, AnUnansweredOfferIsRepeatedEveryTwentySeconds) {
  linkUp();
  rig.center->send({rig.file("a.txt", {1, 2, 3})});
  rig.run();
  EXPECT_EQ(link->count(FileOp::offer), 1u);
  // The clock goes to 19.9, 20.1 and 40.2 seconds: nothing new at the first, a second offer at the
  // next and a third at the last.
  rig.advance(seconds(19.9));
  EXPECT_EQ(link->count(FileOp::offer), 1u);
  rig.advance(seconds(0.2));
  EXPECT_EQ(link->count(FileOp::offer), 2u);
  rig.advance(seconds(20.1));
  EXPECT_EQ(link->count(FileOp::offer), 3u);
}

// A link that keeps the chunks the centre lends it, as a session does until it seals them.
class HoldingLink final : public FileLink {
 public:
  void send(std::uint8_t op, FilePayload payload) override {
    std::lock_guard lock(mutex);
    // Moving the payload in keeps its storage in use until a test erases it from held. Records
    // other than chunks are dropped, so tests with this link know the file's id from the rig's
    // numbering.
    if (op == static_cast<std::uint8_t>(FileOp::chunk)) held.push_back(std::move(payload));
  }
  // Reports the hello as already heard, so offers go out without one being delivered.
  bool filesHello() const override { return true; }
  Pressure filePressure() const override { return {}; }
  std::string fileLinkName() const override { return "Pixel"; }

  // Guards held, which send fills and the test reads and erases.
  std::mutex mutex;
  std::vector<FilePayload> held;
};

// Chunks are lent to the link: the storage of those it lets go carries later chunks, and one it
// still holds keeps its own bytes while later chunks are read.
TEST_F(SendingTest, ChunksAreLentAndTheirStorageCarriesLaterChunksOnceLetGo) {
  auto holder = std::make_shared<HoldingLink>();
  const Bytes data = FileCenterRig::pattern(4 * MiB);
  rig.center->linked(holder, "Pixel", "A1");
  rig.center->send({rig.file("big.bin", data)});
  rig.run();
  auto receive = [&](FileOp op, std::uint64_t offset) {
    rig.center->queue().async([&, op, offset] {
      rig.center->received(holder, "A1", static_cast<std::uint8_t>(op),
                           FileMsg::idOffset(100, offset));
    });
    rig.run();
  };
  // One pump sends four chunks (the link's backlog bound), all lent.
  receive(FileOp::accept, 0);
  // Addresses only: they are compared later and not read through, since the storage no longer
  // belongs to the test once it is let go.
  std::set<const std::uint8_t*> letGo;
  {
    // The inner scope releases the lock before the next receive. send takes the same mutex and
    // could not add its chunks while the test held it.
    std::lock_guard lock(holder->mutex);
    ASSERT_EQ(holder->held.size(), 4u);
    for (const auto& chunk : holder->held) EXPECT_TRUE(chunk.lent());
    // The first two are sealed and let go; the others stay held.
    for (std::size_t i = 0; i < 2; ++i) letGo.insert(holder->held[i].view().data());
    holder->held.erase(holder->held.begin(), holder->held.begin() + 2);
  }
  // Acknowledges the two chunks let go, 2 x 256 KiB, and so makes room for the next pump.
  receive(FileOp::ack, 512 * KiB);
  std::lock_guard lock(holder->mutex);
  // The two still held and four new ones, which sit at positions 2 to 5.
  ASSERT_EQ(holder->held.size(), 6u);
  std::set<const std::uint8_t*> later;
  for (std::size_t i = 2; i < 6; ++i) {
    EXPECT_TRUE(holder->held[i].lent());
    later.insert(holder->held[i].view().data());
  }
  // Both addresses have to turn up among the new chunks, which shows that the storage was used
  // again.
  for (const auto* storage : letGo) EXPECT_TRUE(later.contains(storage));
  // Also checks the two chunks held from the start: had a later read gone into their storage, they
  // would no longer match the file at their own offset.
  for (const auto& payload : holder->held) {
    const auto chunk = FileMsg::readChunk(payload.view());
    ASSERT_LE(chunk.offset + chunk.data.size(), data.size());
    EXPECT_TRUE(std::equal(chunk.data.begin(), chunk.data.end(),
                           data.begin() + static_cast<std::ptrdiff_t>(chunk.offset)))
        << chunk.offset;
  }
}

// The next chunk is read while the window is full; whatever moves the sending meanwhile (the
// receiver resuming elsewhere, video starting, the file sent afresh after a damaged arrival from a
// file replaced on disk), every chunk that goes out carries the file's bytes at its offset, at the
// chunk size of the moment, in an unbroken run to the end.
TEST_F(SendingTest, AChunkReadAheadIsSentOnlyWhereAndAsItBelongs) {
  // Of the 3 MiB, 2 MiB fill the window, so the chunk read ahead is the one at 2 MiB.
  const Bytes first = FileCenterRig::pattern(3 * MiB, 1);
  // As long as the first, with other bytes, so a chunk read before the file was replaced cannot
  // pass for one read after it.
  const Bytes second = FileCenterRig::pattern(3 * MiB, 2);
  struct Case {
    const char* name;
    std::function<void(FileCenterRig&, const std::shared_ptr<RecordingFileLink>&,
                       const std::filesystem::path&)>
        meanwhile;
    std::uint64_t from;     // where the chunks continue
    std::uint64_t chunk;    // their size
    const Bytes* contents;  // what they carry
  } cases[] = {
      {"resumed elsewhere",
       [](FileCenterRig& rig, const std::shared_ptr<RecordingFileLink>& peer,
          const std::filesystem::path&) {
         // The new offset lies inside a chunk sent before, and the chunks now run from it in a
         // different grid: eight of 256 KiB and a last one of 48'576 bytes.
         rig.center->queue().async([&] {
           rig.center->received(peer, "A1", static_cast<std::uint8_t>(FileOp::accept),
                                FileMsg::idOffset(100, 1'000'000));
         });
         rig.run();
       },
       1'000'000, 256 * KiB, &first},
      {"video started",
       [](FileCenterRig&, const std::shared_ptr<RecordingFileLink>& peer,
          const std::filesystem::path&) { peer->setPressure(0, true); },
       2 * MiB, 64 * KiB, &first},
      {"sent afresh from a replaced file",
       [&second](FileCenterRig& rig, const std::shared_ptr<RecordingFileLink>& peer,
                 const std::filesystem::path& path) {
         // A second copy of the delivery steps, because this function works on the rig and peer of
         // its case and not on the fixture's.
         auto deliver = [&](FileOp op, Bytes payload) {
           rig.center->queue().async([&, op, payload = std::move(payload)] {
             rig.center->received(peer, "A1", static_cast<std::uint8_t>(op), payload);
           });
           rig.run();
         };
         // The receiver holds it all (its accept at the whole size sends done), but damaged.
         deliver(FileOp::accept, FileMsg::idOffset(100, 3 * MiB));
         deliver(FileOp::saved, FileMsg::saved(100, FileSavedStatus::damaged, "big.bin"));
         peer->take();  // that done and the offer again
         // Writes over the same path after the damaged answer and before the accept, so the file
         // is already another when the second attempt begins to read.
         rig.file(path.filename().string(), second);
         deliver(FileOp::accept, FileMsg::idOffset(100, 0));
       },
       0, 256 * KiB, &second},
      {"resumed at the chunk read ahead after a lost link and the file replaced",
       [&second](FileCenterRig& rig, const std::shared_ptr<RecordingFileLink>& peer,
                 const std::filesystem::path& path) {
         rig.center->unlinked(peer);
         rig.run();
         // The accept below names exactly the offset of the chunk read ahead. The offset alone
         // would therefore let the old bytes through; the chunk has to be read again from the
         // replaced file.
         rig.file(path.filename().string(), second);
         rig.center->linked(peer, "Pixel", "A1");
         rig.run();
         // The hello comes first, since without it the file is not offered on the new link.
         for (const auto& record : {std::pair{FileOp::hello, Bytes{1}},
                                    std::pair{FileOp::accept, FileMsg::idOffset(100, 2 * MiB)}}) {
           rig.center->queue().async([&] {
             rig.center->received(peer, "A1", static_cast<std::uint8_t>(record.first),
                                  record.second);
           });
           rig.run();
         }
       },
       2 * MiB, 256 * KiB, &second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileCenterRig local;
    auto peer = std::make_shared<RecordingFileLink>();
    peer->setHello(true);
    local.center->linked(peer, "Pixel", "A1");
    const auto path = local.file("big.bin", first);
    local.center->send({path});
    local.run();
    local.center->queue().async([&] {
      local.center->received(peer, "A1", static_cast<std::uint8_t>(FileOp::accept),
                             FileMsg::idOffset(100, 0));
    });
    local.run();
    local.advance(seconds(0.1));
    // take() also empties the link, so the chunks collected below are those sent after the change.
    ASSERT_EQ(chunks(peer->take()).size(), 8u);  // the window is full
    c.meanwhile(local, peer, path);
    // The receiver takes everything sent until the file is done (an acknowledgement past what the
    // sender now counts as sent changes nothing).
    std::vector<SentChunk> sent;
    std::uint64_t end = 2 * MiB;
    // Goes on until done is on the link. The bound, 1000 rounds of 0.05 seconds, ends the test
    // when done does not come.
    for (int round = 0; round < 1000 && peer->count(FileOp::done) == 0; ++round) {
      for (auto& chunk : chunks(peer->take())) {
        // The highest byte seen so far, which is what the receiver acknowledges next; it does not
        // go down when the sender moves back.
        end = std::max(end, chunk.offset + chunk.data.size());
        sent.push_back(std::move(chunk));
      }
      local.center->queue().async([&] {
        local.center->received(peer, "A1", static_cast<std::uint8_t>(FileOp::ack),
                               FileMsg::idOffset(100, end));
      });
      local.advance(seconds(0.05));
    }
    // The loop stops as soon as done is there, so chunks sent in that same round have not been
    // collected yet.
    for (auto& chunk : chunks(peer->take())) sent.push_back(std::move(chunk));
    ASSERT_FALSE(sent.empty());
    // Walks through the file from the expected start: a gap, a repeat or a chunk out of order
    // breaks the first check, and the end has to be the file's size.
    std::uint64_t expected = c.from;
    for (const auto& chunk : sent) {
      ASSERT_EQ(chunk.offset, expected);
      // The last chunk may be shorter than the others.
      ASSERT_EQ(chunk.data.size(), std::min(c.chunk, c.contents->size() - chunk.offset))
          << chunk.offset;
      ASSERT_TRUE(std::equal(chunk.data.begin(), chunk.data.end(),
                             c.contents->begin() + static_cast<std::ptrdiff_t>(chunk.offset)))
          << chunk.offset;
      expected += chunk.data.size();
    }
    EXPECT_EQ(expected, c.contents->size());
  }
}

TEST_F(SendingTest, AcksMoveTheWindowAndWrongOnesAreIgnored) {
  linkUp();
  rig.center->send(
      {rig.file("big.bin", FileCenterRig::pattern(4 * MiB)), rig.file("next.bin", {1})});
  rig.run();
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  rig.advance(seconds(0.1));
  ASSERT_EQ(link->count(FileOp::chunk), 8u);
  link->take();
  deliver(FileOp::ack, FileMsg::idOffset(101, 256 * KiB));  // a file queued behind the head
  // The file stands at 0 acknowledged, so this one brings nothing new.
  deliver(FileOp::ack, FileMsg::idOffset(100, 0));          // not above acked
  // 2 MiB have been sent. Accepting an ack for 3 MiB would open the window over bytes the receiver
  // cannot have.
  deliver(FileOp::ack, FileMsg::idOffset(100, 3 * MiB));    // beyond sent
  rig.advance(seconds(0.1));
  EXPECT_EQ(link->count(FileOp::chunk), 0u);
  deliver(FileOp::ack, FileMsg::idOffset(100, 512 * KiB));
  // The window moves up by 512 KiB and now ends at 2.5 MiB, which is room for two more chunks.
  EXPECT_EQ(chunkOffsets(), (std::vector<std::uint64_t>{2 * MiB, 2 * MiB + 256 * KiB}));
  rig.advance(seconds(0.2));
  // The row's progress is what the receiver acknowledged, not the 2.5 MiB that have gone out.
  EXPECT_EQ(rig.item("o100")->done, 512 * KiB);
}

TEST_F(SendingTest, ASecondAcceptMovesBackAndAnAcceptBeyondTheSizeGoesStraightToDone) {
  linkUp();
  const auto data = FileCenterRig::pattern(100);
  rig.center->send({rig.file("a.bin", data)});
  rig.run();
  deliver(FileOp::accept, FileMsg::idOffset(100, 40));
  // The 60 bytes left fit one chunk, and done follows in the same run, as the digest is ready.
  ASSERT_EQ(chunkOffsets(), std::vector<std::uint64_t>{40});
  ASSERT_EQ(link->count(FileOp::done), 1u);
  EXPECT_EQ(FileMsg::readDone(link->of(FileOp::done)[0].payload).sha256.size(), 32u);

  // A second rig, so the ids begin at 100 again and the link has no records from the first half.
  FileCenterRig local;
  auto peer = std::make_shared<RecordingFileLink>();
  peer->setHello(true);
  local.center->linked(peer, "Pixel", "A1");
  local.center->send({local.file("a.bin", data)});
  local.run();
  local.center->queue().async(
      [&] { local.center->received(peer, "A1", 1, FileMsg::idOffset(100, 1000)); });
  local.run();
  // An offset of 1000 in a file of 100 bytes leaves nothing to send. The digest in done is still
  // that of the whole file.
  EXPECT_EQ(peer->count(FileOp::chunk), 0u);
  ASSERT_EQ(peer->count(FileOp::done), 1u);
  // Held in a variable so that the payload outlives whatever readDone takes from it.
  const auto doneRecords = peer->of(FileOp::done);
  const auto done = FileMsg::readDone(doneRecords[0].payload);
  EXPECT_EQ(Bytes(done.sha256.begin(), done.sha256.end()), crypto::sha256(data));
  // Progress never shows more than the file holds.
  ASSERT_FALSE(local.lists.empty());
  // Looks at each list published on the way, not just the last one: progress must not jump to 1000
  // even for a moment.
  for (const auto& list : local.lists) {
    for (const auto& item : list) EXPECT_LE(item.done, item.size) << item.name;
  }
  ASSERT_EQ(local.items().size(), 1u);
  EXPECT_EQ(local.items()[0].done, 100u);
}

TEST_F(SendingTest, AnEmptyFileEndsWithTheDigestOfNothing) {
  linkUp();
  rig.center->send({rig.file("empty", {})});
  rig.run();
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  EXPECT_EQ(link->count(FileOp::chunk), 0u);
  // The accepted offset already equals the size, 0, so done goes out without a chunk.
  ASSERT_EQ(link->count(FileOp::done), 1u);
  const auto doneRecords = link->of(FileOp::done);
  const auto done = FileMsg::readDone(doneRecords[0].payload);
  EXPECT_EQ(Bytes(done.sha256.begin(), done.sha256.end()), crypto::sha256({}));
  // Done is out but the receiver has not said saved, so the file is not finished yet.
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::saving());
}

TEST_F(SendingTest, TheReceiversAnswersEndTheTransfer) {
  // A saved answers done: it ends the file only once done went out (the 3 bytes go with the
  // accept). A reject or cancel ends it at any time.
  struct Case {
    // The record the peer answers with. In a reject, reasons 1 to 4 each have their own text; 0
    // and 9 both come out as plain "Refused".
    FileOp op;
    Bytes payload;
    FileItem::State state;
  } cases[] = {
      {FileOp::saved, FileMsg::saved(100, FileSavedStatus::saved, "a 2.bin"),
       FileItem::State::done()},
      {FileOp::saved, FileMsg::saved(100, FileSavedStatus::notSaved, "x"),
       FileItem::State::failed("Pixel couldn't save it")},
      {FileOp::reject, FileMsg::idByte(100, 1), FileItem::State::failed("Too big (4 GB at most)")},
      {FileOp::reject, FileMsg::idByte(100, 2), FileItem::State::failed("Not enough space")},
      {FileOp::reject, FileMsg::idByte(100, 3), FileItem::State::failed("Couldn't save it")},
      {FileOp::reject, FileMsg::idByte(100, 4), FileItem::State::failed("Declined")},
      {FileOp::reject, FileMsg::idByte(100, 0), FileItem::State::failed("Refused")},
      {FileOp::reject, FileMsg::idByte(100, 9), FileItem::State::failed("Refused")},
      {FileOp::cancel, FileMsg::idByte(100, 0), FileItem::State::failed("Cancelled on Pixel")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state.text);
    FileCenterRig local;
    auto peer = std::make_shared<RecordingFileLink>();
    peer->setHello(true);
    local.center->linked(peer, "Pixel", "A1");
    // The second file is there to show that the queue moves on however the first one ends.
    local.center->send({local.file("a.bin", {1, 2, 3}), local.file("b.bin", {4})});
    local.run();
    if (c.op == FileOp::saved) {
      local.center->queue().async([&] {
        local.center->received(peer, "A1", static_cast<std::uint8_t>(FileOp::accept),
                               FileMsg::idOffset(100, 0));
      });
      local.run();
      ASSERT_EQ(peer->count(FileOp::done), 1u);
    }
    local.center->queue().async(
        [&] { local.center->received(peer, "A1", static_cast<std::uint8_t>(c.op), c.payload); });
    local.run();
    const auto item = local.item("o100");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->state, c.state);
    if (c.state == FileItem::State::done()) {
      // No ack was delivered in this test, so the full count comes from the saved itself.
      EXPECT_EQ(item->done, 3u);
    }
    // The next file is offered at once.
    ASSERT_EQ(peer->count(FileOp::offer), 2u);
    EXPECT_EQ(FileOffer::fromPayload(peer->of(FileOp::offer)[1].payload).id, 101u);
  }
}

TEST_F(SendingTest, DamagedOnceIsSentAgainAndDamagedTwiceFails) {
  linkUp();
  rig.center->send({rig.file("a.bin", {1, 2, 3})});
  rig.run();
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  deliver(FileOp::saved, FileMsg::saved(100, FileSavedStatus::damaged, "a.bin"));
  // The first damaged answer is not shown as a failure: the file is offered again by itself, and
  // its next accept sends it from the start.
  EXPECT_EQ(link->count(FileOp::offer), 2u);
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  EXPECT_EQ(link->count(FileOp::done), 2u);
  deliver(FileOp::saved, FileMsg::saved(100, FileSavedStatus::damaged, "a.bin"));
  // The second damaged answer ends it, with no third offer.
  EXPECT_EQ(link->count(FileOp::offer), 2u);
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::failed("Arrived damaged twice"));
}

TEST_F(SendingTest, UserCancels) {
  linkUp();
  rig.center->send({rig.file("a.bin", FileCenterRig::pattern(10)), rig.file("b.bin", {1}),
                    rig.file("c.bin", {2})});
  rig.run();
  // A queued file behind the head goes without a word; the head is not disturbed.
  link->take();
  rig.center->cancel("o101");
  rig.run();
  EXPECT_TRUE(link->records().empty());
  EXPECT_EQ(rig.item("o101")->state, FileItem::State::cancelled());
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::waiting());
  // The offered head is cancelled on the peer too, and the next file is offered.
  rig.center->cancel("o100");
  rig.run();
  const auto records = link->records();
  // Order matters here: the cancel for the running file goes out before the next offer. That offer
  // is for c.bin, since b.bin was cancelled while it waited.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].op, FileOp::cancel);
  // The byte is 0 when the user cancels; a file that cannot be read on is cancelled with 1.
  EXPECT_EQ(records[0].payload, FileMsg::idByte(100, 0));
  EXPECT_EQ(records[1].op, FileOp::offer);
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::cancelled());
  // An unknown id does nothing.
  link->take();
  rig.center->cancel("o999");
  // Rows of files being sent have ids that start with "o", so the same number under "i" does not
  // reach c.bin, which is o102.
  rig.center->cancel("i102");
  rig.run();
  EXPECT_TRUE(link->records().empty());
}

TEST_F(SendingTest, ALostLinkGoesBackToWaitingAndResumesWithTheSameId) {
  linkUp();
  const auto data = FileCenterRig::pattern(3 * MiB);
  rig.center->send({rig.file("big.bin", data), rig.file("next.bin", {1})});
  rig.run();
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  deliver(FileOp::ack, FileMsg::idOffset(100, 1 * MiB));
  rig.center->unlinked(link);
  rig.run();
  // Without a link the sender falls back to waiting, although 1 MiB had been acknowledged.
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::waiting());
  EXPECT_EQ(rig.item("o101")->state, FileItem::State::waiting());
  // Nothing goes out without a link.
  rig.advance(seconds(30));

  // The fixture's link stays the old one, so the records below are delivered with this one
  // directly and not through deliver().
  auto again = std::make_shared<RecordingFileLink>();
  rig.center->linked(again, "Pixel", "A1");
  rig.run();
  EXPECT_EQ(again->count(FileOp::offer), 0u);  // not before the peer's hello
  rig.center->queue().async([&] { rig.center->received(again, "A1", 10, Bytes{1}); });
  rig.run();
  ASSERT_EQ(again->count(FileOp::offer), 1u);
  EXPECT_EQ(FileOffer::fromPayload(again->of(FileOp::offer)[0].payload).id, 100u);
  rig.center->queue().async(
      [&] { rig.center->received(again, "A1", 1, FileMsg::idOffset(100, 1'000'000)); });
  rig.run();
  const auto resumed = chunks(again->records());
  ASSERT_FALSE(resumed.empty());
  EXPECT_EQ(resumed[0].offset, 1'000'000u);
  EXPECT_EQ(resumed[0].data[0], data[1'000'000]);
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::sending());
}

TEST_F(SendingTest, AFileThatCannotBeReadFails) {
  linkUp();
  const auto path = rig.file("gone.bin", FileCenterRig::pattern(100));
  rig.center->send({path});
  rig.run();
  // Shrunk after queueing: the read comes up short.
  std::filesystem::resize_file(path, 10);
  deliver(FileOp::accept, FileMsg::idOffset(100, 0));
  ASSERT_EQ(link->count(FileOp::cancel), 1u);
  // The receiver is told with a cancel, so it does not wait for the 90 bytes that are gone.
  EXPECT_EQ(link->of(FileOp::cancel)[0].payload, FileMsg::idByte(100, 1));
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::failed("The file changed while sending"));
}

TEST_F(SendingTest, TheScriptedReceiversFaults) {
  struct Case {
    const char* what;
    std::function<void(ScriptedReceiver::Faults&)> fault;
    // How many offers the receiver hears until the file is done: 2 where the fault makes the
    // sender start over or resume.
    std::size_t offers;
  } cases[] = {
      {"no fault", [](auto&) {}, 1},
      {"a dropped chunk stalls until the offer is repeated", [](auto& f) { f.dropChunks = 1; }, 2},
      {"duplicate acks are ignored", [](auto& f) { f.duplicate = true; }, 1},
      {"a damaged byte sends the file again", [](auto& f) { f.damageAt = 1'000'000; }, 2},
  };
  // The 17 extra bytes make the last chunk a short one.
  const auto data = FileCenterRig::pattern(3 * MiB + 17);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileCenterRig local;
    auto peer = ScriptedReceiver::make(*local.center, "A1");
    // Set before linking, so the fault is in force from the first record.
    c.fault(peer->faults());
    local.center->linked(peer, "Pixel", "A1");
    peer->hello();
    local.center->send({local.file("big.bin", data)});
    // Leaves time for the repeat after 20 seconds without progress, which the dropped chunk needs.
    local.advance(seconds(60));
    EXPECT_EQ(local.item("o100")->state, FileItem::State::done());
    EXPECT_EQ(peer->store()->files.at(100).data, data);
    EXPECT_EQ(peer->heardPayloads(FileOp::offer).size(), c.offers);
  }
}

TEST_F(SendingTest, AStalledReceiverIsAskedAgainUntilItMoves) {
  FileCenterRig local;
  auto peer = ScriptedReceiver::make(*local.center, "A1");
  peer->faults().stall = true;
  local.center->linked(peer, "Pixel", "A1");
  peer->hello();
  const auto data = FileCenterRig::pattern(3 * MiB);
  local.center->send({local.file("big.bin", data)});
  local.advance(seconds(45));
  // One offer at the start and repeats after about 20 and 40 seconds. The row stays at sending, so
  // repeating is not counted as a failure.
  EXPECT_EQ(peer->heardPayloads(FileOp::offer).size(), 3u);
  EXPECT_EQ(local.item("o100")->state, FileItem::State::sending());
  peer->faults().stall = false;
  // The next repeat is due about 60 seconds in, and this takes the clock to 70.
  local.advance(seconds(25));
  EXPECT_EQ(local.item("o100")->state, FileItem::State::done());
  EXPECT_EQ(peer->store()->files.at(100).data, data);
}

TEST_F(SendingTest, APeerCancelAndARejectEndTheTransfer) {
  FileCenterRig local;
  auto peer = ScriptedReceiver::make(*local.center, "A1");
  peer->faults().reject = 2;
  local.center->linked(peer, "Pixel", "A1");
  peer->hello();
  local.center->send({local.file("a.bin", {1})});
  local.run();
  EXPECT_EQ(local.item("o100")->state, FileItem::State::failed("Not enough space"));

  peer->faults().reject.reset();
  peer->faults().stall = true;
  local.center->send({local.file("b.bin", FileCenterRig::pattern(10))});
  local.run();
  // The second send drew 101 for its batch and 102 for its file, after 99 and 100 for the first.
  peer->cancel(102);
  local.run();
  EXPECT_EQ(local.item("o102")->state, FileItem::State::failed("Cancelled on Pixel"));
}

// The receiver says saved for a file before its last byte and digest went out: before it
// answered the offer at all, or after its accept while the bytes are swallowed unacknowledged.
// Only the receiver of every byte and the digest can say the file is saved: the file stays the
// receiver's to take, and once it answers it is sent whole and ends done with its own saved.
TEST_F(SendingTest, ASavedBeforeDoneWentOutLeavesTheFileToBeSent) {
  const struct Case {
    const char* what;
    std::function<void(ScriptedReceiver::Faults&)> before;  // until the saved
    FileItem::State stateAfter;
  } cases[] = {
      {"before any accept", [](auto& f) { f.answerOffers = false; }, FileItem::State::waiting()},
      {"after its accept, bytes in flight", [](auto& f) { f.stall = true; },
       FileItem::State::sending()},
  };
  // Larger than the 2 MiB window, so with no acks the last byte cannot have gone out when the
  // saved arrives.
  const auto data = FileCenterRig::pattern(4'000'000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileCenterRig local;
    auto peer = ScriptedReceiver::make(*local.center, "A1");
    c.before(peer->faults());
    local.center->linked(peer, "Pixel", "A1");
    peer->hello();
    local.center->send({local.file("big.bin", data)});
    local.advance(seconds(1));
    const auto lines = loggedLines(
        [&] {
          peer->deliver(FileOp::saved, FileMsg::saved(100, FileSavedStatus::saved, "big.bin"));
          local.run();
        },
        "files: ");
    EXPECT_EQ(lines, std::vector<std::string>{
                         "files: Pixel answered for big.bin before its last byte and digest went "
                         "out: ignored"});
    // The early answer changes nothing: the row is as it was before it.
    EXPECT_EQ(local.item("o100")->state, c.stateAfter);
    peer->faults() = ScriptedReceiver::Faults{};
    // Enough for the repeated offer that brings the receiver back in, and for the transfer after
    // it.
    local.advance(seconds(45));
    EXPECT_EQ(local.item("o100")->state, FileItem::State::done());
    EXPECT_EQ(peer->store()->files.at(100).data, data);
    // A single entry: the receiver saved the file once, after it had all of it.
    EXPECT_EQ(peer->store()->saved, std::vector<std::string>{"big.bin"});
  }
}

}  // namespace
}  // namespace tessaranth::test
