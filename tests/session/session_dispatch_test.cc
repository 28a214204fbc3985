// The established link's record dispatch and the session's services, in virtual time: what each
// record does (or does not do) to the pipeline, the replies, and whether the link stays.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string>

#include "session/client_info.h"
#include "session/ignored_input.h"
#include "session_fixture.h"
#include "support/fake_stream_pipeline.h"
#include "support/forwarding_transport.h"
#include "support/logged_lines.h"
#include "wire/byte_reader.h"
#include "wire/byte_writer.h"
#include "wire/log.h"
#include "wire/pairing_store.h"
#include "wire/read_budget.h"
#include "wire/record_inbox.h"
#include "wire/record_pieces.h"

namespace tessaranth::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Optional;

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  // The value is not read; what counts is the initialiser's setenv, which runs before main and so
  // ahead of the first test body. Set inside a test, the variable could come after the one reading
  // of it, and the tests that look for log lines would find none.
  return true;
}();

constexpr std::uint8_t kStatus = byteOf(MsgType::status);

Bytes json(const JsonValue& value) { return jsonData(value); }
// The parentheses pick the constructor that takes a count and a fill value. With braces,
// bytesOf(8) would be the two bytes 8 and 1 instead of eight bytes of 1.
Bytes bytesOf(std::size_t n, std::uint8_t fill = 1) { return Bytes(n, fill); }

// Fixture for an established link whose pipelines are fakes writing to one shared log. Tests
// follow one pattern: established() makes the link and forgets what led up to it, the peer sends
// records, run() lets the host work, and then newRecords() and the pipeline log show what came of
// it.
class DispatchTest : public SessionTest {
 protected:
  // The factory has to be in place before a client information record arrives, since that is what
  // makes a pipeline. Each pipeline made through it reports to the same log, whichever link it
  // belongs to.
  DispatchTest() { host.pipelineFactory = FakeStreamPipeline::factory(pipelines); }

  // The input as another link left it: that link owns it and holds a key down (already posted).
  std::shared_ptr<InputInjector> heldByAnotherLink() {
    // The order matters: the owner is set before the key goes down, so that the key counts as the
    // other session's. take() then empties the sink, which leaves only the later release to be
    // seen. Key 0 shows up in the sink as 38.
    auto injector = host.injector();
    injector->setOwner("another session");
    injector->key(0, true, 0, false);
    host.sink().take();
    return injector;
  }

  // A paired link; with `stream` it has sent a computer's client information, so a pipeline
  // exists. The records and calls so far are forgotten.
  Link established(bool stream) {
    // A link without `stream` has sent no client information at all, so a test can still send its
    // first one and watch what that starts.
    Link link = paired();
    if (stream) {
      link.peer->sendRecord(MsgType::clientInfo, json({{"client", "mac"}}));
      run();
    }
    // Read only after the run above, so that the status reply to the client information counts as
    // seen. Taken earlier, that reply would turn up in the test's first newRecords().
    seen = link.peer->state().records.size();
    // Only the calls are cleared. The wirings stay, so wirings.back() still reaches the pipeline
    // made just above.
    pipelines->calls.clear();
    return link;
  }
  // Record types the host sent since established() or the last call.
  std::vector<TestPeer::Record> newRecords(const Link& link) {
    // One copy of the list serves both the slice and the new `seen`. With 5 records seen and 7 in
    // the copy, the last two are returned and `seen` becomes 7; calling again at once returns
    // nothing.
    auto records = link.peer->state().records;
    std::vector<TestPeer::Record> fresh(records.begin() + static_cast<std::ptrdiff_t>(seen),
                                        records.end());
    seen = records.size();
    return fresh;
  }
  static std::vector<std::uint8_t> types(const std::vector<TestPeer::Record>& records) {
    std::vector<std::uint8_t> result;
    for (const auto& r : records) result.push_back(r.type);
    return result;
  }

  // Holds both what the pipelines were asked to do, in order, and the wirings they were given,
  // through which a test can play the pipeline's part towards the session.
  std::shared_ptr<FakeStreamPipeline::Log> pipelines = std::make_shared<FakeStreamPipeline::Log>();
  // There is one position for the whole fixture, not one for each link. established() sets it from
  // the newest link, so newRecords() called with an earlier link would cut that link's list at the
  // wrong place.
  std::size_t seen = 0;
};

// --- The table ------------------------------------------------------------------------------

struct RecordCase {
  // Becomes the last part of the test's name, so it must be unique in its table and made of
  // letters, digits or underscores; googletest accepts nothing else there.
  const char* name;
  bool stream;  // a pipeline exists before the record
  std::uint8_t type;
  Bytes payload;
  // What the record itself causes. The "stop" that a closing link adds is left out of the rows and
  // appended by the test.
  std::vector<std::string> pipelineCalls;
  // The types of the records the host sends back, in order. Empty means that the record must be
  // met with silence, which the test checks as strictly as a reply.
  std::vector<std::uint8_t> replies;
  bool closes;
};

// googletest finds this by argument type and prints the name for a failing row. Without it the
// struct would be printed as a dump of its bytes.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordTableTest : public DispatchTest, public ::testing::WithParamInterface<RecordCase> {};

// Each row is one record sent to a fresh link, checked on three sides: the calls to the pipeline,
// the replies, and whether the link is still there.
TEST_P(RecordTableTest, RoutesTheRecord) {
  const RecordCase& c = GetParam();
  Link link = established(c.stream);
  link.peer->sendRecord(c.type, c.payload);
  run();
  // A link that closes stops its pipeline.
  std::vector<std::string> calls = c.pipelineCalls;
  // For example, a frameAck of 2 bytes while streaming lists no calls and closes, so exactly
  // "stop" is expected; a ping of 7 bytes closes a link that has no pipeline, so nothing is.
  if (c.closes && c.stream) calls.push_back("stop");
  EXPECT_THAT(pipelines->calls, ElementsAreArray(calls));
  EXPECT_THAT(types(newRecords(link)), ElementsAreArray(c.replies));
  // Both ends are asked: the peer must see the link go, and the session must have reached its
  // closed phase. One without the other would be a link that is only half ended.
  EXPECT_EQ(link.peer->state().closed, c.closes);
  EXPECT_EQ(link.session->phase() == Session::Phase::closed, c.closes);
}

// Three 32-bit numbers make 12 bytes, which is why the table's viewportShort sends 11.
Bytes viewport(std::uint32_t w, std::uint32_t h, std::uint32_t dpi) {
  return ByteWriter().u32(w).u32(h).u32(dpi).data();
}

const std::uint8_t kPong = byteOf(MsgType::pong);
const std::uint8_t kPhoneAck = byteOf(MsgType::phoneAck);
const std::uint8_t kUpdateChunk = byteOf(MsgType::updateChunk);
const std::uint8_t kUpdateInfo = byteOf(MsgType::updateInfo);

// Types the host does not take from a peer, known or not, are dropped and the link stays. Lengths
// are tried on both sides of their limit: a ping of 8 bytes is answered and one of 7 closes, and
// an updateGet of 12 is answered and one of 11 closes. A short frameAck closes only while a
// pipeline exists. A viewport side of 199 is ignored where 200 is passed on. Settings make a
// pipeline even when no client information came first.
INSTANTIATE_TEST_SUITE_P(
    Records, RecordTableTest,
    ::testing::Values(
        RecordCase{
            "hostInfoFromPeer", true, byteOf(MsgType::hostInfo), json({{"a", 1}}), {}, {}, false},
        RecordCase{"statusFromPeer", true, kStatus, json({}), {}, {}, false},
        RecordCase{"appsRunningFromPeer", true, byteOf(MsgType::appsRunning), {}, {}, {}, false},
        RecordCase{"byte0x7C", true, 0x7C, bytesOf(3), {}, {}, false},
        RecordCase{"byte0x7F", true, 0x7F, {}, {}, {}, false},
        RecordCase{"byte0x5D", true, 0x5D, bytesOf(20), {}, {}, false},
        RecordCase{"byte0x5F", true, 0x5F, {}, {}, {}, false},
        RecordCase{"byte0xFF", true, 0xFF, {}, {}, {}, false},
        RecordCase{"ping8", false, byteOf(MsgType::ping), bytesOf(8), {}, {kPong}, false},
        RecordCase{"ping7", false, byteOf(MsgType::ping), bytesOf(7), {}, {}, true},
        RecordCase{"frameAckShortWithoutStream",
                   false,
                   byteOf(MsgType::frameAck),
                   bytesOf(2),
                   {},
                   {},
                   false},
        RecordCase{"frameAckShortWhileStreaming",
                   true,
                   byteOf(MsgType::frameAck),
                   bytesOf(2),
                   {},
                   {},
                   true},
        RecordCase{"frameAck",
                   true,
                   byteOf(MsgType::frameAck),
                   ByteWriter().u32(7).data(),
                   {"ack 7"},
                   {},
                   false},
        RecordCase{
            "keyframeWithoutStream", false, byteOf(MsgType::keyframeRequest), {}, {}, {}, false},
        RecordCase{"keyframe", true, byteOf(MsgType::keyframeRequest), {}, {"keyframe"}, {}, false},
        RecordCase{"viewportNarrow",
                   true,
                   byteOf(MsgType::viewport),
                   viewport(199, 2000, 100),
                   {},
                   {},
                   false},
        RecordCase{"viewportLow",
                   true,
                   byteOf(MsgType::viewport),
                   viewport(2000, 199, 100),
                   {},
                   {},
                   false},
        RecordCase{"viewportSmallest",
                   true,
                   byteOf(MsgType::viewport),
                   viewport(200, 200, 0),
                   {"viewport 200x200 0"},
                   {},
                   false},
        RecordCase{"viewportWithoutStream",
                   false,
                   byteOf(MsgType::viewport),
                   viewport(800, 600, 100),
                   {},
                   {},
                   false},
        RecordCase{"viewportShort", true, byteOf(MsgType::viewport), bytesOf(11), {}, {}, true},
        RecordCase{
            "viewRegion", true, byteOf(MsgType::viewRegion), bytesOf(27), {"view"}, {}, false},
        RecordCase{"viewRegionWithoutStream",
                   false,
                   byteOf(MsgType::viewRegion),
                   bytesOf(27),
                   {},
                   {},
                   false},
        RecordCase{
            "displaySelect", true, byteOf(MsgType::displaySelect), json({}), {"select"}, {}, false},
        RecordCase{"displaySelectWithoutStream",
                   false,
                   byteOf(MsgType::displaySelect),
                   json({}),
                   {},
                   {},
                   false},
        RecordCase{"settingsMakesAPipeline",
                   false,
                   byteOf(MsgType::settings),
                   json({{"fps", 30}}),
                   {"settings"},
                   {kStatus},
                   false},
        RecordCase{
            "phoneFrameShort", false, byteOf(MsgType::phoneVideoFrame), bytesOf(3), {}, {}, false},
        RecordCase{"phoneFrame",
                   false,
                   byteOf(MsgType::phoneVideoFrame),
                   bytesOf(9),
                   {},
                   {kPhoneAck},
                   false},
        RecordCase{"updateGetShort", false, byteOf(MsgType::updateGet), bytesOf(11), {}, {}, true},
        RecordCase{"updateGetWithoutStore",
                   false,
                   byteOf(MsgType::updateGet),
                   bytesOf(12),
                   {},
                   {kUpdateChunk},
                   false},
        RecordCase{"updateCheck",
                   false,
                   byteOf(MsgType::updateCheck),
                   json({{"build", 3}}),
                   {},
                   {kUpdateInfo},
                   false},
        RecordCase{"mouseAbsShort", false, byteOf(MsgType::mouseAbs), bytesOf(7), {}, {}, true},
        RecordCase{"keyShort", false, byteOf(MsgType::key), bytesOf(6), {}, {}, true},
        RecordCase{"statsWithoutCallback", false, byteOf(MsgType::statsRequest), {}, {}, {}, false},
        RecordCase{"fileOfferWithoutCentre", false, 0x70, bytesOf(5), {}, {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, AZeroTypeByteIsIgnored) {
  Link link = established(true);
  link.peer->sendRecord(std::uint8_t{0}, {});
  run();
  EXPECT_FALSE(link.peer->state().closed);
  EXPECT_THAT(newRecords(link), IsEmpty());
}

TEST_F(DispatchTest, PingIsAnsweredWithItsValueAndTheHostsUptime) {
  Link link = established(false);
  // The eight bytes all differ, so a reply with the value in another byte order, or cut short,
  // would not compare equal.
  const Bytes ping = ByteWriter().u64(0x0102030405060708).data();
  // This reading and the one in the last check enclose the host's own, so the uptime can be tested
  // against exact bounds without allowing for a tolerance.
  const std::uint64_t before = monotonicMicros();
  link.peer->sendRecord(MsgType::ping, ping);
  run();
  const auto replies = newRecords(link);
  ASSERT_EQ(replies.size(), 1u);
  // 16 bytes are the 8 of the ping's value followed by the 8 of the host's clock. The size is
  // asserted first because the next check takes iterators 8 bytes in.
  ASSERT_EQ(replies[0].payload.size(), 16u);
  EXPECT_EQ(Bytes(replies[0].payload.begin(), replies[0].payload.begin() + 8), ping);
  ByteReader reader(replies[0].payload);
  // Called only to step past the echoed value, so that the next read starts at the uptime.
  reader.uint(8);
  const std::uint64_t uptime = reader.uint(8);
  EXPECT_GE(uptime, before);
  EXPECT_LE(uptime, monotonicMicros());
}

TEST_F(DispatchTest, PhoneFramesAreAcknowledgedWithTheirFirstFourBytesBeforeTheHostSeesThem) {
  Link link = established(false);
  std::vector<std::pair<MsgType, Bytes>> handed;
  // The callback has to be set before the run that handles the frames. It copies each payload, so
  // the checks below do not depend on how long the session keeps its buffer.
  link.session->onPhone = [&](const auto&, MsgType type, const Bytes& payload) {
    handed.emplace_back(type, payload);
  };
  const Bytes frame = {9, 8, 7, 6, 5, 4};
  link.peer->sendRecord(MsgType::phoneVideoFrame, frame);
  // Three bytes cannot fill the four an acknowledgement carries, so this frame gets none. It is
  // still handed on, which is why one reply but two handed frames are expected.
  link.peer->sendRecord(MsgType::phoneVideoFrame, Bytes{1, 2, 3});
  run();
  const auto replies = newRecords(link);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, kPhoneAck);
  EXPECT_EQ(replies[0].payload, (Bytes{9, 8, 7, 6}));
  ASSERT_EQ(handed.size(), 2u);
  EXPECT_EQ(handed[0].second, frame);
  EXPECT_EQ(handed[1].second, (Bytes{1, 2, 3}));
}

// A piece of a large record: the whole record's type, its length, this piece's offset, its bytes.
Bytes recordPiece(std::uint8_t type, const Bytes& whole, std::size_t offset, std::size_t count) {
  Bytes piece;
  // `whole` is the payload without its type byte, and is passed entire even for one piece, because
  // each piece states the full length. `offset` and `count` choose the bytes this piece carries.
  RecordPieces::writePiece(piece, type, whole, offset, count);
  return piece;
}

// A clipboard picture from a viewer that sends it in pieces: a ping between two pieces is answered
// at once, and the picture is applied whole once its last piece is in.
TEST_F(DispatchTest, ARecordInPiecesIsAppliedWholeAndAPingBetweenIsAnsweredFirst) {
  Link link = established(false);
  // The picture goes as 200,000 bytes and then 100,000, which meet exactly. Only the second piece
  // completes the record.
  Bytes picture(300'000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i);
  const std::uint8_t image = byteOf(MsgType::clipboardImageIn);
  link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, 0, 200'000));
  link.peer->sendRecord(MsgType::ping, ByteWriter().u64(9).data());
  run();
  // After the first run the ping behind the piece has its answer while the host has been given
  // nothing: an unfinished record neither blocks the link nor is applied in part.
  EXPECT_THAT(types(newRecords(link)), ElementsAre(byteOf(MsgType::pong)));
  EXPECT_THAT(host.calls(), IsEmpty());
  link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, 200'000, 100'000));
  run();
  EXPECT_THAT(host.calls(), ElementsAre("image 300000"));
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
}

// A large record to a viewer that takes pieces goes in pieces, and the pong to a ping the viewer
// sends meanwhile passes it; put back together, the record is the one sent.
TEST_F(DispatchTest, ALargeRecordToAViewerTakingPiecesLetsItsPongPass) {
  Link link = established(false);
  // It is "pieces" in the client information that allows the host to cut up what it sends. It has
  // to be handled before the picture is sent.
  link.peer->sendRecord(MsgType::clientInfo, json({{"client", "linux"}, {"pieces", true}}));
  run();
  // Called for its side effect: it moves `seen` past the replies to the client information, so
  // that the list read below begins with the picture's pieces.
  newRecords(link);
  Bytes picture(1'000'000);
  // Multiplying by 13 gives a pattern that repeats only every 256 bytes, so bytes that are lost or
  // shifted by less than that show up in the comparison.
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 13);
  link.session->sendAsync(MsgType::clipboardImageOut, picture);
  link.peer->sendRecord(MsgType::ping, ByteWriter().u64(9).data());
  run();
  const auto records = newRecords(link);
  // Plays the viewer's part of putting the pieces together, using the same class as the host does
  // on its receiving side.
  RecordPieces far;
  std::optional<std::size_t> pong;
  std::optional<std::size_t> whole;
  for (std::size_t i = 0; i < records.size(); ++i) {
    // Positions in the list of received records stand for arrival order, which is all the final
    // comparison needs.
    if (records[i].type == byteOf(MsgType::pong)) pong = i;
    if (records[i].type != RecordPieces::kType) continue;
    // add() gives a result only with the piece that completes the record, so `whole` ends up as
    // the position of the last piece, not the first.
    if (auto done = far.add(records[i].payload)) {
      whole = i;
      // What comes out is the type byte followed by the payload, here 1,000,001 bytes, so the
      // picture is compared from the second byte on.
      ASSERT_EQ(done->plain.size(), 1 + picture.size());
      EXPECT_EQ(done->plain.front(), byteOf(MsgType::clipboardImageOut));
      EXPECT_TRUE(std::equal(picture.begin(), picture.end(), done->plain.begin() + 1));
    }
  }
  ASSERT_TRUE(pong);
  ASSERT_TRUE(whole);
  // The ping was sent after the picture, so a pong that arrives before the last piece must have
  // passed pieces that were already waiting.
  EXPECT_LT(*pong, *whole);
}

// The stream's frames share the link with a large record going to the viewer instead of waiting
// behind all of it: a frame sent once the record is under way arrives before the record is whole,
// and what the pipeline counts as waiting ahead of its frames is not the record's rest.
TEST_F(DispatchTest, VideoFramesPassALargeRecordGoingToTheViewer) {
  Link link = established(false);
  link.peer->sendRecord(MsgType::clientInfo,
                        json({{"client", "linux"}, {"pieces", true}, {"name", "viewer"}}));
  run();
  // back() on an empty vector is undefined, so the test stops here if the client information made
  // no pipeline.
  ASSERT_FALSE(pipelines->wirings.empty());
  // A copy, through which the test acts as the pipeline: it asks how much is waiting and sends a
  // frame of its own.
  const StreamPipelineWiring wiring = pipelines->wirings.back();
  newRecords(link);
  const Bytes picture(4'000'000, 0x5A);
  link.session->sendAsync(MsgType::clipboardImageOut, picture);
  std::size_t aheadOfFrames = 0;
  // The work runs on the queue during run(), once the picture is already on its way. It holds
  // references to locals, so run() must be called before this test returns.
  queue->async([&] {
    // Read before the frame is sent, so the number covers only what was there ahead of it.
    aheadOfFrames = wiring.pendingBytes();
    wiring.send(MsgType::videoFrame, Bytes(2000, 0x11));
  });
  run();
  // With a picture of 4,000,000 bytes barely begun, a count that included its rest would be far
  // above 524,288. A pipeline that went by such a count would take the link for congested.
  EXPECT_LT(aheadOfFrames, 512u * 1024);
  const auto records = newRecords(link);
  RecordPieces far;
  std::optional<std::size_t> frame;
  std::optional<std::size_t> whole;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].type == byteOf(MsgType::videoFrame)) frame = i;
    // Each piece has to reach add(), in order, or the record would never be complete. The type
    // check before it keeps the video frame and any other record out.
    if (records[i].type == RecordPieces::kType && far.add(records[i].payload)) whole = i;
  }
  ASSERT_TRUE(frame);
  ASSERT_TRUE(whole);
  EXPECT_LT(*frame, *whole);
}

// A record no frame could carry is never sent: the session says so, and the link goes on (the
// viewer would have ended it on the frame's size).
TEST_F(DispatchTest, ARecordLargerThanAFrameIsNotSentAndTheLinkGoesOn) {
  Link link = established(false);
  newRecords(link);
  // One byte over the limit: the constant is 33,554,415, so the refused record has the 33,554,416
  // bytes that the expected log line names. This peer has sent no client information and so has
  // not offered to take pieces.
  const Bytes picture(LinkSender::kMaxWholePayload + 1, 0x5A);
  const auto lines = loggedLines(
      [&] {
        link.session->sendAsync(MsgType::clipboardImageOut, picture);
        link.peer->sendRecord(MsgType::ping, ByteWriter().u64(9).data());
        run();
      },
      "session ");
  // The refusal concerns the one record only; the ping sent after it shows below that the link
  // still does its work.
  EXPECT_NE(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr(
                         "a record of 33554416 bytes (type 0x0E) is larger than the link carries "
                         "(33554415 bytes): not sent")));
  const auto records = newRecords(link);
  // Exactly one record, the pong: nothing of the picture went out, not even a beginning.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].type, byteOf(MsgType::pong));
}

// A piece that does not follow the record under way ends the link, saying why.
TEST_F(DispatchTest, APieceThatDoesNotFitEndsTheLink) {
  Link link = established(false);
  const Bytes picture(1000, 7);
  const std::uint8_t image = byteOf(MsgType::clipboardImageIn);
  // Leaves the record open at byte 400 of 1000, so the next piece must start at 400.
  link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, 0, 400));
  const auto lines = loggedLines(
      [&] {
        // This piece is sound in itself, as 500 + 500 ends exactly at 1000. What is wrong is only
        // that bytes 400 to 499 were skipped.
        link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, 500, 500));
        run();
      },
      "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("a record piece that does not fit")));
  // Nothing of an abandoned record may reach the host, whatever had already arrived.
  EXPECT_THAT(host.calls(), IsEmpty());
}

// The host's end of a link whose large frames take their room from `budget`, as a TCP link's do.
class BudgetedTransport final : public ForwardingTransport {
 public:
  // Wraps the real end of the link and takes a share in the budget. Everything but readBudget()
  // goes through to the inner transport.
  BudgetedTransport(std::shared_ptr<FrameTransport> inner, std::shared_ptr<ReadBudget> budget)
      : ForwardingTransport(std::move(inner)), budget_(std::move(budget)) {}
  std::shared_ptr<ReadBudget> readBudget() const override { return budget_; }

 private:
  // The same budget is handed to each host end that a test wraps, which is what makes the links
  // compete for room.
  std::shared_ptr<ReadBudget> budget_;
};

// A large record in pieces takes its room in the host's read budget with its first piece, as a
// whole frame of its size does before its body is read: while other links' large records hold the
// room, nothing more of this peer is read (its ping behind the piece waits too); once the room is
// there the record is read on and applied whole, and its room goes back once it is handled. Between
// its pieces a frame that would need room of its own ends the link.
TEST_F(DispatchTest, ARecordInPiecesTakesItsRoomInTheReadBudget) {
  auto budget = ReadBudget::make(4 << 20);
  // Must be set before the link is made, as it is applied to the host's end when a link connects.
  // It captures the pointer by value, so the budget lives as long as the function does.
  wrapHostEnd = [budget](std::shared_ptr<FrameTransport> inner) -> std::shared_ptr<FrameTransport> {
    return std::make_shared<BudgetedTransport>(std::move(inner), budget);
  };
  const std::uint8_t image = byteOf(MsgType::clipboardImageIn);
  // 2 MiB divide into exactly 32 pieces of this size, so the loop below needs no shorter last
  // piece.
  constexpr std::size_t kPiece = 64 * 1024;
  Bytes picture(2 << 20);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  {
    SCOPED_TRACE("waits for room held elsewhere");
    Link link = established(false);
    // 3 of the 4 MiB go elsewhere. The record needs 2 MiB and one byte, more than the 1 MiB left,
    // so it has to wait. The callback stays empty because this request is granted at once.
    auto elsewhere = budget->take(3 << 20, "elsewhere", [](ReadBudget::Grant) {}).grant;
    ASSERT_TRUE(elsewhere);
    link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, 0, kPiece));
    link.peer->sendRecord(MsgType::ping, ByteWriter().u64(9).data());
    // Starts at the second piece; the first went out before the ping, so that the ping lies
    // directly behind the piece that has to wait.
    for (std::size_t at = kPiece; at < picture.size(); at += kPiece) {
      link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, at, kPiece));
    }
    run();
    // One request is in the queue, and neither a pong nor a picture has appeared although
    // everything was sent: reading stopped at the first piece.
    EXPECT_EQ(budget->waiting(), 1u);
    EXPECT_THAT(types(newRecords(link)), IsEmpty());
    EXPECT_THAT(host.calls(), IsEmpty());
    // Gives the 3 MiB back, which lets the waiting record have its room. The peer sends nothing
    // further; all that happens next comes from data already on the link.
    elsewhere.reset();
    run();
    EXPECT_THAT(types(newRecords(link)), ElementsAre(kPong));
    EXPECT_THAT(host.calls(), ElementsAre("image " + std::to_string(picture.size())));
    // The room is returned once the picture is applied. A share kept here would narrow the budget
    // a little more with each large record.
    EXPECT_EQ(budget->used(), 0u);
    EXPECT_NE(link.session->phase(), Session::Phase::closed);
  }
  {
    SCOPED_TRACE("a large frame between pieces");
    Link link = established(false);
    link.peer->sendRecord(RecordPieces::kType, recordPiece(image, picture, 0, kPiece));
    run();
    // After one piece of 64 KiB the whole record is already charged: 2,097,152 bytes and one for
    // its type.
    EXPECT_EQ(budget->used(), 1 + picture.size());
    // A picture sent whole, in one frame that needs room for itself while this link's unfinished
    // record still holds its own.
    link.peer->sendRecord(MsgType::clipboardImageIn, Bytes(2 << 20, 1));
    run();
    EXPECT_EQ(link.session->phase(), Session::Phase::closed);
    // Closing returns the unfinished record's room as well, not only that of records that were
    // completed.
    EXPECT_EQ(budget->used(), 0u);
  }
}

// The room rules of the receive side, with the host's links in one budget as its TCP links are.
class ReadRoomTest : public DispatchTest {
 protected:
  // Call this before the links that are to share the budget are made. The wrapper keeps its own
  // pointer, so links made earlier stay with the budget they were given.
  void useBudget(std::shared_ptr<ReadBudget> shared) {
    budget = std::move(shared);
    wrapHostEnd =
        [b = budget](std::shared_ptr<FrameTransport> inner) -> std::shared_ptr<FrameTransport> {
      return std::make_shared<BudgetedTransport>(std::move(inner), b);
    };
  }
  // Another link of the device that made `first`.
  Link secondLinkOf(const Link& first) {
    // The key comes from the host's store, so the second link resumes the existing pairing.
    // Pairing again would make a different device, and the limit for each device would not be
    // tested.
    const auto device = host.store().device(first.peer->deviceId());
    EXPECT_TRUE(device);
    Link second = connect();
    TestPeer::Options options;
    // The device's identity is repeated here; it is what makes the host count both links as one
    // device.
    options.deviceId = first.peer->deviceId();
    second.peer->resume(device->key, hostId(), options);
    run();
    EXPECT_TRUE(second.peer->state().established);
    return second;
  }
  // The first piece of a record of `whole`'s size.
  void firstPiece(const Link& link, const Bytes& whole) {
    // `whole` must be larger than one piece, or the record would be complete at once and its room
    // given back. The piece announces the full size, which is what the host reserves.
    link.peer->sendRecord(RecordPieces::kType, recordPiece(kImage, whole, 0, kPiece));
  }
  // Moves virtual time on a second at a time, the watchdog's pace, up to `limit`, with `each`
  // at every step, until `link` has closed; the time it took.
  Duration secondsUntilClosed(const Link& link, Duration limit,
                              const std::function<void()>& each = {}) {
    Duration waited{};
    // A link that does not close ends the loop at `limit`, so the callers also check the phase;
    // the returned time alone does not tell the two outcomes apart.
    while (link.session->phase() != Session::Phase::closed && waited < limit) {
      if (each) each();
      // Time moves first and the work that fell due runs after it. In steps of one second the
      // result is in whole seconds and can exceed the true moment by up to one, which the tests'
      // upper bounds allow for.
      advance(std::chrono::seconds(1));
      run();
      waited += std::chrono::seconds(1);
    }
    return waited;
  }

  static constexpr std::uint8_t kImage = byteOf(MsgType::clipboardImageIn);
  static constexpr std::size_t kPiece = 64 * 1024;
  std::shared_ptr<ReadBudget> budget;
};

// A piece is never larger than what a link reads without a share: one in a frame that took room
// of its own would hold that room while its record asks for more, so it ends the link, and
// neither room is held.
TEST_F(ReadRoomTest, APieceInAFrameThatTookRoomEndsTheLink) {
  useBudget(ReadBudget::make());
  Link link = established(false);
  const Bytes whole(4 << 20, 3);
  const auto lines = loggedLines(
      [&] {
        // A single piece of 2 MiB, far above the 64 KiB used elsewhere, so the frame around it is
        // large enough to take room of its own.
        link.peer->sendRecord(RecordPieces::kType, recordPiece(kImage, whole, 0, 2 << 20));
        run();
      },
      "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("record piece in a frame of")));
  // Both counts matter: nothing may stay taken by the frame, and the record may not remain in the
  // queue for room it no longer needs.
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_EQ(budget->waiting(), 0u);
}

// A wait for room is the host's own hold: the peer is not found silent meanwhile, and the wait
// ends the link, saying so, once it has lasted kRoomWait (no sooner than an idle link would be
// ended). The link leaves the budget's queue.
TEST_F(ReadRoomTest, AWaitForRoomEndsTheLinkOnceItHasLastedItsLimit) {
  useBudget(ReadBudget::make(4 << 20));
  Link link = established(false);
  // As in the test above, this leaves 1 MiB free for a record that needs 2 MiB and one byte. It is
  // granted at once, so no callback is needed.
  auto elsewhere = budget->take(3 << 20, "elsewhere", {}).grant;
  ASSERT_TRUE(elsewhere);
  const Bytes picture(2 << 20, 5);
  firstPiece(link, picture);
  run();
  // Confirms that the link is really waiting before the clock moves; otherwise the times below
  // would measure something else.
  ASSERT_EQ(budget->waiting(), 1u);
  Duration took{};
  const auto lines =
      loggedLines([&] { took = secondsUntilClosed(link, std::chrono::seconds(30)); }, "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  // The lower bound shows that the link was not ended early for silence, and the upper one that it
  // ended with the first step after the limit.
  EXPECT_GE(took, RecordInbox::kRoomWait);
  EXPECT_LE(took, RecordInbox::kRoomWait + std::chrono::seconds(1));
  EXPECT_THAT(lines, ::testing::Contains(::testing::HasSubstr("no room to read a record of " +
                                                              std::to_string(1 + picture.size()))));
  // The peer was quiet the whole time, but the host was the one not reading, so the reason in the
  // log must be the missing room.
  EXPECT_THAT(lines, ::testing::Not(::testing::Contains(::testing::HasSubstr("silent"))));
  EXPECT_EQ(budget->waiting(), 0u);
  // Once the test's own share is back, nothing may be left in use, which shows that the waiting
  // link had taken nothing.
  elsewhere.reset();
  EXPECT_EQ(budget->used(), 0u);
}

// A record that holds room and is not arriving (its peer sends pings only) gives its room back
// and ends its link, saying so; its pings were answered meanwhile.
TEST_F(ReadRoomTest, ARecordThatStopsArrivingGivesItsRoomBack) {
  useBudget(ReadBudget::make());
  Link link = established(false);
  const Bytes whole(8 << 20, 9);
  firstPiece(link, whole);
  run();
  // Room for the full 8 MiB and the type byte is held although only 64 KiB have arrived. This is
  // why a record that stops cannot be left to wait.
  ASSERT_EQ(budget->used(), 1 + whole.size());
  std::uint64_t pings = 0;
  Duration took{};
  const auto lines = loggedLines(
      [&] {
        // A ping each second keeps the link from counting as silent, so only the missing pieces
        // can be what ends it.
        took = secondsUntilClosed(link, std::chrono::seconds(60), [&] {
          link.peer->sendRecord(MsgType::ping, ByteWriter().u64(++pings).data());
        });
      },
      "session ");
  EXPECT_EQ(link.session->phase(), Session::Phase::closed);
  EXPECT_LE(took, RecordInbox::kStalled + std::chrono::seconds(2));
  const auto pongs = types(newRecords(link));
  // At least two pongs show that the link was being read and answered between the piece and the
  // end, so the record was stuck but the link was not.
  EXPECT_GE(std::count(pongs.begin(), pongs.end(), kPong), 2);
  EXPECT_THAT(lines,
              ::testing::Contains(::testing::HasSubstr(
                  "a record of " + std::to_string(1 + whole.size()) + " bytes stopped arriving")));
  EXPECT_EQ(budget->used(), 0u);
}

// One device's two links hold one record at the frame limit between them: its second record waits
// for the device's own room, and another device's 16 MiB picture (the largest documented record)
// finds its room beside them and is applied. Neither of the device's links, sending nothing more,
// keeps its place or its room for long.
TEST_F(ReadRoomTest, OneDeviceHoldsAtMostOneRecordAtTheFrameLimit) {
  useBudget(ReadBudget::make());
  Link first = established(false);
  Link second = secondLinkOf(first);
  // The largest payload the test can announce at the frame limit. Only 64 KiB of it are sent on
  // each link.
  const Bytes largest(FrameTransport::kMaxFrameLength, 1);
  firstPiece(first, largest);
  firstPiece(second, largest);
  run();
  // Only the first link's record is charged. The second is the one waiting, held back by its own
  // device's share and not by a full budget.
  EXPECT_EQ(budget->used(), 1 + largest.size());
  EXPECT_EQ(budget->waiting(), 1u);

  // established() pairs anew, so this link belongs to another device and has a share of its own.
  Link other = established(false);
  Bytes picture(16 << 20);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 13);
  // 16 MiB in pieces of 64 KiB are 256 records, all queued before the host runs.
  for (std::size_t at = 0; at < picture.size(); at += kPiece) {
    other.peer->sendRecord(RecordPieces::kType, recordPiece(kImage, picture, at, kPiece));
  }
  run();
  EXPECT_THAT(host.calls(), ::testing::Contains("image " + std::to_string(picture.size())));
  EXPECT_NE(other.session->phase(), Session::Phase::closed);
  // The first is silent; then the second gets the room it waited for, and is silent in turn.
  secondsUntilClosed(second, std::chrono::seconds(24));
  // Only the second link was waited for, yet the first must be closed too: the second gets room
  // only after the first has given its own back.
  EXPECT_EQ(first.session->phase(), Session::Phase::closed);
  EXPECT_EQ(second.session->phase(), Session::Phase::closed);
  EXPECT_EQ(budget->waiting(), 0u);
  EXPECT_EQ(budget->used(), 0u);
}

// Devices beside the live one that each hold one device's share (a record at the frame limit
// whose pieces stop coming) keep out only each other: the live device's 16 MiB picture, the
// largest documented record, is read and applied at once, and its link stays, with two or three
// such devices beside it.
TEST_F(ReadRoomTest, DevicesBesideNeverKeepOutTheLiveDevicesLargestRecord) {
  for (const int besideCount : {2, 3}) {
    SCOPED_TRACE(std::to_string(besideCount) + " devices beside");
    // Each round has its own budget, so nothing held in the round before can affect this one's
    // counts.
    useBudget(ReadBudget::make());
    const Bytes largest(FrameTransport::kMaxFrameLength, 1);
    std::vector<Link> beside;
    for (int i = 0; i < besideCount; ++i) {
      // Each one is a new pairing and so a new device; links of a single device would share one
      // allowance and could not fill the budget.
      beside.push_back(established(false));
      firstPiece(beside.back(), largest);
    }
    run();
    // The latest link owns the input: its clipboard is applied.
    Link live = established(false);
    // Marks this link as the live one for reading, which is what entitles it to room beyond the
    // ordinary budget. It comes after the others have taken theirs.
    live.session->setReadLive(true);
    run();
    // With three devices beside, only two of their records have room and the third waits, so two
    // records is the amount that both rounds have in common.
    ASSERT_GE(budget->used(), 2 * (1 + largest.size()));
    Bytes picture(16 << 20);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
    const std::string applied = "image " + std::to_string(picture.size());
    // Both rounds apply a picture of the same size, so the test counts how many were applied and
    // looks for one more, instead of looking for the text alone.
    const auto appliedSoFar = [&] {
      const auto calls = host.calls();
      return std::count(calls.begin(), calls.end(), applied);
    };
    const auto before = appliedSoFar();
    for (std::size_t at = 0; at < picture.size(); at += kPiece) {
      live.peer->sendRecord(RecordPieces::kType, recordPiece(kImage, picture, at, kPiece));
    }
    run();
    // With three devices, the one waiting is the third of them. The live picture was read in the
    // same run, as the next check shows, so it did not have to queue behind that device.
    EXPECT_EQ(budget->waiting(), besideCount > 2 ? 1u : 0u);
    EXPECT_EQ(appliedSoFar(), before + 1);
    EXPECT_NE(live.session->phase(), Session::Phase::closed);
    // The live link's room comes on top of the ordinary budget, so the upper bound is the sum of
    // both.
    EXPECT_LE(budget->used(), budget->bytes() + budget->liveBytes());
    // Ends this round's links, so that none of them still takes part when the next round sets up
    // its devices.
    for (auto& link : beside) link.session->close("test over");
    live.session->close("test over");
    run();
  }
}

TEST_F(DispatchTest, ServiceRequestsGoToTheirCallbacksUndecoded) {
  Link link = established(false);
  std::vector<std::string> seenCalls;
  // The handler is given raw bytes: the peek's 1, 2, 3 are no JSON and arrive all the same.
  // Checking what they mean is left to whoever receives the callback.
  link.session->onApps = [&](const auto&, MsgType type, ByteView payload, auto) {
    seenCalls.push_back(std::string(msgTypeName(type)) + " " + std::to_string(payload.size()));
  };
  link.session->onStatsRequest = [&](const auto&, const Bytes& payload) {
    seenCalls.push_back("stats " + std::to_string(payload.size()));
  };
  link.peer->sendRecord(MsgType::appsSubscribe, Bytes{'{', '}'});
  link.peer->sendRecord(MsgType::windowPeek, Bytes{1, 2, 3});
  link.peer->sendRecord(MsgType::statsRequest, Bytes{0});
  run();
  EXPECT_THAT(seenCalls, ElementsAre("appsSubscribe 2", "windowPeek 3", "stats 1"));
}

// A record too large for the kept plaintext buffer is opened where it lies; requests that large
// and the small ones around them reach their handlers whole, and the link goes on.
TEST_F(DispatchTest, RecordsLargerThanTheKeptBufferArriveWhole) {
  Link link = established(false);
  // Hides the fixture's `seen` for the rest of this test, which is harmless because newRecords()
  // is not used here.
  std::vector<Bytes> seen;
  link.session->onApps = [&](const auto&, MsgType, ByteView payload, auto) {
    // The payload is only a view, so its bytes are copied out to be compared after the run.
    seen.emplace_back(payload.begin(), payload.end());
  };
  Bytes large(Session::kKeptRecordBuffer + 1000);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 13);
  Bytes larger(2 * Session::kKeptRecordBuffer, 7);
  // Large and small take turns, so the session has to change between the kept buffer and the
  // record's own storage in both directions. Bytes left over from the record before would show as
  // a wrong length or content.
  link.peer->sendRecord(MsgType::appOpen, large);
  link.peer->sendRecord(MsgType::appOpen, Bytes{'{', '}'});
  link.peer->sendRecord(MsgType::appOpen, larger);
  link.peer->sendRecord(MsgType::appOpen, Bytes{1});
  run();
  ASSERT_EQ(seen.size(), 4u);
  // Comparing inside EXPECT_TRUE keeps a failure from printing the large record byte by byte.
  EXPECT_TRUE(seen[0] == large);
  EXPECT_EQ(seen[1], (Bytes{'{', '}'}));
  EXPECT_TRUE(seen[2] == larger);
  EXPECT_EQ(seen[3], Bytes{1});
  EXPECT_EQ(link.session->phase(), Session::Phase::established);
}

TEST_F(DispatchTest, FileRecordsReachTheFileCentreEvenAfterGoodbyeAndSayHello) {
  RecordingFileReceiver files(queue);
  // Set before the link is made. The receiver is a local of this test and is declared ahead of the
  // link, so it is destroyed after it.
  host.fileReceiver = &files;
  Link link = established(false);
  // False until the first file record arrives, and true at the end, so it is the peer's record
  // that turns it on.
  EXPECT_FALSE(link.session->filesHello());
  // File records start at type 0x70, and the receiver is given the distance from there: 0x7A
  // arrives as operation 10.
  link.peer->sendRecord(std::uint8_t{0x70 + 10}, Bytes{'{', '}'});
  // The goodbye takes effect in the run that follows. The next file record is sent after that and
  // must still reach the receiver.
  link.session->closeOnPurpose("bye");
  run();
  link.peer->sendRecord(std::uint8_t{0x70 + 3}, Bytes{1, 2, 3});
  run();
  const auto records = files.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].op, 10);
  EXPECT_EQ(records[1].op, 3);
  EXPECT_EQ(records[1].payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(records[0].device, hex(link.peer->deviceId()));
  EXPECT_TRUE(link.session->filesHello());
  EXPECT_EQ(files.lastLink.get(), static_cast<FileLink*>(link.session.get()));
  // Lets go of the reference to the session that the receiver kept, which would otherwise hold the
  // session until the receiver itself is destroyed.
  files.lastLink.reset();
}

TEST_F(DispatchTest, LargeFileRecordsArriveInTheirOwnStorageUntouchedByTheRecordsAfterThem) {
  // Chunks travel on in the record's storage and come back for later records: a buffer still
  // held by the file centre must never take a later record's bytes.
  RecordingFileReceiver files(queue);
  // The receiver keeps each payload's storage until letGo(). Only while the buffers are held could
  // a later record overwrite them, so this is what gives the comparison its point.
  files.hold = true;
  host.fileReceiver = &files;
  Link link = established(false);
  for (int round = 0; round < 3; ++round) {
    // The flag says whether the record is expected in storage of its own: true for the large ones,
    // false for the small ones, which are copied. It is compared together with the bytes.
    std::vector<std::pair<Bytes, bool>> sent;
    for (int i = 0; i < 4; ++i) {
      // 262,156 bytes are 12 more than 256 KiB. Random content makes an overwritten buffer certain
      // to differ from what was sent.
      sent.emplace_back(randomBytes(262'156), true);
      link.peer->sendRecord(std::uint8_t{0x70 + 3}, sent.back().first);
      // An acknowledgement-sized record between them is copied: it must not carry a buffer off.
      sent.emplace_back(randomBytes(12), false);
      link.peer->sendRecord(std::uint8_t{0x70 + 4}, sent.back().first);
    }
    run();
    // Compared only after all eight records of the round are in, so a record that damaged an
    // earlier one is caught as well as a wrong arrival.
    EXPECT_EQ(files.heldNow(), sent) << "round " << round;
    // The buffers go back to the session's shelf; the next round's records reuse them.
    files.letGo();
  }
  files.lastLink.reset();
}

TEST_F(DispatchTest, FileLinkSendsInTheHostToPeerRange) {
  Link link = established(false);
  // Operation 5 leaves as type 0x25, so this direction counts from 0x20, whereas records from the
  // peer count from 0x70.
  link.session->send(5, Bytes{4, 2});
  link.session->send(12, Bytes{1});  // no such operation
  run();
  const auto replies = newRecords(link);
  // One record for two calls: the operation without a type is dropped and does not go out under a
  // neighbouring one.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, 0x25);
  EXPECT_EQ(replies[0].payload, (Bytes{4, 2}));
}

// --- Client information -----------------------------------------------------------------------

struct ClientInfoCase {
  const char* name;
  JsonValue info;  // sent as JSON; a string is sent as raw text instead
  bool status;
  // Null in the rows where the status carries no message for the user.
  JsonValue message;  // the status's "message"
  bool pipeline;
  // The kind the session settles on. It is "phone" whenever the record does not name a client, as
  // in several rows below.
  std::string kind;
  // The computer the client asked for, in lower case, or nothing if the value it sent was not
  // accepted.
  std::optional<std::string> hostId;
};

void PrintTo(const ClientInfoCase& c, std::ostream* os) { *os << c.name; }

class ClientInfoTest : public DispatchTest, public ::testing::WithParamInterface<ClientInfoCase> {};

TEST_P(ClientInfoTest, ReadsTheClientAndStartsOrNot) {
  const ClientInfoCase& c = GetParam();
  Link link = established(false);
  Bytes payload = json(c.info);
  // Run through json(), the text would arrive as a quoted string, which is valid JSON. Copying its
  // characters as they are gives a payload that cannot be parsed.
  if (c.info.is_string()) {
    const std::string& text = c.info.get_ref<const std::string&>();
    payload.assign(text.begin(), text.end());
  }
  link.peer->sendRecord(MsgType::clientInfo, payload);
  run();
  const auto replies = newRecords(link);
  if (c.status) {
    ASSERT_EQ(types(replies), (std::vector<std::uint8_t>{kStatus}));
    EXPECT_EQ(replies[0].json()["message"], c.message);
    // The display mode follows from whether a pipeline was made: "fit" with one, "mirror" without.
    EXPECT_EQ(replies[0].json()["displayMode"], c.pipeline ? "fit" : "mirror");
  } else {
    EXPECT_THAT(replies, IsEmpty());
  }
  // The link sent no client information before this one, so a wiring in the log can only come from
  // the record under test.
  EXPECT_EQ(!pipelines->wirings.empty(), c.pipeline);
  EXPECT_EQ(link.session->client().kind, c.kind);
  EXPECT_EQ(link.session->client().hostId, c.hostId);
  EXPECT_FALSE(link.peer->state().closed);
}

// 32 hexadecimal digits, the length that is accepted. The rows below shorten it, lengthen it or
// replace its beginning.
const std::string kUpper = "0123456789ABCDEF0123456789ABCDEF";

// Build zero keeps a phone from starting a stream and the message depends on its edition, but a
// computer with build zero starts as usual. Bad host ids are ignored without refusing the client.
// The fullwidth digit takes 3 bytes and the 29 characters after it bring the length to 32, so that
// row passes a check of length and must fail on the digits.
INSTANTIATE_TEST_SUITE_P(
    Infos, ClientInfoTest,
    ::testing::Values(
        ClientInfoCase{"pairOnly",
                       {{"pairOnly", true}, {"name", "Anna"}},
                       false,
                       nullptr,
                       false,
                       "phone",
                       std::nullopt},
        ClientInfoCase{"playPhoneOfBuildZero",
                       {{"client", "phone"}, {"build", 0}, {"edition", "play"}},
                       true,
                       "Update Vembarlow on your phone (Google Play) to see this computer.",
                       false,
                       "phone",
                       std::nullopt},
        ClientInfoCase{"personalPhoneOfBuildZero",
                       {{"build", 0}},
                       true,
                       "Update Vembarlow on your phone to see this computer. The update is on its "
                       "way.",
                       false,
                       "phone",
                       std::nullopt},
        ClientInfoCase{"computerOfBuildZero",
                       {{"client", "mac"}, {"build", 0}, {"edition", "play"}},
                       true,
                       nullptr,
                       true,
                       "mac",
                       std::nullopt},
        ClientInfoCase{"notJson", "not json", true, nullptr, true, "phone", std::nullopt},
        ClientInfoCase{"hostIdUpper",
                       {{"client", "linux"}, {"hostId", kUpper}},
                       true,
                       nullptr,
                       true,
                       "linux",
                       "0123456789abcdef0123456789abcdef"},
        ClientInfoCase{
            "hostId31", {{"hostId", kUpper.substr(1)}}, true, nullptr, true, "phone", std::nullopt},
        ClientInfoCase{
            "hostId33", {{"hostId", kUpper + "0"}}, true, nullptr, true, "phone", std::nullopt},
        ClientInfoCase{"hostIdBeyondF",
                       {{"hostId", "g" + kUpper.substr(1)}},
                       true,
                       nullptr,
                       true,
                       "phone",
                       std::nullopt},
        ClientInfoCase{"hostIdFullwidthDigit",
                       {{"hostId", "\xEF\xBC\x90" + kUpper.substr(3)}},
                       true,
                       nullptr,
                       true,
                       "phone",
                       std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DispatchTest, APairOnlyVisitRenamesTheDeviceAndStartsNothing) {
  Link link = established(false);
  link.peer->sendRecord(MsgType::clientInfo,
                        json({{"pairOnly", true}, {"name", "Anna's phone"}, {"client", "linux"}}));
  run();
  EXPECT_EQ(link.session->snapshot().name, "Anna's phone");
  // The name is checked in the store as well as in the session, since a visit that only pairs has
  // to leave it there for later links.
  const auto device = host.store().device(link.peer->deviceId());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->name, "Anna's phone");
  EXPECT_THAT(host.calls(), IsEmpty());  // no display wake
}

TEST_F(DispatchTest, ALongNameIsCutAtACharacterWithin128Bytes) {
  Link link = established(false);
  std::string name(127, 'a');
  name += "\xC3\xA9\xC3\xA9";  // two 2-byte characters: the first would cross 128
  link.peer->sendRecord(MsgType::clientInfo, json({{"name", name}}));
  run();
  // The name has 127 + 4 = 131 bytes. The first accented letter takes bytes 128 and 129, so a cut
  // at 128 would leave half a character; it is dropped whole and 127 bytes remain.
  EXPECT_EQ(link.session->snapshot().name, std::string(127, 'a'));
}

// A name's direction controls would turn the sentences it is shown in around.
TEST_F(DispatchTest, ANameLosesItsDirectionControls) {
  Link link = established(false);
  link.peer->sendRecord(MsgType::clientInfo,
                        json({{"name", "\u202E\u202E\u202EEvil\u2066 phone\u2069"}}));
  run();
  // The controls go, at the start, in the middle and at the end, while the space and the letters
  // stay as they were.
  EXPECT_EQ(link.session->snapshot().name, "Evil phone");
}

TEST_F(DispatchTest, ANonJsonClientInfoIntroducesAPhoneOfBuildOne) {
  Link link = established(false);
  // This parses as JSON but is not an object, so there is nothing to read fields from. The session
  // goes on with its defaults instead of closing the link.
  link.peer->sendRecord(MsgType::clientInfo, Bytes{'[', '1', ']'});
  run();
  EXPECT_EQ(link.session->snapshot().phoneBuild, 1);
  EXPECT_THAT(link.session->snapshot().phoneVersion, Optional(std::string("1.0.0")));
  EXPECT_THAT(host.calls(), ElementsAre("wake"));
  EXPECT_THAT(pipelines->calls, ElementsAre("configure"));
}

// --- End of the stream ------------------------------------------------------------------------

TEST_F(DispatchTest, EndWhileThePhoneSharesKeepsTheLinkUntilTheNextClientInfo) {
  Link link = established(true);
  int ended = 0;
  link.session->onStreamEnded = [&](const auto&) { ++ended; };
  // The order of these records is the point: sharing has to be known when the end arrives, or the
  // link would close, as the next test shows.
  link.peer->sendRecord(MsgType::phoneState, json({{"sharing", true}}));
  link.peer->sendRecord(MsgType::end, {});
  // Settings make a pipeline on a link that has none, as the table shows, but not after an end.
  // This record and the two after it must change nothing until a new client information arrives.
  link.peer->sendRecord(MsgType::settings, json({}));
  link.peer->sendRecord(MsgType::displaySelect, json({}));
  link.peer->sendRecord(MsgType::viewRegion, bytesOf(27));
  run();
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(link.peer->state().closed);
  EXPECT_THAT(pipelines->calls, ElementsAre("stop"));
  EXPECT_THAT(newRecords(link), IsEmpty());

  // Starts a second stream on the same link. The settings after it now reach the new pipeline.
  link.peer->sendRecord(MsgType::clientInfo, json({{"client", "mac"}}));
  link.peer->sendRecord(MsgType::settings, json({}));
  run();
  EXPECT_EQ(pipelines->wirings.size(), 2u);
  // The list was not cleared in between, so the first pipeline's "stop" comes ahead of the calls
  // to the second.
  EXPECT_THAT(pipelines->calls, ElementsAre("stop", "configure", "settings"));
}

TEST_F(DispatchTest, EndWithoutSharingClosesTheLink) {
  Link link = established(true);
  link.peer->sendRecord(MsgType::phoneState, json({{"sharing", "yes"}}));  // not a Boolean
  link.peer->sendRecord(MsgType::end, {});
  run();
  EXPECT_TRUE(link.peer->state().closed);
  // The peer sees an orderly end and no error, as it was the one that asked for it.
  EXPECT_FALSE(link.peer->state().closeError);
  EXPECT_THAT(pipelines->calls, ElementsAre("stop"));
}

TEST_F(DispatchTest, TheEndIsLoggedOnTheViewerForAComputerAndOnThePhoneOtherwise) {
  struct Case {
    JsonValue info;
    const char* said;
  };
  const Case cases[] = {
      {JsonValue{{"client", "linux"}}, ": ended on the viewer"},
      {JsonValue{{"client", "mac"}}, ": ended on the viewer"},
      {JsonValue{{"client", "android"}, {"build", 90}}, ": ended on the phone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    // Uses paired() and not established(true), which would already have introduced the peer as a
    // Mac before the row's own client information.
    Link link = paired();
    link.peer->sendRecord(MsgType::clientInfo, json(c.info));
    run();
    const auto lines = loggedLines(
        [&] {
          link.peer->sendRecord(MsgType::end, {});
          run();
        },
        "session ");
    // Searches for the part that both wordings share, so that a line naming the wrong device is
    // found and then reported by the check of its ending.
    const auto said = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find(": ended on the ") != std::string::npos;
    });
    ASSERT_NE(said, lines.end());
    EXPECT_TRUE(said->ends_with(c.said)) << *said;
  }
}

// --- Services ---------------------------------------------------------------------------------

TEST_F(DispatchTest, ADisplayChoiceWarpsThePointerToTheMiddleOnlyWhenItIsElsewhere) {
  host.sink().setMonitors(
      {Monitor{1, "A", 0, 0, 1000, 800, true}, Monitor{2, "B", 1000, 0, 600, 400, false}});
  // On display 1, so that choosing display 2 really requires a move.
  host.sink().setPointer(PointerLocation{10, 10});
  Link link = established(true);
  // A reference into the list of wirings; it stays valid only as long as no further pipeline is
  // made, and this test makes none.
  auto& wiring = pipelines->wirings.back();
  // A retarget without a new choice (a topology change) moves nothing.
  wiring.onTarget(2, false);
  run();
  EXPECT_EQ(host.injector()->targetDisplay(), 2u);
  EXPECT_THAT(host.sink().take(), IsEmpty());

  link.peer->sendRecord(MsgType::displaySelect, json({{"id", 2}}));
  run();
  // The test gives the pipeline's answer to the selection itself. The second argument, true, marks
  // it as the result of a choice, in contrast to the call above.
  wiring.onTarget(2, true);
  run();
  // Display 2 begins at x = 1000 and measures 600 by 400, so its middle is 1000 + 300 = 1300
  // across and 200 down.
  EXPECT_THAT(host.sink().take(), ElementsAre(Motion(1300, 200)));

  // Already on the chosen display: no move.
  link.peer->sendRecord(MsgType::displaySelect, json({{"id", 2}}));
  run();
  wiring.onTarget(2, true);
  run();
  EXPECT_THAT(host.sink().take(), IsEmpty());
}

TEST_F(DispatchTest, FollowingAWindowPutsThePointerInsideTheDisplay) {
  host.sink().setMonitors(
      {Monitor{1, "A", 0, 0, 1000, 800, true}, Monitor{2, "B", 1000, 0, 600, 400, false}});
  Link link = established(true);
  // The window's centre lies beyond the display's right edge.
  link.session->follow(2, 1500, 100, 400, 100);
  run();
  // follow() only asks the pipeline for the display. The pointer moves when the target is
  // reported, which the test does next.
  EXPECT_THAT(pipelines->calls, ElementsAre("follow 2"));
  pipelines->wirings.back().onTarget(2, true);
  run();
  // The window's centre is 1500 + 200 = 1700 across and 100 + 50 = 150 down. Display 2 ends at
  // 1600, so the pointer is held at 1598, just inside it; the height lies within the display and
  // stays as it is.
  EXPECT_THAT(host.sink().take(), ElementsAre(Motion(1598, 150)));
}

TEST_F(DispatchTest, DisplaysAreSentOnlyWhileEstablishedWithAPipeline) {
  Link link = established(true);
  // A copy, because the test calls through it again after the stream has ended, as a late
  // announcement from a stopped pipeline would.
  auto wiring = pipelines->wirings.back();
  wiring.onDisplays(DisplaysAnnouncement{Bytes{'{', '}'}, 2, 0, "ABCDEF123456"});
  run();
  EXPECT_EQ(types(newRecords(link)), (std::vector<std::uint8_t>{byteOf(MsgType::displays)}));
  // Sharing keeps the link open through the end, so the second announcement meets an established
  // link that has lost only its pipeline.
  link.peer->sendRecord(MsgType::phoneState, json({{"sharing", true}}));
  link.peer->sendRecord(MsgType::end, {});
  run();
  wiring.onDisplays(DisplaysAnnouncement{Bytes{'{', '}'}, 2, 0, std::nullopt});
  run();
  EXPECT_THAT(newRecords(link), IsEmpty());
}

TEST_F(DispatchTest, ClaimingInputReleasesWhatAnotherOwnerHeld) {
  Link link = established(false);
  auto injector = heldByAnotherLink();
  link.session->claimInput();
  run();
  // The key that the other session held as 0 comes up as 38. Without this release it would stay
  // down, since its former owner can no longer let it go.
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyUp(38)));
  EXPECT_THAT(injector->owner(), Optional(link.session->id));
  // Claiming again releases nothing.
  injector->key(0, true, 0, false);
  // Empties the sink of the key press, so that anything left after the second claim could only be
  // a release made by mistake.
  host.sink().take();
  link.session->claimInput();
  run();
  EXPECT_THAT(host.sink().take(), IsEmpty());
}

TEST_F(DispatchTest, ALinkOwnsTheInputFromItsClaimOn) {
  Link link = established(false);
  auto injector = heldByAnotherLink();
  // Its first key comes before the input queue's next turn.
  link.session->claimInput();
  // Checked before run(): the ownership changes within the call, while releasing the held keys
  // waits for the input queue. A key arriving in between must already count as the new owner's.
  EXPECT_THAT(injector->owner(), Optional(link.session->id));
  // Code 0, going down, no flags: 2 + 1 + 4 = 7 bytes, the shortest key record that is accepted.
  link.peer->sendRecord(MsgType::key, ByteWriter().u16(0).u8(1).u32(0).data());
  run();
  // The other owner's key is let go first, then this link's goes down.
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyUp(38), KeyDown(38)));
  // A link that ends after another claimed the input leaves that claim.
  EXPECT_FALSE(injector->clearOwnerIf("another session"));
  EXPECT_THAT(injector->owner(), Optional(link.session->id));
}

TEST_F(DispatchTest, InputFromTheOwnerIsApplied) {
  Link link = established(false);
  // No claim is made here, so an established link that nobody has displaced must already own the
  // input.
  link.peer->sendRecord(MsgType::key, ByteWriter().u16(0).u8(1).u32(0).data());
  run();
  EXPECT_THAT(host.sink().take(), ElementsAre(KeyDown(38)));
}

// --- Updates ----------------------------------------------------------------------------------

class UpdateTest : public DispatchTest {
 protected:
  UpdateTest() {
    // Version, build, size and checksum. The size agrees with the package filled in below; the
    // checksum is passed on to the offer as it stands.
    store.release = UpdateSource::Release{"2.0", 7, 5'000'000, "ab12"};
    store.package.resize(5'000'000);
    for (std::size_t i = 0; i < store.package.size(); ++i) {
      // A patterned package, so that a chunk taken from a slightly wrong offset does not match.
      store.package[i] = static_cast<std::uint8_t>(i * 7);
    }
    // Begins at build 5, so that the offer to a phone of build 5 shows whether the entry for its
    // own build is left out.
    store.changelog = JsonValue::array({{{"build", 5}}, {{"build", 6}}, {{"build", 7}}});
    // The host only borrows the store; the fixture owns it.
    host.updateSource = &store;
  }
  Bytes get(std::uint32_t build, std::uint32_t offset, std::uint32_t length) {
    return ByteWriter().u32(build).u32(offset).u32(length).data();
  }
  FakeUpdateStore store;
};

struct ChunkCase {
  const char* name;
  // What the phone asks for. `length` is a wish that can be cut down, as the rows show.
  std::uint32_t build, offset, length;
  // The number of package bytes in the reply, not counting the 8 bytes that repeat build and
  // offset. Zero still means that a reply is sent.
  std::size_t chunk;
  // Whether the progress callback is expected. In the table it goes with a chunk that is not
  // empty.
  bool progress;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }
class UpdateChunkTest : public UpdateTest, public ::testing::WithParamInterface<ChunkCase> {};

TEST_P(UpdateChunkTest, AnswersWithAtMost256KiB) {
  const ChunkCase& c = GetParam();
  Link link = established(false);
  std::vector<std::array<std::int64_t, 3>> progress;
  link.session->onUpdateProgress = [&](const auto&, auto build, auto sent, auto size) {
    progress.push_back({build, sent, size});
  };
  link.peer->sendRecord(MsgType::updateGet, get(c.build, c.offset, c.length));
  run();
  const auto replies = newRecords(link);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].type, kUpdateChunk);
  ASSERT_EQ(replies[0].payload.size(), 8 + c.chunk);
  // The reply names the build and offset that were asked for, even when it carries no data, so the
  // phone can tell which request it belongs to.
  EXPECT_EQ(Bytes(replies[0].payload.begin(), replies[0].payload.begin() + 8),
            ByteWriter().u32(c.build).u32(c.offset).data());
  EXPECT_TRUE(std::equal(replies[0].payload.begin() + 8, replies[0].payload.end(),
                         store.package.begin() + c.offset));
  if (c.progress) {
    // Progress is the end of this chunk, not the sum of what was sent: for "tail" it is 4,999,990
    // + 10 = 5,000,000, the full size.
    EXPECT_THAT(progress, ElementsAre(std::array<std::int64_t, 3>{
                              7, static_cast<std::int64_t>(c.offset + c.chunk), 5'000'000}));
  } else {
    EXPECT_THAT(progress, IsEmpty());
  }
}

// The chunk is the smallest of the length asked for, 262,144 and what is left after the offset.
// "tail" has 10 bytes left and "hugeLength" 100,000. In the latter, offset plus length added in 32
// bits would wrap round to 4,899,999, below the offset, so the limit must be worked out without
// that sum. An offset at or past the end, or a build other than the store's, is answered with an
// empty chunk.
INSTANTIATE_TEST_SUITE_P(Chunks, UpdateChunkTest,
                         ::testing::Values(ChunkCase{"capped", 7, 0, 1'000'000, 262'144, true},
                                           ChunkCase{"small", 7, 100, 10, 10, true},
                                           ChunkCase{"tail", 7, 4'999'990, 262'144, 10, true},
                                           ChunkCase{"atTheEnd", 7, 5'000'000, 100, 0, false},
                                           ChunkCase{"pastTheEnd", 7, 5'000'001, 100, 0, false},
                                           ChunkCase{"otherBuild", 6, 0, 100, 0, false},
                                           ChunkCase{"hugeLength", 7, 4'900'000, 0xFFFFFFFF,
                                                     100'000, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateTest, APersonalPhoneIsOfferedANewerPackageOncePerLink) {
  Link link = established(false);
  link.peer->sendRecord(MsgType::clientInfo, json({{"build", 5}}));
  run();
  auto replies = newRecords(link);
  // The offer goes ahead of the status reply.
  ASSERT_EQ(types(replies), (std::vector<std::uint8_t>{kUpdateInfo, kStatus}));
  const JsonValue offer = replies[0].json();
  EXPECT_EQ(offer["version"], "2.0");
  EXPECT_EQ(offer["build"], 7);
  EXPECT_EQ(offer["size"], 5'000'000);
  EXPECT_EQ(offer["sha256"], "ab12");
  // Only the entries after the phone's own build 5, in the order the changelog has them.
  EXPECT_EQ(offer["entries"], JsonValue::array({{{"build", 6}}, {{"build", 7}}}));

  // Both a change in the store and a repeated client information are tried here, and neither may
  // bring the offer a second time on this link.
  link.session->updatesChanged();
  link.peer->sendRecord(MsgType::clientInfo, json({{"build", 5}}));
  run();
  EXPECT_EQ(types(newRecords(link)), (std::vector<std::uint8_t>{kStatus}));

  // An explicit check offers it again.
  link.peer->sendRecord(MsgType::updateCheck, json({{"build", 5}}));
  run();
  EXPECT_EQ(types(newRecords(link)), (std::vector<std::uint8_t>{kUpdateInfo}));
}

struct CheckCase {
  const char* name;
  JsonValue clientInfo;
  JsonValue check;
  JsonValue reply;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
class UpdateCheckTest : public UpdateTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(UpdateCheckTest, AnswersUpToDate) {
  Link link = established(false);
  link.peer->sendRecord(MsgType::clientInfo, json(GetParam().clientInfo));
  run();
  // Drops the replies to the client information, among them an offer where the phone's build is
  // older, so that only the answer to the check is compared.
  newRecords(link);
  link.peer->sendRecord(MsgType::updateCheck, json(GetParam().check));
  run();
  const auto replies = newRecords(link);
  ASSERT_EQ(types(replies), (std::vector<std::uint8_t>{kUpdateInfo}));
  EXPECT_EQ(replies[0].json(), GetParam().reply);
}

// A computer and a phone of another edition get the bare answer, without a version, since this
// package is not for them. Phones that could take it are also told which version is current. A
// check whose build is not a number does not count as an old build when the client information
// said zero: it gets no offer.
INSTANTIATE_TEST_SUITE_P(
    Checks, UpdateCheckTest,
    ::testing::Values(
        CheckCase{
            "computer", {{"client", "mac"}, {"build", 1}}, {{"build", 1}}, {{"upToDate", true}}},
        CheckCase{"otherEdition", {{"edition", "play"}}, {{"build", 1}}, {{"upToDate", true}}},
        CheckCase{"alreadyCurrent",
                  {{"build", 7}},
                  {{"build", 7}},
                  {{"upToDate", true}, {"version", "2.0"}, {"build", 7}}},
        CheckCase{"buildZeroWithoutABuild",
                  {{"build", 0}},
                  {{"build", "x"}},
                  {{"upToDate", true}, {"version", "2.0"}, {"build", 7}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Telemetry --------------------------------------------------------------------------------

struct TelemetryCase {
  const char* name;
  JsonValue object;
  // The host's own timings for the same period, absent when there are none. The line that splits
  // up the latency needs them.
  std::optional<PipelineStages> stages;
  std::vector<std::string> lines;
  // The latency and shown values for the callback, or nothing for crash reports and statistics,
  // which carry neither.
  std::optional<std::pair<std::int64_t, std::int64_t>> callback;
};
void PrintTo(const TelemetryCase& c, std::ostream* os) { *os << c.name; }
class TelemetryTest : public ::testing::TestWithParam<TelemetryCase> {};

TEST_P(TelemetryTest, LogsTheFirstBranchThatApplies) {
  const auto report = TelemetryReport::read(GetParam().object, GetParam().stages);
  EXPECT_THAT(report.lines, ElementsAreArray(GetParam().lines));
  EXPECT_EQ(report.latencyShown, GetParam().callback);
}

// The line for a report without any usable field: numbers are 0, texts a dash and the zoom 1. The
// rows reuse it wherever a value must be ignored.
const std::string kDefaults =
    "phone perf: 0x0 latency 0 ms (p95 0), shown 0 fps of 0 received (0 caught up), 0 Mbps, rtt "
    "0 ms, via -, zoom 1, decoder - on -";
// The times are in seconds and are logged in milliseconds, so 0.008 appears as "encode 8.0" and
// 0.012 as "p95 12.0"; the last value is the number of frames.
const PipelineStages kStages{0.002, 0.001, 0.0005, 0.008, 0.012, 60};

// A crash text comes first and hides the statistics beside it, but a crash that is not a string is
// passed over. Numbers sent as text do not count either, so "toPhone" as "5" brings no latency
// line. In the latency row the host's stages add up to 2 + 1 + 0.5 + 8 = 11.5, in keeping with the
// 12 ms shown, and a "toPhone" of 5, less than that, leaves the network at 0.0 and not below zero.
INSTANTIATE_TEST_SUITE_P(
    Reports, TelemetryTest,
    ::testing::Values(
        TelemetryCase{"crash",
                      {{"crash", "boom\nline"}, {"phone", {{"a", 1}}}},
                      std::nullopt,
                      {"phone crash: boom\xEF\xBF\xBDline"},
                      std::nullopt},
        TelemetryCase{"crashNumberFallsThrough",
                      {{"crash", 3}},
                      std::nullopt,
                      {kDefaults},
                      std::make_pair(0, 0)},
        TelemetryCase{"phoneStatsSorted",
                      {{"phone", {{"b", 2}, {"a", "x/y"}}}},
                      std::nullopt,
                      {"phone stats: {\"a\":\"x\\/y\",\"b\":2}"},
                      std::nullopt},
        TelemetryCase{
            "empty", JsonValue::object(), std::nullopt, {kDefaults}, std::make_pair(0, 0)},
        TelemetryCase{
            "notAnObject", JsonValue::array({1}), kStages, {kDefaults}, std::make_pair(0, 0)},
        TelemetryCase{"perf",
                      {{"w", 1170},
                       {"h", 2532},
                       {"latency", 45},
                       {"p95", 80},
                       {"shown", 58},
                       {"rx", 60},
                       {"skipped", 2},
                       {"mbps", 12.5},
                       {"rtt", 9},
                       {"via", "wifi"},
                       {"zoom", 2},
                       {"decoder", "hw"},
                       {"model", "Pixel"}},
                      std::nullopt,
                      {"phone perf: 1170x2532 latency 45 ms (p95 80), shown 58 fps of 60 received "
                       "(2 caught up), 12.5 Mbps, rtt 9 ms, via wifi, zoom 2, decoder hw on Pixel"},
                      std::make_pair(45, 58)},
        TelemetryCase{"latencyLine",
                      {{"toPhone", 5}, {"decode", 3.5}, {"p95", 70}},
                      kStages,
                      {"phone perf: 0x0 latency 0 ms (p95 70), shown 0 fps of 0 received (0 caught "
                       "up), 0 Mbps, rtt 0 ms, via -, zoom 1, decoder - on -",
                       "latency: screen \u2192 phone 12 ms = capture 2.0 + crop 1.0 + wait 0.5 + "
                       "encode 8.0 (p95 12.0) + network 0.0 + decode 3.5; 60 frames, phone p95 70"},
                      std::make_pair(0, 0)},
        TelemetryCase{"noLatencyLineWithoutNumbers",
                      {{"toPhone", "5"}, {"decode", 3}},
                      kStages,
                      {kDefaults},
                      std::make_pair(0, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TelemetryLimitTest, CutsCrashReportsAndStatisticsAt4000Bytes) {
  const std::string ellipsis = "\xE2\x80\xA6";
  const auto crash = TelemetryReport::read({{"crash", std::string(5000, 'c')}}, std::nullopt);
  ASSERT_EQ(crash.lines.size(), 1u);
  // 4000 of the 5000 characters stay and an ellipsis marks the cut. The ellipsis is 3 bytes and
  // comes on top of the limit.
  EXPECT_EQ(crash.lines[0], "phone crash: " + std::string(4000, 'c') + ellipsis);
  const auto stats =
      TelemetryReport::read({{"phone", {{"k", std::string(5000, 's')}}}}, std::nullopt);
  ASSERT_EQ(stats.lines.size(), 1u);
  // Here the limit covers the statistics as they are written out, including the key, quotes and
  // braces, so only the total length is compared.
  EXPECT_EQ(stats.lines[0].size(), std::string("phone stats: ").size() + 4000 + ellipsis.size());
  // The bound holds for what the line carries, after each control became U+FFFD.
  const auto lines = TelemetryReport::read({{"crash", std::string(4000, '\n')}}, std::nullopt);
  ASSERT_EQ(lines.lines.size(), 1u);
  // Each newline turns into 3 bytes, so 4000 of them would make 12,000. The bound is an upper one
  // because 4000 is not a multiple of 3: whole characters can fill at most 3999.
  EXPECT_LE(lines.lines[0].size(), std::string("phone crash: ").size() + 4000 + ellipsis.size());
}

TEST_F(DispatchTest, TelemetryCallsBackWithLatencyAndShown) {
  Link link = established(true);
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  link.session->onTelemetry = [&](const auto&, auto latency, auto shown) {
    calls.emplace_back(latency, shown);
  };
  ::testing::internal::CaptureStderr();
  // A shown value of 1.5 is no whole number and reaches the callback as 0, while the latency
  // beside it is still used.
  link.peer->sendRecord(MsgType::telemetry, json({{"latency", 40}, {"shown", 1.5}}));
  link.peer->sendRecord(MsgType::telemetry, json({{"crash", "x"}}));
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Two reports but one call: the crash is logged and does not reach the telemetry callback.
  EXPECT_THAT(calls, ElementsAre(std::make_pair(40, 0)));
  EXPECT_NE(err.find("phone perf: 0x0 latency 40 ms"), std::string::npos);
  EXPECT_NE(err.find("phone crash: x"), std::string::npos);
}

TEST_F(DispatchTest, APeersDisplayIdEntersTheLogLineBounded) {
  Link link = established(true);
  ::testing::internal::CaptureStderr();
  // A direction control followed by a million newlines. Written as it came, it would break the log
  // into as many lines and turn the text around.
  link.peer->sendRecord(MsgType::displaySelect,
                        json({{"uuid", "\xE2\x80\xAE" + std::string(1'000'000, '\n')}}));
  run();
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The record itself is still handed to the pipeline; only what is logged about it is limited.
  EXPECT_THAT(pipelines->calls, ElementsAre("select"));
  const auto start = err.find(": display ");
  ASSERT_NE(start, std::string::npos);
  // The line is taken up to the first newline. One that slipped through from the peer would end it
  // early, and the closing words checked below would be missing.
  const auto end = err.find('\n', start);
  ASSERT_NE(end, std::string::npos);
  const std::string line = err.substr(start, end - start);
  EXPECT_LE(line.size(), Log::kLineMax);
  // The cut falls inside the peer's text, so the words after it survive the limit. A failure
  // prints only the first 80 bytes.
  EXPECT_TRUE(line.ends_with("\xE2\x80\xA6 asked for")) << line.substr(0, 80);
  EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos);
}

// --- No-input log ---------------------------------------------------------------------------

struct IgnoredCase {
  const char* name;
  MsgType type;
  Bytes payload;
  // Nothing for a record that is not input, which therefore gets no line in the log.
  std::optional<std::string> line;
};
void PrintTo(const IgnoredCase& c, std::ostream* os) { *os << c.name; }
class IgnoredInputTest : public ::testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredInputTest, DescribesTheRecord) {
  // The 3 is the count of moves. It appears only in the lines for pointer moves, which stand for
  // several records at once.
  EXPECT_EQ(describeIgnoredInput(GetParam().type, GetParam().payload, 3), GetParam().line);
}

// Payloads that are too short are described with zeros for what is missing: a relative move of 4
// bytes has 0 for its second value, and an empty button record reads as button 0 up. Text,
// clipboard, paste and unlock records show their size only, so what was typed or copied does not
// enter the log.
INSTANTIATE_TEST_SUITE_P(
    Records, IgnoredInputTest,
    ::testing::Values(
        IgnoredCase{"move", MsgType::mouseAbs, ByteWriter().f32(0.5f).f32(0.25f).data(),
                    "move 0.5000 0.2500 (3 moves)"},
        IgnoredCase{"moveByShort", MsgType::mouseRel, ByteWriter().f32(-2).data(),
                    "move by -2.0000 0.0000 (3 moves)"},
        IgnoredCase{"button", MsgType::mouseButton, Bytes{1, 1, 2}, "button 1 down clicks 2"},
        IgnoredCase{"buttonEmpty", MsgType::mouseButton, {}, "button 0 up clicks 0"},
        IgnoredCase{"scroll", MsgType::scroll, ByteWriter().f32(1.25f).f32(-3).u8(2).u8(1).data(),
                    "scroll 1.2 -3.0 phase 2 momentum 1"},
        IgnoredCase{"keyRepeat", MsgType::key, ByteWriter().u16(0x24).u8(5).u32(0x100000).data(),
                    "key 0x24 repeat flags 0x00100000"},
        IgnoredCase{"text", MsgType::text, Bytes{'h', 'i'}, "text (2 bytes)"},
        IgnoredCase{"clipboard", MsgType::clipboardIn, Bytes(4), "clipboard text (4 bytes)"},
        IgnoredCase{"image", MsgType::clipboardImageIn, Bytes(9), "clipboard image (9 bytes)"},
        IgnoredCase{"paste", MsgType::paste, Bytes(5), "paste (5 bytes)"},
        IgnoredCase{"unlock", MsgType::unlock, Bytes(6), "unlock (6 bytes, not shown)"},
        IgnoredCase{"actionEmpty", MsgType::action, {}, "action 0"},
        IgnoredCase{"release", MsgType::release, Bytes(3), "release all"},
        IgnoredCase{"gesture", MsgType::gesture, ByteWriter().u8(1).u8(2).f32(0.5f).data(),
                    "gesture 1 phase 2 value 0.5000"},
        IgnoredCase{"notInput", MsgType::ping, Bytes(8), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaranth::test
