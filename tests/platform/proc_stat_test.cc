// /proc/<pid>/stat lines and cmdline bytes as the process reader parses them.

#include "platform/proc_stat.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/proc_folder.h"
#include "platform/terminal_devices.h"

namespace tessaranth::test {
namespace {

// A stat line as the kernel writes it, with the fields that the reader skips filled in.
std::string statLine(const std::string& pidAndComm, const std::string& ppid = "1",
                     const std::string& pgrp = "42", const std::string& ttyNr = "34816",
                     const std::string& tpgid = "42") {
  // The pid and name come as one piece so that a case can also break the spacing between them.
  // After tpgid the reader takes only 17 and 5 (utime, stime), 290634 (starttime) and 411 (rss)
  // from the fixed text.
  return pidAndComm + " S " + ppid + " " + pgrp + " 42 " + ttyNr + " " + tpgid +
         " 4194304 332 0 0 0 17 5 0 0 20 0 1 0 290634 2990080 411 18446744073709551615 "
         "94862279671808 94862279689737 140733050636704 0 0 0 0 3145728 0 1 0 0 17 5 0 0 0 0 0\n";
}

// Repeats the numbers that statLine() writes by default; a change to one needs the same change in
// the other. The default terminal 34816 is 136 << 8, which is pts/0.
ProcStat expected(std::int32_t pid, std::string comm, std::int32_t ttyNr = 34816,
                  std::int32_t tpgid = 42) {
  ProcStat stat;
  stat.pid = pid;
  stat.comm = std::move(comm);
  stat.ppid = 1;
  stat.pgrp = 42;
  stat.ttyNr = ttyNr;
  stat.tpgid = tpgid;
  stat.utime = 17;
  stat.stime = 5;
  stat.starttime = 290634;
  stat.rss = 411;
  return stat;
}

TEST(ProcStatTest, Lines) {
  // pts/300: major 136, minor 300, whose upper minor bits sit above the major's.
  const std::int32_t pts300 = (300 & 0xff) | 136 << 8 | (300 & ~0xff) << 12;
  // Keeps the line up to and including the first match of the text. A cut line may end in a number
  // that looks whole, 41 instead of 411, so the resident size counts only if something follows it.
  // That is why even the cut right after 411 is refused, while a missing newline at the very end
  // does no harm.
  const auto cutAfter = [](const std::string& text) {
    const auto line = statLine("42 (zsh)");
    return line.substr(0, line.find(text) + text.size());
  };
  // Numbers in range parse whatever their sign: the reader judges no values.
  auto negativeGroup = expected(42, "zsh");
  negativeGroup.pgrp = -3;
  // A result of nullopt means that the line is refused. The name runs to the last closing
  // parenthesis, since a process can put parentheses, spaces and digits into its own name:
  // stopping at the first one in "(x) S 9 9 9 9 9 9)" would read the nines as fields. The parent
  // 2147483648 is 2^31, one more than 32 signed bits hold.
  struct Case {
    const char* name;
    std::string line;
    std::optional<ProcStat> result;
  } cases[] = {
      {"plain", statLine("42 (zsh)"), expected(42, "zsh")},
      {"no newline", statLine("42 (zsh)").substr(0, statLine("42 (zsh)").size() - 1),
       expected(42, "zsh")},
      {"parentheses and spaces in the name", statLine("42 (a) (b c))"), expected(42, "a) (b c)")},
      {"name that fakes the fields", statLine("42 (x) S 9 9 9 9 9 9)"),
       expected(42, "x) S 9 9 9 9 9 9")},
      {"empty name", statLine("42 ()"), expected(42, "")},
      {"name that is not UTF-8", statLine("42 (\xff\xfe\xc3)"), expected(42, "\xff\xfe\xc3")},
      {"workqueue thread's long name", statLine("7 (kworker/u16:2-events_unbound)"),
       expected(7, "kworker/u16:2-events_unbound")},
      {"minor above 255", statLine("42 (zsh)", "1", "42", std::to_string(pts300)),
       expected(42, "zsh", pts300)},
      {"no terminal", statLine("42 (zsh)", "1", "42", "0", "-1"), expected(42, "zsh", 0, -1)},
      {"cut before the resident size", cutAfter("2990080 "), std::nullopt},
      {"cut inside the resident size", cutAfter("2990080 41"), std::nullopt},
      {"cut after the resident size", cutAfter("2990080 411"), std::nullopt},
      {"cut inside the name", "42 (zs", std::nullopt},
      {"empty", "", std::nullopt},
      {"no pid", statLine("(zsh)"), std::nullopt},
      {"pid not a number", statLine("4x2 (zsh)"), std::nullopt},
      {"pid zero", statLine("0 (zsh)"), std::nullopt},
      {"two spaces before the name", statLine("42  (zsh)"), std::nullopt},
      {"parent not a number", statLine("42 (zsh)", "one"), std::nullopt},
      {"parent out of range", statLine("42 (zsh)", "2147483648"), std::nullopt},
      {"group negative", statLine("42 (zsh)", "1", "-3"), negativeGroup},
  };
  for (const auto& c : cases) EXPECT_EQ(parseProcStat(c.line), c.result) << c.name;
}

TEST(ProcStatTest, CommandLines) {
  using namespace std::string_literals;
  // Arguments "0" to "69", each ended by a NUL; the last six, "64" to "69", must be dropped.
  std::string seventy;
  for (int i = 0; i < 70; ++i) seventy += std::to_string(i) + '\0';
  std::vector<std::string> first64;
  for (int i = 0; i < 64; ++i) first64.push_back(std::to_string(i));
  // A NUL ends an argument rather than separating two: "a\0b\0" has no empty third one, a lone NUL
  // is one empty argument, and no bytes are no arguments. The s suffix keeps the NULs, at which a
  // plain literal would be cut.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> arguments;
  } cases[] = {
      {"arguments", "node\0/usr/bin/codex\0--yolo\0"s, {"node", "/usr/bin/codex", "--yolo"}},
      {"empty argument", "a\0\0b\0"s, {"a", "", "b"}},
      {"rewritten without NULs", "nginx: master process"s, {"nginx: master process"}},
      {"last NUL missing", "a\0b"s, {"a", "b"}},
      {"kernel thread", ""s, {}},
      {"one empty argument", "\0"s, {""}},
      {"bytes kept", "\xff\0"s, {"\xff"}},
      {"at most 64", seventy, first64},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommandLine(c.bytes), c.arguments) << c.name;
}

TEST(ProcStatTest, UeventDeviceNames) {
  using namespace std::string_literals;
  // The key must fill the line up to the equals sign, and the first DEVNAME counts. A name may lie
  // in a subfolder but must not be empty, start with a slash or hold a NUL. Without its s suffix
  // the NUL case would end at "DEVNAME=tty" and pass as a good name.
  struct Case {
    std::string text;
    std::optional<std::string> name;
  } cases[] = {
      {"MAJOR=4\nMINOR=1\nDEVNAME=tty1\n", "tty1"},
      {"MAJOR=4\nDEVNAME=ttyS0", "ttyS0"},
      {"DEVNAME=usb/ttyACM0\nDEVNAME=other\n", "usb/ttyACM0"},
      {"MAJOR=4\nMINOR=1\n", std::nullopt},
      {"DEVNAME=\n", std::nullopt},
      {"XDEVNAME=tty1\n", std::nullopt},
      {"DEVNAME=/etc/passwd\n", std::nullopt},
      {"DEVNAME=tty\0x\n"s, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(devNameFromUevent(c.text), c.name) << c.text;
}

}  // namespace
}  // namespace tessaranth::test
