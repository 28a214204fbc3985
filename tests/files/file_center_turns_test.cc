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
  Upload(std::uint32_t id, std::string name, std::uint8_t seed, std::size_t size = 10)
      : bytes(FileCenterRig::pattern(size, seed)),
        offer{.id = id,
              .size = size,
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
  // From now, how long until `device`'s link `other` has its offer of `upload` taken, repeating
  // that offer every 20 s as a peer does unless `once`; more than kBound when that did not happen
  // within it. A refusal ends the wait at once.
  Duration takenWithin(const std::shared_ptr<RecordingFileLink>& other, const std::string& device,
                       const Upload& upload, bool once = false) {
    auto offerIt = [&] { deliver(other, device, FileOp::offer, upload.offer.encoded()); };
    auto answered = [&] {
      if (other->count(FileOp::reject) > 0) return true;
      const auto accepts = other->of(FileOp::accept);
      return std::any_of(accepts.begin(), accepts.end(), [&](const auto& each) {
        return FileMsg::readIdOffset(each.payload).id == upload.offer.id;
      });
    };
    offerIt();
    constexpr Duration kStep = std::chrono::milliseconds(100);
    Duration waited{0};
    Duration sinceRepeat{0};
    while (!answered() && waited <= kBound) {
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

// Laptop Z beside is sending the host two files, slowly but without a pause; Laptop W beside
// offers eight files meanwhile, kept for its turn. The live Viewer Y's file takes the centre from
// Z, and when it is through W's turn comes while Z's two, still moving, hold two of the eight
// places for files arriving: the offers that find no place wait (W's repeats of them too) and
// are accepted as places come free, whichever files end first. None is refused, none of Z's
// gives its place up, and all ten files land whole.
TEST(FileCenterTurnTest, KeptOffersBeyondTheRoomWaitForRoom) {
  const struct Case {
    const char* what;
    bool zFirst;  // Z's files end before any of W's; else W's first files make the room
  } cases[] = {
      {"Z's uploads end first", true},
      {"W's own files end first", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Turns t;
    auto viewerY = peer("Viewer Y");
    auto besideZ = peer("Laptop Z");
    auto besideW = peer("Laptop W");
    t.link(viewerY, "Viewer Y", kY);
    t.linkBeside(besideZ, "Laptop Z", kZ);
    t.linkBeside(besideW, "Laptop W", kD);
    std::vector<Upload> fromZ;
    for (std::uint32_t i = 0; i < 2; ++i) {
      fromZ.emplace_back(10 + i, "from-z-" + std::to_string(i) + ".txt", 10 + i, 100);
      t.deliver(besideZ, kZ, FileOp::offer, fromZ.back().offer.encoded());
    }
    ASSERT_EQ(besideZ->count(FileOp::accept), 2u);
    // Z sends ten bytes of each file every 5 s.
    std::uint64_t zHeld = 0;
    auto zMoves = [&] {
      for (const auto& upload : fromZ) {
        t.deliver(
            besideZ, kZ, FileOp::chunk,
            FileMsg::chunk(upload.offer.id, zHeld, ByteView(upload.bytes.data() + zHeld, 10)));
      }
      zHeld += 10;
    };
    auto zWaits = [&](Duration d) {
      for (Duration waited{0}; waited < d; waited += seconds(5)) {
        t.rig.advance(seconds(5));
        zMoves();
      }
    };
    zMoves();
    std::vector<Upload> fromW;
    for (std::uint32_t i = 0; i < 8; ++i) {
      fromW.emplace_back(20 + i, "from-w-" + std::to_string(i) + ".txt", 20 + i);
      t.deliver(besideW, kD, FileOp::offer, fromW.back().offer.encoded());
    }
    EXPECT_EQ(besideW->count(FileOp::accept), 0u);
    zWaits(seconds(5));
    const std::uint32_t forY = t.send(viewerY, kY, "Viewer Y", 2000, "for-y.bin");
    t.takes(viewerY, kY, forY, 2000, "for-y.bin");
    auto acceptedW = [&] {
      std::vector<std::uint32_t> ids;
      for (const auto& each : besideW->of(FileOp::accept)) {
        ids.push_back(FileMsg::readIdOffset(each.payload).id);
      }
      return ids;
    };
    EXPECT_EQ(acceptedW(), (std::vector<std::uint32_t>{20, 21, 22, 23, 24, 25}));
    // W repeats the two it has no answer for, as a sender does: they go on waiting, while Z's
    // keep moving for longer than a turn.
    zWaits(seconds(20));
    for (std::size_t i = 6; i < 8; ++i) {
      t.deliver(besideW, kD, FileOp::offer, fromW[i].offer.encoded());
    }
    zWaits(seconds(5));
    EXPECT_EQ(besideW->count(FileOp::reject), 0u);
    EXPECT_EQ(acceptedW().size(), 6u);

    auto land = [&](const std::shared_ptr<RecordingFileLink>& from, const std::string& device,
                    const Upload& upload, std::uint64_t held) {
      t.deliver(from, device, FileOp::chunk,
                FileMsg::chunk(upload.offer.id, held,
                               ByteView(upload.bytes.data() + held, upload.bytes.size() - held)));
      t.deliver(from, device, FileOp::done,
                FileMsg::done(upload.offer.id, crypto::sha256(upload.bytes)));
      std::ifstream in(std::filesystem::canonical(t.rig.downloads()) / upload.offer.name,
                       std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), upload.bytes) << upload.offer.name;
    };
    if (c.zFirst) {
      for (const auto& upload : fromZ) land(besideZ, kZ, upload, zHeld);
      EXPECT_EQ(acceptedW().size(), 8u);
      for (const auto& upload : fromW) land(besideW, kD, upload, 0);
    } else {
      land(besideW, kD, fromW[0], 0);
      EXPECT_EQ(acceptedW().size(), 7u);
      land(besideW, kD, fromW[1], 0);
      EXPECT_EQ(acceptedW().size(), 8u);
      for (std::size_t i = 2; i < fromW.size(); ++i) land(besideW, kD, fromW[i], 0);
      for (const auto& upload : fromZ) land(besideZ, kZ, upload, zHeld);
    }
    EXPECT_EQ(besideW->count(FileOp::reject), 0u);
    EXPECT_EQ(besideZ->count(FileOp::reject), 0u);
    EXPECT_EQ(besideW->count(FileOp::saved), 8u);
    EXPECT_EQ(besideZ->count(FileOp::saved), 2u);
  }
}

// Laptop W beside offers eight files of 2000 bytes, all taken, sends the first 1000 bytes of
// each and then nothing more (it only pings). The device that offers a file next finds no place
// free and is never refused: the live Viewer Y's file takes the place of one of W's at once;
// Laptop V's beside takes one once W's have been still for a turn (V repeats its offer as a
// sender does). That file lands whole. W's files are all kept: offered again, as a sender does
// that hears no ack, each resumes at the 1000 bytes held (the one that gave its place from its
// partial file), and all eight land whole.
TEST(FileCenterTurnTest, ArrivalsThatStopMovingGiveTheirPlaceBack) {
  const struct Case {
    const char* what;
    bool live;           // the live Viewer Y offers; else Laptop V beside
    Duration atMost;     // until its offer is taken
    Duration notBefore;  // W's arrivals give way only after a turn, unless for the live device
  } cases[] = {
      {"the live device offers", true, Duration{0}, Duration{0}},
      {"another device beside offers", false, kBound, seconds(18)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Turns t;
    auto viewerY = peer("Viewer Y");
    auto besideW = peer("Laptop W");
    auto besideV = peer("Laptop V");
    t.link(viewerY, "Viewer Y", kY);
    t.linkBeside(besideW, "Laptop W", kD);
    t.linkBeside(besideV, "Laptop V", kZ);
    std::vector<Upload> fromW;
    for (std::uint32_t i = 0; i < 8; ++i) {
      fromW.emplace_back(30 + i, "from-w-" + std::to_string(i) + ".bin", 40 + i, 2000);
      const Upload& upload = fromW.back();
      t.deliver(besideW, kD, FileOp::offer, upload.offer.encoded());
      t.deliver(besideW, kD, FileOp::chunk,
                FileMsg::chunk(upload.offer.id, 0, ByteView(upload.bytes.data(), 1000)));
    }
    ASSERT_EQ(besideW->count(FileOp::accept), 8u);
    ASSERT_EQ(besideW->count(FileOp::ack), 8u);
    t.rig.advance(seconds(1));

    const auto& other = c.live ? viewerY : besideV;
    const std::string device = c.live ? kY : kZ;
    const Upload fromOther(9, "from-other.txt", 3, 5000);
    const Duration waited = t.takenWithin(other, device, fromOther, c.live);
    EXPECT_LE(waited, c.atMost);
    EXPECT_GE(waited, c.notBefore);
    EXPECT_EQ(other->count(FileOp::reject), 0u);
    t.sendsItsFile(other, device, fromOther);
    EXPECT_EQ(besideW->count(FileOp::reject), 0u);

    t.rig.advance(seconds(1));
    besideW->take();
    for (const auto& upload : fromW) {
      t.deliver(besideW, kD, FileOp::offer, upload.offer.encoded());
    }
    const auto accepts = besideW->of(FileOp::accept);
    ASSERT_EQ(accepts.size(), 8u);
    for (const auto& accept : accepts)
      EXPECT_EQ(FileMsg::readIdOffset(accept.payload).offset, 1000u);
    for (const auto& upload : fromW) {
      t.deliver(besideW, kD, FileOp::chunk,
                FileMsg::chunk(upload.offer.id, 1000, ByteView(upload.bytes.data() + 1000, 1000)));
      t.deliver(besideW, kD, FileOp::done,
                FileMsg::done(upload.offer.id, crypto::sha256(upload.bytes)));
      std::ifstream in(std::filesystem::canonical(t.rig.downloads()) / upload.offer.name,
                       std::ios::binary);
      EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), {}), upload.bytes) << upload.offer.name;
    }
    EXPECT_EQ(besideW->count(FileOp::saved), 8u);
    EXPECT_EQ(besideW->count(FileOp::reject), 0u);
  }
}

// Laptops A and B beside never answer the offers of their files; Laptop S beside answers each
// offer it is sent 19 s later (its person takes that long), and a repeat of that offer while its
// person decides changes nothing; the live Viewer Y is sent a small file every 10 s and answers
// at once. Y's next file cuts each of S's turns short, so S's answer comes while another device
// has the centre: it is kept, and S's next turn sends its file from there. S has its file within
// 45 s; Y's all land; every file goes only to its own device.
TEST(FileCenterTurnTest, AnAnswerThatComesWhileAnotherDeviceHasTheCentreIsKept) {
  Turns t;
  auto liveA = peer("Laptop A", false);
  auto liveB = peer("Laptop B", false);
  auto liveS = peer("Laptop S", false);
  auto viewerY = peer("Viewer Y");
  auto besideA = peer("Laptop A");
  auto besideB = peer("Laptop B");
  auto besideS = peer("Laptop S");
  // Each got its file while it was live; A's is the oldest, S's the newest.
  t.link(liveA, "Laptop A", kX);
  const std::uint32_t forA = t.send(liveA, kX, "Laptop A", 3000, "for-a.bin");
  t.rig.advance(seconds(1));
  t.link(liveB, "Laptop B", kZ);
  const std::uint32_t forB = t.send(liveB, kZ, "Laptop B", 3000, "for-b.bin");
  t.rig.advance(seconds(1));
  t.link(liveS, "Laptop S", kD);
  const std::uint32_t forS = t.send(liveS, kD, "Laptop S", 3000, "for-s.bin");
  t.link(viewerY, "Viewer Y", kY);
  for (const auto& gone : {liveA, liveB, liveS}) t.unlink(gone);
  t.linkBeside(besideA, "Laptop A", kX);
  t.linkBeside(besideB, "Laptop B", kZ);
  t.linkBeside(besideS, "Laptop S", kD);

  // S's side: its person's answer is due 19 s after an offer comes while none is due; it acks
  // every chunk as it comes and says saved after done.
  bool answerDue = false;
  MonoTime answerAt{};
  std::size_t seenS = 0;
  std::uint64_t heldS = 0;
  auto playS = [&] {
    const auto records = besideS->records();
    for (; seenS < records.size(); ++seenS) {
      const auto& record = records[seenS];
      if (record.op == FileOp::offer && !answerDue) {
        answerDue = true;
        answerAt = t.rig.clock->now() + seconds(19);
      } else if (record.op == FileOp::chunk) {
        const auto chunk = FileMsg::readChunk(record.payload);
        if (chunk.offset == heldS) heldS += chunk.data.size();
        t.deliver(besideS, kD, FileOp::ack, FileMsg::idOffset(chunk.id, heldS));
      } else if (record.op == FileOp::done) {
        t.deliver(besideS, kD, FileOp::saved,
                  FileMsg::saved(forS, FileSavedStatus::saved, "for-s.bin"));
      }
    }
    if (answerDue && t.rig.clock->now() >= answerAt) {
      answerDue = false;
      t.deliver(besideS, kD, FileOp::accept, FileMsg::idOffset(forS, heldS));
    }
  };

  std::vector<std::uint32_t> forY;
  std::vector<std::uint32_t> yTakes;
  constexpr Duration kStep = std::chrono::milliseconds(100);
  const MonoTime start = t.rig.clock->now();
  Duration sinceY = seconds(5);
  auto sDone = [&] { return t.rig.item(itemOf(forS))->state == FileItem::State::done(); };
  while (!sDone() && t.rig.clock->now() - start <= seconds(60)) {
    t.rig.advance(kStep);
    sinceY += kStep;
    if (sinceY >= seconds(10)) {
      sinceY = Duration{0};
      forY.push_back(
          t.send(viewerY, kY, "Viewer Y", 2000, "for-y-" + std::to_string(forY.size()) + ".bin"));
      yTakes.push_back(forY.back());
    }
    const auto toY = offeredIds(viewerY);
    std::erase_if(yTakes, [&](std::uint32_t id) {
      if (std::find(toY.begin(), toY.end(), id) == toY.end()) return false;
      t.takes(viewerY, kY, id, 2000, "for-y.bin");
      return true;
    });
    playS();
  }
  EXPECT_LE(t.rig.clock->now() - start, seconds(45));
  EXPECT_TRUE(sDone());
  EXPECT_EQ(heldS, 3000u);
  t.rig.advance(seconds(1));
  for (const auto id : yTakes) t.takes(viewerY, kY, id, 2000, "for-y.bin");
  for (const auto id : forY) EXPECT_EQ(t.rig.item(itemOf(id))->state, FileItem::State::done());
  for (const auto id : offeredIds(besideS)) EXPECT_EQ(id, forS);
  for (const auto id : chunkIds(besideS)) EXPECT_EQ(id, forS);
  for (const auto id : offeredIds(besideA)) EXPECT_EQ(id, forA);
  for (const auto id : offeredIds(besideB)) EXPECT_EQ(id, forB);
  EXPECT_EQ(t.rig.item(itemOf(forA))->state, FileItem::State::waiting());
  EXPECT_EQ(t.rig.item(itemOf(forB))->state, FileItem::State::waiting());
}

// Laptop R beside holds the centre and repeats a step that moves nothing on: its accept of the
// 8 MiB file it is being sent, at the same offset, every second, never acking; or, sending the
// host its own file, an empty chunk at the offset the host holds every second. Laptop X beside
// has a file waiting and answers at once: X is offered its file and takes it within 25 s. A
// repeated accept sends R no byte a second time.
TEST(FileCenterTurnTest, ARepeatedStepThatMovesNothingHoldsNoOne) {
  const struct Case {
    const char* what;
    bool accepts;  // R repeats its accept; else its empty chunk
  } cases[] = {
      {"R repeats its accept at the same offset", true},
      {"R sends empty chunks at the offset the host holds", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Turns t;
    auto liveR = peer("Laptop R", false);
    auto liveX = peer("Laptop X", false);
    auto viewerY = peer("Viewer Y");
    auto besideR = peer("Laptop R");
    auto besideX = peer("Laptop X");
    std::uint32_t forR = 0;
    if (c.accepts) {
      t.link(liveR, "Laptop R", kD);
      forR = t.send(liveR, kD, "Laptop R", 8 * 1024 * 1024, "for-r.bin");
      t.rig.advance(seconds(1));
    }
    t.link(liveX, "Laptop X", kX);
    const std::uint32_t forX = t.send(liveX, kX, "Laptop X", 3000, "for-x.bin");
    t.link(viewerY, "Viewer Y", kY);
    t.unlink(liveR);
    t.unlink(liveX);
    const Upload fromR(5, "from-r.bin", 8, 4000);
    if (c.accepts) {
      t.linkBeside(besideR, "Laptop R", kD);
      ASSERT_EQ(offeredIds(besideR), std::vector<std::uint32_t>{forR});
      t.deliver(besideR, kD, FileOp::accept, FileMsg::idOffset(forR, 0));
      t.rig.advance(seconds(1));
      ASSERT_EQ(besideR->count(FileOp::chunk), 8u);  // a window of 256 KiB chunks
    } else {
      t.linkBeside(besideR, "Laptop R", kD);
      t.deliver(besideR, kD, FileOp::offer, fromR.offer.encoded());
      ASSERT_EQ(besideR->count(FileOp::accept), 1u);
    }
    t.linkBeside(besideX, "Laptop X", kX);
    ASSERT_TRUE(offeredIds(besideX).empty());

    constexpr Duration kStep = std::chrono::milliseconds(100);
    Duration waited{0};
    Duration sinceRepeat{0};
    while (offeredIds(besideX).empty() && waited <= seconds(60)) {
      t.rig.advance(kStep);
      waited += kStep;
      sinceRepeat += kStep;
      if (sinceRepeat >= seconds(1)) {
        sinceRepeat = Duration{0};
        if (c.accepts) {
          t.deliver(besideR, kD, FileOp::accept, FileMsg::idOffset(forR, 0));
        } else {
          t.deliver(besideR, kD, FileOp::chunk, FileMsg::chunk(fromR.offer.id, 0, Bytes{}));
        }
      }
    }
    EXPECT_LE(waited, kBound);
    if (c.accepts) {
      EXPECT_EQ(besideR->count(FileOp::chunk), 8u);
    }
    ASSERT_EQ(offeredIds(besideX), std::vector<std::uint32_t>{forX});
    t.takes(besideX, kX, forX, 3000, "for-x.bin");
    for (const auto id : chunkIds(besideX)) EXPECT_EQ(id, forX);
  }
}

}  // namespace
}  // namespace tessaranth::test
