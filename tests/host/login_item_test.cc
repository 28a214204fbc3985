/*
 * Checks the desktop entry that starts the program at login, from choosing its folder and quoting
 * its command to switching it on and off and publishing the outcome. The folder and parsing tests
 * work on plain strings; the fixture tests write real files below a temporary config folder,
 * through a file layer that counts writes and can refuse the next few. LaunchAtLogin sits on top
 * of a LoginItem and retries through a ManualQueue, so time passes only when a test advances it.
 * The fixture and the item share that file layer, so its counters must be set after the arranging
 * steps and before the call being measured.
 */
#include "host/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/published.h"
#include "host/launch_at_login.h"
#include "support/manual_queue.h"
#include "temp_folder.h"

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;

// The real files, except that the next `failures` writes fail with EACCES.
class FlakyFiles final : public PrivateFiles {
 public:
  // Counts down with each refused write: with 1, the first write fails and the next goes through
  // to the disk.
  int failures = 0;
  int writes = 0;
  ReadResult read(const fs::path& file) override { return real_->read(file); }
  std::optional<FileError> writeAtomically(const fs::path& file, ByteView contents) override {
    // Counted before the refusal, so writes is the number of attempts, failed ones included.
    ++writes;
    if (failures > 0) {
      --failures;
      // The operation name "open" is what the error text later starts with, after the control's
      // own prefix.
      return FileError{"open", file, std::make_error_code(std::errc::permission_denied)};
    }
    return real_->writeAtomically(file, contents);
  }
  std::optional<FileError> createDirectories(const fs::path& folder) override {
    return real_->createDirectories(folder);
  }
  std::optional<FileError> rename(const fs::path& from, const fs::path& to) override {
    return real_->rename(from, to);
  }

 private:
  std::shared_ptr<PrivateFiles> real_ = PrivateFiles::posix();
};

// A temporary XDG config folder and a stand-in executable.
class LoginItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write("bin/tessaranth", "#!/bin/sh\n");
    ::chmod((folder / "bin/tessaranth").c_str(), 0755);
  }
  // A different executable changes the program the entry names, not the entry's folder. An item
  // for "old/tessaranth", a file that is never created, therefore writes the same entry as the
  // default item but points it at nothing.
  LoginItem::Location location(const std::string& executable = "bin/tessaranth") {
    return {LoginItem::autostartFolderFrom((folder / "config").c_str(), nullptr),
            folder / executable};
  }
  TempFolder folder{"login"};
  // Shared with the item under test, so a test can arm failures or read the count after handing it
  // over.
  std::shared_ptr<FlakyFiles> files = std::make_shared<FlakyFiles>();
};

TEST(LoginItemFolderTest, FollowsTheBaseDirectoryRules) {
  EXPECT_EQ(LoginItem::autostartFolderFrom("/x/cfg", "/home/u"), "/x/cfg/autostart");
  // A relative, empty or unset config folder is ignored in favour of .config below the home
  // folder. With no home either, the path starts at the root.
  EXPECT_EQ(LoginItem::autostartFolderFrom("relative", "/home/u"), "/home/u/.config/autostart");
  EXPECT_EQ(LoginItem::autostartFolderFrom("", "/home/u"), "/home/u/.config/autostart");
  EXPECT_EQ(LoginItem::autostartFolderFrom(nullptr, "/home/u"), "/home/u/.config/autostart");
  EXPECT_EQ(LoginItem::autostartFolderFrom(nullptr, nullptr), "/.config/autostart");
}

TEST(LoginItemEntryTest, ReadsTheProgramAndTheSkipKeys) {
  struct Case {
    std::string text;
    LoginItem::Entry entry;
  };
  // Escapes are undone twice, first those of the file's string values and then those of the quoted
  // argument, hence the pile of backslashes for a path with one backslash and one quote. Spaces
  // around the equals sign are allowed, %U is dropped and %% becomes %. An unclosed quote, the
  // unknown code %z, an empty Exec or one outside the Desktop Entry group gives no program. The
  // flag is set by Hidden=true or by the autostart key being false.
  for (const Case& c : std::vector<Case>{
           {"[Desktop Entry]\nExec=/usr/bin/tessaranth --x\n", {"/usr/bin/tessaranth", false}},
           {"[Desktop Entry]\nExec=\"/a b/c\\\\\\\\\\\"d\" %U\n", {"/a b/c\\\"d", false}},
           {"[Desktop Entry]\nExec = \"/a/100%%\"\nHidden=true\n", {"/a/100%", true}},
           {"[Desktop Entry]\nExec=/a\\sb\nX-GNOME-Autostart-enabled=false\n",
            {"/a", true}},  // "\\s" is a space, and spaces split
           {"[Other]\nExec=/x\n[Desktop Entry]\nName=n\n", {std::nullopt, false}},
           {"[Desktop Entry]\nExec=\"/unclosed\n", {std::nullopt, false}},
           {"[Desktop Entry]\nExec=/usr/bin/tessaranth %z\n", {std::nullopt, false}},
           {"[Desktop Entry]\nExec=\n", {std::nullopt, false}},
           {"Exec=/outside/any/group\n", {std::nullopt, false}},
           {"", {std::nullopt, false}},
       }) {
    EXPECT_EQ(LoginItem::parseEntry(c.text), c.entry) << c.text;
  }
}

TEST(LoginItemEntryTest, WrittenEntriesReadBackTheExecutable) {
  // The paths hold a space, quote, backtick, dollar, backslash, percent sign and tab, characters
  // that entryText must escape for parseEntry to return the path unchanged.
  for (const std::string path :
       {"/usr/bin/tessaranth", "/opt/A B/te\"ss`a$r\\anth", "/x/100%/y", "/tab\there"}) {
    EXPECT_EQ(LoginItem::parseEntry(LoginItem::entryText(path)), (LoginItem::Entry{path, false}))
        << path;
  }
}

TEST_F(LoginItemTest, StatusesFollowTheEntry) {
  LoginItem item(location(), files);
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  // registerItem returns an error or nothing, so false here means success.
  ASSERT_FALSE(item.registerItem());
  EXPECT_EQ(item.file(), folder / "config/autostart/tessaranth.desktop");
  EXPECT_EQ(item.status(), LoginItemStatus::enabled);

  // The program renamed away: the entry points nowhere.
  fs::rename(folder / "bin/tessaranth", folder / "bin/renamed");
  // The status is worked out from the disk on each call, so a program renamed behind the item's
  // back is noticed, and so is its return.
  EXPECT_EQ(item.status(), LoginItemStatus::notFound);
  fs::rename(folder / "bin/renamed", folder / "bin/tessaranth");

  folder.write("config/autostart/tessaranth.desktop",
               "[Desktop Entry]\nExec=" + (folder / "bin/tessaranth").string() + "\nHidden=true\n");
  // A hidden entry counts as not registered although its program exists.
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  folder.write("config/autostart/tessaranth.desktop", "[Desktop Entry]\nExec=tessaranth\n");
  // A bare command name isn't taken for this program, even though the file name matches.
  EXPECT_EQ(item.status(), LoginItemStatus::notFound);

  ASSERT_FALSE(item.unregisterItem());
  EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
  EXPECT_FALSE(item.unregisterItem());  // nothing to remove is no error
}

TEST_F(LoginItemTest, SetLaunchAtLoginPublishesWhatHappened) {
  ManualQueue main;
  Published<bool> launchAtLogin(false);
  Published<std::optional<std::string>> lastError;
  auto item = std::make_shared<LoginItem>(location(), files);
  LaunchAtLogin control(item, main, {&launchAtLogin, &lastError});

  control.setLaunchAtLogin(true);
  EXPECT_TRUE(*launchAtLogin);
  EXPECT_FALSE(*lastError);
  control.setLaunchAtLogin(false);
  EXPECT_FALSE(*launchAtLogin);

  files->failures = 1;
  control.setLaunchAtLogin(true);
  // After a failed write the switch shows the real state, still off, and not the requested one.
  EXPECT_FALSE(*launchAtLogin);
  ASSERT_TRUE(*lastError);
  // rfind from position 0 tests for a prefix; the rest of the message depends on the temporary
  // folder.
  EXPECT_EQ(lastError->value().rfind("Launch at login: open ", 0), 0u) << **lastError;
}

TEST_F(LoginItemTest, MovingTheItemRetriesOnceAfterTwoSeconds) {
  struct Case {
    std::string name;
    std::function<void(LoginItem&)> arrange;
    int failures;
    int writesAtOnce;
    int writesAfterRetry;
    bool onAtTheEnd;
  };
  // Registers through its own posix files, so this write is neither counted nor uses up a planned
  // failure.
  const auto oldCopy = [this](LoginItem&) {
    LoginItem old(location("old/tessaranth"), PrivateFiles::posix());
    ASSERT_FALSE(old.registerItem());
  };
  // An item that isn't registered is left alone, without a write. Otherwise one write happens at
  // once, and a second only if the first failed: one failure gives 1 and then 2 attempts and ends
  // on, two failures give the same attempts but end off.
  const std::vector<Case> cases = {
      {"not registered", [](LoginItem&) {}, 0, 0, 0, false},
      {"enabled: written anew", [](LoginItem& item) { ASSERT_FALSE(item.registerItem()); }, 0, 1, 1,
       true},
      {"old copy gone: not found", oldCopy, 0, 1, 1, true},
      {"first write fails", oldCopy, 1, 1, 2, true},
      {"both writes fail", oldCopy, 2, 1, 2, false},
  };
  for (const auto& c : cases) {
    // Removes the entry of the previous row, which would otherwise make this one start as
    // registered.
    fs::remove_all(folder / "config");
    ManualQueue main;
    Published<bool> launchAtLogin(false);
    Published<std::optional<std::string>> lastError;
    auto item = std::make_shared<LoginItem>(location(), files);
    c.arrange(*item);
    // Reset after arranging, because the "enabled" row registers through these counted files.
    files->writes = 0;
    files->failures = c.failures;
    LaunchAtLogin control(item, main, {&launchAtLogin, &lastError});
    control.moveLoginItemToThisApp();
    EXPECT_EQ(files->writes, c.writesAtOnce) << c.name;
    // Stops just short of the two seconds; the next 0.01 s makes the retry due.
    main.advance(seconds(1.99));
    EXPECT_EQ(files->writes, c.writesAtOnce) << c.name;
    main.advance(seconds(0.01));
    EXPECT_EQ(files->writes, c.writesAfterRetry) << c.name;
    main.advance(seconds(10));
    EXPECT_EQ(files->writes, c.writesAfterRetry) << c.name << ": retries only once";
    EXPECT_EQ(*launchAtLogin, c.onAtTheEnd) << c.name;
    // An error remains only when the retry failed too; a first failure made good by the retry
    // leaves none.
    EXPECT_EQ(lastError->has_value(), c.failures == 2) << c.name;
    if (c.onAtTheEnd) {
      EXPECT_EQ(item->status(), LoginItemStatus::enabled) << c.name;
    }
  }
}

TEST_F(LoginItemTest, ADestroyedControlNeverRetries) {
  ManualQueue main;
  Published<bool> launchAtLogin(false);
  Published<std::optional<std::string>> lastError;
  LoginItem(location("old/tessaranth"), PrivateFiles::posix()).registerItem();
  // More failures than attempts, so the first write is sure to fail and leave a retry waiting.
  files->failures = 5;
  {
    // The control dies at the closing brace while the queue lives on, so the waiting retry comes
    // due with its owner gone.
    LaunchAtLogin control(std::make_shared<LoginItem>(location(), files), main,
                          {&launchAtLogin, &lastError});
    control.moveLoginItemToThisApp();
  }
  // Clears the first attempt from the count, so anything counted from here on would be the retry.
  files->writes = 0;
  main.advance(seconds(3));
  EXPECT_EQ(files->writes, 0);
}

}  // namespace
}  // namespace tessaranth::test
