// The host's files go only to the device the window named when the person sent them: never to a
// device that holds the centre beside the live link, nor to one that takes the live link over.
// And the live device comes first: nothing a device beside it does holds its files or requests.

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
#include "support/logged_lines.h"
#include "wire/crypto.h"

namespace tessaranth::test {
namespace {

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  return true;
}();

constexpr const char* kD = "D0D0D0D0D0D0D0D0";
constexpr const char* kC = "C0C0C0C0C0C0C0C0";
constexpr const char* kB = "B0B0B0B0B0B0B0B0";
constexpr const char* kP = "A0A0A0A0A0A0A0A0";
// The rig's first send: batch 99, offer id 100.
constexpr std::uint32_t kFirst = 100;

// A peer that takes files (its hello is heard with the link).
std::shared_ptr<RecordingFileLink> peer(const std::string& name) {
  auto made = std::make_shared<RecordingFileLink>();
  made->setName(name);
  made->setHello(true);
  return made;
}

std::size_t offers(const std::shared_ptr<RecordingFileLink>& link) {
  return link->count(FileOp::offer);
}

std::uint32_t offeredId(const std::shared_ptr<RecordingFileLink>& link) {
  return FileOffer::fromPayload(link->of(FileOp::offer).back().payload).id;
}

// A host's centre with the links of four devices: Laptop D (live when the person sends),
// Laptop C (sends the host a file beside it), a viewer that may take the live link over, and a
// new link of Laptop D.
struct Scene {
  Scene() { rig.run(); }

  void deliver(const std::shared_ptr<FileLink>& from, const std::string& device, FileOp op,
               Bytes payload) {
    rig.deliver(from, device, op, std::move(payload));
  }
  void link(const std::shared_ptr<FileLink>& to, const std::string& name,
            const std::string& device) {
    rig.center->linked(to, name, device);
    rig.run();
  }
  // Laptop D is live and the person sends it a file.
  void laptopDLiveWithAFile() {
    link(laptopD, "Laptop D", kD);
    sendFor(laptopD, kD, "Laptop D");
  }
  // Laptop D's link `to`, offered the person's file, takes it: its chunks go there and none over
  // `other`.
  void laptopDTakesItsFile(const std::shared_ptr<RecordingFileLink>& to,
                           const std::shared_ptr<RecordingFileLink>& other) {
    EXPECT_EQ(offeredId(to), kFirst);
    deliver(to, kD, FileOp::accept, FileMsg::idOffset(kFirst, 0));
    EXPECT_EQ(rig.item("o100")->state, FileItem::State::saving());
    EXPECT_GE(to->count(FileOp::chunk), 1u);
    EXPECT_EQ(other->count(FileOp::chunk), 0u);
  }
  void unlink(const std::shared_ptr<FileLink>& link) {
    rig.center->unlinked(link);
    rig.run();
  }
  // The host tells the centre of a link established beside the live one.
  void linkBeside(const std::shared_ptr<FileLink>& to, const std::string& name,
                  const std::string& device) {
    rig.center->linkedBeside(to, name, device);
    rig.run();
  }
  // The person sends one file while `live` (of `device`, shown as `name`) is the live link.
  void sendFor(const std::shared_ptr<FileLink>& live, const std::string& device,
               const std::string& name, std::size_t size = 3000,
               const std::string& file = "for-d.bin") {
    EXPECT_FALSE(rig.center->send({rig.file(file, FileCenterRig::pattern(size))},
                                  FileDestination::device(device, name, live)));
    rig.run();
  }
  // `from` (Laptop C unless said) offers its 10-byte file and sends its first 4 bytes.
  void laptopCStartsAFile() { startsAFile(laptopC, kC); }
  void laptopCEndsItsFile() { endsItsFile(laptopC, kC); }
  void startsAFile(const std::shared_ptr<RecordingFileLink>& from, const std::string& device) {
    deliver(from, device, FileOp::offer, fromC.encoded());
    ASSERT_EQ(from->count(FileOp::accept), 1u);
    deliver(from, device, FileOp::chunk, FileMsg::chunk(7, 0, ByteView(fromCBytes).first(4)));
  }
  void endsItsFile(const std::shared_ptr<RecordingFileLink>& from, const std::string& device) {
    deliver(from, device, FileOp::chunk, FileMsg::chunk(7, 4, ByteView(fromCBytes).subspan(4)));
    deliver(from, device, FileOp::done, FileMsg::done(7, crypto::sha256(fromCBytes)));
  }
  Bytes savedFromC() const { return saved("from-c.txt"); }
  Bytes saved(const std::string& name) const {
    std::ifstream in(std::filesystem::canonical(rig.downloads()) / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  const Bytes fromCBytes = FileCenterRig::pattern(10, 9);
  const FileOffer fromC{.id = 7,
                        .size = 10,
                        .kind = FileKind::file,
                        .batch = 3,
                        .index = 0,
                        .count = 1,
                        .name = "from-c.txt",
                        .mime = "text/plain"};
  FileCenterRig rig;
  std::shared_ptr<RecordingFileLink> laptopD = peer("Laptop D");
  std::shared_ptr<RecordingFileLink> laptopC = peer("Laptop C");
  std::shared_ptr<RecordingFileLink> viewer = peer("ViewerB");
  std::shared_ptr<RecordingFileLink> laptopDAgain = peer("Laptop D");
};

// Laptop D is live; Laptop C sends the host a file beside it, finished or still on its way when
// the person sends one. Laptop C never hears of the person's file, which goes to Laptop D at once,
// without waiting for Laptop C's file; Laptop C's file is saved as before.
TEST(FileCenterDestinationTest, AFileForTheLiveDeviceIsNeverOfferedToADeviceSendingBesideIt) {
  for (const bool stillSending : {false, true}) {
    SCOPED_TRACE(stillSending ? "Laptop C still sending" : "Laptop C done");
    Scene s;
    s.link(s.laptopD, "Laptop D", kD);
    s.laptopCStartsAFile();
    if (!stillSending) s.laptopCEndsItsFile();

    const auto lines = loggedLines([&] { s.sendFor(s.laptopD, kD, "Laptop D"); }, "files: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "files: 1 file(s) queued for Laptop D");
    const auto item = s.rig.item("o100");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->to, "Laptop D");
    EXPECT_EQ(offers(s.laptopC), 0u);
    EXPECT_EQ(offers(s.laptopD), 1u);
    if (stillSending) s.laptopCEndsItsFile();

    EXPECT_EQ(s.savedFromC(), s.fromCBytes);
    EXPECT_EQ(offers(s.laptopC), 0u);
    ASSERT_EQ(offers(s.laptopD), 1u);
    s.laptopDTakesItsFile(s.laptopD, s.laptopC);
  }
}

// While Laptop D is not linked, its file waits: links of other devices never carry it, whether
// they hold the centre by a record beside the live link or as the live link; a link of Laptop D
// carries it again, the same offer, whichever way it comes.
TEST(FileCenterDestinationTest, AFileWaitsForItsDeviceWhateverLinksMeanwhile) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> then;
    // Which link carries the file afterwards; none: it still waits.
    std::function<std::shared_ptr<RecordingFileLink>(Scene&)> carrier;
  };
  const std::vector<Case> cases = {
      {"a viewer takes the live link", [](Scene& s) { s.link(s.viewer, "ViewerB", kB); },
       [](Scene&) { return std::shared_ptr<RecordingFileLink>(); }},
      {"another device says hello while nothing is live",
       [](Scene& s) { s.deliver(s.laptopC, kC, FileOp::hello, {1}); },
       [](Scene&) { return std::shared_ptr<RecordingFileLink>(); }},
      {"a viewer takes the live link, then another device sends beside it",
       [](Scene& s) {
         s.link(s.viewer, "ViewerB", kB);
         s.deliver(s.laptopC, kC, FileOp::hello, {1});
       },
       [](Scene&) { return std::shared_ptr<RecordingFileLink>(); }},
      {"the device links again as the live link",
       [](Scene& s) { s.link(s.laptopDAgain, "Laptop D", kD); },
       [](Scene& s) { return s.laptopDAgain; }},
      {"a viewer is live, then the device takes the live link back",
       [](Scene& s) {
         s.link(s.viewer, "ViewerB", kB);
         s.link(s.laptopDAgain, "Laptop D", kD);
       },
       [](Scene& s) { return s.laptopDAgain; }},
      {"a viewer is live and the device's new link sends a record beside it",
       [](Scene& s) {
         s.link(s.viewer, "ViewerB", kB);
         s.deliver(s.laptopDAgain, kD, FileOp::hello, {1});
       },
       [](Scene& s) { return s.laptopDAgain; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.laptopDLiveWithAFile();
    ASSERT_EQ(offers(s.laptopD), 1u);
    s.unlink(s.laptopD);
    c.then(s);
    s.rig.advance(seconds(30));  // an offer would be repeated meanwhile

    const auto carrier = c.carrier(s);
    for (const auto& other : {s.laptopC, s.viewer, s.laptopDAgain}) {
      if (other != carrier) {
        EXPECT_EQ(offers(other), 0u) << other->fileLinkName();
      }
    }
    if (carrier) {
      ASSERT_GE(offers(carrier), 1u);
      EXPECT_EQ(offeredId(carrier), kFirst);
    }
    const auto item = s.rig.item("o100");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->state, FileItem::State::waiting());
    EXPECT_EQ(item->to, "Laptop D");
  }
}

// Laptop D is live when the person sends it a file; a viewer takes the live link over and sends
// the host a file; meanwhile Laptop D links again beside the viewer. Once the centre is free,
// Laptop D's new link is offered its file, the same offer, whatever order its link, its hello
// and the viewer's file come in; no other link ever is.
TEST(FileCenterDestinationTest, AFileGoesToItsDeviceLinkedBesideOnceTheCentreIsFree) {
  struct Case {
    const char* what;
    // Laptop D's new link and hello, while the viewer's file comes and after it.
    std::function<void(Scene&)> during;
    std::function<void(Scene&)> after;
    bool offered;  // whether Laptop D's new link gets its file in the end
  };
  auto links = [](Scene& s) { s.linkBeside(s.laptopDAgain, "Laptop D", kD); };
  auto hello = [](Scene& s) { s.deliver(s.laptopDAgain, kD, FileOp::hello, {1}); };
  auto both = [&](Scene& s) {
    links(s);
    hello(s);
  };
  auto nothing = [](Scene&) {};
  const std::vector<Case> cases = {
      {"links and says hello while the viewer's file comes", both, nothing, true},
      {"says hello before the host tells of its link",
       [&](Scene& s) {
         hello(s);
         links(s);
       },
       nothing, true},
      {"links after the viewer's file", nothing, both, true},
      {"its link ends before the centre is free",
       [&](Scene& s) {
         both(s);
         s.unlink(s.laptopDAgain);
       },
       nothing, false},
      {"has not said hello when the centre is free",
       [&](Scene& s) {
         s.laptopDAgain->setHello(false);
         links(s);
       },
       nothing, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.laptopDLiveWithAFile();
    ASSERT_EQ(offers(s.laptopD), 1u);
    s.link(s.viewer, "ViewerB", kB);  // takes the live link over
    s.unlink(s.laptopD);
    s.startsAFile(s.viewer, kB);
    c.during(s);
    s.endsItsFile(s.viewer, kB);
    c.after(s);
    s.rig.advance(seconds(30));  // an offer would be repeated meanwhile

    EXPECT_EQ(s.savedFromC(), s.fromCBytes);  // the viewer's file, saved as ever
    EXPECT_EQ(offers(s.viewer), 0u);
    EXPECT_EQ(offers(s.laptopC), 0u);
    EXPECT_EQ(offers(s.laptopD), 1u);
    if (!c.offered) {
      EXPECT_EQ(offers(s.laptopDAgain), 0u);
      EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::waiting());
      continue;
    }
    ASSERT_GE(offers(s.laptopDAgain), 1u);
    s.laptopDTakesItsFile(s.laptopDAgain, s.viewer);
  }
}

// A device that says hello later, once it is linked beside and the centre is free, gets its
// file then. The live link's own file does not wait for that device's answer: it goes at once,
// and the file beside is offered again, the same offer, once the live link's file is through.
TEST(FileCenterDestinationTest, AFileWaitsForItsDevicesHelloAndTheCentreGoesHomeAfterwards) {
  Scene s;
  s.laptopDLiveWithAFile();
  s.link(s.viewer, "ViewerB", kB);
  s.unlink(s.laptopD);
  s.laptopDAgain->setHello(false);
  s.linkBeside(s.laptopDAgain, "Laptop D", kD);
  s.rig.advance(seconds(30));
  EXPECT_EQ(offers(s.laptopDAgain), 0u);

  s.laptopDAgain->setHello(true);
  s.deliver(s.laptopDAgain, kD, FileOp::hello, {1});
  ASSERT_EQ(offers(s.laptopDAgain), 1u);
  EXPECT_EQ(offeredId(s.laptopDAgain), kFirst);

  s.sendFor(s.viewer, kB, "ViewerB", 3000, "for-viewer.bin");
  ASSERT_EQ(offers(s.viewer), 1u);
  const std::uint32_t forViewer = offeredId(s.viewer);
  EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::waiting());
  s.deliver(s.viewer, kB, FileOp::accept, FileMsg::idOffset(forViewer, 0));
  s.deliver(s.viewer, kB, FileOp::saved,
            FileMsg::saved(forViewer, FileSavedStatus::saved, "for-viewer.bin"));
  EXPECT_EQ(s.rig.item("o" + std::to_string(forViewer))->state, FileItem::State::done());

  ASSERT_EQ(offers(s.laptopDAgain), 2u);
  EXPECT_EQ(offeredId(s.laptopDAgain), kFirst);
  s.deliver(s.laptopDAgain, kD, FileOp::accept, FileMsg::idOffset(kFirst, 0));
  s.deliver(s.laptopDAgain, kD, FileOp::ack, FileMsg::idOffset(kFirst, 3000));
  s.deliver(s.laptopDAgain, kD, FileOp::saved,
            FileMsg::saved(kFirst, FileSavedStatus::saved, "for-d.bin"));
  EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::done());
  EXPECT_EQ(offers(s.viewer), 1u);
}

// The person cancels the file that waits for Laptop D while a viewer holds the live link: it ends
// without a word to anyone, and Laptop D's return brings nothing.
TEST(FileCenterDestinationTest, AWaitingFileIsCancelledWithoutAWord) {
  Scene s;
  s.laptopDLiveWithAFile();
  s.unlink(s.laptopD);
  s.link(s.viewer, "ViewerB", kB);
  const auto viewerHeard = s.viewer->records().size();

  s.rig.center->cancel("o100");
  s.rig.run();
  EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::cancelled());
  EXPECT_EQ(s.viewer->records().size(), viewerHeard);
  s.link(s.laptopDAgain, "Laptop D", kD);
  s.rig.advance(seconds(30));
  EXPECT_EQ(offers(s.laptopDAgain), 0u);
  EXPECT_EQ(s.laptopDAgain->count(FileOp::cancel), 0u);
}

// Sent while nothing is live, a file names no one: a device sending beside does not get it, the
// next live link's device does, and it stays that device's when another takes the live link.
TEST(FileCenterDestinationTest, AFileSentWithNothingLiveGoesToTheNextLiveLinkOnly) {
  Scene s;
  const auto lines = loggedLines(
      [&] {
        EXPECT_FALSE(s.rig.center->send({s.rig.file("a.bin", FileCenterRig::pattern(100))},
                                        FileDestination::nextLink()));
        s.rig.run();
      },
      "files: ");
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "files: 1 file(s) queued for the first device that links");
  EXPECT_EQ(s.rig.item("o100")->to, "");

  s.deliver(s.laptopC, kC, FileOp::hello, {1});
  EXPECT_EQ(offers(s.laptopC), 0u);

  auto phone = peer("Pixel");
  s.link(phone, "Pixel", kP);
  EXPECT_EQ(s.rig.item("o100")->to, "Pixel");
  ASSERT_EQ(offers(phone), 1u);
  EXPECT_EQ(offeredId(phone), kFirst);

  s.unlink(phone);
  s.link(s.viewer, "ViewerB", kB);
  s.rig.advance(seconds(30));
  EXPECT_EQ(offers(s.viewer), 0u);
  EXPECT_EQ(offers(s.laptopC), 0u);
}

// The live peer's new name reaches the files that wait for it, and only those.
TEST(FileCenterDestinationTest, ARenamedLivePeerIsNamedByItsWaitingFiles) {
  Scene s;
  s.laptopD->setHello(false);  // keeps its file waiting
  s.laptopDLiveWithAFile();
  s.rig.center->renamed("Dana's laptop");
  s.rig.run();
  EXPECT_EQ(s.rig.item("o100")->to, "Dana's laptop");
}

// Sent while nothing is live, a file is for the first device that links, and its log line names
// that device as the window does: "your phone" only while every paired device is a phone.
TEST(FileCenterDestinationTest, AFileForTheNextLinkIsLoggedAsTheWindowNamesIt) {
  PairedDevice phone;
  phone.id = kP;
  PairedDevice computer;
  computer.id = kC;
  computer.kind = "linux";
  const struct Case {
    const char* what;
    std::vector<PairedDevice> paired;
    const char* line;
  } cases[] = {
      {"nothing paired", {}, "files: 1 file(s) queued for the first device that links"},
      {"only phones paired", {phone}, "files: 1 file(s) queued for your phone"},
      {"a computer paired too",
       {phone, computer},
       "files: 1 file(s) queued for the first device that links"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    const auto lines = loggedLines(
        [&] {
          EXPECT_FALSE(s.rig.center->send({s.rig.file("a.bin", FileCenterRig::pattern(100))},
                                          FileDestination::nextLink(c.paired)));
          s.rig.run();
        },
        "files: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(s.rig.item("o100")->to, "");
  }
}

// Advances virtual time in steps of 100 ms until `done` holds, for at most `limit`, running
// `repeat` every 20 s meanwhile as a peer repeats an unanswered offer. Returns the time it took,
// more than `limit` when `done` never held.
Duration until(Scene& s, const std::function<bool()>& done, Duration limit,
               const std::function<void()>& repeat = {}) {
  constexpr Duration kStep = std::chrono::milliseconds(100);
  Duration waited{0};
  Duration sinceRepeat{0};
  while (!done() && waited <= limit) {
    s.rig.advance(kStep);
    waited += kStep;
    sinceRepeat += kStep;
    if (repeat && sinceRepeat >= seconds(20)) {
      repeat();
      sinceRepeat = Duration{0};
    }
  }
  return waited;
}

// The viewer's own 10-byte file, offered with id 8.
const Bytes kViewerBytes = FileCenterRig::pattern(10, 5);
const FileOffer kFromViewer{.id = 8,
                            .size = 10,
                            .kind = FileKind::file,
                            .batch = 5,
                            .index = 0,
                            .count = 1,
                            .name = "from-viewer.txt",
                            .mime = "text/plain"};

// Laptop D was live when the person sent it a file; a viewer took the live link over, and Laptop
// D's new link beside it was offered the file. Whatever that link does then, the viewer's own
// files go both ways within 25 s: its offer is taken (it repeats one that has no answer every
// 20 s) and its file saved, and the file the person sends it is offered and arrives. Laptop D's
// file goes on with the same id, on Laptop D's link only, once that link answers, and no byte of
// it goes twice.
TEST(FileCenterLiveFirstTest, TheLiveDevicesFilesGoBothWaysWhateverTheDeviceBesideDoes) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  auto accepts = [](std::uint64_t at) {
    return [at](Scene& s) {
      s.deliver(s.laptopDAgain, kD, FileOp::accept, FileMsg::idOffset(kFirst, at));
    };
  };
  auto saves = [](Scene& s) {
    s.deliver(s.laptopDAgain, kD, FileOp::saved,
              FileMsg::saved(kFirst, FileSavedStatus::saved, "for-d.bin"));
  };
  auto nothing = [](Scene&) {};
  // Offered its file again, Laptop D's link takes it from the start.
  auto takesItAgain = [&](Scene& s) {
    ASSERT_GE(offers(s.laptopDAgain), 2u);
    accepts(0)(s);
    saves(s);
  };
  struct Case {
    const char* what;
    std::size_t size;                       // of Laptop D's file
    std::function<void(Scene&)> beside;     // once Laptop D's new link is offered its file
    std::function<void(Scene&)> meanwhile;  // while the viewer's file comes
    std::function<void(Scene&)> after;      // once the viewer's files are through
  };
  const std::vector<Case> cases = {
      {"leaves the offer unanswered", 3000, nothing, nothing, takesItAgain},
      {"holds its acks", 3 * MiB, accepts(0), nothing,
       [&](Scene& s) {
         ASSERT_GE(offers(s.laptopDAgain), 2u);
         const auto before = s.laptopDAgain->of(FileOp::chunk);
         std::uint64_t held = 0;
         for (const auto& chunk : before) held += FileMsg::readChunk(chunk.payload).data.size();
         ASSERT_GT(held, 0u);
         ASSERT_LT(held, 3 * MiB);
         accepts(held)(s);  // it holds every byte it was sent
         s.rig.advance(seconds(1));
         const auto chunks = s.laptopDAgain->of(FileOp::chunk);
         ASSERT_GT(chunks.size(), before.size());
         EXPECT_EQ(FileMsg::readChunk(chunks[before.size()].payload).offset, held);
         std::uint64_t sent = 0;
         for (const auto& chunk : chunks) sent += FileMsg::readChunk(chunk.payload).data.size();
         EXPECT_EQ(sent, 3 * MiB);
         EXPECT_EQ(s.laptopDAgain->count(FileOp::done), 1u);
         saves(s);
       }},
      {"withholds its saved, and sends it while the viewer's file comes", 3000, accepts(0), saves,
       [](Scene& s) { EXPECT_EQ(offers(s.laptopDAgain), 1u); }},
      {"sends the host a file itself", 3000, [](Scene& s) { s.startsAFile(s.laptopDAgain, kD); },
       [](Scene& s) {
         s.endsItsFile(s.laptopDAgain, kD);
         EXPECT_EQ(s.savedFromC(), s.fromCBytes);
       },
       takesItAgain},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.link(s.laptopD, "Laptop D", kD);
    s.sendFor(s.laptopD, kD, "Laptop D", c.size);
    s.link(s.viewer, "ViewerB", kB);  // takes the live link over
    s.unlink(s.laptopD);
    s.linkBeside(s.laptopDAgain, "Laptop D", kD);
    ASSERT_EQ(offers(s.laptopDAgain), 1u);
    c.beside(s);

    // The viewer sends the host a file.
    auto offerFromViewer = [&] { s.deliver(s.viewer, kB, FileOp::offer, kFromViewer.encoded()); };
    offerFromViewer();
    EXPECT_LE(
        until(
            s, [&] { return s.viewer->count(FileOp::accept) > 0; }, seconds(25), offerFromViewer),
        seconds(25));
    // Its offer is answered; a repeat that crosses the answer is answered the same way.
    const auto answers = s.viewer->of(FileOp::accept);
    ASSERT_GE(answers.size(), 1u);
    for (const auto& accept : answers) {
      const auto fields = FileMsg::readIdOffset(accept.payload);
      EXPECT_EQ(fields.id, kFromViewer.id);
      EXPECT_EQ(fields.offset, 0u);
    }
    c.meanwhile(s);
    s.deliver(s.viewer, kB, FileOp::chunk, FileMsg::chunk(kFromViewer.id, 0, kViewerBytes));
    s.deliver(s.viewer, kB, FileOp::done,
              FileMsg::done(kFromViewer.id, crypto::sha256(kViewerBytes)));
    EXPECT_EQ(s.saved("from-viewer.txt"), kViewerBytes);

    // The person sends the viewer a file.
    s.sendFor(s.viewer, kB, "ViewerB", 3000, "for-viewer.bin");
    EXPECT_LE(until(
                  s, [&] { return offers(s.viewer) > 0; }, seconds(25)),
              seconds(25));
    ASSERT_EQ(offers(s.viewer), 1u);
    const std::uint32_t forViewer = offeredId(s.viewer);
    ASSERT_NE(forViewer, kFirst);
    s.deliver(s.viewer, kB, FileOp::accept, FileMsg::idOffset(forViewer, 0));
    s.deliver(s.viewer, kB, FileOp::saved,
              FileMsg::saved(forViewer, FileSavedStatus::saved, "for-viewer.bin"));
    EXPECT_EQ(s.rig.item("o" + std::to_string(forViewer))->state, FileItem::State::done());

    c.after(s);
    EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::done());
    for (const auto& offer : s.laptopDAgain->of(FileOp::offer)) {
      EXPECT_EQ(FileOffer::fromPayload(offer.payload).id, kFirst);
    }
    for (const auto& chunk : s.viewer->of(FileOp::chunk)) {
      EXPECT_EQ(FileMsg::readChunk(chunk.payload).id, forViewer);
    }
    EXPECT_EQ(offers(s.viewer), 1u);
    EXPECT_EQ(offers(s.laptopC), 0u);
  }
}

// Opening a link and setting the clipboard need nothing of a transfer: whichever link asks, the
// live one or one beside it, and whatever the centre is doing, the request is checked as ever and
// answered at once on the link that asked, and what moves meanwhile goes on untouched.
TEST(FileCenterLiveFirstTest, LinkAndClipboardRequestsAreAnsweredWhateverTheCentreDoes) {
  struct Case {
    const char* what;
    std::function<void(Scene&)> setUp;
    std::function<std::shared_ptr<RecordingFileLink>(Scene&)> asker;
    std::string device;
    std::function<void(Scene&)> goesOn;  // what moved meanwhile
  };
  const std::vector<Case> cases = {
      {"the live viewer, while Laptop D's link beside it is sent a file",
       [](Scene& s) {
         s.link(s.laptopD, "Laptop D", kD);
         s.sendFor(s.laptopD, kD, "Laptop D", 3 * 1024 * 1024);
         s.link(s.viewer, "ViewerB", kB);
         s.unlink(s.laptopD);
         s.linkBeside(s.laptopDAgain, "Laptop D", kD);
         s.deliver(s.laptopDAgain, kD, FileOp::accept, FileMsg::idOffset(kFirst, 0));
         s.rig.advance(seconds(1));
       },
       [](Scene& s) { return s.viewer; }, kB,
       [](Scene& s) {
         EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::sending());
         const std::size_t before = s.laptopDAgain->count(FileOp::chunk);
         s.deliver(s.laptopDAgain, kD, FileOp::ack, FileMsg::idOffset(kFirst, 1024 * 1024));
         EXPECT_GT(s.laptopDAgain->count(FileOp::chunk), before);
         EXPECT_EQ(s.laptopDAgain->count(FileOp::cancel), 0u);
       }},
      {"Laptop D's link beside the viewer, while the viewer sends the host a file",
       [](Scene& s) {
         s.link(s.viewer, "ViewerB", kB);
         s.linkBeside(s.laptopDAgain, "Laptop D", kD);
         s.startsAFile(s.viewer, kB);
       },
       [](Scene& s) { return s.laptopDAgain; }, kD,
       [](Scene& s) {
         s.endsItsFile(s.viewer, kB);
         EXPECT_EQ(s.savedFromC(), s.fromCBytes);
       }},
      {"a device the centre never heard of, while nothing moves",
       [](Scene& s) { s.link(s.viewer, "ViewerB", kB); }, [](Scene& s) { return s.laptopC; }, kC,
       [](Scene&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    c.setUp(s);
    const auto asker = c.asker(s);
    s.deliver(asker, c.device, FileOp::clipboardSet, Bytes{1, 'h', 'i'});
    s.deliver(asker, c.device, FileOp::openURL, bytesOf("https://example.com/x"));
    s.deliver(asker, c.device, FileOp::openURL, bytesOf("file:///etc/passwd"));

    std::vector<Bytes> results;
    for (const auto& record : asker->of(FileOp::result)) results.push_back(record.payload);
    EXPECT_EQ(results, (std::vector<Bytes>{{2, 0}, {1, 0}, {1, 1}}));
    using Sets = std::vector<std::pair<std::string, bool>>;
    EXPECT_EQ(s.rig.clipboards, (Sets{{"hi", true}}));
    EXPECT_EQ(s.rig.opened, std::vector<std::string>{"https://example.com/x"});
    for (const auto& other : {s.laptopD, s.laptopC, s.viewer, s.laptopDAgain}) {
      if (other == asker) continue;
      EXPECT_EQ(other->count(FileOp::result), 0u) << other->fileLinkName();
    }
    c.goesOn(s);
  }
}

// A file whose every byte went out beside the live link is given 20 s for its answer before the
// live link takes the centre back for its own file: a working receiver answers at once, and
// leaving first would offer the file again while the receiver may still be saving it. An answer
// that comes later, beside, still ends it; it is never offered again.
TEST(FileCenterLiveFirstTest, AFileAllOutBesideIsGivenTwentySecondsForItsAnswer) {
  const struct Case {
    const char* what;
    std::optional<Duration> answer;  // when Laptop D's link says it saved its file
  } cases[] = {
      {"answers after 5 s", seconds(5)},
      {"has not answered in 20 s", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    s.link(s.laptopD, "Laptop D", kD);
    s.sendFor(s.laptopD, kD, "Laptop D");
    s.link(s.viewer, "ViewerB", kB);
    s.unlink(s.laptopD);
    s.linkBeside(s.laptopDAgain, "Laptop D", kD);
    s.deliver(s.laptopDAgain, kD, FileOp::accept, FileMsg::idOffset(kFirst, 0));
    ASSERT_EQ(s.laptopDAgain->count(FileOp::done), 1u);

    s.sendFor(s.viewer, kB, "ViewerB", 3000, "for-viewer.bin");
    auto saves = [&] {
      s.deliver(s.laptopDAgain, kD, FileOp::saved,
                FileMsg::saved(kFirst, FileSavedStatus::saved, "for-d.bin"));
    };
    if (c.answer) {
      s.rig.advance(*c.answer);
      EXPECT_EQ(offers(s.viewer), 0u);
      saves();
    } else {
      s.rig.advance(seconds(19.9));
      EXPECT_EQ(offers(s.viewer), 0u);
    }
    EXPECT_LE(until(
                  s, [&] { return offers(s.viewer) > 0; }, seconds(1)),
              seconds(1));
    ASSERT_EQ(offers(s.viewer), 1u);
    if (!c.answer) saves();
    EXPECT_EQ(s.rig.item("o100")->state, FileItem::State::done());

    const std::uint32_t forViewer = offeredId(s.viewer);
    s.deliver(s.viewer, kB, FileOp::accept, FileMsg::idOffset(forViewer, 0));
    s.deliver(s.viewer, kB, FileOp::saved,
              FileMsg::saved(forViewer, FileSavedStatus::saved, "for-viewer.bin"));
    s.rig.advance(seconds(30));
    EXPECT_EQ(offers(s.laptopDAgain), 1u);
    EXPECT_EQ(offers(s.viewer), 1u);
  }
}

}  // namespace
}  // namespace tessaranth::test
