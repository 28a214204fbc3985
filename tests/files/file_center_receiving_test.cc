/*
 * Plays the sending device against a receiving FileCenter: encoded offer, chunk, done and cancel
 * records are delivered over a recording link, and the tests read the replies on that link, the
 * rows of the item list and the files on disk. A transfer goes offer, chunks, done, and is
 * answered with accept, acks and saved; until the digest in done matches, its bytes wait in a
 * partial file with a JSON record beside it. Replies stay on the link until take() empties it, so
 * counts are running totals since the last take().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/file_center.h"
#include "files/partial_file.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// Sixteen hex digits. Partial file names carry the first twelve of them, A1B2C3D4E5F6, as the name
// checks below spell out.
constexpr char kDevice[] = "A1B2C3D4E5F60718";

// Reads in binary mode so that no byte is translated. A file that cannot be opened gives empty
// Bytes instead of an error, so a missing file shows up as a failed comparison with the expected
// contents.
Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask keeps
// the setuid, setgid and sticky bits besides the permissions, so comparing with 0600 also proves
// those three clear. The struct starts zeroed: a missing path gives 0.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Describes a batch of one: index 0 of count 1. A test that needs a larger batch overwrites index
// and count before encoding the offer, as the batch test does.
FileOffer offerOf(std::uint32_t id, std::uint64_t size, std::string name = "report.pdf") {
  return FileOffer{.id = id,
                   .size = size,
                   .kind = FileKind::file,
                   .batch = 4,
                   .index = 0,
                   .count = 1,
                   .name = std::move(name),
                   .mime = "application/pdf"};
}

class ReceivingTest : public ::testing::Test {
 protected:
  // The queue is run before take(), so whatever linking itself put on the link is dropped and each
  // test counts its replies from zero.
  void SetUp() override {
    rig.center->linked(link, "Pixel", kDevice);
    rig.run();
    link->take();
  }
  // The default link is looked up at the time of the call, so a test that replaces the member link
  // after a reconnect has its later records arrive over the new one. The device id is passed
  // separately from the link: tests combine one link with several ids.
  void deliver(FileOp op, Bytes payload, std::shared_ptr<FileLink> from = nullptr,
               std::string device = kDevice) {
    if (!from) from = link;
    rig.deliver(from, device, op, std::move(payload));
  }
  void offer(const FileOffer& offer) { deliver(FileOp::offer, offer.encoded()); }
  // Sends the bytes from `from` up to but not including `to`. The data is indexed by its offset in
  // the file, so it has to be the whole file even when a transfer resumes in the middle. With the
  // default piece, 200'000 bytes go as three chunks of 65'536 and one of 3'392; when from equals
  // to, nothing is sent.
  void chunks(std::uint32_t id, const Bytes& data, std::uint64_t from, std::uint64_t to,
              std::uint64_t piece = 65'536) {
    for (std::uint64_t at = from; at < to; at += piece) {
      const std::uint64_t end = std::min(to, at + piece);
      deliver(
          FileOp::chunk,
          FileMsg::chunk(id, at, ByteView(data.data() + at, static_cast<std::size_t>(end - at))));
    }
  }
  // The reply records of one kind, read as id and offset or id and byte.
  std::vector<FileMsg::IdOffset> idOffsets(FileOp op) {
    std::vector<FileMsg::IdOffset> found;
    // Reading through of() leaves the records on the link, so the same replies can be read again
    // until take() is called.
    for (const auto& record : link->of(op)) found.push_back(FileMsg::readIdOffset(record.payload));
    return found;
  }
  std::vector<std::uint8_t> reasons(FileOp op) {
    std::vector<std::uint8_t> found;
    for (const auto& record : link->of(op))
      found.push_back(FileMsg::readIdByte(record.payload).byte);
    return found;
  }
  std::vector<FileMsg::Saved> saved() {
    std::vector<FileMsg::Saved> found;
    for (const auto& record : link->of(FileOp::saved))
      found.push_back(FileMsg::readSaved(record.payload));
    return found;
  }
  // Where the centre keeps the bytes of an unfinished file of kDevice. The record that belongs to
  // it has the same path with ".json" appended.
  fs::path part(std::uint32_t id) const { return rig.incoming() / PartialFile::name(kDevice, id); }

  FileCenterRig rig;
  // Tests that simulate a reconnect put a new link here; the helpers above then read the replies
  // of the new one, which starts without records.
  std::shared_ptr<RecordingFileLink> link = std::make_shared<RecordingFileLink>();
};

TEST_F(ReceivingTest, OfferChecks) {
  struct Case {
    const char* what;
    std::uint64_t size;
    std::uint64_t available;
    // Empty when the offer has to be accepted, otherwise the expected reason byte: 1 for a size
    // over the limit, 2 for too little room.
    std::optional<std::uint8_t> reject;
  } cases[] = {
      {"exactly 4 GiB", FileCenter::kSizeLimit, 1ull << 40, std::nullopt},
      {"one byte over", FileCenter::kSizeLimit + 1, 1ull << 40, 1},
      {"room for the size and the margin", 1000, 1000 + FileCenter::kSizeLimit / 21, std::nullopt},
      {"exactly the size and the margin", 1000, 1000 + FileCenter::kSpaceMargin, std::nullopt},
      {"one byte short", 1000, 999 + FileCenter::kSpaceMargin, 2},
  };
  // Each case offers under a new id, because an offer with an id the centre already knows is
  // answered from the existing transfer and would not go through the checks as a new one.
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link->take();
    rig.available = c.available;
    offer(offerOf(id, c.size, "f" + std::to_string(id)));
    if (c.reject) {
      // Comparing the whole vector also proves that there was just one reject.
      EXPECT_EQ(reasons(FileOp::reject), std::vector<std::uint8_t>{*c.reject});
      EXPECT_EQ(link->count(FileOp::accept), 0u);
    } else {
      EXPECT_EQ(link->count(FileOp::accept), 1u);
      // Out of the way: its bytes would count against the next case's room.
      rig.center->cancel(FileItem::incomingId(id, kDevice));
      rig.run();
    }
    ++id;
  }
}

TEST_F(ReceivingTest, TheSpaceCheckCountsBytesStillExpected) {
  // Room for 1500 bytes beyond the margin. The first file takes 1000 of them, which leaves 500 for
  // the second offer of 1000.
  rig.available = 1000 + FileCenter::kSpaceMargin + 500;
  offer(offerOf(1, 1000, "a"));
  ASSERT_EQ(link->count(FileOp::accept), 1u);
  // 1000 bytes are still expected for the first file: a second of 1000 does not fit.
  offer(offerOf(2, 1000, "b"));
  EXPECT_EQ(reasons(FileOp::reject), std::vector<std::uint8_t>{2});
  // A re-offer of the first does not count its own bytes twice.
  offer(offerOf(1, 1000, "a"));
  // The total is two because the link was not emptied: the first offer and its repeat. Counting
  // the first file's own 1000 bytes again would have asked for 2000 and refused it.
  EXPECT_EQ(link->count(FileOp::accept), 2u);
}

// Eight files arrive at once at most. A ninth from the same device is not refused, which its
// sender would take as final: it waits, unanswered (its sender's repeats too), and is taken as
// soon as one of the eight ends.
TEST_F(ReceivingTest, AKnownIdIsAnsweredWithTheBytesHeldAndANinthWaitsForAPlace) {
  const auto data = FileCenterRig::pattern(300);
  offer(offerOf(1, 300, "a"));
  chunks(1, data, 0, 100);
  // The id decides: the changed name and size in this offer are not taken over, and the accept
  // carries the 100 bytes already held.
  offer(offerOf(1, 999, "other name"));
  const auto accepts = idOffsets(FileOp::accept);
  ASSERT_EQ(accepts.size(), 2u);
  EXPECT_EQ(accepts[1].offset, 100u);
  EXPECT_EQ(rig.item(FileItem::incomingId(1, kDevice))->name, "a");
  EXPECT_EQ(rig.item(FileItem::incomingId(1, kDevice))->size, 300u);

  // File 1 still lacks 200 of its 300 bytes, so it and these seven make up the eight. Seven more
  // accepts on top of the two for file 1 give nine.
  for (std::uint32_t id = 2; id <= 8; ++id) offer(offerOf(id, 10, "f" + std::to_string(id)));
  EXPECT_EQ(link->count(FileOp::accept), 9u);
  offer(offerOf(9, 10, "ninth"));
  // Longer than the 20 seconds after which a sender repeats an unanswered offer, so the second
  // offer of file 9 comes when a real sender's would.
  rig.advance(seconds(21));
  offer(offerOf(9, 10, "ninth"));
  EXPECT_EQ(link->count(FileOp::reject), 0u);
  EXPECT_EQ(link->count(FileOp::accept), 9u);
  offer(offerOf(8, 10, "f8"));  // a re-offer still passes
  EXPECT_EQ(link->count(FileOp::accept), 10u);
  // The second argument varies the bytes of the pattern. Finishing this file frees a place, and
  // the accept for file 9 follows without a further offer from its sender: ten accepts become
  // eleven.
  const auto eighth = FileCenterRig::pattern(10, 8);
  deliver(FileOp::chunk, FileMsg::chunk(8, 0, eighth));
  deliver(FileOp::done, FileMsg::done(8, crypto::sha256(eighth)));
  const auto later = idOffsets(FileOp::accept);
  ASSERT_EQ(later.size(), 11u);
  EXPECT_EQ(later.back().id, 9u);
  EXPECT_EQ(later.back().offset, 0u);
  EXPECT_EQ(link->count(FileOp::reject), 0u);
}

TEST_F(ReceivingTest, APartialFileAndItsRecordAreOurs) {
  // The directory parts of the offered name have to go before it is used; the row and the record
  // below both hold just "report.pdf".
  offer(offerOf(255, 10, "../../etc/report.pdf"));
  // The first twelve digits of the device id, then the file's id in hex: 255 becomes ff.
  EXPECT_EQ(part(255).filename(), "A1B2C3D4E5F6-ff.part");
  EXPECT_EQ(modeOf(rig.incoming()), 0700u);
  EXPECT_EQ(modeOf(part(255)), 0600u);
  const fs::path record = part(255).string() + ".json";
  EXPECT_EQ(modeOf(record), 0600u);
  // The record holds the cleaned name and the size, which is what a later offer is compared with
  // to decide whether the partial file may be resumed.
  EXPECT_TRUE(PartialFile::matches(readAll(record), "report.pdf", 10));
  EXPECT_EQ(rig.item(FileItem::incomingId(255, kDevice))->name, "report.pdf");
  EXPECT_EQ(rig.item(FileItem::incomingId(255, kDevice))->state, FileItem::State::sending());
}

TEST_F(ReceivingTest, ChunksAtAnotherOffsetOrPastTheSizeAreIgnored) {
  offer(offerOf(1, 10));
  deliver(FileOp::chunk, FileMsg::chunk(1, 0, Bytes{1, 2, 3}));
  deliver(FileOp::chunk, FileMsg::chunk(1, 0, Bytes{1, 2, 3}));  // again: behind
  deliver(FileOp::chunk, FileMsg::chunk(1, 5, Bytes{1}));        // ahead
  deliver(FileOp::chunk, FileMsg::chunk(1, 3, Bytes(8, 0)));     // past the size
  deliver(FileOp::chunk, FileMsg::chunk(1, 3, Bytes{}));         // empty: acknowledged
  deliver(FileOp::chunk, FileMsg::chunk(77, 0, Bytes{1}));       // unknown id
  // Six chunks leave two acks: the first three bytes, and the empty chunk at offset 3, where the
  // file stands. Had the repeated chunk been appended, the second ack would say 6. The chunk past
  // the size would have ended at 3 + 8 = 11 of 10.
  const auto acks = idOffsets(FileOp::ack);
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].offset, 3u);
  EXPECT_EQ(acks[1].offset, 3u);
}

TEST_F(ReceivingTest, AnIntactFileIsSavedAndAnnouncedByItsName) {
  const auto data = FileCenterRig::pattern(200'000);
  fs::create_directories(rig.downloads());
  // Takes the name first, so that the arriving file has to be saved under the next free one. The
  // temporary stream closes at the end of the statement, so the file is on disk before the offer.
  std::ofstream(rig.downloads() / "report.pdf") << "taken";
  offer(offerOf(1, data.size()));
  chunks(1, data, 0, data.size());
  deliver(FileOp::done, FileMsg::done(1, crypto::sha256(data)));
  const auto answers = saved();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, FileSavedStatus::saved);
  EXPECT_EQ(answers[0].text, "report 2.pdf");
  // The centre reports the resolved path, so the folder is resolved here as well; without that, a
  // temporary directory reached through a symbolic link would compare unequal. canonical needs an
  // existing path, hence after the save.
  const fs::path final = fs::canonical(rig.downloads()) / "report 2.pdf";
  EXPECT_EQ(readAll(final), data);
  EXPECT_EQ(modeOf(final), 0600u);
  EXPECT_FALSE(fs::exists(part(1)));
  EXPECT_FALSE(fs::exists(part(1).string() + ".json"));
  const auto item = rig.item(FileItem::incomingId(1, kDevice));
  EXPECT_EQ(item->state, FileItem::State::done());
  EXPECT_EQ(item->savedURL, final);
  EXPECT_EQ(item->done, data.size());
}

// A sender that did not hear the saved yet (it moved on to another device, or its link came back)
// offers the same file again. The same id, size and name from the same device prove nothing of
// the bytes: the whole size is accepted, and the sender's done says which it is. The digest of
// the file placed is answered with the saved, under the name it was saved as, and the finished
// row, the saved file and the incoming folder stay as they are; another digest is answered
// damaged, and the sender's next offer of it starts afresh at 0. Another device's file with that
// number, or another file under it, is a new transfer from the start.
TEST_F(ReceivingTest, AFileSavedAlreadyIsAnsweredFromWhatItsDoneProves) {
  const struct Case {
    const char* what;
    std::string device;
    std::string name;
    std::uint64_t size;
    // Whether the repeated offer is accepted at its full size, which asks for no bytes and just
    // waits for the digest.
    bool acceptedWhole;
    // Whether the done that follows carries the digest of the file saved first. It plays no part
    // where the offer starts a new transfer.
    bool sameBytes;
  } cases[] = {
      {"the same file from the same device", kDevice, "report.pdf", 5000, true, true},
      {"other bytes under the same number, size and name", kDevice, "report.pdf", 5000, true,
       false},
      {"the same number from another device", "B1B2C3D4E5F60718", "report.pdf", 5000, false, false},
      {"another size under the same number", kDevice, "report.pdf", 6000, false, false},
      {"another name under the same number", kDevice, "notes.pdf", 5000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A rig for each case, since every case begins with a complete transfer and compares what is
    // in the folders afterwards.
    FileCenterRig fresh;
    auto peerLink = std::make_shared<RecordingFileLink>();
    fresh.center->linked(peerLink, "Pixel", kDevice);
    fresh.run();
    const auto data = FileCenterRig::pattern(5000);
    fresh.deliver(peerLink, kDevice, FileOp::offer, offerOf(1, data.size()).encoded());
    fresh.deliver(peerLink, kDevice, FileOp::chunk, FileMsg::chunk(1, 0, data));
    fresh.deliver(peerLink, kDevice, FileOp::done, FileMsg::done(1, crypto::sha256(data)));
    const fs::path final = fs::canonical(fresh.downloads()) / "report.pdf";
    ASSERT_EQ(fresh.item(FileItem::incomingId(1, kDevice))->state, FileItem::State::done());
    peerLink->take();

    fresh.deliver(peerLink, c.device, FileOp::offer, offerOf(1, c.size, c.name).encoded());
    const auto answers = peerLink->take();
    ASSERT_EQ(answers.size(), 1u);
    if (c.acceptedWhole) {
      ASSERT_EQ(answers[0].op, FileOp::accept);
      EXPECT_EQ(FileMsg::readIdOffset(answers[0].payload).offset, data.size());
      // The same length as the saved file but other bytes, so nothing except the digest tells the
      // two apart.
      const auto other = FileCenterRig::pattern(5000, 9);
      fresh.deliver(peerLink, c.device, FileOp::done,
                    FileMsg::done(1, crypto::sha256(c.sameBytes ? data : other)));
      const auto replies = peerLink->take();
      ASSERT_EQ(replies.size(), 1u);
      ASSERT_EQ(replies[0].op, FileOp::saved);
      const auto saved = FileMsg::readSaved(replies[0].payload);
      EXPECT_EQ(saved.id, 1u);
      const auto item = fresh.item(FileItem::incomingId(1, kDevice));
      // Accepting the whole size must not create a partial file, and neither answer to done may
      // leave one behind.
      EXPECT_TRUE(fs::is_empty(fresh.incoming()));
      if (c.sameBytes) {
        EXPECT_EQ(saved.status, FileSavedStatus::saved);
        EXPECT_EQ(saved.text, "report.pdf");
        EXPECT_EQ(item->state, FileItem::State::done());
        EXPECT_EQ(item->done, data.size());
        EXPECT_EQ(item->savedURL, final);
      } else {
        EXPECT_EQ(saved.status, FileSavedStatus::damaged);
        // Sent again, the other file is received from the start and saved beside the first.
        fresh.deliver(peerLink, c.device, FileOp::offer, offerOf(1, c.size, c.name).encoded());
        ASSERT_EQ(peerLink->count(FileOp::accept), 1u);
        EXPECT_EQ(FileMsg::readIdOffset(peerLink->of(FileOp::accept)[0].payload).offset, 0u);
        fresh.deliver(peerLink, c.device, FileOp::chunk, FileMsg::chunk(1, 0, other));
        fresh.deliver(peerLink, c.device, FileOp::done, FileMsg::done(1, crypto::sha256(other)));
        ASSERT_EQ(peerLink->count(FileOp::saved), 1u);
        const auto second = FileMsg::readSaved(peerLink->of(FileOp::saved)[0].payload);
        EXPECT_EQ(second.status, FileSavedStatus::saved);
        EXPECT_EQ(second.text, "report 2.pdf");
        EXPECT_EQ(readAll(fs::canonical(fresh.downloads()) / "report 2.pdf"), other);
        EXPECT_EQ(readAll(final), data);
        // This case ends with two files in the downloads folder, so it skips the check below that
        // there is exactly one.
        continue;
      }
    } else {
      ASSERT_EQ(answers[0].op, FileOp::accept);
      EXPECT_EQ(FileMsg::readIdOffset(answers[0].payload).offset, 0u);
      EXPECT_EQ(fresh.item(FileItem::incomingId(1, kDevice))->state, FileItem::State::sending());
    }
    EXPECT_EQ(readAll(final), data);
    // Counts the folder's entries: the first file alone, because a new transfer places nothing
    // there before its done.
    EXPECT_EQ(std::distance(fs::directory_iterator(fresh.downloads()), fs::directory_iterator()),
              1);
  }
}

// Two devices draw their ids each on its own: the live phone's file 1 and then a laptop's file 1
// beside it are two rows of the list, each saying where its own file landed.
TEST_F(ReceivingTest, TwoDevicesFilesWithTheSameIdAreTwoRows) {
  constexpr char kLaptop[] = "0F1E2D3C4B5A6978";
  auto laptop = std::make_shared<RecordingFileLink>();
  laptop->setName("Laptop");
  // The phone stays linked: its transfer below runs after this call and over the first link.
  rig.center->linkedBeside(laptop, "Laptop", kLaptop);
  rig.run();
  const auto fromPhone = FileCenterRig::pattern(700, 1);
  const auto fromLaptop = FileCenterRig::pattern(900, 2);
  offer(offerOf(1, fromPhone.size(), "phone.bin"));
  deliver(FileOp::chunk, FileMsg::chunk(1, 0, fromPhone));
  deliver(FileOp::done, FileMsg::done(1, crypto::sha256(fromPhone)));
  // Both the link and the device id are the laptop's: the replies are expected on its link, and
  // the id picks its row.
  deliver(FileOp::offer, offerOf(1, fromLaptop.size(), "laptop.bin").encoded(), laptop, kLaptop);
  deliver(FileOp::chunk, FileMsg::chunk(1, 0, fromLaptop), laptop, kLaptop);
  deliver(FileOp::done, FileMsg::done(1, crypto::sha256(fromLaptop)), laptop, kLaptop);
  ASSERT_EQ(laptop->count(FileOp::saved), 1u);

  const fs::path downloads = fs::canonical(rig.downloads());
  const struct {
    const char* device;
    const char* name;
    const Bytes& bytes;
  } rows[] = {{kDevice, "phone.bin", fromPhone}, {kLaptop, "laptop.bin", fromLaptop}};
  // Rows keyed by the file id alone would have merged into one.
  EXPECT_EQ(rig.items().size(), 2u);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto item = rig.item(FileItem::incomingId(1, row.device));
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->name, row.name);
    EXPECT_EQ(item->state, FileItem::State::done());
    EXPECT_EQ(item->savedURL, downloads / row.name);
    EXPECT_EQ(readAll(downloads / row.name), row.bytes);
  }
}

TEST_F(ReceivingTest, AnEmptyFileIsSaved) {
  offer(offerOf(1, 0, "empty.txt"));
  // No chunk is needed: done follows the offer directly, with the digest of zero bytes.
  deliver(FileOp::done, FileMsg::done(1, crypto::sha256({})));
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].status, FileSavedStatus::saved);
  EXPECT_EQ(rig.item(FileItem::incomingId(1, kDevice))->state, FileItem::State::done());
}

TEST_F(ReceivingTest, ADamagedFileIsNotSaved) {
  struct Case {
    const char* what;
    std::uint64_t sent;
    bool damageChunk;
    bool rightDigest;
  } cases[] = {
      {"a damaged chunk", 1000, true, true},
      {"a wrong digest", 1000, false, false},
      {"done before every byte", 600, false, true},
  };
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link->take();
    auto data = FileCenterRig::pattern(1000);
    offer(offerOf(id, 1000, "d" + std::to_string(id)));
    Bytes arriving = data;
    // Flips one bit after the copy was made, while the digest is still taken from the intact data.
    if (c.damageChunk) arriving[500] ^= 1;
    chunks(id, arriving, 0, c.sent, 100);
    const Bytes digest =
        c.rightDigest ? crypto::sha256(
                            c.sent == 1000 ? data : Bytes(arriving.begin(), arriving.begin() + 600))
                      : Bytes(32, 7);
    deliver(FileOp::done, FileMsg::done(id, digest));
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].status, FileSavedStatus::damaged);
    EXPECT_FALSE(fs::exists(part(id)));
    // The centre creates the downloads folder itself when it saves, so the folder may not exist
    // here at all.
    EXPECT_TRUE(!fs::exists(rig.downloads()) || fs::is_empty(rig.downloads()));
    const auto item = rig.item(FileItem::incomingId(id, kDevice));
    // A damaged arrival is not a failure on this side: the row stays open with its progress back
    // at 0, ready for the sender's second attempt.
    EXPECT_EQ(item->state, FileItem::State::sending());
    EXPECT_EQ(item->done, 0u);
    // Offered again, it starts afresh.
    link->take();
    offer(offerOf(id, 1000, "d" + std::to_string(id)));
    ASSERT_EQ(idOffsets(FileOp::accept).size(), 1u);
    EXPECT_EQ(idOffsets(FileOp::accept)[0].offset, 0u);
    ++id;
  }
}

// The sender sends a damaged file again, so it does not end its batch: the batch is announced
// once, naming both files, when the second copy is saved.
TEST(ReceivingBatchTest, ADamagedArrivalIsNotCountedInItsBatch) {
  FileCenterRig rig(std::make_shared<ManualClock>(), /*announce=*/true);
  auto link = std::make_shared<RecordingFileLink>();
  rig.center->linked(link, "Pixel", kDevice);
  rig.run();
  auto deliver = [&](FileOp op, Bytes payload) {
    // The record is handled on the centre's own queue, and run() then works through it before
    // deliver returns. The payload is moved into the task, so it does not depend on the caller's
    // copy.
    rig.center->queue().async([&rig, link, op, payload = std::move(payload)] {
      rig.center->received(link, kDevice, static_cast<std::uint8_t>(op), payload);
    });
    rig.run();
  };
  auto send = [&](std::uint32_t id, std::uint16_t index, const std::string& name, const Bytes& data,
                  bool damaged) {
    FileOffer offer = offerOf(id, data.size(), name);
    offer.index = index;
    offer.count = 2;
    deliver(FileOp::offer, offer.encoded());
    Bytes arriving = data;
    if (damaged) arriving[10] ^= 1;
    deliver(FileOp::chunk, FileMsg::chunk(id, 0, arriving));
    // The digest is that of the intact data, so a flipped byte in the chunk makes the centre find
    // the arrival damaged.
    deliver(FileOp::done, FileMsg::done(id, crypto::sha256(data)));
  };
  const auto first = FileCenterRig::pattern(100, 1);
  const auto second = FileCenterRig::pattern(100, 2);
  ::testing::internal::CaptureStderr();
  send(1, 0, "one.txt", first, true);
  // With the damaged file counted, this save would be the second of two and the batch would be
  // announced here, before its first file is there.
  send(2, 1, "two.txt", second, false);
  const auto beforeResend = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(beforeResend.find("files: would notify"), std::string::npos) << beforeResend;
  ::testing::internal::CaptureStderr();
  // The same id and index as the damaged copy, so it takes that file's place in the batch.
  send(1, 0, "one.txt", first, false);
  const auto afterResend = ::testing::internal::GetCapturedStderr();
  const auto at = afterResend.find("files: would notify");
  ASSERT_NE(at, std::string::npos) << afterResend;
  EXPECT_EQ(afterResend.find("files: would notify", at + 1), std::string::npos) << afterResend;
}

TEST_F(ReceivingTest, ALostLinkResumesAtTheExactOffset) {
  const auto data = FileCenterRig::pattern(10'000'000);
  offer(offerOf(42, data.size(), "movie.mp4"));
  chunks(42, data, 0, 3'000'000, 250'000);
  rig.center->unlinked(link);
  rig.run();
  EXPECT_EQ(rig.item(FileItem::incomingId(42, kDevice))->state, FileItem::State::sending());

  auto again = std::make_shared<RecordingFileLink>();
  // From here on the helpers deliver over the new link and read its replies.
  link = again;
  rig.center->linked(again, "Pixel", kDevice);
  rig.run();
  offer(offerOf(42, data.size(), "movie.mp4"));
  ASSERT_EQ(idOffsets(FileOp::accept).size(), 1u);
  // Twelve chunks of 250'000 arrived before the link went away, and they survive it.
  EXPECT_EQ(idOffsets(FileOp::accept)[0].offset, 3'000'000u);
  EXPECT_EQ(rig.item(FileItem::incomingId(42, kDevice))->done, 3'000'000u);
  chunks(42, data, 3'000'000, data.size(), 1'000'000);
  // The digest covers the whole file, so the part received over the first link has to be in it as
  // well for the answer to be saved.
  deliver(FileOp::done, FileMsg::done(42, crypto::sha256(data)));
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].status, FileSavedStatus::saved);
  EXPECT_EQ(readAll(fs::canonical(rig.downloads()) / "movie.mp4"), data);
}

TEST_F(ReceivingTest, WhatIsKeptOfAPartialFile) {
  struct Case {
    const char* what;
    std::string record;
    std::size_t partSize;
    // The offset expected in the accept: the kept bytes when name and size match the offer, at
    // most the offered size, and 0 when the record does not fit.
    std::uint64_t accepted;
  } cases[] = {
      {"matching", R"({"name":"a.bin","size":10,"mime":"x","created":1.5})", 4, 4},
      {"longer than the offer", R"({"name":"a.bin","size":10})", 12, 10},
      {"another name", R"({"name":"b.bin","size":10})", 4, 0},
      {"another size", R"({"name":"a.bin","size":11})", 4, 0},
      {"a size in text", R"({"name":"a.bin","size":"10"})", 4, 0},
      {"not an object", R"([1,2])", 4, 0},
      {"not JSON", "name=a.bin", 4, 0},
  };
  std::uint32_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    link->take();
    fs::create_directories(rig.incoming());
    const auto data = FileCenterRig::pattern(c.partSize);
    // Written straight to disk, with no transfer in the centre's memory, as if an earlier run had
    // left it. The streams close at the end of each statement, so the offer finds complete files.
    std::ofstream(part(id), std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    std::ofstream(part(id).string() + ".json") << c.record;
    offer(offerOf(id, 10, "a.bin"));
    ASSERT_EQ(idOffsets(FileOp::accept).size(), 1u);
    EXPECT_EQ(idOffsets(FileOp::accept)[0].offset, c.accepted);
    // The partial file itself is cut to the accepted offset: 12 bytes to 10, and a file that does
    // not match to 0.
    EXPECT_EQ(fs::file_size(part(id)), c.accepted);
    // The kept bytes count in the digest: the rest completes the file intact.
    Bytes whole = FileCenterRig::pattern(12);
    whole.resize(10);
    // Other bytes than those left on disk, so a remainder of the old partial file would spoil the
    // digest.
    if (c.accepted == 0) whole = FileCenterRig::pattern(10, 9);
    // In the case of the longer file the offset is already 10: no chunk goes out and done follows
    // at once.
    chunks(id, whole, c.accepted, 10);
    deliver(FileOp::done, FileMsg::done(id, crypto::sha256(whole)));
    ASSERT_EQ(saved().size(), 1u);
    EXPECT_EQ(saved()[0].status, FileSavedStatus::saved);
    ++id;
  }
}

TEST_F(ReceivingTest, ADeviceIdThatIsNotHexBecomesItsDigest) {
  // An id made of hex digits is used as it is, in either case and cut to twelve; a shorter one
  // stays whole. Otherwise the first twelve digits of its SHA-256 stand in, so a path in the id
  // cannot become part of the file name.
  EXPECT_EQ(PartialFile::name("a1b2c3d4e5f60718", 255), "a1b2c3d4e5f6-ff.part");
  EXPECT_EQ(PartialFile::name("ABC", 1), "ABC-1.part");
  EXPECT_EQ(PartialFile::name("../../x", 16),
            hex(crypto::sha256(bytesOf("../../x"))).substr(0, 12) + "-10.part");
  auto other = std::make_shared<RecordingFileLink>();
  rig.center->unlinked(link);
  rig.run();
  link = other;
  deliver(FileOp::offer, offerOf(3, 5, "x").encoded(), other, "../evil");
  EXPECT_TRUE(fs::exists(rig.incoming() /
                         (hex(crypto::sha256(bytesOf("../evil"))).substr(0, 12) + "-3.part")));
}

TEST_F(ReceivingTest, CancelsFromEitherSide) {
  offer(offerOf(1, 100, "a"));
  offer(offerOf(2, 100, "b"));
  deliver(FileOp::cancel, FileMsg::idByte(1, 0));
  EXPECT_EQ(rig.item(FileItem::incomingId(1, kDevice))->state, FileItem::State::cancelled());
  EXPECT_FALSE(fs::exists(part(1)));
  link->take();
  rig.center->cancel(FileItem::incomingId(2, kDevice));
  rig.run();
  EXPECT_EQ(reasons(FileOp::cancel), std::vector<std::uint8_t>{0});
  EXPECT_EQ(rig.item(FileItem::incomingId(2, kDevice))->state, FileItem::State::cancelled());
  EXPECT_FALSE(fs::exists(part(2)));
  EXPECT_FALSE(fs::exists(part(2).string() + ".json"));
  // A chunk that was under way when the file was cancelled gets no ack.
  deliver(FileOp::chunk, FileMsg::chunk(2, 0, Bytes{1}));
  EXPECT_EQ(link->count(FileOp::ack), 0u);
}

TEST_F(ReceivingTest, APlacingFailureAnswersNotSaved) {
  // The downloads "folder" is a file: it cannot be created.
  std::ofstream(rig.downloads()) << "in the way";
  offer(offerOf(1, 3, "a"));
  chunks(1, {1, 2, 3}, 0, 3);
  deliver(FileOp::done, FileMsg::done(1, crypto::sha256(Bytes{1, 2, 3})));
  ASSERT_EQ(saved().size(), 1u);
  EXPECT_EQ(saved()[0].status, FileSavedStatus::notSaved);
  // Nothing was placed under a new name, so the answer carries the offered one.
  EXPECT_EQ(saved()[0].text, "a");
  EXPECT_EQ(rig.item(FileItem::incomingId(1, kDevice))->state,
            FileItem::State::failed("Couldn't save it"));
  EXPECT_FALSE(fs::exists(part(1)));
}

TEST_F(ReceivingTest, ANewCentreCleansPartialFilesOlderThanADay) {
  fs::create_directories(rig.incoming());
  const auto old = rig.incoming() / "old.part";
  const auto fresh = rig.incoming() / "fresh.part";
  std::ofstream(old) << "x";
  std::ofstream(fresh) << "y";
  struct timeval times[2];
  ::gettimeofday(&times[0], nullptr);
  // A day and one minute back, just over the limit.
  times[0].tv_sec -= 86'400 + 60;
  // utimes takes the access time first and the modification time second; both are set to the old
  // one.
  times[1] = times[0];
  ASSERT_EQ(::utimes(old.c_str(), times), 0);
  FileCenter::Dependencies deps;
  deps.queue = rig.queue;
  deps.main = rig.main;
  deps.incoming = rig.incoming();
  deps.downloads = rig.downloads();
  // A second centre over the same folders, as after a restart. The files' names hold neither a
  // device nor an id, so the difference in what happens to them comes from their age.
  auto second = FileCenter::make(std::move(deps));
  rig.run();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(fresh));
}

}  // namespace
}  // namespace tessaranth::test
