/*
 * Drives one FileCenter with recorded links and checks both what it sends to the peer and what it
 * tells its owner. Calls such as linked, send and cancel take effect once the rig runs its queues,
 * so tests call rig.run() before looking; time passes through rig.advance(). Peer records go in
 * through deliver(), and the centre's replies are read back from the link. Owner-side effects
 * (published lists, clipboard texts, opened URLs, whether the peer takes files) collect in the
 * rig. An outgoing file appears in the list as "o" plus its offer id, the first being 100.
 */
#include "files/file_center.h"

#include <gtest/gtest.h>

#include "support/file_center_rig.h"
#include "support/file_link_double.h"

namespace tessaranth::test {
namespace {

class FileCenterTest : public ::testing::Test {
 protected:
  // The default device id is not the "A1" most tests pass to linked(); a test that speaks for
  // another device names it, as with "B2".
  void deliver(const std::shared_ptr<FileLink>& from, FileOp op, Bytes payload,
               std::string device = "A1B2C3D4E5F60718") {
    // Effects on the centre and its owner can be checked straight after this, without a further
    // rig.run().
    rig.deliver(from, device, op, std::move(payload));
  }
  // Collects the result answers in sending order. They accumulate until link->take() empties the
  // record, so a test comparing one step's answers must take first.
  std::vector<Bytes> results() {
    std::vector<Bytes> payloads;
    for (const auto& record : link->of(FileOp::result)) payloads.push_back(record.payload);
    return payloads;
  }

  FileCenterRig rig;
  std::shared_ptr<RecordingFileLink> link = std::make_shared<RecordingFileLink>();
};

TEST_F(FileCenterTest, AdoptingTheSameLinkTwiceSaysHelloOnce) {
  rig.center->linked(link, "Pixel", "A1");
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  ASSERT_EQ(link->count(FileOp::hello), 1u);
  EXPECT_EQ(link->of(FileOp::hello)[0].payload, Bytes{1});
}

// The hello deadline is straddled: nothing is reported at 4.9 s, one false at 5.1 s. The further
// 10 s shows the report is not repeated.
TEST_F(FileCenterTest, APeerThatNeverSaysHelloIsReportedAfterFiveSeconds) {
  rig.center->linked(link, "Pixel", "A1");
  rig.advance(seconds(4.9));
  EXPECT_TRUE(rig.takesFiles.empty());
  rig.advance(seconds(0.2));
  EXPECT_EQ(rig.takesFiles, std::vector<bool>{false});
  rig.advance(seconds(10));
  EXPECT_EQ(rig.takesFiles.size(), 1u);
}

TEST_F(FileCenterTest, AHelloRecordedBeforeAdoptionOffersAtOnce) {
  const auto path = rig.file("a.txt", FileCenterRig::pattern(10));
  // There is no link yet, but the file is still accepted and listed as waiting.
  EXPECT_FALSE(rig.center->send({path}));
  rig.run();
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::waiting());
  // The hello is set on the link itself and no hello record is delivered, so the offer below
  // depends on linked() reading it.
  link->setHello(true);
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  EXPECT_EQ(link->count(FileOp::offer), 1u);
  // Passing the five-second deadline must not add a false after the true.
  rig.advance(seconds(5.1));
  EXPECT_EQ(rig.takesFiles, std::vector<bool>{true});
}

TEST_F(FileCenterTest, UnlinkingAnotherLinkChangesNothing) {
  auto other = std::make_shared<RecordingFileLink>();
  rig.center->linked(link, "Pixel", "A1");
  deliver(link, FileOp::hello, {1});
  rig.center->send({rig.file("a.txt", FileCenterRig::pattern(10))});
  rig.run();
  // Accepting from offset 0 lets the whole 10-byte file go out, which leaves the item saving until
  // the peer says saved.
  deliver(link, FileOp::accept, FileMsg::idOffset(100, 0));
  rig.center->unlinked(other);
  rig.run();
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::saving());

  // Only the adopted link's loss sends the item back to waiting; it keeps its id, o100.
  rig.center->unlinked(link);
  rig.run();
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::waiting());
  // With no link at all, a stray unlinked still puts started transfers back to waiting.
  rig.center->unlinked(other);
  rig.run();
  EXPECT_EQ(rig.item("o100")->state, FileItem::State::waiting());
}

TEST_F(FileCenterTest, ARecordFromASecondLinkIsDroppedWhileReceivingAndAdoptsWhenIdle) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  const FileOffer offer{.id = 7,
                        .size = 10,
                        .kind = FileKind::file,
                        .batch = 1,
                        .index = 0,
                        .count = 1,
                        .name = "a.txt",
                        .mime = "text/plain"};
  // The accepted upload keeps the centre busy with the first link, which is why the second link's
  // hello gets no reply.
  deliver(link, FileOp::offer, offer.encoded());
  ASSERT_EQ(link->count(FileOp::accept), 1u);

  auto second = std::make_shared<RecordingFileLink>();
  second->setName("Tablet");
  deliver(second, FileOp::hello, {1}, "B2");
  EXPECT_TRUE(second->records().empty());

  rig.center->unlinked(link);
  rig.run();
  // No linked() call is made for the second link: its record alone makes the idle centre adopt it,
  // so it gets a hello as well as the accept.
  deliver(second, FileOp::offer,
          FileOffer{.id = 8,
                    .size = 1,
                    .kind = FileKind::file,
                    .batch = 1,
                    .index = 0,
                    .count = 1,
                    .name = "b",
                    .mime = ""}
              .encoded(),
          "B2");
  EXPECT_EQ(second->count(FileOp::hello), 1u);
  EXPECT_EQ(second->count(FileOp::accept), 1u);
}

TEST_F(FileCenterTest, OpenLinkRequests) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  deliver(link, FileOp::openURL, bytesOf("ftp://example.com/x"));
  deliver(link, FileOp::openURL, bytesOf("file:///etc/passwd"));
  deliver(link, FileOp::openURL, bytesOf("  https://example.com/a?b=c  "));
  // An open-link answer starts with 1, then 0 for opened or 1 for refused. Only the https address
  // gets through, with its surrounding spaces trimmed.
  EXPECT_EQ(results(), (std::vector<Bytes>{{1, 1}, {1, 1}, {1, 0}}));
  EXPECT_EQ(rig.opened, std::vector<std::string>{"https://example.com/a?b=c"});
}

// A request is one flag byte followed by the text. The answer is 2 and a status: 0 for taken, 2
// for refused, 3 when paste was asked for but is not permitted. In that last case the owner still
// gets the text. Ill-formed input is replaced rather than refused: byte 0xFF arrives as U+FFFD,
// which is EF BF BD in UTF-8.
TEST_F(FileCenterTest, ClipboardRequests) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  struct Case {
    const char* what;
    Bytes payload;
    bool mayPaste;
    bool inputDisabled;
    Bytes answer;
    std::optional<std::pair<std::string, bool>> set;
  } cases[] = {
      {"empty", {}, true, false, {2, 2}, std::nullopt},
      {"one flag byte", {1}, true, false, {2, 0}, std::make_pair(std::string(), true)},
      {"text without paste",
       {0, 'h', 'i'},
       false,
       false,
       {2, 0},
       std::make_pair(std::string("hi"), false)},
      {"paste without permission",
       {3, 'x'},
       false,
       false,
       {2, 3},
       std::make_pair(std::string("x"), true)},
      {"ill-formed text",
       {0, 0xFF},
       true,
       false,
       {2, 0},
       std::make_pair(std::string("\xEF\xBF\xBD"), false)},
      // Input switched off: nothing will be set, so the answer is the refusal; the owner still
      // hears of it (to log what it did not apply).
      {"input off", {0, 'h', 'i'}, true, true, {2, 2}, std::make_pair(std::string("hi"), false)},
      {"input off, paste", {1, 'h'}, true, true, {2, 2}, std::make_pair(std::string("h"), true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without emptying both records, answers and texts from earlier cases would be counted in this
    // one.
    link->take();
    rig.clipboards.clear();
    rig.mayPaste = c.mayPaste;
    rig.inputDisabled = c.inputDisabled;
    deliver(link, FileOp::clipboardSet, c.payload);
    EXPECT_EQ(results(), std::vector<Bytes>{c.answer});
    if (c.set) {
      using Sets = std::vector<std::pair<std::string, bool>>;
      EXPECT_EQ(rig.clipboards, Sets{*c.set});
    } else {
      EXPECT_TRUE(rig.clipboards.empty());
    }
  }
  // The longest payload passes; one byte more is refused.
  rig.inputDisabled = false;
  // One flag byte plus 1,000,000 bytes of text; the push_back below makes 1,000,002 bytes in all,
  // which is refused.
  Bytes longest(1'000'001, 'a');
  longest[0] = 0;
  link->take();
  deliver(link, FileOp::clipboardSet, longest);
  longest.push_back('a');
  deliver(link, FileOp::clipboardSet, longest);
  EXPECT_EQ(results(), (std::vector<Bytes>{{2, 0}, {2, 2}}));
}

// Requests that come faster than the main queue takes them are each answered, and the main queue
// gets the last of them, not all of them: a stream of large requests holds one text there.
TEST_F(FileCenterTest, AClipboardRequestNotYetOnTheMainQueueGivesWayToALaterOne) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  link->take();
  const std::vector<Bytes> requests = {{0, 'o', 'n', 'e'}, {1, 't', 'w', 'o'}, {0, 's', 'i', 'x'}};
  for (const auto& payload : requests) {
    // Posted straight to the centre's queue because deliver() would also let the main queue run,
    // and each request would be taken before the next came.
    rig.center->queue().async([this, payload] {
      rig.center->received(link, "A1B2C3D4E5F60718",
                           static_cast<std::uint8_t>(FileOp::clipboardSet), payload);
    });
  }
  // Runs the centre's queue alone: all three answers are out while the main queue still holds a
  // single task.
  rig.queue->runUntilIdle();
  EXPECT_EQ(results(), (std::vector<Bytes>{{2, 0}, {2, 0}, {2, 0}}));
  EXPECT_EQ(rig.main->pending(), 1u);
  rig.run();
  using Sets = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(rig.clipboards, (Sets{{"six", false}}));

  // Once taken, the next request goes on its own.
  deliver(link, FileOp::clipboardSet, {1, 'l', 'a', 't', 'e'});
  EXPECT_EQ(rig.clipboards, (Sets{{"six", false}, {"late", true}}));
}

TEST_F(FileCenterTest, ABadPayloadIsDroppedWithoutAnAnswer) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  // Clears the hello sent on linking, so that the empty record below means no answer at all.
  link->take();
  deliver(link, FileOp::offer, Bytes(22));
  deliver(link, FileOp::chunk, Bytes(11));
  // A 4-byte id and a 32-byte SHA-256 digest need 36 bytes, so 35 cannot hold both.
  deliver(link, FileOp::done, Bytes(35));
  EXPECT_TRUE(link->records().empty());
  EXPECT_TRUE(rig.items().empty());
}

TEST_F(FileCenterTest, ProgressIsPublishedAtMostTenTimesASecondAndTheLastValueArrives) {
  rig.center->linked(link, "Pixel", "A1");
  deliver(link, FileOp::hello, {1});
  const auto data = FileCenterRig::pattern(3000);
  rig.center->send({rig.file("a.bin", data)});
  rig.run();
  // Acks every millisecond for a second; the window never fills, so each ack is progress.
  link->setPressure(0, false);
  deliver(link, FileOp::accept, FileMsg::idOffset(100, 0));
  // Counted after the accept, so that publications caused by starting the transfer stay out of the
  // total.
  const std::size_t before = rig.lists.size();
  for (int ms = 1; ms <= 1000; ++ms) {
    deliver(link, FileOp::ack, FileMsg::idOffset(100, static_cast<std::uint64_t>(ms)));
    rig.advance(std::chrono::milliseconds(1));
  }
  // Gives a held-back last value time to come out. At one publication per 100 ms, a second of acks
  // makes about ten, hence the bounds of 9 and 11.
  rig.advance(std::chrono::milliseconds(200));
  const std::size_t publications = rig.lists.size() - before;
  EXPECT_LE(publications, 11u);
  EXPECT_GE(publications, 9u);
  // The last ack, 1000 of 3000 bytes, must show even though most acks before it were never
  // published on their own.
  EXPECT_EQ(rig.item("o100")->done, 1000u);
}

TEST_F(FileCenterTest, ClearingFinishedKeepsTransfersUnderWay) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  rig.center->send({rig.file("a.bin", {1}), rig.file("b.bin", {2})});
  rig.run();
  // Cancelling finishes o101, while o100 stays waiting because the peer has not said hello.
  rig.center->cancel("o101");
  rig.run();
  const std::size_t before = rig.lists.size();
  rig.center->clearFinished();
  rig.run();
  ASSERT_EQ(rig.lists.size(), before + 1);
  ASSERT_EQ(rig.items().size(), 1u);
  EXPECT_EQ(rig.items()[0].id, "o100");
  rig.center->clearFinished();
  rig.run();
  // A clear that finds nothing to remove still publishes the list.
  EXPECT_EQ(rig.lists.size(), before + 2);
}

TEST_F(FileCenterTest, AnInsertionKeepsOnlySixFinishedItems) {
  rig.center->linked(link, "Pixel", "A1");
  rig.run();
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 9; ++i) files.push_back(rig.file("f" + std::to_string(i), {1}));
  rig.center->send(files);
  rig.run();
  // Ids 100..108, newest first; the last seven finish in place.
  for (int id = 102; id <= 108; ++id) rig.center->cancel("o" + std::to_string(id));
  rig.run();
  // Seven items are finished here, yet none is dropped: trimming happens on insertion, not when an
  // item finishes.
  EXPECT_EQ(rig.items().size(), 9u);
  rig.center->send({rig.file("new", {1})});
  rig.run();
  const auto items = rig.items();
  ASSERT_EQ(items.size(), 9u);
  // Ids need not be consecutive between sends: the nine files took 100 to 108, and this one gets
  // 110.
  EXPECT_EQ(items[0].id, "o110");
  std::size_t finished = 0;
  for (const auto& item : items) finished += item.state.finished();
  // Ten items less one finished leaves nine. The unfinished o100 and o101 stay, although they are
  // older than the dropped o102.
  EXPECT_EQ(finished, 6u);
  EXPECT_FALSE(rig.item("o102"));  // the oldest finished one went
}

// Megabytes are decimal: 10,000,000 bytes over 4 s is 2.5 MB/s. A zero or negative duration shows
// as 0.0 s, and its rate comes out as if 1 ms had passed: 1000 bytes / 0.001 s = 1.0 MB/s, so
// nothing divides by zero.
TEST_F(FileCenterTest, RateText) {
  EXPECT_EQ(FileCenter::rate(10'000'000, seconds(4)), "in 4.0 s (2.5 MB/s)");
  EXPECT_EQ(FileCenter::rate(1000, Duration(0)), "in 0.0 s (1.0 MB/s)");
  EXPECT_EQ(FileCenter::rate(1000, -seconds(3)), "in 0.0 s (1.0 MB/s)");
}

}  // namespace
}  // namespace tessaranth::test
