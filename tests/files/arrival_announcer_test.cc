/*
 * Checks what a person is told when files arrive: the title and body of the notification, the
 * short name of the folder, the picture shown with it and the log lines of the mode that opens
 * nothing. The later tests run the whole path against a fake desktop on a private session bus.
 * There the bus starts first, then the desktop, then the announcer that connects to it. Replies
 * arrive only while the main queue runs, so these tests pump it and ask the desktop what it has
 * seen until the answer appears.
 */
#include "files/arrival_announcer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/main_queue.h"
#include "platform/file_uri.h"
#include "support/private_system_bus.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// Log lines reach standard error only in verbose mode, which is read once per process.
[[maybe_unused]] const bool kVerbose = [] {
  ::setenv("TESSARANTH_VERBOSE", "1", 1);
  // The value itself is not needed. The constant exists so that the lambda runs during static
  // initialisation, before a test can log anything.
  return true;
}();

// A fresh folder for saved files, removed afterwards.
class Folder {
 public:
  Folder() {
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array and not a string literal.
    char pattern[] = "/tmp/tessaranth-files-XXXXXX";
    if (::mkdtemp(pattern)) path_ = pattern;
  }
  ~Folder() {
    // With an error code remove_all reports a failure instead of throwing, and an exception
    // leaving a destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }
  fs::path file(const std::string& name, std::uintmax_t size = 3) const {
    auto path = path_ / name;
    // The temporary stream is closed at the end of this statement, so the three bytes are on file
    // before the resize. A larger size is then filled up with zeros, without writing megabytes
    // from the test.
    std::ofstream(path) << "abc";
    fs::resize_file(path, size);
    return path;
  }

 private:
  fs::path path_;
};

TEST(ArrivalAnnouncerTest, TitlesByCountAndKinds) {
  struct Case {
    // These paths are not created by the test: the title is worked out from the count and the
    // extensions, in either letter case. One kind throughout gives "2 videos", a mixture gives "2
    // files".
    std::vector<fs::path> saved;
    std::string title;
  } cases[] = {
      {{"/d/a.jpg"}, "Photo from Pixel"},
      {{"/d/a.HEIC"}, "Photo from Pixel"},
      {{"/d/a.mp4"}, "Video from Pixel"},
      {{"/d/a.mp3"}, "File from Pixel"},  // sound has no word of its own
      {{"/d/a.pdf"}, "File from Pixel"},
      {{"/d/README"}, "File from Pixel"},
      {{"/d/a.mp4", "/d/b.mov"}, "2 videos from Pixel"},
      {{"/d/a.jpg", "/d/b.png", "/d/c.gif"}, "3 photos from Pixel"},
      {{"/d/a.jpg", "/d/b.mp4"}, "2 files from Pixel"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArrivalAnnouncer::words(c.saved, "Pixel", "/home/u").title, c.title);
  }
}

TEST(ArrivalAnnouncerTest, BodyNamesThreeFilesAndTheFolder) {
  const std::string home = "/home/u";
  const fs::path folder = "/home/u/Downloads/Vembarlow";
  // Puts every name into the same folder and returns the body alone. Up to three names are listed
  // in full; from five, the first three remain and an ellipsis stands for the rest.
  auto body = [&](std::vector<std::string> names) {
    std::vector<fs::path> saved;
    for (const auto& name : names) saved.push_back(folder / name);
    return ArrivalAnnouncer::words(saved, "P", home).body;
  };
  EXPECT_EQ(body({"a.jpg"}), "a.jpg \u00B7 in Downloads \u203A Vembarlow");
  EXPECT_EQ(body({"a", "b", "c"}), "a, b, c \u00B7 in Downloads \u203A Vembarlow");
  EXPECT_EQ(body({"a", "b", "c", "d", "e"}), "a, b, c\u2026 \u00B7 in Downloads \u203A Vembarlow");
}

TEST(ArrivalAnnouncerTest, FolderWordsNameTheFolderActuallyUsed) {
  struct Case {
    std::string folder;
    std::string home;
    std::string words;
  } cases[] = {
      {"/home/u/Downloads/Vembarlow", "/home/u", "Downloads \u203A Vembarlow"},
      {"/home/u/T\u00E9l\u00E9chargements/Vembarlow", "/home/u/",
       "T\u00E9l\u00E9chargements \u203A Vembarlow"},
      {"/srv/incoming", "/home/u", "/srv/incoming"},
      {"/home/user2/x", "/home/u", "/home/user2/x"},
      {"/home/u", "/home/u", "/home/u"},
      {"/home/u/x/", "", "/home/u/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ArrivalAnnouncer::folderWords(c.folder, c.home), c.words) << c.folder;
  }
}

TEST(ArrivalAnnouncerTest, PhotoRule) {
  Folder folder;
  // The limit is exclusive: 9,999,999 bytes still give a picture and 10,000,000 do not. The
  // contents are no real image, so the name decides the kind.
  auto small = folder.file("small.jpg", 9'999'999);
  auto large = folder.file("large.jpg", 10'000'000);
  auto video = folder.file("clip.mp4");
  EXPECT_EQ(ArrivalAnnouncer::photo({small}), small);
  EXPECT_FALSE(ArrivalAnnouncer::photo({large}));
  EXPECT_FALSE(ArrivalAnnouncer::photo({video}));
  // Two files give no picture, even though each would qualify alone.
  EXPECT_FALSE(ArrivalAnnouncer::photo({small, small}));
  EXPECT_FALSE(ArrivalAnnouncer::photo({folder.path() / "gone.jpg"}));  // size unreadable
}

TEST(ArrivalAnnouncerTest, NoOpenModeOnlyLogs) {
  // Being set is what counts, not the value: an empty string and "0" both switch the mode on, and
  // only a null pointer leaves it off.
  EXPECT_TRUE(noOpenFrom(""));
  EXPECT_TRUE(noOpenFrom("0"));
  EXPECT_FALSE(noOpenFrom(nullptr));

  // Neither a notifier nor a revealer is given, which works because this mode writes log lines in
  // place of using them.
  ArrivalAnnouncer announcer(nullptr, nullptr, /*noOpen=*/true, "/home/u");
  ::testing::internal::CaptureStderr();
  announcer.announce({"/home/u/Downloads/Vembarlow/a.jpg"}, "Pixel");
  announcer.reveal({"/x/a.jpg", "/x/b c.txt"});
  const auto err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[host] files: would notify \"Photo from Pixel\": a.jpg \u00B7 in Downloads "
                     "\u203A Vembarlow (TESSARANTH_NO_OPEN)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("[host] files: would show [\"a.jpg\", \"b c.txt\"] in the file manager "
                     "(TESSARANTH_NO_OPEN)\n"),
            std::string::npos)
      << err;
}

// The real notifier and revealer against a fake desktop on a private session bus.
class LiveAnnouncer {
 public:
  // The default opener is a path that does not exist, so a test that falls back to opening a
  // folder cannot start the desktop's real one.
  explicit LiveAnnouncer(std::string opener = "/nonexistent/xdg-open")
      : bus_(SystemBus::openSession()),
        center_(NotifyCenter::open(bus_, main_)),
        announcer_(center_, FileRevealer::open(bus_, std::move(opener)), false, "/home/u") {}

  ArrivalAnnouncer& announcer() { return announcer_; }
  bool connected() const { return bus_ != nullptr; }

  // Runs the main queue until `done` holds; false after ten seconds.
  bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The queue runs in slices of 20 ms with the condition checked after each, so `done` may
      // itself query the desktop and is called many times.
      main_.runFor(std::chrono::milliseconds(20));
      if (done()) return true;
    }
    return false;
  }

 private:
  // Members are built in this order, and the notifier needs both the queue and the bus, so these
  // must stay above it.
  MainQueue main_;
  std::shared_ptr<SystemBus> bus_;
  std::shared_ptr<NotifyCenter> center_;
  ArrivalAnnouncer announcer_;
};

nlohmann::json list(FakeDesktop& desktop, const std::string& what) {
  auto line = desktop.command(what);
  if (!line) return nlohmann::json::array();
  // Parsing without exceptions turns a malformed reply into a value that is not an array. That,
  // like no reply at all, becomes an empty list, and a polling test simply tries again.
  auto parsed = nlohmann::json::parse(*line, nullptr, false);
  return parsed.is_array() ? parsed : nlohmann::json::array();
}

TEST(ArrivalAnnouncerTest, NotifiesWithThePhotoAndRevealsOnClick) {
  PrivateSystemBus daemon(BusKind::session);
  FakeDesktop desktop(daemon);
  ASSERT_TRUE(desktop.running());
  Folder folder;
  auto photo = folder.file("a&b <1>.jpg");
  LiveAnnouncer live;
  ASSERT_TRUE(live.connected());

  live.announcer().announce({photo}, "Ann's <Pixel>");
  nlohmann::json notes;
  // The condition stores the list as it checks it, so `notes` holds the reply that ended the wait.
  ASSERT_TRUE(live.runUntil([&] { return !(notes = list(desktop, "notifications")).empty(); }));
  ASSERT_EQ(notes.size(), 1u);
  const auto& note = notes[0];
  EXPECT_EQ(note["app_name"], "Vembarlow");
  EXPECT_EQ(note["summary"], "Photo from Ann's <Pixel>");  // the summary is never markup
  // The server reads markup, so the peer's name characters are escaped in the body.
  EXPECT_EQ(note["body"], "a&amp;b &lt;1&gt;.jpg \u00B7 in " + folder.path().string() +
                              ". Click to show in the file manager.");
  EXPECT_EQ(note["actions"], nlohmann::json::array({"default", "Show"}));
  EXPECT_EQ(note["hints"]["image-path"], fileUri(photo.string()));
  EXPECT_EQ(note["hints"]["suppress-sound"], true);
  EXPECT_EQ(note["timeout"], -1);
  EXPECT_TRUE(list(desktop, "shown").empty());

  // Another action key shows nothing; the default action (a click) reveals the file.
  ASSERT_EQ(desktop.command("invoke " + note["id"].dump() + " other"), "ok");
  ASSERT_EQ(desktop.command("invoke " + note["id"].dump() + " default"), "ok");
  nlohmann::json shown;
  ASSERT_TRUE(live.runUntil([&] { return !(shown = list(desktop, "shown")).empty(); }));
  // The outer list holds the calls and the inner one their files. Exactly one call with one file
  // also proves that the "other" action before it showed nothing.
  EXPECT_EQ(shown, nlohmann::json::parse("[[\"" + fileUri(photo.string()) + "\"]]"));
}

TEST(ArrivalAnnouncerTest, AClickShowsOnlyFilesThatStillExist) {
  PrivateSystemBus daemon(BusKind::session);
  FakeDesktop desktop(daemon, {"--plain"});
  ASSERT_TRUE(desktop.running());
  Folder folder;
  auto kept = folder.file("kept & sound.txt");
  auto gone = folder.file("gone.txt");
  LiveAnnouncer live;

  live.announcer().announce({kept, gone}, "P");
  nlohmann::json notes;
  ASSERT_TRUE(live.runUntil([&] { return !(notes = list(desktop, "notifications")).empty(); }));
  // A server without markup gets the text as it is, and no picture for two files.
  EXPECT_EQ(notes[0]["body"], "kept & sound.txt, gone.txt \u00B7 in " + folder.path().string() +
                                  ". Click to show in the file manager.");
  EXPECT_FALSE(notes[0]["hints"].contains("image-path"));

  // Removed after the notification went out and before the click, so the check for existing files
  // has to happen at the click.
  fs::remove(gone);
  ASSERT_EQ(desktop.command("invoke " + notes[0]["id"].dump() + " default"), "ok");
  nlohmann::json shown;
  ASSERT_TRUE(live.runUntil([&] { return !(shown = list(desktop, "shown")).empty(); }));
  EXPECT_EQ(shown, nlohmann::json::parse("[[\"" + fileUri(kept.string()) + "\"]]"));
}

TEST(ArrivalAnnouncerTest, ARefusedNotificationRevealsTheFiles) {
  PrivateSystemBus daemon(BusKind::session);
  FakeDesktop desktop(daemon, {"--fail-notify"});
  ASSERT_TRUE(desktop.running());
  Folder folder;
  auto a = folder.file("a.jpg");
  auto b = folder.file("b.jpg");
  LiveAnnouncer live;

  live.announcer().announce({a, b}, "P");
  nlohmann::json shown;
  ASSERT_TRUE(live.runUntil([&] { return !(shown = list(desktop, "shown")).empty(); }));
  // Both files arrive in a single call and in the order they were announced, without any click.
  EXPECT_EQ(shown[0], nlohmann::json::array({fileUri(a.string()), fileUri(b.string())}));
  EXPECT_TRUE(list(desktop, "notifications").empty());
}

TEST(ArrivalAnnouncerTest, WithoutNotificationsOrFileManagerTheFolderIsOpened) {
  PrivateSystemBus daemon(BusKind::session);
  FakeDesktop desktop(daemon, {"--no-notifications", "--no-file-manager"});
  ASSERT_TRUE(desktop.running());
  Folder folder;
  auto saved = folder.file("only.pdf");
  // An opener that records its arguments, one per line.
  const auto record = folder.path() / "opened";
  const auto opener = folder.path() / "fake-xdg-open";
  // The script writes to a temporary name and renames it at the end. The test waits only for the
  // record to exist and reads it at once, so it must never appear half written.
  std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"" +
                               record.string() + ".tmp\"\nmv \"" + record.string() + ".tmp\" \"" +
                               record.string() + "\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  LiveAnnouncer live(opener.string());

  live.announcer().announce({saved}, "P");
  ASSERT_TRUE(live.runUntil([&] { return fs::exists(record); }));
  std::ifstream in(record);
  std::string argument;
  std::getline(in, argument);
  // The opener gets the folder and not the file, and the next check proves that it is the only
  // argument.
  EXPECT_EQ(argument, folder.path().string());
  EXPECT_FALSE(std::getline(in, argument));
}

}  // namespace
}  // namespace tessaranth::test
