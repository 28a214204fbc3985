/*
 * Checks how the text of a desktop entry becomes fields and then a command's argument list.
 * Parsing and the splitting of Exec are tested on strings alone; the later tests write entries to
 * a temporary folder and read them back. There arguments() joins both halves, since it splits the
 * parsed command with the entry's own icon, name and file.
 */
#include "platform/desktop_entry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using Strings = std::vector<std::string>;

// The action group repeats Name and Exec after the main group, so a parser that ignored group
// borders could let New Window win. The German locale makes Name[de] and Icon[de] beat the plain
// keys. A closing semicolon adds no empty item to a list, and \s in Path becomes a space.
TEST(DesktopEntryTest, ReadsTheKeysOfItsGroup) {
  const auto entry = DesktopEntry::parse(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Text Editor\n"
      "Name[de]=Texteditor\n"
      "NoDisplay=true\n"
      "Hidden=false\n"
      "OnlyShowIn=GNOME;Unity;\n"
      "NotShowIn=KDE\n"
      "TryExec=gedit\n"
      "Exec=gedit %U\n"
      "Path=/home/u/work\\sfolder\n"
      "Icon=org.gnome.gedit\n"
      "Icon[de]=gedit-de\n"
      "Terminal=true\n"
      "StartupWMClass=Gedit\n"
      "[Desktop Action new-window]\n"
      "Name=New Window\n"
      "Exec=gedit --new-window\n",
      KeyFile::localeVariants("de_DE.UTF-8"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->type, "Application");
  EXPECT_EQ(entry->name, "Texteditor");
  EXPECT_TRUE(entry->noDisplay);
  EXPECT_FALSE(entry->hidden);
  EXPECT_TRUE(entry->terminal);
  EXPECT_EQ(entry->onlyShowIn, (Strings{"GNOME", "Unity"}));
  EXPECT_EQ(entry->notShowIn, (Strings{"KDE"}));
  EXPECT_EQ(entry->tryExec, "gedit");
  EXPECT_EQ(entry->exec, "gedit %U");
  EXPECT_EQ(entry->path, "/home/u/work folder");
  EXPECT_EQ(entry->icon, "gedit-de");
  EXPECT_EQ(entry->startupWMClass, "Gedit");
  EXPECT_EQ(entry->arguments(), (Strings{"gedit"}));

  // Missing keys leave an empty type and false flags, but exec stays nullopt, and arguments()
  // passes that on.
  const auto plain = DesktopEntry::parse("[Desktop Entry]\nName=Only\n", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->type, "");
  EXPECT_FALSE(plain->noDisplay || plain->hidden || plain->terminal);
  EXPECT_EQ(plain->exec, std::nullopt);
  EXPECT_EQ(plain->arguments(), std::nullopt);
  EXPECT_EQ(DesktopEntry::parse("[Desktop Action x]\nName=n\n", {}), std::nullopt);
}

// Expanded text is not split again: the space in Über App stays inside one argument. %i alone
// gives two arguments, --icon and the name, but within a longer argument only the name.
TEST(DesktopEntryTest, SplitsExecByItsQuotingRulesAndFieldCodes) {
  const DesktopEntry::Fields fields{"org.x.Icon", "Über App", "/apps/x.desktop"};
  struct Case {
    std::string exec;  // escapes of the string value already undone
    Strings arguments;
  };
  for (const Case& c : std::vector<Case>{
           {"prog", {"prog"}},
           {"  prog   --a\t-b\n", {"prog", "--a", "-b"}},
           {"prog %f %F %u %U", {"prog"}},
           {"prog %d %D %n %N %v %m", {"prog"}},
           {"prog --file=%f", {"prog", "--file="}},
           {"prog %i", {"prog", "--icon", "org.x.Icon"}},
           {"prog --icon-name=%i", {"prog", "--icon-name=org.x.Icon"}},
           {"prog %c", {"prog", "Über App"}},
           {"prog %k", {"prog", "/apps/x.desktop"}},
           {"prog 100%% %%f", {"prog", "100%", "%f"}},
           {R"("/opt/My App/run" "a b" "")", {"/opt/My App/run", "a b", ""}},
           {R"(prog "say \"hi\"" "\`\$\\")", {"prog", "say \"hi\"", "`$\\"}},
           {R"(prog "a\b" "it's")", {"prog", "a\\b", "it's"}},
           {R"(prog a\ b \'x\')", {"prog", "a b", "'x'"}},
           {R"(pre"quoted part"post)", {"prequoted partpost"}},
           {R"(prog \%c a\%%b "\%c")", {"prog", "Über App", "a%b", "\\Über App"}},
           {R"(prog "%c" "/100%%")", {"prog", "Über App", "/100%"}},
           {R"(prog "%f")", {"prog"}},
           {"prog ~/x *.txt a|b (c) #d <e> &f ;g",
            {"prog", "~/x", "*.txt", "a|b", "(c)", "#d", "<e>", "&f", ";g"}},
           {"prog \xff\xfe", {"prog", "\xff\xfe"}},
           {"", {}},
           {"   ", {}},
       }) {
    EXPECT_EQ(DesktopEntry::splitExec(c.exec, fields), c.arguments) << c.exec;
  }
  // Without an icon, %i stands for nothing at all; an empty name or location drops its argument.
  EXPECT_EQ(DesktopEntry::splitExec("prog %i %c %k x%cy", {}), (Strings{"prog", "xy"}));
}

TEST(DesktopEntryTest, RefusesInvalidCommands) {
  // Double quotes alone do not admit $ or a backquote; there they need a backslash. The last
  // string is given its length, 8, because a plain literal would end at the NUL and leave the
  // valid "prog a".
  for (const std::string& exec : std::vector<std::string>{
           "prog %z",
           "prog %",
           "prog 50%",
           "prog % x",
           R"(prog "unclosed)",
           R"(prog \)",
           "prog 'single quoted'",
           "prog $HOME",
           "prog `id`",
           R"(prog "$HOME")",
           R"(prog "`id`")",
           std::string("prog a\0b", 8),
       }) {
    EXPECT_EQ(DesktopEntry::splitExec(exec, {}), std::nullopt) << exec;
  }
  // A field code that expands to a NUL cannot reach the system either.
  EXPECT_EQ(DesktopEntry::splitExec("prog %c", {"", std::string("a\0b", 3), ""}), std::nullopt);
}

TEST(DesktopEntryTest, ArgumentsUseTheEntrysOwnFields) {
  test::TempFolder folder("desktop-entry");
  folder.write("a.desktop",
               "[Desktop Entry]\nName=A\\sB\nIcon=a-icon\nExec=\"/bin/a\" %i %c %k %U\n");
  const auto entry = DesktopEntry::read(folder / "a.desktop", {});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->file, folder / "a.desktop");
  // %c yields A B as one argument, %k the path the entry was read from, and %U nothing.
  EXPECT_EQ(entry->arguments(),
            (Strings{"/bin/a", "--icon", "a-icon", "A B", (folder / "a.desktop").string()}));
}

TEST(DesktopEntryTest, ReadsOnlySmallRegularFilesAndNeverBlocks) {
  test::TempFolder folder("desktop-entry");
  const std::string text = "[Desktop Entry]\nName=Fifo\n";
  folder.write("plain.desktop", text);
  // The pipe has no writer, so a plain blocking open for reading would hang the test instead of
  // failing it.
  ASSERT_EQ(::mkfifo((folder / "fifo.desktop").c_str(), 0600), 0);
  // Padding in a comment keeps the entry valid: only the size refuses it.
  folder.write("large.desktop", text + "#" + std::string(2 * 1024 * 1024, 'x') + "\n");
  // The 2 taken off stands for the # and the line end, so the file is exactly kMaxFileSize bytes
  // long, which is still accepted.
  folder.write("limit.desktop",
               text + "#" + std::string(DesktopEntry::kMaxFileSize - text.size() - 2, 'x') + "\n");
  // Links are judged by what they lead to: the one to the plain file is read, the one to the pipe
  // refused.
  std::filesystem::create_symlink(folder / "plain.desktop", folder / "link.desktop");
  std::filesystem::create_symlink(folder / "fifo.desktop", folder / "fifo-link.desktop");
  std::filesystem::create_directory(folder / "folder.desktop");

  EXPECT_TRUE(DesktopEntry::read(folder / "plain.desktop", {}));
  EXPECT_TRUE(DesktopEntry::read(folder / "link.desktop", {}));
  EXPECT_TRUE(DesktopEntry::read(folder / "limit.desktop", {}));
  for (const char* name : {"fifo.desktop", "fifo-link.desktop", "large.desktop", "folder.desktop",
                           "missing.desktop"}) {
    EXPECT_EQ(DesktopEntry::read(folder / name, {}), std::nullopt) << name;
  }
  EXPECT_EQ(RegularFile::read(folder / "fifo.desktop", 1024), std::nullopt);
}

TEST(DesktopEntryTest, ReadKeepsTheBytesAndTheModificationTime) {
  test::TempFolder folder("desktop-entry");
  folder.write("a.desktop", "[Desktop Entry]\nName=\xff\x01name\nExec=/bin/\xfe\n");
  // The first is the access time, the second the modification time; they differ so that a mix-up
  // shows. The nanoseconds sit just below the next second, so rounding up would give 1700000124.
  struct timespec times[2] = {{1700000000, 0}, {1700000123, 999999999}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / "a.desktop").c_str(), times, 0), 0);
  const auto entry = DesktopEntry::read(folder / "a.desktop", {});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->modified, 1700000123);
  EXPECT_EQ(entry->name, "\xff\x01name");
  EXPECT_EQ(entry->arguments(), (Strings{"/bin/\xfe"}));
}

}  // namespace
}  // namespace tessaranth
