#include "wire/record_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "wire/byte_writer.h"
#include "wire/record_outbox.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

Bytes piece(std::uint8_t type, std::uint32_t length, std::uint32_t offset, Bytes bytes) {
  ByteWriter writer;
  writer.u8(type).u32(length).u32(offset).bytes(bytes);
  return std::move(writer).take();
}

Bytes plain(std::uint8_t type, const Bytes& payload) {
  Bytes whole(1 + payload.size());
  whole[0] = type;
  std::copy(payload.begin(), payload.end(), whole.begin() + 1);
  return whole;
}

struct PiecesCase {
  const char* name;
  std::vector<Bytes> pieces;
  // What each piece gives: a whole record's plaintext, nothing yet (empty), or a refusal.
  std::vector<std::string> outcomes;
};

void PrintTo(const PiecesCase& c, std::ostream* os) { *os << c.name; }

class RecordPiecesTest : public ::testing::TestWithParam<PiecesCase> {};

std::string outcome(RecordPieces& pieces, const Bytes& piece) {
  try {
    auto whole = pieces.add(piece);
    if (!whole) return "";
    return std::string(whole->plain.begin(), whole->plain.end());
  } catch (const WireError&) {
    return "refused";
  }
}

TEST_P(RecordPiecesTest, PutsRecordsBackTogetherOrRefusesWhatDoesNotFit) {
  RecordPieces pieces;
  std::vector<std::string> outcomes;
  for (const Bytes& p : GetParam().pieces) outcomes.push_back(outcome(pieces, p));
  EXPECT_EQ(outcomes, GetParam().outcomes);
}

Bytes text(const char* s) { return Bytes(s, s + std::char_traits<char>::length(s)); }

INSTANTIATE_TEST_SUITE_P(
    Pieces, RecordPiecesTest,
    ::testing::Values(
        PiecesCase{"inOrder",
                   {piece('I', 6, 0, text("abc")), piece('I', 6, 3, text("def"))},
                   {"", "Iabcdef"}},
        PiecesCase{"oneRecordAfterAnother",
                   {piece('T', 2, 0, text("hi")), piece('I', 3, 0, text("png"))},
                   {"Thi", "Ipng"}},
        PiecesCase{"aGapIsRefusedAndTheNextRecordStartsAfresh",
                   {piece('I', 6, 0, text("ab")), piece('I', 6, 3, text("def")),
                    piece('I', 2, 0, text("ok"))},
                   {"", "refused", "Iok"}},
        PiecesCase{"aMiddlePieceWithNothingUnderWay", {piece('I', 6, 3, text("def"))}, {"refused"}},
        PiecesCase{"anotherRecordWhileOneIsUnderWay",
                   {piece('I', 6, 0, text("abc")), piece('T', 6, 3, text("def"))},
                   {"", "refused"}},
        PiecesCase{"anotherLengthWhileOneIsUnderWay",
                   {piece('I', 6, 0, text("abc")), piece('I', 7, 3, text("def"))},
                   {"", "refused"}},
        PiecesCase{"pastTheEnd",
                   {piece('I', 4, 0, text("abc")), piece('I', 4, 3, text("de"))},
                   {"", "refused"}},
        PiecesCase{"noBytes", {piece('I', 4, 0, {})}, {"refused"}},
        PiecesCase{"aShortHeader", {Bytes{'I', 0, 0}}, {"refused"}},
        PiecesCase{"aPieceOfAPiece", {piece(RecordPieces::kType, 1, 0, text("x"))}, {"refused"}},
        PiecesCase{"aRecordOfNothing", {piece('I', 0, 0, text("x"))}, {"refused"}},
        PiecesCase{
            "aRecordOverTheFrameLimit", {piece('I', 33'554'433, 0, text("x"))}, {"refused"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The outbox in front of a transport the test drains: what it is handed is kept in order, as
// sealing would number it, and it holds what it was handed until the test takes it.
struct Wire {
  struct Handed {
    std::uint8_t type;
    Bytes payload;
  };
  std::deque<Handed> held;
  std::vector<Handed> taken;
  std::size_t holding() const {
    std::size_t total = 0;
    for (const auto& h : held) total += h.payload.size() + RecordOutbox::kRecordOverhead;
    return total;
  }
  // The network takes the oldest record.
  void takeOne() {
    taken.push_back(std::move(held.front()));
    held.pop_front();
  }
};

RecordOutbox outboxOn(Wire& wire) {
  return RecordOutbox(
      [&wire](std::uint8_t type, ByteView payload) {
        wire.held.push_back({type, Bytes(payload.begin(), payload.end())});
        return true;
      },
      [&wire] { return wire.holding(); });
}

Bytes picture(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

using Lane = RecordOutbox::Lane;

constexpr std::uint8_t kPing = 0x42;
constexpr std::uint8_t kFrame = 0x04;
constexpr std::uint8_t kImage = 0x5C;
constexpr std::uint8_t kKey = 0x54;

// A large picture goes in pieces; a ping sent once the first piece is out leaves before the
// second, and a key pressed meanwhile waits behind the picture. Put back together at the far end,
// the picture is the one sent, and the key follows it.
TEST(RecordOutboxTest, ControlRecordsPassALargeRecordAndOthersKeepTheirOrder) {
  Wire wire;
  RecordOutbox outbox = outboxOn(wire);
  outbox.setPieces(true);
  const Bytes image = picture(1'000'000);
  outbox.send(kImage, image, Lane::ordered);
  ASSERT_EQ(wire.held.size(), 1u);
  EXPECT_EQ(wire.held.front().type, RecordPieces::kType);
  outbox.send(kKey, Bytes{4, 1}, Lane::ordered);
  outbox.send(kPing, Bytes(8, 7), Lane::control);
  ASSERT_EQ(wire.held.size(), 2u);
  EXPECT_EQ(wire.held.back().type, kPing);
  EXPECT_GT(outbox.waitingBytes(), image.size() - RecordOutbox::kPieceSize);

  while (!wire.held.empty()) {
    wire.takeOne();
    outbox.pump();
    // At most one piece waits in the transport ahead of what is sent later.
    EXPECT_LE(wire.holding(), RecordOutbox::kHandOver + RecordOutbox::kPieceSize);
  }
  EXPECT_EQ(outbox.waitingBytes(), 0u);
  ASSERT_GE(wire.taken.size(), 2u);
  EXPECT_EQ(wire.taken[1].type, kPing);

  RecordPieces far;
  std::vector<Bytes> records;
  for (const auto& handed : wire.taken) {
    if (handed.type != RecordPieces::kType) {
      records.push_back(plain(handed.type, handed.payload));
      continue;
    }
    if (auto whole = far.add(handed.payload)) records.push_back(std::move(whole->plain));
  }
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], plain(kPing, Bytes(8, 7)));
  EXPECT_EQ(records[1], plain(kImage, image));
  EXPECT_EQ(records[2], plain(kKey, Bytes{4, 1}));
}

// To a peer that takes no pieces, and for records no larger than the bound, every record goes
// whole, in the order sent; what follows a large one waits here until the transport has taken it.
TEST(RecordOutboxTest, WithoutPiecesEveryRecordGoesWholeInOrder) {
  for (const bool pieces : {false, true}) {
    SCOPED_TRACE(pieces);
    Wire wire;
    RecordOutbox outbox = outboxOn(wire);
    outbox.setPieces(pieces);
    const std::size_t size = pieces ? RecordOutbox::kInPieces : 1'000'000;
    outbox.send(kImage, picture(size), Lane::ordered);
    outbox.send(kKey, Bytes{4, 1}, Lane::ordered);
    ASSERT_EQ(wire.held.size(), 1u);
    EXPECT_EQ(wire.held[0].type, kImage);
    EXPECT_EQ(wire.held[0].payload.size(), size);
    EXPECT_GT(outbox.waitingBytes(), 0u);
    wire.takeOne();
    outbox.pump();
    ASSERT_EQ(wire.held.size(), 1u);
    EXPECT_EQ(wire.held[0].type, kKey);
    EXPECT_EQ(outbox.waitingBytes(), 0u);
  }
}

// A newer record replaces one of its kind that waits whole; one that has started to go stays.
TEST(RecordOutboxTest, ANewerRecordReplacesOneThatHasNotStarted) {
  Wire wire;
  RecordOutbox outbox = outboxOn(wire);
  outbox.setPieces(true);
  const auto isImage = [](std::uint8_t type) { return type == kImage; };
  std::vector<bool> handed;
  const auto told = [&handed](bool was) { handed.push_back(was); };
  outbox.send(kImage, picture(1'000'000), Lane::ordered, told);  // its first piece goes at once
  outbox.send(kImage, picture(900'000), Lane::ordered, told);
  outbox.dropWaiting(isImage);
  EXPECT_EQ(handed, std::vector<bool>{false});
  outbox.send(kImage, picture(800'000), Lane::ordered, told);
  while (!wire.held.empty()) {
    wire.takeOne();
    outbox.pump();
  }
  RecordPieces far;
  std::vector<std::size_t> sizes;
  for (const auto& handed : wire.taken) {
    if (auto whole = far.add(handed.payload)) sizes.push_back(whole->plain.size() - 1);
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{1'000'000, 800'000}));
  EXPECT_EQ(handed, (std::vector<bool>{false, true, true}));
}

// A transport that fails while a piece is handed over ends the record: nothing more is handed.
TEST(RecordOutboxTest, AFailedHandOverDropsWhatWaits) {
  int handed = 0;
  RecordOutbox outbox([&](std::uint8_t, ByteView) { return ++handed < 2; },
                      [] { return std::size_t{0}; });
  outbox.setPieces(true);
  std::optional<bool> told;
  outbox.send(kImage, picture(1'000'000), Lane::ordered, [&told](bool was) { told = was; });
  EXPECT_EQ(handed, 2);
  EXPECT_EQ(told, std::optional<bool>(false));
  EXPECT_EQ(outbox.waitingBytes(), 0u);
}

// Video frames share the link with a large record going in pieces, rather than wait behind all
// of it: while both wait they take turns by bytes, so each gets about half of what the network
// takes, and a frame sent meanwhile waits behind at most the transport's bound and one piece.
// The frames keep their order, and the picture lands whole.
TEST(RecordOutboxTest, VideoFramesShareTheLinkWithALargeRecord) {
  Wire wire;
  RecordOutbox outbox = outboxOn(wire);
  outbox.setPieces(true);
  const Bytes image = picture(4'000'000);
  outbox.send(kImage, image, Lane::ordered);
  const std::size_t frameSize = 20'000;
  std::size_t framesSent = 0;
  std::size_t imageBytes = 0;
  std::size_t frameBytes = 0;
  std::size_t framesTaken = 0;
  RecordPieces far;
  std::optional<Bytes> whole;
  // Bounded: frames that waited behind the whole picture would keep the loop going for ever.
  for (int step = 0; step < 5000 && !wire.held.empty(); ++step) {
    // The encoder keeps more than the transport's bound waiting: it could fill the link alone.
    while (outbox.waitingBytes(Lane::stream) < 6 * frameSize) {
      Bytes frame(frameSize, static_cast<std::uint8_t>(framesSent++));
      outbox.send(kFrame, frame, Lane::stream);
    }
    const auto& next = wire.held.front();
    if (next.type == kFrame) {
      // In order.
      EXPECT_EQ(next.payload.front(), static_cast<std::uint8_t>(framesTaken++));
      frameBytes += next.payload.size();
    } else {
      ASSERT_EQ(next.type, RecordPieces::kType);
      imageBytes += next.payload.size();
      if (auto done = far.add(next.payload)) whole = std::move(done->plain);
    }
    wire.takeOne();
    outbox.pump();
    EXPECT_LE(wire.holding(), RecordOutbox::kHandOver + RecordOutbox::kPieceSize +
                                  RecordOutbox::kRecordOverhead + RecordPieces::kHeaderSize);
    if (whole) break;
  }
  ASSERT_TRUE(whole);
  EXPECT_EQ(*whole, plain(kImage, image));
  // Each lane had about half of the link while both waited.
  EXPECT_GT(frameBytes, imageBytes * 9 / 10);
  EXPECT_LT(frameBytes, imageBytes * 11 / 10);
}

}  // namespace
}  // namespace tessaranth
