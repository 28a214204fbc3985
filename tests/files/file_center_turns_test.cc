// The host's centre waits on a silent device at most one offer repeat (20 s) while another
// device has work: an unanswered offer, a saved that does not come after done, whether the silent
// device is beside the live link or is the live link itself. The silent device keeps its files,
// offered again with the same ids on its next turn; every file still goes only to its device,
// whole and once.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_center.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

constexpr const char* kD = "D0D0D0D0D0D0D0D0";
constexpr const char* kX = "E0E0E0E0E0E0E0E0";
constexpr const char* kY = "F0F0F0F0F0F0F0F0";
constexpr const char* kZ = "A1A1A1A1A1A1A1A1";
// Another device's files must reach their device within this of their turn coming due.
constexpr Duration kBound = std::chrono::seconds(25);

// A peer whose link takes files (its hello is heard with the link), or not yet.
std::shared_ptr<RecordingFileLink> peer(const std::string& name, bool hello = true) {
  auto made = std::make_shared<RecordingFileLink>();
  made->setName(name);
  made->setHello(hello);
  return made;
}

std::vector<std::uint32_t> offeredIds(const std::shared_ptr<RecordingFileLink>& link) {
  std::vector<std::uint32_t> ids;
  for (const auto& offer : link->of(FileOp::offer)) {
    ids.push_back(FileOffer::fromPayload(offer.payload).id);
  }
  return ids;
}

// The list's id of the file sent with the offer id `id`.
std::string itemOf(std::uint32_t id) {
  std::string item = "o";
  item += std::to_string(id);
  return item;
}

std::vector<std::uint32_t> chunkIds(const std::shared_ptr<RecordingFileLink>& link) {
  std::vector<std::uint32_t> ids;
  for (const auto& chunk : link->of(FileOp::chunk)) {
    ids.push_back(FileMsg::readChunk(chunk.payload).id);
  }
  return ids;
}

// A device's own small file, offered to the host.
struct Upload {
  Upload(std::uint32_t id, std::string name, std::uint8_t seed)
      : bytes(FileCenterRig::pattern(10, seed)),
        offer{.id = id,
              .size = 10,
              .kind = FileKind::file,
              .batch = id,
              .index = 0,
              .count = 1,
              .name = std::move(name),
              .mime = "text/plain"} {}
  Bytes bytes;
  FileOffer offer;
};

struct Turns {
  Turns() { rig.run(); }

  void deliver(const std::shared_ptr<FileLink>& from, const std::string& device, FileOp op,
               Bytes payload) {
    rig.deliver(from, device, op, std::move(payload));
  }
  void link(const std::shared_ptr<FileLink>& to, const std::string& name,
            const std::string& device) {
    rig.center->linked(to, name, device);
    rig.run();
  }
  void linkBeside(const std::shared_ptr<FileLink>& to, const std::string& name,
                  const std::string& device) {
    rig.center->linkedBeside(to, name, device);
    rig.run();
  }
  void unlink(const std::shared_ptr<FileLink>& link) {
    rig.center->unlinked(link);
    rig.run();
  }
  // The person sends a file of `size` bytes while `live` (of `device`) is the live link; its
  // offer id.
  std::uint32_t send(const std::shared_ptr<FileLink>& live, const std::string& device,
                     const std::string& name, std::size_t size, const std::string& file) {
    EXPECT_FALSE(rig.center->send({rig.file(file, FileCenterRig::pattern(size))},
                                  FileDestination::device(device, name, live)));
    rig.run();
    const auto items = rig.items();
    EXPECT_FALSE(items.empty());
    return items.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(items.front().id.substr(1)));
  }
  // `from` takes the file `id` whole from the start and says it saved it.
  void takes(const std::shared_ptr<RecordingFileLink>& from, const std::string& device,
             std::uint32_t id, std::uint64_t size, const std::string& name) {
    deliver(from, device, FileOp::accept, FileMsg::idOffset(id, 0));
    deliver(from, device, FileOp::ack, FileMsg::idOffset(id, size));
    deliver(from, device, FileOp::saved, FileMsg::saved(id, FileSavedStatus::saved, name));
    EXPECT_EQ(rig.item(itemOf(id))->state, FileItem::State::done());
  }
  // `from`, its offer taken, sends its file whole; it is saved.
  void sendsItsFile(const std::shared_ptr<RecordingFileLink>& from, const std::string& device,
                    const Upload& upload) {
    ASSERT_GE(from->count(FileOp::accept), 1u);
    deliver(from, device, FileOp::chunk, FileMsg::chunk(upload.offer.id, 0, upload.bytes));
    deliver(from, device, FileOp::done,
            FileMsg::done(upload.offer.id, crypto::sha256(upload.bytes)));
    std::ifstream in(std::filesystem::canonical(rig.downloads()) / upload.offer.name,
                     std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), upload.bytes);
  }
  // From now, how long until `device`'s link `other` is offered the file `id` and has its own
  // offer taken, repeating that offer every 20 s as a peer does unless `once`; more than kBound
  // when that did not happen within it.
  Duration servedWithin(const std::shared_ptr<RecordingFileLink>& other, const std::string& device,
                        std::uint32_t id, const Upload& upload, bool once = false) {
    auto offerIt = [&] { deliver(other, device, FileOp::offer, upload.offer.encoded()); };
    offerIt();
    constexpr Duration kStep = std::chrono::milliseconds(100);
    Duration waited{0};
    Duration sinceRepeat{0};
    auto served = [&] {
      const auto ids = offeredIds(other);
      return std::find(ids.begin(), ids.end(), id) != ids.end() && other->count(FileOp::accept) > 0;
    };
    while (!served() && waited <= kBound) {
      rig.advance(kStep);
      waited += kStep;
      sinceRepeat += kStep;
      if (!once && sinceRepeat >= seconds(20)) {
        offerIt();
        sinceRepeat = Duration{0};
      }
    }
    return waited;
  }

  FileCenterRig rig;
};

// Laptop X and Laptop Z each got a file while live, X's the older, and now link beside the live
// Viewer Y: X is offered its file first.
struct XAndZBesideY {
  explicit XAndZBesideY(Turns& t) {
    t.link(liveX, "Laptop X", kX);
    forX = t.send(liveX, kX, "Laptop X", 3000, "for-x.bin");
    t.rig.advance(seconds(1));
    t.link(liveZ, "Laptop Z", kZ);
    forZ = t.send(liveZ, kZ, "Laptop Z", 3000, "for-z.bin");
    t.link(viewerY, "Viewer Y", kY);
    t.unlink(liveX);
    t.unlink(liveZ);
    t.linkBeside(besideX, "Laptop X", kX);
    t.linkBeside(besideZ, "Laptop Z", kZ);
  }

  std::shared_ptr<RecordingFileLink> liveX = peer("Laptop X", false);
  std::shared_ptr<RecordingFileLink> liveZ = peer("Laptop Z", false);
  std::shared_ptr<RecordingFileLink> viewerY = peer("Viewer Y");
  std::shared_ptr<RecordingFileLink> besideX = peer("Laptop X");
  std::shared_ptr<RecordingFileLink> besideZ = peer("Laptop Z");
  std::uint32_t forX = 0;
  std::uint32_t forZ = 0;
};

// Laptop D, beside the live Viewer Y, takes its whole file, acking every chunk as it comes, so
// that the last acks arrive behind done. The person sends Y a file 5 s after that done and Y
// offers the host one, once: D's saved, late or never, holds neither for more than 25 s, and Y's
// offer is kept for its turn. A late saved still ends D's file; without one, D's file waits with
// all its bytes held, and on D's next turn it is offered with the same id, D's accept at the
// whole size brings done again and no byte, and D's answer ends it.
TEST(FileCenterTurnTest, ASavedThatDoesNotComeAfterDoneHoldsNoOtherDevice) {
  constexpr std::size_t kSize = 1024 * 1024;
  const struct Case {
    const char* what;
    std::optional<Duration> saved;  // after done
  } cases[] = {
      {"D never says saved", std::nullopt},
      {"D says saved 60 s after done", seconds(60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Turns t;
    auto liveD = peer("Laptop D");
    auto besideD = peer("Laptop D");
    auto viewerY = peer("Viewer Y");
    t.link(liveD, "Laptop D", kD);
    const std::uint32_t forD = t.send(liveD, kD, "Laptop D", kSize, "for-d.bin");
    t.link(viewerY, "Viewer Y", kY);  // takes the live link over
    t.unlink(liveD);
    t.linkBeside(besideD, "Laptop D", kD);
    ASSERT_EQ(offeredIds(besideD), std::vector<std::uint32_t>{forD});
    t.deliver(besideD, kD, FileOp::accept, FileMsg::idOffset(forD, 0));
    ASSERT_EQ(besideD->count(FileOp::done), 1u);
    const MonoTime doneAt = t.rig.clock->now();
    const auto chunks = besideD->of(FileOp::chunk);
    ASSERT_GT(chunks.size(), 1u);
    // Every chunk is acked as it arrives: the acks come in behind done, over 2 s.
    const Duration gap = seconds(2) / static_cast<int>(chunks.size());
    for (const auto& chunk : chunks) {
      const auto fields = FileMsg::readChunk(chunk.payload);
      t.rig.advance(gap);
      t.deliver(besideD, kD, FileOp::ack,
                FileMsg::idOffset(forD, fields.offset + fields.data.size()));
    }
    t.rig.advance(seconds(3));
    EXPECT_EQ(t.rig.item(itemOf(forD))->done, kSize);

    const std::uint32_t forY = t.send(viewerY, kY, "Viewer Y", 3000, "for-y.bin");
    EXPECT_EQ(t.rig.item(itemOf(forY))->after, "Laptop D");
    // Y offers its file once: a repeat of the live device's offer would take the centre home by
    // itself, whatever D does.
    const Upload fromY(7, "from-y.txt", 5);
    // The wait for D's answer runs from its done, 5 s before the send, whatever acks came later.
    EXPECT_LE(t.servedWithin(viewerY, kY, forY, fromY, true), seconds(15.1));
    const auto passed = t.rig.item(itemOf(forD));
    EXPECT_EQ(passed->state, FileItem::State::waiting());
    EXPECT_TRUE(passed->unanswered);
    EXPECT_EQ(passed->done, kSize);
    t.sendsItsFile(viewerY, kY, fromY);
    t.takes(viewerY, kY, forY, 3000, "for-y.bin");

    if (c.saved) {
      t.rig.advance(doneAt + *c.saved - t.rig.clock->now());
      t.deliver(besideD, kD, FileOp::saved,
                FileMsg::saved(forD, FileSavedStatus::saved, "for-d.bin"));
      EXPECT_EQ(t.rig.item(itemOf(forD))->state, FileItem::State::done());
      t.rig.advance(seconds(30));
      EXPECT_EQ(besideD->count(FileOp::done), 1u);
    } else {
      t.rig.advance(seconds(1));
      ASSERT_EQ(offeredIds(besideD), (std::vector<std::uint32_t>{forD, forD}));
      t.deliver(besideD, kD, FileOp::accept, FileMsg::idOffset(forD, kSize));
      EXPECT_EQ(besideD->count(FileOp::done), 2u);
      EXPECT_EQ(besideD->count(FileOp::chunk), chunks.size());
      t.deliver(besideD, kD, FileOp::saved,
                FileMsg::saved(forD, FileSavedStatus::saved, "for-d.bin"));
      EXPECT_EQ(t.rig.item(itemOf(forD))->state, FileItem::State::done());
    }
    EXPECT_EQ(offeredIds(viewerY), std::vector<std::uint32_t>{forY});
    for (const auto id : chunkIds(viewerY)) EXPECT_EQ(id, forY);
    for (const auto id : chunkIds(besideD)) EXPECT_EQ(id, forD);
  }
}

// Laptop X and Laptop Z each have a file waiting and link beside the live Viewer Y; X's file is
// the older, and X never answers its offer. Z, which answers at once, is offered its file and has
// its own offer taken within 25 s. X keeps its file: it is offered again, with the same id, once
// Z's work is through, and no other device is ever offered it.
TEST(FileCenterTurnTest, ASilentDeviceBesideHoldsNoOtherDeviceBeside) {
  Turns t;
  XAndZBesideY s(t);
  const auto& besideX = s.besideX;
  const auto& besideZ = s.besideZ;
  const auto& viewerY = s.viewerY;
  const std::uint32_t forX = s.forX;
  const std::uint32_t forZ = s.forZ;
  ASSERT_EQ(offeredIds(besideX), std::vector<std::uint32_t>{forX});
  EXPECT_EQ(t.rig.item(itemOf(forZ))->after, "Laptop X");

  const Upload fromZ(9, "from-z.txt", 6);
  EXPECT_LE(t.servedWithin(besideZ, kZ, forZ, fromZ), kBound);
  EXPECT_TRUE(t.rig.item(itemOf(forX))->unanswered);
  t.sendsItsFile(besideZ, kZ, fromZ);
  t.takes(besideZ, kZ, forZ, 3000, "for-z.bin");

  t.rig.advance(seconds(1));
  const auto toX = offeredIds(besideX);
  ASSERT_GE(toX.size(), 2u);
  for (const auto id : toX) EXPECT_EQ(id, forX);
  EXPECT_EQ(offeredIds(besideZ), std::vector<std::uint32_t>{forZ});
  EXPECT_EQ(viewerY->count(FileOp::offer), 0u);
  t.takes(besideX, kX, forX, 3000, "for-x.bin");
  for (const auto id : chunkIds(besideZ)) EXPECT_EQ(id, forZ);
  for (const auto id : chunkIds(besideX)) EXPECT_EQ(id, forX);
}

// Viewer Y, live, leaves the offer of the file the person sent it unanswered (its person put the
// phone down); Laptop X beside it has a file waiting and offers the host one. Within 25 s X is
// offered its file and has its offer taken. Y's file waits with its id and is offered to Y again
// once X's work is through; Y's answer then takes it.
TEST(FileCenterTurnTest, ALiveDeviceThatLeavesItsOfferUnansweredHoldsNoDeviceBeside) {
  Turns t;
  auto liveX = peer("Laptop X", false);
  auto viewerY = peer("Viewer Y");
  t.link(liveX, "Laptop X", kX);
  const std::uint32_t forX = t.send(liveX, kX, "Laptop X", 3000, "for-x.bin");
  t.link(viewerY, "Viewer Y", kY);
  t.unlink(liveX);
  const std::uint32_t forY = t.send(viewerY, kY, "Viewer Y", 3000, "for-y.bin");
  ASSERT_EQ(offeredIds(viewerY), std::vector<std::uint32_t>{forY});
  auto besideX = peer("Laptop X");
  t.linkBeside(besideX, "Laptop X", kX);
  EXPECT_EQ(t.rig.item(itemOf(forX))->after, "Viewer Y");

  const Upload fromX(11, "from-x.txt", 4);
  EXPECT_LE(t.servedWithin(besideX, kX, forX, fromX), kBound);
  EXPECT_TRUE(t.rig.item(itemOf(forY))->unanswered);
  t.sendsItsFile(besideX, kX, fromX);
  t.takes(besideX, kX, forX, 3000, "for-x.bin");
  EXPECT_EQ(t.rig.item(itemOf(forY))->state, FileItem::State::waiting());

  t.rig.advance(seconds(1));
  const auto toY = offeredIds(viewerY);
  ASSERT_GE(toY.size(), 2u);
  for (const auto id : toY) EXPECT_EQ(id, forY);
  t.takes(viewerY, kY, forY, 3000, "for-y.bin");
  EXPECT_EQ(offeredIds(besideX), std::vector<std::uint32_t>{forX});
  for (const auto id : chunkIds(viewerY)) EXPECT_EQ(id, forY);
  for (const auto id : chunkIds(besideX)) EXPECT_EQ(id, forX);
}

// Laptop X beside never answers the offer of its file, the older; Laptop Z beside would answer at
// once. Whatever else goes on — the person sends the live Viewer Y a small file every 15 s, which
// takes the centre from X each time, or X keeps sending records about an id it does not have —
// X has had its turn and Z's comes: Z is offered its file within 25 s and takes it whole. Y's
// files all land, X keeps its file and is offered it again, with the same id, afterwards.
TEST(FileCenterTurnTest, ASilentDeviceIsPassedOverWhateverElseGoesOn) {
  constexpr std::uint32_t kUnknown = 0xDEAD;
  const struct Case {
    const char* what;
    Duration every;
    std::optional<FileOp> noise;  // X's record about an id it does not have; none: Y gets a file
    Bytes payload;
  } cases[] = {
      {"the live device is sent a file every 15 s", seconds(15), std::nullopt, {}},
      {"X cancels an id it does not have every 19 s", seconds(19), FileOp::cancel,
       FileMsg::idByte(kUnknown, 0)},
      {"X says it saved an id it does not have every 19 s", seconds(19), FileOp::saved,
       FileMsg::saved(kUnknown, FileSavedStatus::saved, "x.bin")},
      {"X refuses an id it does not have every 19 s", seconds(19), FileOp::reject,
       FileMsg::idByte(kUnknown, 4)},
      {"X accepts an id it does not have every 19 s", seconds(19), FileOp::accept,
       FileMsg::idOffset(kUnknown, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Turns t;
    XAndZBesideY s(t);
    const auto& besideX = s.besideX;
    const auto& besideZ = s.besideZ;
    const auto& viewerY = s.viewerY;
    const std::uint32_t forX = s.forX;
    const std::uint32_t forZ = s.forZ;
    ASSERT_EQ(offeredIds(besideX), std::vector<std::uint32_t>{forX});

    std::vector<std::uint32_t> forY;    // sent to Y
    std::vector<std::uint32_t> yTakes;  // offered to Y, not taken yet
    int sent = 0;
    auto zOffered = [&] { return !offeredIds(besideZ).empty(); };
    constexpr Duration kStep = std::chrono::milliseconds(100);
    Duration waited{0};
    Duration sinceDisturbance{0};
    while (!zOffered() && waited <= kBound) {
      t.rig.advance(kStep);
      waited += kStep;
      sinceDisturbance += kStep;
      if (sinceDisturbance >= c.every) {
        sinceDisturbance = Duration{0};
        if (c.noise) {
          t.deliver(besideX, kX, *c.noise, c.payload);
        } else {
          const std::string file = "for-y-" + std::to_string(++sent) + ".bin";
          forY.push_back(t.send(viewerY, kY, "Viewer Y", 2000, file));
          yTakes.push_back(forY.back());
        }
      }
      // Y answers whatever it is offered at once.
      const auto toY = offeredIds(viewerY);
      std::erase_if(yTakes, [&](std::uint32_t id) {
        if (std::find(toY.begin(), toY.end(), id) == toY.end()) return false;
        t.takes(viewerY, kY, id, 2000, "for-y.bin");
        return true;
      });
    }
    EXPECT_LE(waited, kBound);
    EXPECT_EQ(offeredIds(besideZ), std::vector<std::uint32_t>{forZ});
    if (offeredIds(besideZ).empty()) continue;
    t.takes(besideZ, kZ, forZ, 3000, "for-z.bin");
    for (const auto id : chunkIds(besideZ)) EXPECT_EQ(id, forZ);

    // X's turn comes again once Z's work is through; Y's files landed meanwhile.
    t.rig.advance(seconds(1));
    for (const auto id : yTakes) t.takes(viewerY, kY, id, 2000, "for-y.bin");
    for (const auto id : forY) EXPECT_EQ(t.rig.item(itemOf(id))->state, FileItem::State::done());
    t.rig.advance(seconds(21));
    const auto toX = offeredIds(besideX);
    ASSERT_GE(toX.size(), 2u);
    for (const auto id : toX) EXPECT_EQ(id, forX);
    t.takes(besideX, kX, forX, 3000, "for-x.bin");
  }
}

// Viewer Y, live, is sending the host two files when it falls silent; Laptop W beside offers
// eight files meanwhile, kept for its turn. W's turn comes while Y's two still hold two of the
// eight places for files arriving: the offers that find no place wait (W's repeats of them
// too) and are accepted as places come free, whichever files end first. None is refused, and all
// ten files land whole.
TEST(FileCenterTurnTest, KeptOffersBeyondTheRoomWaitForRoom) {
  const struct Case {
    const char* what;
    bool yFirst;  // Y's files end before any of W's; else W's first files make the room
  } cases[] = {
      {"Y's uploads end first", true},
      {"W's own files end first", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Turns t;
    auto viewerY = peer("Viewer Y");
    auto besideW = peer("Laptop W");
    t.link(viewerY, "Viewer Y", kY);
    std::vector<Upload> fromY;
    for (std::uint32_t i = 0; i < 2; ++i) {
      fromY.emplace_back(10 + i, "from-y-" + std::to_string(i) + ".txt", 10 + i);
      t.deliver(viewerY, kY, FileOp::offer, fromY.back().offer.encoded());
    }
    ASSERT_EQ(viewerY->count(FileOp::accept), 2u);
    t.linkBeside(besideW, "Laptop W", kD);
    std::vector<Upload> fromW;
    for (std::uint32_t i = 0; i < 8; ++i) {
      fromW.emplace_back(20 + i, "from-w-" + std::to_string(i) + ".txt", 20 + i);
      t.deliver(besideW, kD, FileOp::offer, fromW.back().offer.encoded());
    }
    EXPECT_EQ(besideW->count(FileOp::accept), 0u);
    // Y says nothing for a turn's length: W's turn.
    t.rig.advance(seconds(21));
    auto acceptedW = [&] {
      std::vector<std::uint32_t> ids;
      for (const auto& each : besideW->of(FileOp::accept)) {
        ids.push_back(FileMsg::readIdOffset(each.payload).id);
      }
      return ids;
    };
    EXPECT_EQ(acceptedW(), (std::vector<std::uint32_t>{20, 21, 22, 23, 24, 25}));
    // W repeats the two it has no answer for, as a sender does: they go on waiting.
    for (std::size_t i = 6; i < 8; ++i) {
      t.deliver(besideW, kD, FileOp::offer, fromW[i].offer.encoded());
    }
    EXPECT_EQ(besideW->count(FileOp::reject), 0u);
    EXPECT_EQ(acceptedW().size(), 6u);

    auto land = [&](const std::shared_ptr<RecordingFileLink>& from, const std::string& device,
                    const Upload& upload) { t.sendsItsFile(from, device, upload); };
    if (c.yFirst) {
      for (const auto& upload : fromY) land(viewerY, kY, upload);
      EXPECT_EQ(acceptedW().size(), 8u);
      for (const auto& upload : fromW) land(besideW, kD, upload);
    } else {
      land(besideW, kD, fromW[0]);
      EXPECT_EQ(acceptedW().size(), 7u);
      land(besideW, kD, fromW[1]);
      EXPECT_EQ(acceptedW().size(), 8u);
      for (std::size_t i = 2; i < fromW.size(); ++i) land(besideW, kD, fromW[i]);
      for (const auto& upload : fromY) land(viewerY, kY, upload);
    }
    EXPECT_EQ(besideW->count(FileOp::reject), 0u);
    EXPECT_EQ(viewerY->count(FileOp::reject), 0u);
    EXPECT_EQ(besideW->count(FileOp::saved), 8u);
    EXPECT_EQ(viewerY->count(FileOp::saved), 2u);
  }
}

}  // namespace
}  // namespace tessaranth::test
