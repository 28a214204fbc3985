#include "wire/record_inbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "support/stub_transport.h"
#include "wire/bytes.h"
#include "wire/crypto.h"
#include "wire/frame_transport.h"
#include "wire/link_watch.h"
#include "wire/read_budget.h"
#include "wire/record_cipher.h"
#include "wire/record_pieces.h"
#include "wire/wire_error.h"

namespace tessaranth {
namespace {

// A link that only takes its frame limit and counts the peer's bytes that came: all the receive
// side asks of one.
class LimitOnly final : public test::StubTransport {
 public:
  std::uint64_t received = 0;
  ReadRoomState room;
  std::uint64_t receivedBytes() const override { return received; }
  ReadRoomState readRoomState() const override { return room; }
};

Bytes recordOf(std::uint8_t type, std::size_t payload) {
  Bytes plain(1 + payload);
  plain[0] = type;
  for (std::size_t i = 1; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 13);
  return plain;
}

// An inbox keyed like a peer's sealer, whose buffers come from a counted supply.
struct Fixture {
  static constexpr std::size_t kKept = 4096;

  explicit Fixture(bool rule = true) {
    inbox.useKey(key);
    if (rule) {
      inbox.keepBuffers(kKept, [this] {
        ++supplied;
        Bytes buffer;
        buffer.reserve(1024);
        return buffer;
      });
    }
  }

  const Bytes key = randomBytes(32);
  RecordCipher sealer{key};
  RecordInbox inbox;
  LimitOnly link;
  int supplied = 0;
};

// A small record opens into the one kept buffer, again and again; once a record took that
// storage along (a file chunk handed on), the next opens into a supplied one.
TEST(RecordInbox, SmallRecordsOpenIntoOneKeptBuffer) {
  Fixture f;
  const std::uint8_t* kept = nullptr;
  for (int round = 0; round < 3; ++round) {
    const Bytes plain = recordOf(0x10, 200 + round);
    Bytes frame = f.sealer.seal(plain);
    const Bytes sealed = frame;
    auto record = f.inbox.open(frame, f.link);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->plain(), plain);
    EXPECT_EQ(frame, sealed) << "a small record's frame stays for the transport";
    if (round == 0) kept = record->plain().data();
    EXPECT_EQ(record->plain().data(), kept) << round;
  }
  EXPECT_EQ(f.supplied, 1);

  Bytes frame = f.sealer.seal(recordOf(0x10, 300));
  const Bytes taken = std::move(f.inbox.open(frame, f.link)->plain());
  EXPECT_EQ(taken.size(), 301u);
  frame = f.sealer.seal(recordOf(0x10, 300));
  ASSERT_TRUE(f.inbox.open(frame, f.link));
  EXPECT_EQ(f.supplied, 2);
}

// A record of a frame over the kept size opens where it lies: no second buffer of its size is
// made, and its storage is not kept for the next record.
TEST(RecordInbox, LargeRecordOpensWhereItLiesAndIsNotKept) {
  Fixture f;
  Bytes frame = f.sealer.seal(recordOf(0x10, 100));
  const std::uint8_t* kept = f.inbox.open(frame, f.link)->plain().data();

  const Bytes large = recordOf(0x20, Fixture::kKept);
  frame = f.sealer.seal(large);
  const std::uint8_t* lies = frame.data();
  {
    auto record = f.inbox.open(frame, f.link);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->plain(), large);
    EXPECT_EQ(record->plain().data(), lies);
    EXPECT_TRUE(frame.empty());
  }
  EXPECT_EQ(f.supplied, 1);

  frame = f.sealer.seal(recordOf(0x10, 100));
  auto next = f.inbox.open(frame, f.link);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->plain().data(), kept);
  EXPECT_LT(next->plain().capacity(), large.size());
}

// Without a rule every record, however large, opens into the one kept buffer.
TEST(RecordInbox, WithoutARuleEveryRecordOpensIntoTheKeptBuffer) {
  Fixture f(false);
  Bytes frame = f.sealer.seal(recordOf(0x20, 64 * 1024));
  const std::uint8_t* kept = f.inbox.open(frame, f.link)->plain().data();
  EXPECT_FALSE(frame.empty());
  frame = f.sealer.seal(recordOf(0x20, 32 * 1024));
  EXPECT_EQ(f.inbox.open(frame, f.link)->plain().data(), kept);
}

// A record that does not open throws as the cipher does, not as a piece that does not fit, in
// kept storage or where it lies.
TEST(RecordInbox, ARecordThatDoesNotOpenThrowsTheCiphersError) {
  struct Case {
    const char* name;
    std::size_t payload;
    bool shorten;
  };
  for (const Case& c :
       {Case{"small, tampered", 100, false}, Case{"large, tampered", Fixture::kKept, false},
        Case{"shorter than a tag", 100, true}}) {
    Fixture f;
    Bytes frame = f.sealer.seal(recordOf(0x10, c.payload));
    if (c.shorten) {
      frame.resize(10);
    } else {
      frame.back() ^= 1;
    }
    try {
      f.inbox.open(frame, f.link);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const CryptoError& error) {
      EXPECT_FALSE(c.shorten) << c.name;
      EXPECT_EQ(error.kind(), CryptoError::Kind::authenticationFailure) << c.name;
    } catch (const WireError& error) {
      EXPECT_TRUE(c.shorten) << c.name;
      EXPECT_EQ(error.kind(), WireError::Kind::truncated) << c.name;
      EXPECT_EQ(dynamic_cast<const RecordInbox::BadPiece*>(&error), nullptr) << c.name;
    }
  }
}

// A record in pieces leaves whole with its last piece; a piece that does not fit, or one in too
// large a frame, is a BadPiece.
TEST(RecordInbox, PiecesLeaveWholeAndABadPieceIsOneOfItsOwn) {
  Fixture f;
  const Bytes whole = recordOf(0x30, 3000);
  const ByteView payload = ByteView(whole).subspan(1);
  Bytes piece;
  for (std::size_t offset : {std::size_t{0}, std::size_t{2000}}) {
    const std::size_t count = offset == 0 ? 2000 : payload.size() - 2000;
    RecordPieces::writePiece(piece, whole[0], payload, offset, count);
    Bytes plain{RecordPieces::kType};
    plain.insert(plain.end(), piece.begin(), piece.end());
    Bytes frame = f.sealer.seal(plain);
    auto record = f.inbox.open(frame, f.link);
    ASSERT_EQ(record.has_value(), offset != 0);
    if (record) {
      EXPECT_EQ(record->plain(), whole);
    }
  }

  Bytes frame = f.sealer.seal(Bytes{RecordPieces::kType, 1});
  EXPECT_THROW(f.inbox.open(frame, f.link), RecordInbox::BadPiece);

  Bytes huge(1 + ReadBudget::kUngrantedBytes, 0);
  huge[0] = RecordPieces::kType;
  frame = f.sealer.seal(huge);
  try {
    f.inbox.open(frame, f.link);
    ADD_FAILURE() << "a piece in a large frame was taken";
  } catch (const RecordInbox::BadPiece& error) {
    EXPECT_EQ(error.describe(), "badMessage(\"record piece in a frame of " +
                                    std::to_string(huge.size() + 16) + " bytes, over the " +
                                    std::to_string(ReadBudget::kUngrantedBytes) +
                                    " a piece may take\")");
  }
}

// A record in pieces that holds room is arriving while the bytes of its next piece come in,
// however slowly: on a 20 kB/s uplink a 64 KiB piece takes over 3 s. Pings between two pieces are
// not the record: a record that does not move while only pings come gives its room back at
// kStalled, counted only over the seconds in which the link sent something. A link that sends
// nothing at all (a lossy uplink's backoff, a roam) is its silence limit's, never the record's:
// a pause of 5 s, with or without pings, and the pieces coming again keep the link.
TEST(RecordInbox, ARecordInPiecesIsEndedOnlyWhileTheLinkSendsOtherRecords) {
  constexpr std::size_t kPiece = 64 << 10;
  constexpr std::uint64_t kRate = 20'000;  // bytes a second
  constexpr int kPause = 5;                // seconds in which the pieces pause, from second 3
  const struct Case {
    const char* what;
    bool pieces;  // its pieces keep coming at kRate
    bool pings;   // a ping between two pieces, or a ping a second
    bool pause;   // nothing of the record in seconds 3 to 7
    std::optional<int> endsAt;
  } cases[] = {
      {"pieces at 20 kB/s", true, false, false, std::nullopt},
      {"pieces at 20 kB/s, pings between", true, true, false, std::nullopt},
      {"pieces that pause for 5 s", true, false, true, std::nullopt},
      {"pieces that pause for 5 s while pings come", true, true, true, std::nullopt},
      {"pings only", false, true, false, 8},
      {"nothing", false, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const auto budget = ReadBudget::make();
    f.inbox.use(budget, "device d", {});
    const Bytes whole = recordOf(0x56, 2 << 20);
    const ByteView payload = ByteView(whole).subspan(1);
    std::size_t offset = 0;
    // The next piece's frame, sealed (the peer's records are sealed in the order they go).
    const auto pieceFrame = [&] {
      Bytes piece;
      RecordPieces::writePiece(piece, whole[0], payload, offset, kPiece);
      offset += kPiece;
      Bytes plain{RecordPieces::kType};
      plain.insert(plain.end(), piece.begin(), piece.end());
      return f.sealer.seal(plain);
    };
    Bytes first = pieceFrame();
    f.link.received += 4 + first.size();
    ASSERT_FALSE(f.inbox.open(first, f.link));
    ASSERT_EQ(budget->used(), whole.size());

    MonoTime now{};
    ASSERT_FALSE(f.inbox.tick(now, f.link));
    const auto ping = [&] {
      Bytes frame = f.sealer.seal(recordOf(0x42, 8));
      f.link.received += 4 + frame.size();
      EXPECT_TRUE(f.inbox.open(frame, f.link));
    };
    // Sealed only when its first byte comes: the peer's records are sealed in the order they go.
    Bytes arriving;
    std::uint64_t arrived = 0;  // of `arriving`, framing included
    // The rest of the piece under way, or up to kRate of it; true once it is in.
    const auto pieceBytes = [&](std::uint64_t most) {
      if (arriving.empty()) arriving = pieceFrame();
      const std::uint64_t step = std::min<std::uint64_t>(most, 4 + arriving.size() - arrived);
      arrived += step;
      f.link.received += step;
      if (arrived < 4 + arriving.size()) return false;
      EXPECT_FALSE(f.inbox.open(arriving, f.link));
      arriving = Bytes();
      arrived = 0;
      return true;
    };
    std::optional<std::string> verdict;
    int second = 0;
    while (!verdict && second < 30) {
      now += std::chrono::seconds(1);
      ++second;
      const bool paused = c.pause && second >= 3 && second < 3 + kPause;
      if (c.pieces && !paused) {
        // A ping waits for the frame before it, so it comes between two pieces.
        if (pieceBytes(kRate) && c.pings) ping();
      } else if (c.pings) {
        // Pings while the pieces pause come after the piece under way, which ends first.
        if (arrived > 0) pieceBytes(SIZE_MAX);
        ping();
      }
      verdict = f.inbox.tick(now, f.link);
    }
    if (c.endsAt) {
      ASSERT_TRUE(verdict);
      EXPECT_EQ(second, *c.endsAt);
      EXPECT_EQ(std::chrono::seconds(second), RecordInbox::kStalled);
      EXPECT_NE(
          verdict->find("a record of " + std::to_string(whole.size()) + " bytes stopped arriving"),
          std::string::npos)
          << *verdict;
    } else {
      EXPECT_FALSE(verdict) << *verdict;
    }
  }
}

// A wait for room is one wait from its start: waits that end and begin again between two ticks
// are not summed into one, and one wait ends the link once it has lasted kRoomWait, which is not
// shorter than an idle link's limit.
TEST(RecordInbox, AWaitForRoomIsOneContinuousWait) {
  static_assert(RecordInbox::kRoomWait >= LinkWatch::kHostSilent);
  static_assert(RecordInbox::kStalled >= LinkWatch::kHostSilent);
  Fixture f;
  f.inbox.use(ReadBudget::make(), "device d", {});
  MonoTime now{};
  std::uint64_t waits = 0;
  int second = 0;
  std::optional<std::string> verdict;
  // Short waits at each of the first 6 ticks, each one granted before the next begins; then one
  // long wait.
  while (!verdict && second < 30) {
    if (second < 6) ++waits;
    f.link.room = {.waiting = true, .bytes = 20'000'017, .waits = waits};
    verdict = f.inbox.tick(now, f.link);
    now += std::chrono::seconds(1);
    ++second;
  }
  ASSERT_TRUE(verdict);
  // The long wait began at the tick of second 5 (counted from 0): it ends the link kRoomWait on.
  EXPECT_EQ(std::chrono::seconds(second - 1 - 5), RecordInbox::kRoomWait);
  EXPECT_EQ(*verdict, "no room to read a record of 20000017 bytes for " +
                          std::to_string(RecordInbox::kRoomWait / std::chrono::seconds(1)) +
                          "s: the host's read budget is held by other records");
}

// Nothing opens before the link's key, nor once the link is gone.
TEST(RecordInbox, OpensOnlyWhileKeyed) {
  Fixture f;
  EXPECT_TRUE(f.inbox.keyed());
  f.inbox.clear();
  EXPECT_FALSE(f.inbox.keyed());
  Bytes frame = f.sealer.seal(recordOf(0x10, 10));
  EXPECT_FALSE(f.inbox.open(frame, f.link));
}

}  // namespace
}  // namespace tessaranth
