// A turn at the host's file centre lasts one slice (20 s) while another device has work, however
// fast or slowly the held device's files move: a slow upload beside, arrivals that move a byte
// every 15 s, or a receiver that acknowledges every 19 s keep no other device waiting for more
// than a slice or two; the device left resumes at what the host holds on its next turn. The live
// device's stream of new files never holds every place: a file beside that gave its place way
// resumes within two slices. Every file lands whole, once, on its own device. All in virtual time.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/file_center.h"
#include "files/turn_scheduler.h"
#include "support/captured_stderr.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

constexpr const char* kR = "D0D0D0D0D0D0D0D0";
constexpr const char* kU = "A0A0A0A0A0A0A0A0";
constexpr const char* kV = "B0B0B0B0B0B0B0B0";
constexpr const char* kW = "C0C0C0C0C0C0C0C0";
constexpr const char* kX = "E0E0E0E0E0E0E0E0";
constexpr const char* kY = "F0F0F0F0F0F0F0F0";
constexpr Duration kStep = std::chrono::milliseconds(100);
// The longest any device with work waits for the centre here: behind at most two slices.
constexpr Duration kBound = std::chrono::seconds(45);

std::shared_ptr<RecordingFileLink> peer(const std::string& name) {
  auto made = std::make_shared<RecordingFileLink>();
  made->setName(name);
  made->setHello(true);
  return made;
}

std::string itemOf(std::uint32_t id) { return "o" + std::to_string(id); }

// One device's file sent to the host as docs/protocol.md has a sender do it: its offer repeated
// every 20 s until answered; from the offset the accept names, `step` bytes every `every`; `done`
// after the last byte. Once 20 s pass without an ack of bytes it sent, it offers the file again
// and resumes where the host's accept says.
struct Uploader {
  Uploader(std::shared_ptr<RecordingFileLink> over, std::string of, std::uint32_t id,
           std::string name, std::size_t size, std::size_t bytesEach, Duration period)
      : link(std::move(over)),
        device(std::move(of)),
        bytes(FileCenterRig::pattern(size, static_cast<std::uint8_t>(id))),
        offer{.id = id,
              .size = size,
              .kind = FileKind::file,
              .batch = id,
              .index = 0,
              .count = 1,
              .name = std::move(name),
              .mime = "application/octet-stream"},
        step(bytesEach),
        every(period) {}

  void start(FileCenterRig& rig) {
    started = rig.clock->now();
    offerIt(rig);
  }

  // Reads what the host sent over its link since the last call (`records`: all it sent), and
  // does what is due now.
  void play(FileCenterRig& rig, const std::vector<RecordingFileLink::Record>& records) {
    if (!started) return;
    const MonoTime now = rig.clock->now();
    for (; seen < records.size(); ++seen) {
      const auto& record = records[seen];
      if (record.op == FileOp::accept) {
        const auto fields = FileMsg::readIdOffset(record.payload);
        if (fields.id != offer.id || accepted) continue;
        if (!firstAccept) firstAccept = now;
        if (stalledAt) {
          resumeGaps.push_back(now - *stalledAt);
          heldAtStall.push_back(acked);
        }
        stalledAt.reset();
        accepted = true;
        sent = fields.offset;
        acked = fields.offset;
        resumedAt.push_back(fields.offset);
        lastAck = now;
        nextChunk = now;
      } else if (record.op == FileOp::ack) {
        const auto fields = FileMsg::readIdOffset(record.payload);
        if (fields.id != offer.id || !accepted) continue;
        acked = std::max(acked, fields.offset);
        lastAck = now;
      } else if (record.op == FileOp::saved) {
        if (FileMsg::readSaved(record.payload).id == offer.id) saved = true;
      }
    }
    if (saved) return;
    if (!accepted) {
      if (now - lastOffer >= seconds(20)) offerIt(rig);
      return;
    }
    if (acked < sent && now - lastAck >= seconds(20)) {
      // Nothing acknowledged for 20 s: where does the host stand?
      stalledAt = lastAck;
      accepted = false;
      offerIt(rig);
      return;
    }
    if (sent < bytes.size() && now >= nextChunk) {
      const std::size_t length = std::min(step, bytes.size() - static_cast<std::size_t>(sent));
      rig.deliver(link, device, FileOp::chunk,
                  FileMsg::chunk(offer.id, sent, ByteView(bytes.data() + sent, length)));
      sent += length;
      nextChunk = now + every;
    }
    if (sent == bytes.size() && acked == sent && !doneSent) {
      doneSent = true;
      rig.deliver(link, device, FileOp::done, FileMsg::done(offer.id, crypto::sha256(bytes)));
    }
  }

  void offerIt(FileCenterRig& rig) {
    lastOffer = rig.clock->now();
    doneSent = false;
    rig.deliver(link, device, FileOp::offer, offer.encoded());
  }

  // The file as it landed in the downloads folder.
  Bytes landed(FileCenterRig& rig) const {
    std::ifstream in(std::filesystem::canonical(rig.downloads()) / offer.name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::shared_ptr<RecordingFileLink> link;
  std::string device;
  Bytes bytes;
  FileOffer offer;
  std::size_t step;
  Duration every;
  std::optional<MonoTime> started;
  std::optional<MonoTime> firstAccept;
  std::size_t seen = 0;
  bool accepted = false;
  bool doneSent = false;
  bool saved = false;
  std::uint64_t sent = 0;
  std::uint64_t acked = 0;
  MonoTime lastOffer{};
  MonoTime lastAck{};
  MonoTime nextChunk{};
  // From the last ack before each stall (the host gave the file's place away, or stopped
  // answering) to the accept that resumed it.
  std::optional<MonoTime> stalledAt;
  std::vector<Duration> resumeGaps;
  std::vector<std::uint64_t> resumedAt;  // the offsets the host's accepts named
  // What the host had acknowledged before each stall: a file resumes there.
  std::vector<std::uint64_t> heldAtStall;
};

// Runs the rig in steps of 100 ms, every uploader playing its part, until `until` holds or
// `limit` has passed; whether `until` held.
template <typename Until>
bool play(FileCenterRig& rig, std::vector<Uploader*> uploaders, Duration limit, Until until) {
  const MonoTime end = rig.clock->now() + limit;
  while (!until()) {
    if (rig.clock->now() >= end) return false;
    rig.advance(kStep);
    // Each link's records are read once a step, however many files go over it.
    std::vector<std::pair<RecordingFileLink*, std::vector<RecordingFileLink::Record>>> read;
    for (auto* each : uploaders) {
      auto found = std::find_if(read.begin(), read.end(),
                                [&](const auto& entry) { return entry.first == each->link.get(); });
      if (found == read.end()) {
        read.emplace_back(each->link.get(), each->link->records());
        found = std::prev(read.end());
      }
      each->play(rig, found->second);
    }
  }
  return true;
}

// The live Viewer Y is linked; devices beside hold the centre with files that move, but slowly
// or in small steps, each a step of its own work. Every other device's offer (repeated every
// 20 s, as a sender does) is taken within two slices of its first offer, and the centre's log
// says which device gave way to which; the holder's files go on and land whole.
TEST(FileCenterSliceTest, AFileThatMovesSlowlyHoldsTheCentreForOneSlice) {
  const struct Case {
    const char* what;
    std::size_t uploads;  // the holder's files
    std::size_t size;
    std::size_t bytesEach;
    Duration every;
  } cases[] = {
      {"U uploads 1.2 MB at 20 kB/s", 1, 1'200'000, 2000, kStep},
      {"U's four arrivals move a byte every 15 s", 4, 6, 1, seconds(15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileCenterRig rig;
    rig.run();
    auto viewerY = peer("Viewer Y");
    auto besideU = peer("Laptop U");
    auto besideV = peer("Laptop V");
    auto besideX = peer("Laptop X");
    rig.center->linked(viewerY, "Viewer Y", kY);
    for (const auto& [link, device] :
         {std::pair{besideU, kU}, std::pair{besideV, kV}, std::pair{besideX, kX}}) {
      rig.center->linkedBeside(link, link->fileLinkName(), device);
    }
    rig.run();
    CapturedStderr log;
    std::vector<Uploader> fromU;
    fromU.reserve(c.uploads);
    for (std::size_t i = 0; i < c.uploads; ++i) {
      fromU.emplace_back(besideU, kU, 10 + static_cast<std::uint32_t>(i),
                         "from-u-" + std::to_string(i) + ".bin", c.size, c.bytesEach, c.every);
    }
    for (auto& each : fromU) each.start(rig);
    // V's and X's files move at 10 kB/s, so that each holds the centre for its whole slice too.
    Uploader fromV(besideV, kV, 20, "from-v.bin", 200'000, 1000, kStep);
    Uploader fromX(besideX, kX, 30, "from-x.bin", 200'000, 1000, kStep);
    std::vector<Uploader*> all{&fromV, &fromX};
    for (auto& each : fromU) all.push_back(&each);
    // U's files get going before V and X offer theirs.
    play(rig, all, seconds(1), [] { return false; });
    for (const auto& each : fromU) ASSERT_TRUE(each.firstAccept.has_value());
    fromV.start(rig);
    fromX.start(rig);

    const bool taken =
        play(rig, all, kBound + kStep, [&] { return fromV.firstAccept && fromX.firstAccept; });
    EXPECT_TRUE(taken) << "V's offer taken: " << fromV.firstAccept.has_value()
                       << ", X's: " << fromX.firstAccept.has_value();
    if (!taken) continue;
    EXPECT_LE(*fromV.firstAccept - *fromV.started, kBound);
    EXPECT_LE(*fromX.firstAccept - *fromX.started, kBound);
    EXPECT_NE(log.text().find("files: from-v.bin from Laptop V waits for its turn: Laptop U has "
                              "the centre"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("files: Laptop U gives way to Laptop V: its 20 s turn is over"),
              std::string::npos)
        << log.text();

    // Everything lands whole, once.
    ASSERT_TRUE(play(rig, all, seconds(600), [&] {
      return std::all_of(all.begin(), all.end(), [](const Uploader* each) { return each->saved; });
    }));
    for (const auto* each : all) {
      EXPECT_EQ(each->landed(rig), each->bytes) << each->offer.name;
      EXPECT_EQ(each->link->count(FileOp::saved),
                each == &fromV || each == &fromX ? 1u : c.uploads);
    }
    for (const auto& link : {besideU, besideV, besideX}) {
      EXPECT_EQ(link->count(FileOp::reject), 0u);
    }
  }
}

// Laptop R, beside the live Viewer Y, takes the 8 MiB file the person sent it and acknowledges
// one more chunk every 19 s, each a step past the last. Laptop X, linked beside with a file
// waiting for it, is offered that file within two slices, though R never stops moving; R's file
// goes back to waiting and, on R's next turn, is offered again with its id and resumes at the
// bytes R acknowledged. Each file goes only to its own device, whole.
TEST(FileCenterSliceTest, AReceiverThatAcknowledgesEvery19SecondsHoldsTheCentreForOneSlice) {
  constexpr std::size_t kSize = 8 * 1024 * 1024;
  FileCenterRig rig;
  rig.run();
  auto liveR = peer("Laptop R");
  liveR->setHello(false);
  auto liveX = peer("Laptop X");
  liveX->setHello(false);
  auto viewerY = peer("Viewer Y");
  auto besideR = peer("Laptop R");
  auto besideX = peer("Laptop X");
  auto sendTo = [&](const std::shared_ptr<RecordingFileLink>& live, const std::string& device,
                    const std::string& name, std::size_t size, const std::string& file) {
    rig.center->linked(live, name, device);
    rig.run();
    EXPECT_FALSE(rig.center->send({rig.file(file, FileCenterRig::pattern(size))},
                                  FileDestination::device(device, name, live)));
    rig.run();
    return static_cast<std::uint32_t>(std::stoul(rig.items().front().id.substr(1)));
  };
  const std::uint32_t forR = sendTo(liveR, kR, "Laptop R", kSize, "for-r.bin");
  const std::uint32_t forX = sendTo(liveX, kX, "Laptop X", 3000, "for-x.bin");
  rig.center->linked(viewerY, "Viewer Y", kY);
  rig.center->unlinked(liveR);
  rig.center->unlinked(liveX);
  rig.center->linkedBeside(besideR, "Laptop R", kR);
  rig.run();
  ASSERT_EQ(besideR->count(FileOp::offer), 1u);
  rig.deliver(besideR, kR, FileOp::accept, FileMsg::idOffset(forR, 0));
  ASSERT_GT(besideR->count(FileOp::chunk), 1u);

  CapturedStderr log;
  rig.center->linkedBeside(besideX, "Laptop X", kX);
  rig.run();
  const MonoTime xLinked = rig.clock->now();
  // R acknowledges the chunks it was sent one by one, one every 19 s.
  std::uint64_t heldR = 0;
  std::size_t ackedChunks = 0;
  MonoTime lastAck = rig.clock->now();
  auto playR = [&] {
    if (rig.clock->now() - lastAck < seconds(19)) return;
    const auto chunks = besideR->of(FileOp::chunk);
    if (ackedChunks >= chunks.size()) return;
    const auto fields = FileMsg::readChunk(chunks[ackedChunks++].payload);
    heldR = fields.offset + fields.data.size();
    lastAck = rig.clock->now();
    rig.deliver(besideR, kR, FileOp::ack, FileMsg::idOffset(forR, heldR));
  };
  const MonoTime end = xLinked + seconds(120);
  while (besideX->count(FileOp::offer) == 0 && rig.clock->now() < end) {
    rig.advance(kStep);
    playR();
  }
  ASSERT_EQ(besideX->count(FileOp::offer), 1u);
  EXPECT_LE(rig.clock->now() - xLinked, kBound);
  EXPECT_GE(heldR, 1u);
  EXPECT_NE(log.text().find("files: Laptop R gives way to Laptop X: its 20 s turn is over"),
            std::string::npos)
      << log.text();
  EXPECT_EQ(rig.item(itemOf(forR))->state, FileItem::State::waiting());
  EXPECT_FALSE(rig.item(itemOf(forR))->unanswered);

  // X takes its file; then R's turn comes again and its file resumes where R stands.
  const std::size_t chunksBefore = besideR->count(FileOp::chunk);
  rig.deliver(besideX, kX, FileOp::accept, FileMsg::idOffset(forX, 0));
  rig.deliver(besideX, kX, FileOp::ack, FileMsg::idOffset(forX, 3000));
  rig.deliver(besideX, kX, FileOp::saved, FileMsg::saved(forX, FileSavedStatus::saved, "for-x"));
  EXPECT_EQ(rig.item(itemOf(forX))->state, FileItem::State::done());
  rig.advance(seconds(1));
  const auto offersToR = besideR->of(FileOp::offer);
  ASSERT_EQ(offersToR.size(), 2u);
  EXPECT_EQ(FileOffer::fromPayload(offersToR.back().payload).id, forR);
  rig.deliver(besideR, kR, FileOp::accept, FileMsg::idOffset(forR, heldR));
  const auto chunks = besideR->of(FileOp::chunk);
  ASSERT_GT(chunks.size(), chunksBefore);
  EXPECT_EQ(FileMsg::readChunk(chunks[chunksBefore].payload).offset, heldR);
  // R takes the rest at once.
  auto lastChunkEnd = [&] {
    const auto fields = FileMsg::readChunk(besideR->of(FileOp::chunk).back().payload);
    return fields.offset + fields.data.size();
  };
  for (int i = 0; i < 64 && rig.item(itemOf(forR))->state != FileItem::State::saving(); ++i) {
    rig.deliver(besideR, kR, FileOp::ack, FileMsg::idOffset(forR, lastChunkEnd()));
  }
  ASSERT_EQ(besideR->count(FileOp::done), 1u);
  rig.deliver(besideR, kR, FileOp::saved, FileMsg::saved(forR, FileSavedStatus::saved, "r"));
  EXPECT_EQ(rig.item(itemOf(forR))->state, FileItem::State::done());
  for (const auto& chunk : besideR->of(FileOp::chunk)) {
    EXPECT_EQ(FileMsg::readChunk(chunk.payload).id, forR);
  }
  for (const auto& chunk : besideX->of(FileOp::chunk)) {
    EXPECT_EQ(FileMsg::readChunk(chunk.payload).id, forX);
  }
  EXPECT_EQ(viewerY->count(FileOp::offer), 0u);
}

// The live Viewer Y and Laptops V and W beside it, linked to the rig's centre.
struct LiveAndTwoBeside {
  LiveAndTwoBeside() {
    rig.run();
    rig.center->linked(viewerY, "Viewer Y", kY);
    rig.center->linkedBeside(besideV, "Laptop V", kV);
    rig.center->linkedBeside(besideW, "Laptop W", kW);
    rig.run();
  }
  FileCenterRig rig;
  const std::shared_ptr<RecordingFileLink> viewerY = peer("Viewer Y");
  const std::shared_ptr<RecordingFileLink> besideV = peer("Laptop V");
  const std::shared_ptr<RecordingFileLink> besideW = peer("Laptop W");
};

// Laptops V and W beside each upload a file slowly; the live Viewer Y then sends the host a new
// file every 5 s, each moving for 40 s, so that its arrivals alone would fill the 8 places. Y's
// files are taken as places allow, but never the last place while a device beside waits for one:
// the file beside that gave its place to Y resumes, at the bytes the host kept, within two slices
// of its last ack. Every file, V's, W's and Y's twelve, lands whole, once.
TEST(FileCenterSliceTest, TheLiveDevicesStreamKeepsNoFileBesideOutOfEveryPlace) {
  LiveAndTwoBeside devices;
  FileCenterRig& rig = devices.rig;
  const auto& viewerY = devices.viewerY;
  const auto& besideV = devices.besideV;
  const auto& besideW = devices.besideW;
  Uploader fromV(besideV, kV, 1, "from-v.bin", 800, 10, seconds(1));
  Uploader fromW(besideW, kW, 2, "from-w.bin", 800, 10, seconds(1));
  fromV.start(rig);
  fromW.start(rig);
  std::vector<Uploader> fromY;
  fromY.reserve(12);
  for (std::uint32_t i = 0; i < 12; ++i) {
    fromY.emplace_back(viewerY, kY, 100 + i, "from-y-" + std::to_string(i) + ".bin", 40, 1,
                       seconds(1));
  }
  std::vector<Uploader*> all{&fromV, &fromW};
  for (auto& each : fromY) all.push_back(&each);
  const MonoTime begin = rig.clock->now();
  std::size_t started = 0;
  ASSERT_TRUE(play(rig, all, seconds(600), [&] {
    // Y's next file comes every 5 s, from 2 s on.
    if (started < fromY.size() && rig.clock->now() - begin >= seconds(2 + 5.0 * started)) {
      fromY[started++].start(rig);
    }
    return started == fromY.size() &&
           std::all_of(all.begin(), all.end(), [](const Uploader* each) { return each->saved; });
  }));
  // One of the two beside gave its place to Y, once Y held all but two.
  EXPECT_GE(fromV.resumeGaps.size() + fromW.resumeGaps.size(), 1u);
  for (const auto* each : {&fromV, &fromW}) {
    for (const auto gap : each->resumeGaps) EXPECT_LE(gap, kBound) << each->offer.name;
    for (std::size_t i = 1; i < each->resumedAt.size(); ++i) {
      EXPECT_GT(each->resumedAt[i], 0u) << each->offer.name;
    }
  }
  for (const auto* each : all) {
    EXPECT_EQ(each->landed(rig), each->bytes) << each->offer.name;
    EXPECT_EQ(each->link->count(FileOp::reject), 0u);
  }
  EXPECT_EQ(besideV->count(FileOp::saved), 1u);
  EXPECT_EQ(besideW->count(FileOp::saved), 1u);
  EXPECT_EQ(viewerY->count(FileOp::saved), fromY.size());
}

// Laptop W beside has eight arrivals that stopped moving; the live Viewer Y then offers eight files
// at once, each moving a byte a second: all eight are taken at once, the last from W's stillness,
// so that Y holds every place. Laptop V beside then offers a file: on V's turn, within a slice,
// Y's arrival that moved longest ago gives V the place kept for the devices beside, and resumes
// later at the bytes kept. Every file, W's too, lands whole, once.
TEST(FileCenterSliceTest, TheLiveDeviceGivesThePlaceKeptForTheDevicesBesideBack) {
  LiveAndTwoBeside devices;
  FileCenterRig& rig = devices.rig;
  const auto& viewerY = devices.viewerY;
  const auto& besideV = devices.besideV;
  const auto& besideW = devices.besideW;
  // W sends half of each file, and the rest only a minute later.
  std::vector<Uploader> fromW;
  fromW.reserve(8);
  for (std::uint32_t i = 0; i < 8; ++i) {
    fromW.emplace_back(besideW, kW, 30 + i, "from-w-" + std::to_string(i) + ".bin", 2000, 1000,
                       seconds(60));
  }
  std::vector<Uploader> fromY;
  fromY.reserve(8);
  for (std::uint32_t i = 0; i < 8; ++i) {
    fromY.emplace_back(viewerY, kY, 100 + i, "from-y-" + std::to_string(i) + ".bin", 100, 1,
                       seconds(1));
  }
  Uploader fromV(besideV, kV, 50, "from-v.bin", 200, 10, seconds(1));
  std::vector<Uploader*> all{&fromV};
  for (auto& each : fromW) all.push_back(&each);
  for (auto& each : fromY) all.push_back(&each);
  for (auto& each : fromW) each.start(rig);
  play(rig, all, seconds(21), [] { return false; });
  ASSERT_EQ(besideW->count(FileOp::accept), 8u);

  for (auto& each : fromY) each.start(rig);
  play(rig, all, kStep, [] { return false; });
  for (const auto& each : fromY) {
    ASSERT_TRUE(each.firstAccept.has_value()) << each.offer.name;
    EXPECT_LE(*each.firstAccept - *each.started, kStep);
  }
  play(rig, all, seconds(1), [] { return false; });
  fromV.start(rig);
  const bool taken = play(rig, all, kBound, [&] { return fromV.firstAccept.has_value(); });
  ASSERT_TRUE(taken);
  EXPECT_LE(*fromV.firstAccept - *fromV.started, TurnScheduler::kSlice + kStep);

  ASSERT_TRUE(play(rig, all, seconds(600), [&] {
    return std::all_of(all.begin(), all.end(), [](const Uploader* each) { return each->saved; });
  }));
  // One of Y's files gave its place to V and resumed at the bytes kept.
  std::size_t resumed = 0;
  for (const auto& each : fromY) {
    resumed += each.resumeGaps.size();
    for (std::size_t i = 1; i < each.resumedAt.size(); ++i) EXPECT_GT(each.resumedAt[i], 0u);
  }
  EXPECT_EQ(resumed, 1u);
  for (const auto* each : all) {
    EXPECT_EQ(each->landed(rig), each->bytes) << each->offer.name;
    EXPECT_EQ(each->link->count(FileOp::reject), 0u);
  }
  EXPECT_EQ(viewerY->count(FileOp::saved), fromY.size());
  EXPECT_EQ(besideW->count(FileOp::saved), fromW.size());
  EXPECT_EQ(besideV->count(FileOp::saved), 1u);
}

// Laptop V beside offers a file while every place is held by arrivals that keep moving: the four
// of each of Laptops U and W beside, a byte every 15 s, or the eight of U alone at 2.5 kB/s each
// (a phone on a weak network). On V's turn, within one slice of its offer, an arrival of the
// device holding the most places gives way, the stillest first, and the log says who gave way to
// whom and why; that file resumes at the bytes the host held, on its device's next turn. Every
// file lands whole, once, on its own device.
TEST(FileCenterSliceTest, ArrivalsThatKeepMovingGiveAPlaceToADeviceBesideOnItsTurn) {
  const struct Case {
    const char* what;
    std::size_t fromU;
    std::size_t fromW;
    std::size_t size;
    std::size_t bytesEach;
    Duration every;
    const char* holder;  // the device the centre holds when V offers
    const char* yieldLine;
  } cases[] = {
      {"U's and W's four arrivals each move a byte every 15 s", 4, 4, 6, 1, seconds(15), "Laptop W",
       "gives way to Laptop V: it holds 4 of the 8 places; its from-"},
      {"U's eight arrivals move at 2.5 kB/s each", 8, 0, 150'000, 250, kStep, "Laptop U",
       "files: Laptop U gives way to Laptop V: it holds 8 of the 8 places; its from-u-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileCenterRig rig;
    rig.run();
    auto viewerY = peer("Viewer Y");
    auto besideU = peer("Laptop U");
    auto besideV = peer("Laptop V");
    auto besideW = peer("Laptop W");
    rig.center->linked(viewerY, "Viewer Y", kY);
    for (const auto& [link, device] :
         {std::pair{besideU, kU}, std::pair{besideW, kW}, std::pair{besideV, kV}}) {
      rig.center->linkedBeside(link, link->fileLinkName(), device);
    }
    rig.run();
    std::vector<Uploader> holders;
    holders.reserve(c.fromU + c.fromW);
    for (std::size_t i = 0; i < c.fromU + c.fromW; ++i) {
      const bool u = i < c.fromU;
      holders.emplace_back(u ? besideU : besideW, u ? kU : kW, 10 + static_cast<std::uint32_t>(i),
                           std::string(u ? "from-u-" : "from-w-") + std::to_string(i) + ".bin",
                           c.size, c.bytesEach, c.every);
    }
    Uploader fromV(besideV, kV, 50, "from-v.bin", 3000, 100, kStep);
    std::vector<Uploader*> all{&fromV};
    for (auto& each : holders) all.push_back(&each);
    for (auto& each : holders) each.start(rig);
    // Every place is held, W's files taken on W's turn, before V offers.
    ASSERT_TRUE(play(rig, all, seconds(45), [&] {
      return std::all_of(holders.begin(), holders.end(),
                         [](const Uploader& each) { return each.firstAccept.has_value(); });
    }));
    play(rig, all, seconds(1), [] { return false; });

    CapturedStderr log;
    fromV.start(rig);
    const bool taken = play(rig, all, kBound, [&] { return fromV.firstAccept.has_value(); });
    EXPECT_TRUE(taken) << "V's offer was not taken within 45 s";
    if (!taken) continue;
    EXPECT_LE(*fromV.firstAccept - *fromV.started, TurnScheduler::kSlice + kStep);
    EXPECT_NE(log.text().find("files: " + std::string(c.holder) +
                              " gives way to Laptop V: its 20 s turn is over"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find(c.yieldLine), std::string::npos) << log.text();
    // Every place stays held by an arrival that moves: V's took one of them.
    const auto held = std::count_if(holders.begin(), holders.end(), [](const Uploader& each) {
      return each.accepted && !each.saved;
    });
    EXPECT_EQ(held, 8);

    ASSERT_TRUE(play(rig, all, seconds(900), [&] {
      return std::all_of(all.begin(), all.end(), [](const Uploader* each) { return each->saved; });
    }));
    // One arrival gave way, and resumed at the bytes the host held.
    std::size_t resumed = 0;
    for (const auto& each : holders) {
      resumed += each.resumeGaps.size();
      ASSERT_EQ(each.heldAtStall.size() + 1, each.resumedAt.size()) << each.offer.name;
      for (std::size_t i = 0; i < each.heldAtStall.size(); ++i) {
        EXPECT_GT(each.heldAtStall[i], 0u) << each.offer.name;
        EXPECT_EQ(each.resumedAt[i + 1], each.heldAtStall[i]) << each.offer.name;
      }
    }
    EXPECT_GE(resumed, 1u);
    for (const auto* each : all) {
      EXPECT_EQ(each->landed(rig), each->bytes) << each->offer.name;
      EXPECT_EQ(each->link->count(FileOp::reject), 0u);
    }
    EXPECT_EQ(besideU->count(FileOp::saved), c.fromU);
    EXPECT_EQ(besideW->count(FileOp::saved), c.fromW);
    EXPECT_EQ(besideV->count(FileOp::saved), 1u);
    EXPECT_EQ(viewerY->count(FileOp::saved), 0u);
  }
}

}  // namespace
}  // namespace tessaranth::test
