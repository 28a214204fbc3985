// Two file centres, one sending and one receiving, over the in-memory link, in virtual time.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "files/file_center.h"
#include "support/file_center_rig.h"
#include "support/file_link_double.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1024 * 1024;

Bytes readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

class CentreToCentreTest : public ::testing::Test {
 protected:
  void connect() {
    auto [a, b] = MemoryFileLink::pair(*sender.center, "AAAA0001", "Laptop", *receiver.center,
                                       "BBBB0002", "Desk");
    toReceiver = a;
    toSender = b;
    sender.center->linked(a, "Desk", "BBBB0002");
    receiver.center->linked(b, "Laptop", "AAAA0001");
    run();
  }
  void disconnect() {
    toReceiver->cut();
    sender.center->unlinked(toReceiver);
    receiver.center->unlinked(toSender);
    run();
  }
  void run() {
    while (sender.queue->runUntilIdle() + sender.main->runUntilIdle() +
               receiver.queue->runUntilIdle() + receiver.main->runUntilIdle() >
           0) {
    }
  }
  void advance(Duration d) {
    const auto target = clock->now() + d;
    run();
    while (clock->fireNext(target)) run();
    clock->advanceTo(target);
    run();
  }
  fs::path savedAs(const std::string& name) { return fs::canonical(receiver.downloads()) / name; }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FileCenterRig sender{clock};
  FileCenterRig receiver{clock};
  std::shared_ptr<MemoryFileLink> toReceiver, toSender;
};

TEST_F(CentreToCentreTest, FilesCrossByteForByte) {
  connect();
  const auto one = FileCenterRig::pattern(5 * MiB + 3, 1);
  const auto two = FileCenterRig::pattern(0, 2);
  EXPECT_FALSE(sender.center->send({sender.file("one.bin", one), sender.file("two.txt", two)}));
  advance(seconds(10));
  EXPECT_EQ(readAll(savedAs("one.bin")), one);
  EXPECT_TRUE(fs::exists(savedAs("two.txt")));
  EXPECT_EQ(sender.item("o100")->state, FileItem::State::done());
  EXPECT_EQ(sender.item("o101")->state, FileItem::State::done());
  EXPECT_EQ(receiver.item(FileItem::incomingId(100, "AAAA0001"))->state, FileItem::State::done());
  EXPECT_TRUE(fs::is_empty(receiver.incoming()));
}

TEST_F(CentreToCentreTest, BesideVideoTheBacklogKeepsOneChunkInFlight) {
  connect();
  toReceiver->setPressure(0, true);
  const auto data = FileCenterRig::pattern(2 * MiB);
  sender.center->send({sender.file("a.bin", data)});
  advance(seconds(3));
  // 2.5 MB/s with a 128 KiB burst: about 7.5 MB in 3 s is enough for the whole file.
  EXPECT_EQ(readAll(savedAs("a.bin")), data);
  EXPECT_EQ(toReceiver->sentCount(FileOp::chunk), 32u);  // 64 KiB each
}

TEST_F(CentreToCentreTest, ALinkCutHalfwayResumesOnTheNextLink) {
  connect();
  const auto data = FileCenterRig::pattern(20 * MiB);
  sender.center->send({sender.file("big.bin", data)});
  // Cut after 6 MiB have been acknowledged.
  std::uint64_t acked = 0;
  toSender->setFilter([&](FileOp op, Bytes& payload) {
    if (op == FileOp::ack) acked = FileMsg::readIdOffset(payload).offset;
    return acked <= 6 * MiB;
  });
  advance(seconds(5));
  const auto held = fs::file_size(receiver.incoming() / "AAAA0001-64.part");
  EXPECT_GT(held, 6 * MiB);
  EXPECT_LT(held, 20 * MiB);
  disconnect();
  EXPECT_EQ(sender.item("o100")->state, FileItem::State::waiting());
  advance(seconds(60));

  connect();
  advance(seconds(10));
  EXPECT_EQ(readAll(savedAs("big.bin")), data);
  // The second link carried only what the receiver did not hold.
  EXPECT_LE(toReceiver->sentCount(FileOp::chunk) * 256 * 1024, 20 * MiB - held + 256 * 1024);
}

TEST_F(CentreToCentreTest, FaultsInFlight) {
  struct Case {
    const char* what;
    std::function<bool(FileOp, Bytes&)> filter;
  } cases[] = {
      {"a dropped chunk",
       [n = 0](FileOp op, Bytes&) mutable { return op != FileOp::chunk || ++n != 3; }},
      {"a dropped accept",
       [n = 0](FileOp op, Bytes&) mutable { return op != FileOp::accept || ++n != 1; }},
      {"a damaged chunk",
       [n = 0](FileOp op, Bytes& payload) mutable {
         if (op == FileOp::chunk && ++n == 2) payload.back() ^= 0x40;
         return true;
       }},
      {"a duplicated offer answered twice", [](FileOp, Bytes&) { return true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto clock2 = std::make_shared<ManualClock>();
    clock = clock2;
    FileCenterRig a{clock2}, b{clock2};
    auto [toB, toA] =
        MemoryFileLink::pair(*a.center, "AAAA0001", "Laptop", *b.center, "BBBB0002", "Desk");
    a.center->linked(toB, "Desk", "BBBB0002");
    b.center->linked(toA, "Laptop", "AAAA0001");
    toB->setFilter(c.filter);
    toA->setFilter(c.filter);
    const auto data = FileCenterRig::pattern(3 * MiB + 5);
    a.center->send({a.file("f.bin", data)});
    const auto target = clock2->now() + seconds(90);
    auto runBoth = [&] {
      while (a.queue->runUntilIdle() + a.main->runUntilIdle() + b.queue->runUntilIdle() +
                 b.main->runUntilIdle() >
             0) {
      }
    };
    runBoth();
    while (clock2->fireNext(target)) runBoth();
    EXPECT_EQ(readAll(b.downloads() / "f.bin"), data);
    EXPECT_EQ(a.item("o100")->state, FileItem::State::done());
  }
}

// The receiver's saved does not reach the sender before the sender offers the file again (here a
// new link; a turn passed over does the same): the receiver answers with the saved it holds, so
// the sender's file ends done, and the receiver keeps one copy, one finished row, no partial file.
TEST_F(CentreToCentreTest, AFileOfferedAgainAfterItWasSavedIsNotSentTwice) {
  connect();
  const auto data = FileCenterRig::pattern(3 * MiB);
  toSender->setFilter([](FileOp op, Bytes&) { return op != FileOp::saved; });
  sender.center->send({sender.file("slow.bin", data)});
  advance(seconds(5));
  ASSERT_EQ(receiver.item(FileItem::incomingId(100, "AAAA0001"))->state, FileItem::State::done());
  EXPECT_EQ(sender.item("o100")->state, FileItem::State::saving());
  const auto firstLink = toReceiver;
  disconnect();
  connect();
  advance(seconds(5));
  EXPECT_EQ(sender.item("o100")->state, FileItem::State::done());
  EXPECT_EQ(readAll(savedAs("slow.bin")), data);
  EXPECT_EQ(std::distance(fs::directory_iterator(receiver.downloads()), fs::directory_iterator()),
            1);
  const auto received = receiver.items();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].state, FileItem::State::done());
  EXPECT_EQ(received[0].savedURL, savedAs("slow.bin"));
  EXPECT_TRUE(fs::is_empty(receiver.incoming()));
  EXPECT_EQ(firstLink->sentCount(FileOp::chunk), 12u);  // 256 KiB each
  EXPECT_EQ(toReceiver->sentCount(FileOp::chunk), 0u);
}

// A sender that numbers its files (here a second centre on the same device, counting from the
// same number, as after a reinstall) sends another file under the number, size and name of one
// the receiver placed. The receiver accepts the whole size, and the sender's done shows another
// digest: the file is sent again from the start, saved whole beside the first, and ends done.
TEST_F(CentreToCentreTest, AnotherFileUnderThePlacedOnesNumberSizeAndNameIsReceivedWhole) {
  connect();
  const auto first = FileCenterRig::pattern(3 * MiB, 1);
  const auto second = FileCenterRig::pattern(3 * MiB, 2);
  sender.center->send({sender.file("photo.jpg", first)});
  advance(seconds(5));
  ASSERT_EQ(sender.item("o100")->state, FileItem::State::done());
  disconnect();

  FileCenterRig renumbered{clock};  // its first file is batch 99, id 100 too
  auto [toDesk, toLaptop] = MemoryFileLink::pair(*renumbered.center, "AAAA0001", "Laptop",
                                                 *receiver.center, "BBBB0002", "Desk");
  renumbered.center->linked(toDesk, "Desk", "BBBB0002");
  receiver.center->linked(toLaptop, "Laptop", "AAAA0001");
  renumbered.center->send({renumbered.file("photo.jpg", second)});
  const auto target = clock->now() + seconds(10);
  auto runAll = [&] {
    while (renumbered.queue->runUntilIdle() + renumbered.main->runUntilIdle() +
               receiver.queue->runUntilIdle() + receiver.main->runUntilIdle() >
           0) {
    }
  };
  runAll();
  while (clock->fireNext(target)) runAll();
  EXPECT_EQ(renumbered.item("o100")->state, FileItem::State::done());
  EXPECT_EQ(readAll(savedAs("photo.jpg")), first);
  EXPECT_EQ(readAll(savedAs("photo 2.jpg")), second);
  EXPECT_TRUE(fs::is_empty(receiver.incoming()));
}

TEST_F(CentreToCentreTest, TheReceiverCancels) {
  connect();
  toSender->setFilter([](FileOp op, Bytes&) { return op != FileOp::ack; });
  sender.center->send({sender.file("a.bin", FileCenterRig::pattern(4 * MiB))});
  advance(seconds(1));
  receiver.center->cancel(FileItem::incomingId(100, "AAAA0001"));
  run();
  EXPECT_EQ(receiver.item(FileItem::incomingId(100, "AAAA0001"))->state,
            FileItem::State::cancelled());
  EXPECT_EQ(sender.item("o100")->state, FileItem::State::failed("Cancelled on Desk"));
  EXPECT_TRUE(fs::is_empty(receiver.incoming()));
}

}  // namespace
}  // namespace tessaranth::test
