// The process table: argument areas, stat lines made entries, the walks below a process and the
// multiplexer panes, and the snapshot and readers over a fixture /proc folder.

#include "stats/process_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaranth::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Arguments = ProcessTable::Arguments;

// A fresh folder, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "tessaranth-proc-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so the string must be writable and
    // holds the real path afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

  // The text is a std::string, so NUL bytes inside it reach the file, as command lines need.
  void write(const fs::path& file, const std::string& contents) const {
    fs::create_directories((path_ / file).parent_path());
    std::ofstream(path_ / file, std::ios::binary) << contents;
  }
  // The target need not exist; the readers are tested on the link's text.
  void link(const fs::path& file, const std::string& target) const {
    fs::create_directories((path_ / file).parent_path());
    fs::create_symlink(target, path_ / file);
  }

 private:
  fs::path path_;
};

// The process group also fills the session field. A ttyNr of 0 means no terminal, and the callers
// then pass -1 as tpgid. The remaining fields are fixed filler.
std::string statLine(std::int32_t pid, const std::string& comm, std::int32_t ppid,
                     std::int32_t pgrp, std::int32_t ttyNr, std::int32_t tpgid) {
  return std::to_string(pid) + " (" + comm + ") S " + std::to_string(ppid) + " " +
         std::to_string(pgrp) + " " + std::to_string(pgrp) + " " + std::to_string(ttyNr) + " " +
         std::to_string(tpgid) +
         " 4194304 332 0 0 0 17 5 0 0 20 0 1 0 290634 2990080 411 18446744073709551615 0 0 0 0 0 "
         "0 0 0 0 1 0 0 17 5 0 0 0 0 0\n";
}

// A pgid of 0 stands for "leads its own group" and becomes the PID. Without a tty the entry has no
// terminal.
ProcessEntry process(std::int32_t pid, std::int32_t ppid, const std::string& name,
                     std::optional<std::int32_t> tty = std::nullopt, std::int32_t pgid = 0,
                     std::int32_t foreground = 0) {
  return ProcessEntry{pid, ppid, pgid == 0 ? pid : pgid, foreground, tty, name};
}

// Keeps the order of the entries, so comparisons on its result also check ordering.
std::vector<std::int32_t> pidsOf(const std::vector<ProcessEntry>& entries) {
  std::vector<std::int32_t> pids;
  for (const auto& entry : entries) pids.push_back(entry.pid);
  return pids;
}

// Builds the layout parseProcArgs reads: a 32-bit argument count, lowest byte first, then the
// executable path and the NUL-separated strings. A count of 100 starts with the bytes 64 00 00 00
// in hex, and -1 with four FF bytes.
Bytes argumentArea(std::int32_t count, const std::string& rest) {
  Bytes bytes = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
                 static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)};
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  return bytes;
}

TEST(ProcessTableTest, ArgumentAreas) {
  // The s suffix keeps the NUL in the string; a plain literal would end at it.
  std::string hundred = "/bin/x\0"s;
  std::vector<std::string> first64;
  for (int i = 0; i < 100; ++i) {
    hundred += "a" + std::to_string(i) + '\0';
    // Expects a0 to a63 of the hundred arguments written, since parsing stops at 64.
    if (i < 64) first64.push_back("a" + std::to_string(i));
  }
  // The count, not the end of the data, limits the arguments: with a count of 2, HOME=/x is left
  // out. NULs that pad the executable path are skipped, but an empty string among the arguments is
  // kept. A count too high yields what is there, a last string without its NUL included, and a
  // count of 0 or below yields none. Data of four bytes or fewer holds no path and gives nothing.
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<Arguments> result;
  } cases[] = {
      {"arguments without the environment",
       argumentArea(2, "/bin/claude\0\0\0\0claude\0--resume\0HOME=/x\0"s),
       Arguments{"/bin/claude", {"claude", "--resume"}}},
      {"four bytes", argumentArea(1, ""), std::nullopt},
      {"nothing", {}, std::nullopt},
      {"five bytes, count 0", argumentArea(0, "x"), Arguments{"x", {}}},
      {"negative count", argumentArea(-1, "/bin/x\0a\0"s), Arguments{"/bin/x", {}}},
      {"at most 64", argumentArea(100, hundred), Arguments{"/bin/x", first64}},
      {"count above the strings present", argumentArea(9, "/bin/x\0a\0b"s),
       Arguments{"/bin/x", {"a", "b"}}},
      {"empty argument", argumentArea(3, "/bin/x\0a\0\0b\0"s), Arguments{"/bin/x", {"a", "", "b"}}},
      {"executable without its NUL", argumentArea(2, "/bin/x"), Arguments{"/bin/x", {}}},
      {"ill-formed UTF-8 repaired", argumentArea(1, "/bin/\xff\0caf\xc3\0"s),
       Arguments{"/bin/\uFFFD", {"caf\uFFFD"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessTable::parseProcArgs(c.bytes), c.result) << c.name;
}

TEST(ProcessTableTest, EntriesFromStatLines) {
  ProcStat stat;
  stat.pid = 42;
  stat.ppid = 7;
  stat.pgrp = 40;
  stat.tpgid = 41;
  // 34817 is 136 * 256 + 1, which is major 136, minor 1, or pts/1 by the rule in TerminalNames.
  stat.ttyNr = 34817;
  stat.comm = "claude";
  // The entry's order is PID, parent, group, foreground group, terminal, name, so the foreground
  // group stands before the terminal.
  EXPECT_EQ(ProcessTable::entry(stat), (ProcessEntry{42, 7, 40, 41, 34817, "claude"}));

  struct Case {
    std::string comm;
    std::string name;
  } names[] = {
      {"\xff(x)", "\uFFFD(x)"},
      // The kernel's 15 bytes; a character cut there becomes one replacement.
      {"kworker/u16:2-events_unbound", "kworker/u16:2-e"},
      {"abcdefghijklmn\xc3\xa9", "abcdefghijklmn\uFFFD"},
  };
  // The cut to 15 bytes comes before the repair. In the last case 14 letters and the first byte of
  // a two-byte character remain, and that lone byte becomes U+FFFD. Repairing first would leave a
  // different result.
  for (const auto& c : names) {
    stat.comm = c.comm;
    EXPECT_EQ(ProcessTable::entry(stat).name, c.name) << c.comm;
  }
  // Terminal number 0 is the kernel's way of saying there is none, so it must not become a device.
  stat.ttyNr = 0;
  EXPECT_EQ(ProcessTable::entry(stat).tty, std::nullopt);
}

TEST(ProcessTableTest, Descendants) {
  const ProcessTable table({
      process(1, 0, "init"),
      process(10, 1, "app"),
      process(11, 10, "a"),
      process(12, 10, "b"),
      process(13, 11, "c"),
      process(14, 12, "d"),
      process(15, 13, "e"),
      process(21, 20, "orphan-a"),  // 20 has no entry of its own
      process(22, 20, "orphan-b"),
      // A torn snapshot with a cycle: 30 and 31 name each other as parent.
      process(30, 31, "x"),
      process(31, 30, "y"),
      process(32, 31, "z"),
  });
  // From 10 the walk takes 11 and 12, then their children 13 and 14, then 15. PID 20 has no entry,
  // yet its children are found by the parent they name. From 30 the cycle leads back to 30 itself,
  // which must neither be listed nor keep the walk going.
  struct Case {
    std::int32_t pid;
    std::vector<std::int32_t> below;
  } cases[] = {
      {10, {11, 12, 13, 14, 15}},  // breadth first, list order within a level
      {13, {15}},
      {15, {}},
      {99, {}},
      {20, {21, 22}},
      {30, {31, 32}},
  };
  for (const auto& c : cases) EXPECT_EQ(pidsOf(table.descendants(c.pid)), c.below) << c.pid;
}

// Only the lookup by PID is settled by the later entry. The child lists keep both, so PID 5 stands
// under parent 1 and parent 2.
TEST(ProcessTableTest, LaterEntryOfAPidWins) {
  const ProcessTable table({process(5, 1, "old"), process(5, 2, "new")});
  EXPECT_EQ(table.byPid().at(5).name, "new");
  EXPECT_EQ(table.children().at(1), std::vector<std::int32_t>{5});
  EXPECT_EQ(table.children().at(2), std::vector<std::int32_t>{5});
}

TEST(ProcessTableTest, MultiplexerSessions) {
  const ProcessEntry init = process(1, 0, "init");
  const ProcessEntry manager = process(300, 1, "systemd");
  // The name is cut to the kernel's 15 bytes, as a real table would show it.
  const ProcessEntry terminal = process(400, 1, "gnome-terminal-");
  const ProcessEntry shell = process(401, 400, "bash", 5);
  // A process renamed "tmux: server" counts under any parent. Plain "tmux" and "screen" count here
  // under PID 1 or the user's systemd, because the same program name below a shell is just a
  // client. Everything on a terminal below a server is listed, so vim appears beside its shell.
  // With two servers the result is in PID order, 101 before 201, although the second server's
  // entries come later in the table.
  struct Case {
    const char* name;
    std::vector<ProcessEntry> processes;
    std::vector<std::int32_t> sessions;
  } cases[] = {
      {"tmux server under pid 1",
       {process(100, 1, "tmux: server"), process(101, 100, "zsh", 9)},
       {101}},
      {"tmux server under the user's systemd",
       {manager, process(100, 300, "tmux: server"), process(101, 100, "zsh", 9)},
       {101}},
      {"tmux server under any parent",
       {terminal, process(100, 401, "tmux: server"), process(101, 100, "zsh", 9)},
       {101}},
      {"plain tmux under pid 1",
       {process(100, 1, "tmux"), process(101, 100, "zsh", 9), process(102, 101, "vim", 9, 102)},
       {101, 102}},
      {"screen under the user's systemd",
       {manager, process(100, 300, "screen"), process(101, 100, "zsh", 9)},
       {101}},
      {"tmux client in a terminal", {terminal, shell, process(402, 401, "tmux", 5)}, {}},
      {"tmux client renamed, in a terminal",
       {terminal, shell, process(402, 401, "tmux: client", 5), process(403, 402, "zsh", 9)},
       {}},
      {"only a name that begins with tmux",
       {process(100, 1, "tmuxinator"), process(101, 100, "zsh", 9)},
       {}},
      {"zellij under another parent",
       {terminal, process(100, 400, "zellij"), process(101, 100, "zsh", 9)},
       {}},
      {"two servers",
       {process(200, 1, "screen"), process(201, 200, "bash", 10), process(100, 1, "tmux: server"),
        process(101, 100, "zsh", 9)},
       {101, 201}},
  };
  for (auto& c : cases) {
    // Each case gets PID 1 at the front, which is why the loop takes the cases by non-const
    // reference.
    c.processes.insert(c.processes.begin(), init);
    EXPECT_EQ(pidsOf(ProcessTable(c.processes).multiplexerSessions()), c.sessions) << c.name;
  }
}

// A /proc folder: a terminal app with a shell and an agent below it, a process whose folder is
// listed but whose files are gone, a malformed line, and the non-numeric entries of a real /proc.
class ProcFixture : public ::testing::Test {
 protected:
  // The name of 102 is a version number, as its executable file is named; only its command line
  // says "claude". Its link ends in " (deleted)", the mark the kernel adds when the file has been
  // removed from disk.
  void SetUp() override {
    root.write("1/stat", statLine(1, "init", 0, 1, 0, -1));
    root.write("100/stat", statLine(100, "term", 1, 100, 0, -1));
    root.write("101/stat", statLine(101, "zsh", 100, 101, 34817, 102));
    root.write("102/stat", statLine(102, "2.1.316", 101, 102, 34817, 102));
    root.write("102/cmdline", "claude\0--resume\0"s);
    root.link("102/exe", "/home/u/.local/share/claude/versions/2.1.316 (deleted)");
    root.link("102/cwd", "/home/u/projects/h\xc3\xa9lix");
    root.write("101/cmdline", "-zsh\0"s);
    root.link("101/exe", "/usr/bin/zsh");
    // Another user's shell: its links cannot be read, its command line can.
    root.write("103/stat", statLine(103, "bash", 100, 103, 0, -1));
    root.write("103/cmdline", "/bin/bash\0-l\0"s);
    fs::create_directories(root.path() / "104");  // listed, then gone before its line was read
    // Thirty characters end in the middle of the ninth field, so the line has a valid start but
    // lacks the rest.
    root.write("105/stat", statLine(105, "cut", 1, 105, 0, -1).substr(0, 30));
    // Leads to an existing process folder, so taking this name for a process would count 100 a
    // second time.
    root.link("self", "100");
    root.write("uptime", "1.0 2.0\n");
  }

  // GoogleTest makes a new fixture object for each test, so each one starts with its own folder.
  TempFolder root;
};

TEST_F(ProcFixture, SnapshotHoldsTheReadableProcesses) {
  const auto table = ProcessTable::snapshot(ProcFolder(root.path()));
  std::vector<std::int32_t> pids;
  for (const auto& [pid, entry] : table.byPid()) pids.push_back(pid);
  std::sort(pids.begin(), pids.end());
  // 104 has no stat file and 105 a broken one; both are left out without failing the snapshot.
  EXPECT_EQ(pids, (std::vector<std::int32_t>{1, 100, 101, 102, 103}));
  EXPECT_EQ(table.byPid().at(102), (ProcessEntry{102, 101, 102, 102, 34817, "2.1.316"}));
  // Children keep the folder's order, which is not sorted.
  auto below = pidsOf(table.descendants(100));
  ASSERT_EQ(below.size(), 3u);
  // 102 is a child of 101 and so comes after the whole first level, whatever order the folder
  // lists 101 and 103 in.
  EXPECT_EQ(below.back(), 102);
  std::sort(below.begin(), below.end());
  EXPECT_EQ(below, (std::vector<std::int32_t>{101, 102, 103}));
}

TEST_F(ProcFixture, Readers) {
  const ProcFolder proc(root.path());
  // The executable comes from the exe link, with " (deleted)" taken off, and the arguments from
  // cmdline.
  EXPECT_EQ(ProcessTable::arguments(102, proc),
            (Arguments{"/home/u/.local/share/claude/versions/2.1.316", {"claude", "--resume"}}));
  EXPECT_EQ(ProcessTable::arguments(101, proc), (Arguments{"/usr/bin/zsh", {"-zsh"}}));
  // With no exe link to read, the first argument stands in for the executable.
  EXPECT_EQ(ProcessTable::arguments(103, proc), (Arguments{"/bin/bash", {"/bin/bash", "-l"}}));
  // 100 has a stat line but no command line, 104 is an empty folder and 999 does not exist; all
  // three give nothing rather than an empty result.
  EXPECT_EQ(ProcessTable::arguments(100, proc), std::nullopt);
  EXPECT_EQ(ProcessTable::arguments(104, proc), std::nullopt);
  EXPECT_EQ(ProcessTable::arguments(999, proc), std::nullopt);
  EXPECT_EQ(ProcessTable::workingDirectory(102, proc), "/home/u/projects/h\xc3\xa9lix");
  // Unlike the executable, a working directory has no substitute when its link is missing.
  EXPECT_EQ(ProcessTable::workingDirectory(103, proc), std::nullopt);
  EXPECT_EQ(ProcessTable::workingDirectory(104, proc), std::nullopt);
}

TEST(ProcessTableTest, KernelThreadHasNoArguments) {
  TempFolder root;
  root.write("2/stat", statLine(2, "kthreadd", 0, 0, 0, -1));
  // Kernel threads have a cmdline file, but it is empty, so a file that opens is not enough to
  // give arguments.
  root.write("2/cmdline", "");
  EXPECT_EQ(ProcessTable::arguments(2, ProcFolder(root.path())), std::nullopt);
}

TEST(ProcessTableTest, TerminalNames) {
  TempFolder root;
  root.write("sys/dev/char/4:1/uevent", "MAJOR=4\nMINOR=1\nDEVNAME=tty1\n");
  root.write("sys/dev/char/4:64/uevent", "MAJOR=4\nMINOR=64\n");
  root.write("sys/dev/char/188:300/uevent", "MAJOR=188\nMINOR=300\nDEVNAME=ttyUSB300\n");
  const TerminalDevices devices(root.path() / "sys", root.path() / "dev");
  // Packs a device number as the stat line holds it: the low 8 bits of the minor, the major from
  // bit 8, the rest of the minor from bit 20. For 136 and 300 (hex 12C) that is 2C, 8800 and
  // 100000, together hex 10882C.
  const auto device = [](std::uint32_t major, std::uint32_t minor) {
    return static_cast<std::int32_t>((minor & 0xff) | major << 8 | (minor & ~0xffu) << 12);
  };
  // Majors 136 to 143 are pseudo-terminals, numbered without a uevent file: each major above 136
  // adds 256, so 137 with minor 5 is 256 + 5 = 261, and 143 with 255 is 7 * 256 + 255 = 2047.
  // Other devices take their name from DEVNAME in sys.
  struct Case {
    std::int32_t tty;
    std::optional<std::string> name;
  } cases[] = {
      {device(136, 3), "pts/3"},
      {device(136, 300), "pts/300"},
      {device(137, 5), "pts/261"},
      {device(143, 255), "pts/2047"},
      {device(4, 1), "tty1"},
      {device(188, 300), "ttyUSB300"},
      {device(4, 64), std::nullopt},  // no DEVNAME
      {device(4, 2), std::nullopt},   // no such device
      {0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcessTable::ttyName(c.tty, devices), c.name) << c.tty;
}

TEST(ProcessTableTest, LastInputIsTheDevicesAccessTime) {
  TempFolder root;
  root.write("sys/dev/char/4:1/uevent", "DEVNAME=tty1\n");
  root.write("dev/pts/3", "");
  root.write("dev/tty1", "");
  // UTIME_OMIT leaves the modification time at the moment of writing, so a reader that took the
  // wrong time would fail. A quarter second is exact in a double, which allows the plain equality
  // below.
  const timespec times[2] = {{1'700'000'000, 250'000'000}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / "dev/pts/3").c_str(), times, 0), 0);
  const timespec other[2] = {{1'600'000'000, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (root.path() / "dev/tty1").c_str(), other, 0), 0);
  const TerminalDevices devices(root.path() / "sys", root.path() / "dev");
  EXPECT_EQ(ProcessTable::lastInput(136 << 8 | 3, devices), 1'700'000'000.25);
  // This path goes through both trees: the uevent in sys gives the name tty1, and the file of that
  // name in dev gives the time.
  EXPECT_EQ(ProcessTable::lastInput(4 << 8 | 1, devices), 1'600'000'000.0);
  EXPECT_EQ(ProcessTable::lastInput(136 << 8 | 4, devices), std::nullopt);  // no such device
  EXPECT_EQ(ProcessTable::lastInput(0, devices), std::nullopt);
}

}  // namespace
}  // namespace tessaranth::test
