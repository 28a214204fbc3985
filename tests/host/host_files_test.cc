// The host's own file centre behind the controller, with real sessions in virtual time: an idle
// centre takes a file from a device whose link is not the live one, a busy one leaves that
// device unanswered until it is free and then answers its offer, a device beside never holds the
// live one, and a file hello sent right behind the proof is heard.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/host_adapters.h"
#include "files/file_center.h"
#include "files/file_msg.h"
#include "support/file_center_rig.h"
#include "support/host_fixture.h"
#include "support/logged_lines.h"
#include "support/scripted_file_sender.h"

namespace tessaranth::test {
namespace {

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

constexpr const char* kA = "0123456789abcdef0123456789abcdef";
constexpr const char* kB = "fedcba9876543210fedcba9876543210";
constexpr const char* kC = "00112233445566778899aabbccddeeff";

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class HostFilesTest : public HostControllerTest {
 protected:
  HostFilesTest() {
    auto adapter = std::make_shared<FileCenterAdapter>(
        FileCenter::make(hostFileCentre(queue, folder, folder / "downloads")));
    adapter->setOnChange([this](std::vector<FileItem> items) { transfers = std::move(items); });
    deps.files = adapter;
  }

  // A resumed link from `device` whose records reach `sender` (when given) from the start.
  Link link(const std::string& device, const std::string& name, ScriptedFileSender* sender,
            TestPeer::Options options = {}) {
    auto known = devices.find(device);
    if (known == devices.end()) {
      known = devices.emplace(device, controller->store().addDevice(*fromHex(device), name)).first;
    }
    LinkEnds ends = memoryLink(queue, queue);
    Link made;
    made.session = Session::make(ends.host, queue, *controller, deps.session);
    made.peer = TestPeer::make(ends.peer, queue);
    if (sender) {
      made.peer->onRecord = [sender](const TestPeer::Record& record) { sender->observe(record); };
    }
    controller->adopt(made.session);
    options.deviceId = *fromHex(device);
    made.peer->resume(known->second.key, controller->store().hostId(), options);
    run();
    return made;
  }

  // How many records of `op` the host sent over `link`.
  static std::size_t count(const Link& link, FileOp op) { return payloads(link, op).size(); }
  // The payloads of the records of `op` the host sent over `link`, in order.
  static std::vector<Bytes> payloads(const Link& link, FileOp op) {
    std::vector<Bytes> found;
    for (const auto& record : link.peer->state().records) {
      if (record.type == hostTypeByte(op)) found.push_back(record.payload);
    }
    return found;
  }
  // The names of the files offered over `link`, in order.
  static std::vector<std::string> offered(const Link& link) {
    std::vector<std::string> names;
    for (const auto& payload : payloads(link, FileOp::offer)) {
      names.push_back(FileOffer::fromPayload(payload).name);
    }
    return names;
  }

  // Sends the whole file: offer, chunks, done.
  void sendWhole(ScriptedFileSender& sender, const Link& from) {
    sender.offer(*from.peer);
    run();
    ASSERT_EQ(sender.seen().accepted, 0u);
    sender.sendChunks(*from.peer, 0, sender.size(), 4096);
    sender.done(*from.peer);
    run();
  }

  std::filesystem::path downloads() const { return folder / "downloads"; }

  // The transfer list as the centre last published it.
  std::vector<FileItem> transfers;
};

TEST_F(HostFilesTest, ASecondDevicesFileIsSavedWhileNoLinkHoldsTheCentre) {
  make();
  Link live = link(kA, "Ada", nullptr);
  ASSERT_EQ(controller->active(), live.session);
  EXPECT_EQ(count(live, FileOp::hello), 1u);

  const Bytes contents = FileCenterRig::pattern(20'000, 3);
  ScriptedFileSender sender(contents, 7, "notes.txt");
  Link beside = link(kB, "Bee", &sender);
  ASSERT_EQ(controller->active(), live.session);  // not introduced: beside the live link
  sendWhole(sender, beside);

  ASSERT_TRUE(sender.seen().saved);
  EXPECT_EQ(sender.seen().saved->status, FileSavedStatus::saved);
  EXPECT_EQ(sender.seen().saved->text, "notes.txt");
  EXPECT_EQ(readFile(downloads() / "notes.txt"), contents);
  EXPECT_EQ(sender.seen().acked, contents.size());
  EXPECT_TRUE(sender.seen().hostHello);  // the centre said hello to the link it adopted

  // When that link ends, the centre goes back to the live link, which hears hello again.
  beside.peer->close();
  run();
  EXPECT_EQ(count(live, FileOp::hello), 2u);
  EXPECT_EQ(controller->active(), live.session);
}

TEST_F(HostFilesTest, ABusyCentreLeavesASecondDeviceUnansweredUntilItIsFree) {
  make();
  const Bytes first = FileCenterRig::pattern(50'000, 4);
  ScriptedFileSender liveSender(first, 1, "first.bin");
  Link live = link(kA, "Ada", &liveSender);
  liveSender.offer(*live.peer);
  run();
  ASSERT_EQ(liveSender.seen().accepted, 0u);
  liveSender.sendChunks(*live.peer, 0, 10'000, 4096);
  run();

  const Bytes second = FileCenterRig::pattern(3'000, 5);
  ScriptedFileSender otherSender(second, 2, "second.bin");
  Link beside = link(kB, "Bee", &otherSender);
  const std::size_t before = beside.peer->state().records.size();
  otherSender.offer(*beside.peer);
  run();
  // Dropped without a word: no accept, no reject, nothing at all on that link.
  EXPECT_EQ(beside.peer->state().records.size(), before);
  EXPECT_FALSE(otherSender.seen().accepted);
  EXPECT_FALSE(otherSender.seen().rejected);

  // The live transfer goes on undisturbed and ends; then the offer kept meanwhile is taken, and
  // so is its repeat.
  liveSender.sendChunks(*live.peer, 10'000, first.size(), 4096);
  liveSender.done(*live.peer);
  run();
  ASSERT_TRUE(liveSender.seen().saved);
  EXPECT_EQ(liveSender.seen().saved->status, FileSavedStatus::saved);
  EXPECT_EQ(readFile(downloads() / "first.bin"), first);
  EXPECT_EQ(otherSender.seen().accepted, 0u);

  sendWhole(otherSender, beside);
  ASSERT_TRUE(otherSender.seen().saved);
  EXPECT_EQ(otherSender.seen().saved->status, FileSavedStatus::saved);
  EXPECT_EQ(readFile(downloads() / "second.bin"), second);
}

// The hello of a device that is not live yet is heard when it comes, not only read back at the
// take-over: the published value says so at once, and a file waiting to be sent is offered.
TEST_F(HostFilesTest, AHelloRightBehindTheProofIsNotLost) {
  make();
  Link live = link(kA, "Ada", nullptr);
  ASSERT_EQ(controller->state().phoneTakesFiles.get(), std::nullopt);

  TestPeer::Options options;
  options.behindProof = {{clientTypeByte(FileOp::hello), Bytes{1}}};
  Link beside = link(kB, "Bee", nullptr, options);
  ASSERT_EQ(beside.session->phase(), Session::Phase::established);
  EXPECT_TRUE(beside.session->filesHello());
  EXPECT_EQ(controller->state().phoneTakesFiles.get(), true);
  EXPECT_EQ(count(beside, FileOp::hello), 1u);

  // Its take-over keeps the centre on it: no second hello, and what the user sends goes there.
  introduce(beside, "Bee");
  ASSERT_EQ(controller->active(), beside.session);
  EXPECT_EQ(count(beside, FileOp::hello), 1u);
  const std::filesystem::path outbox = folder / "outbox";
  std::filesystem::create_directories(outbox);
  std::ofstream(outbox / "a.txt") << "hello";
  controller->sendFiles({outbox / "a.txt"});
  run();
  EXPECT_EQ(count(beside, FileOp::offer), 1u);
  EXPECT_EQ(count(live, FileOp::offer), 0u);
}

// Laptop D views this computer; Laptop C sends it a file beside the live link, which moves the
// centre to Laptop C. The file the person then sends goes to Laptop D and is never offered to
// Laptop C; when a viewer takes the live link over, it does not get Laptop D's file either, but
// the next file the person sends, which names the viewer, goes to it.
TEST_F(HostFilesTest, TheUsersFilesGoOnlyToTheDeviceTheWindowNamed) {
  make();
  TestPeer::Options takesFiles;
  takesFiles.behindProof = {{clientTypeByte(FileOp::hello), Bytes{1}}};
  Link d = link(kA, "Laptop D", nullptr, takesFiles);
  introduce(d, "Laptop D", "linux");
  ASSERT_EQ(controller->active(), d.session);

  const Bytes contents = FileCenterRig::pattern(5'000, 6);
  ScriptedFileSender sender(contents, 9, "from-c.txt");
  Link c = link(kB, "Laptop C", &sender, takesFiles);
  sendWhole(sender, c);
  ASSERT_TRUE(sender.seen().saved);
  EXPECT_EQ(readFile(downloads() / "from-c.txt"), contents);

  const std::filesystem::path outbox = folder / "outbox";
  std::filesystem::create_directories(outbox);
  std::ofstream(outbox / "for-d.txt") << "for Laptop D";
  std::ofstream(outbox / "for-viewer.txt") << "for the viewer";
  controller->sendFiles({outbox / "for-d.txt"});
  run();
  EXPECT_EQ(count(c, FileOp::offer), 0u);
  EXPECT_EQ(count(d, FileOp::offer), 1u);
  ASSERT_EQ(transfers.size(), 2u);  // the file sent, and the one from Laptop C
  EXPECT_EQ(transfers[0].name, "for-d.txt");
  EXPECT_EQ(transfers[0].to, "Laptop D");

  Link v = link(kC, "ViewerB", nullptr, takesFiles);
  introduce(v, "ViewerB", "linux");
  ASSERT_EQ(controller->active(), v.session);
  advance(seconds(1.0));  // Laptop D is gone
  EXPECT_EQ(count(v, FileOp::offer), 0u);
  controller->sendFiles({outbox / "for-viewer.txt"});
  run();
  ASSERT_EQ(offered(v), std::vector<std::string>{"for-viewer.txt"});
  EXPECT_EQ(count(c, FileOp::offer), 0u);
}

// Laptop D views this computer when the person sends it a file; a viewer takes the live link
// over and starts sending the host a file; Laptop D links again beside the viewer, its file
// hello right behind the proof, while the centre is busy receiving. When the viewer's file ends,
// Laptop D's new link is offered its file, and the viewer never is.
TEST_F(HostFilesTest, AFileGoesToItsDeviceLinkedBesideWhenTheCentreIsFree) {
  make();
  TestPeer::Options takesFiles;
  takesFiles.behindProof = {{clientTypeByte(FileOp::hello), Bytes{1}}};
  Link d = link(kA, "Laptop D", nullptr, takesFiles);
  introduce(d, "Laptop D", "linux");
  const std::filesystem::path outbox = folder / "outbox";
  std::filesystem::create_directories(outbox);
  std::ofstream(outbox / "for-d.txt") << "for Laptop D";
  controller->sendFiles({outbox / "for-d.txt"});
  run();
  ASSERT_EQ(count(d, FileOp::offer), 1u);

  const Bytes contents = FileCenterRig::pattern(30'000, 7);
  ScriptedFileSender viewerSender(contents, 3, "from-viewer.bin");
  Link v = link(kC, "ViewerB", &viewerSender, takesFiles);
  introduce(v, "ViewerB", "linux");
  ASSERT_EQ(controller->active(), v.session);
  advance(seconds(1.0));  // Laptop D's link is gone
  viewerSender.offer(*v.peer);
  run();
  ASSERT_EQ(viewerSender.seen().accepted, 0u);
  viewerSender.sendChunks(*v.peer, 0, 10'000, 4096);
  run();

  Link again = link(kA, "Laptop D", nullptr, takesFiles);
  ASSERT_EQ(controller->active(), v.session);  // beside the viewer
  ASSERT_TRUE(again.session->filesHello());
  EXPECT_EQ(count(again, FileOp::offer), 0u);  // the centre is busy with the viewer's file
  EXPECT_EQ(count(again, FileOp::hello), 0u);

  viewerSender.sendChunks(*v.peer, 10'000, contents.size(), 4096);
  viewerSender.done(*v.peer);
  run();
  ASSERT_TRUE(viewerSender.seen().saved);
  EXPECT_EQ(readFile(downloads() / "from-viewer.bin"), contents);
  ASSERT_EQ(offered(again), std::vector<std::string>{"for-d.txt"});
  EXPECT_EQ(count(v, FileOp::offer), 0u);
  ASSERT_FALSE(transfers.empty());
  EXPECT_EQ(transfers.back().name, "for-d.txt");
  EXPECT_EQ(transfers.back().to, "Laptop D");
}

// Laptop X views this computer and leaves the file the person sends it unanswered; Viewer Y takes
// the live link over, and X links again beside it, is offered its file there and leaves it
// unanswered too. Y is held by none of it: the file the person sends it is offered at once, its
// own file is taken and saved, and its clipboard and link requests are answered at once. X's file
// is offered to X alone, and Y's to Y alone.
TEST_F(HostFilesTest, ALaptopBesideThatNeverAnswersHoldsNothingOfTheLiveViewer) {
  make();
  TestPeer::Options takesFiles;
  takesFiles.behindProof = {{clientTypeByte(FileOp::hello), Bytes{1}}};
  const std::filesystem::path outbox = folder / "outbox";
  std::filesystem::create_directories(outbox);
  std::ofstream(outbox / "for-x.txt") << "for Laptop X";
  std::ofstream(outbox / "for-y.txt") << "for Viewer Y";

  Link x = link(kA, "Laptop X", nullptr, takesFiles);
  introduce(x, "Laptop X", "linux");
  controller->sendFiles({outbox / "for-x.txt"});
  run();
  ASSERT_EQ(count(x, FileOp::offer), 1u);

  const Bytes contents = FileCenterRig::pattern(300'000, 8);
  ScriptedFileSender ySender(contents, 4, "from-y.bin");
  Link y = link(kC, "Viewer Y", &ySender, takesFiles);
  introduce(y, "Viewer Y", "linux");
  ASSERT_EQ(controller->active(), y.session);
  advance(seconds(1.0));  // Laptop X's link is gone
  Link x2 = link(kA, "Laptop X", nullptr, takesFiles);
  ASSERT_EQ(controller->active(), y.session);  // beside Viewer Y
  ASSERT_EQ(offered(x2), std::vector<std::string>{"for-x.txt"});

  controller->sendFiles({outbox / "for-y.txt"});
  run();
  EXPECT_EQ(offered(y), std::vector<std::string>{"for-y.txt"});
  sendWhole(ySender, y);
  ASSERT_TRUE(ySender.seen().saved);
  EXPECT_EQ(ySender.seen().saved->status, FileSavedStatus::saved);
  EXPECT_EQ(readFile(downloads() / "from-y.bin"), contents);

  y.peer->sendRecord(clientTypeByte(FileOp::clipboardSet), Bytes{0, 'h', 'i'});
  y.peer->sendRecord(clientTypeByte(FileOp::openURL), bytesOf("https://example.com/"));
  run();
  EXPECT_EQ(payloads(y, FileOp::result), (std::vector<Bytes>{{2, 0}, {1, 0}}));
  EXPECT_EQ(count(x2, FileOp::result), 0u);
  for (const auto& name : offered(x2)) EXPECT_EQ(name, "for-x.txt");
  EXPECT_EQ(offered(y), std::vector<std::string>{"for-y.txt"});
}

// With nothing live, the person's file is for the first device that links, and the log line
// names it from the paired devices the window reads: "your phone" only while every one is a
// phone.
TEST_F(HostFilesTest, AFileForTheNextLinkIsLoggedAsTheWindowNamesIt) {
  make();
  const std::filesystem::path outbox = folder / "outbox";
  std::filesystem::create_directories(outbox);
  std::ofstream(outbox / "a.txt") << "a";
  PairedDevice phone;
  phone.id = kA;
  PairedDevice computer;
  computer.id = kB;
  computer.kind = "linux";
  const struct Case {
    std::vector<PairedDevice> paired;
    const char* line;
  } cases[] = {
      {{phone}, "files: 1 file(s) queued for your phone"},
      {{phone, computer}, "files: 1 file(s) queued for the first device that links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    deps.state->devices = c.paired;
    const auto lines = loggedLines(
        [&] {
          controller->sendFiles({outbox / "a.txt"});
          run();
        },
        "files: ");
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.line), lines.end())
        << ::testing::PrintToString(lines);
  }
}

}  // namespace
}  // namespace tessaranth::test
