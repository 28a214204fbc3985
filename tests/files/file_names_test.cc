#include "files/file_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessaranth {
namespace {

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FileNamesTest, SanitizeTable) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
      {"..", "file"},
      {".", "file"},
      {"", "file"},
      {"dir/", "file"},
      {".hidden", "hidden"},
      {"...x", "x"},
      {"  report.pdf.  ", "report.pdf"},
      {"a:b*c?.tar", "a_b_c_.tar"},
      {"q\"<x>|y", "q__x__y"},
      {std::string("bad\0\nname.txt", 13), "badname.txt"},
      {"tab\there", "tabhere"},
      {"photo\u202Egpj.exe", "photogpj.exe"},
      {"a\u200E\u200F\u202A\u202B\u202C\u202D\u2066\u2067\u2068\u2069b", "ab"},
      // Removed beyond the first table: C1 controls, the Arabic letter mark, zero-width space,
      // word joiner and byte-order mark.
      {"a\u0085b\u009Bc\u061Cd\u200Be\u2060f\uFEFFg.txt", "abcdefg.txt"},
      // Joiners that real scripts and emoji need stay.
      {"\u0915\u094D\u200D\u0937 \U0001F469\u200D\U0001F4BB",
       "\u0915\u094D\u200D\u0937 \U0001F469\u200D\U0001F4BB"},
      {"a\u200Cb", "a\u200Cb"},
      // Unicode space separators and line separators are trimmed; interior ones stay.
      {"\u3000\u2028name\u00A0x\u2029\u00A0", "name\u00A0x"},
      // A leading full stop goes with its combining mark, so no hidden name is left.
      {".\u0301secret", "secret"},
      {"end .", "end"},
      // Full stops and white space taken off by turns, until neither end has any.
      {". ..x", "x"},
      {" . .. \xFF", "\uFFFD"},
      {"a.\u3000", "a"},
      {"bad\xFFutf8", "bad\uFFFDutf8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileNames::sanitize(c.in, 180), c.out) << "for \"" << c.in << "\"";
  }
}

TEST(FileNamesTest, CapKeepsTheExtensionAndWholeScalars) {
  auto ascii = FileNames::sanitize(std::string(300, 'a') + ".jpeg", 180);
  EXPECT_EQ(ascii, std::string(175, 'a') + ".jpeg");

  auto txt = FileNames::sanitize(std::string(300, 'a') + ".txt", 180);
  EXPECT_EQ(txt, std::string(176, 'a') + ".txt");

  auto accented = FileNames::sanitize(repeat("\xC3\xA9", 100) + ".txt", 180);
  EXPECT_EQ(accented.size(), 180u);
  EXPECT_EQ(accented, repeat("\xC3\xA9", 88) + ".txt");

  // Three-byte scalars: the cut never falls inside one, so the result may be shorter.
  auto euros = FileNames::sanitize(repeat("\u20AC", 100) + ".png", 180);
  EXPECT_EQ(euros, repeat("\u20AC", 58) + ".png");
  EXPECT_EQ(euros.size(), 178u);

  // A cut right after blanks loses them.
  auto blanks =
      FileNames::sanitize(std::string(170, 'b') + "      " + std::string(50, 'c') + ".txt", 180);
  EXPECT_EQ(blanks, std::string(170, 'b') + ".txt");

  // No usable extension: the whole name is cut.
  auto noExt = FileNames::sanitize(std::string(200, 'd') + ".has space", 180);
  EXPECT_EQ(noExt, std::string(180, 'd'));

  // Nor does a cut end in a full stop.
  EXPECT_EQ(FileNames::sanitize(std::string(179, 'f') + ". x", 180), std::string(179, 'f'));

  // A stem of blanks only becomes "file".
  EXPECT_EQ(FileNames::sanitize("x" + std::string(200, ' ') + "y.txt", 10), "x.txt");
  EXPECT_EQ(FileNames::sanitize("\u3000" + std::string(200, 'e') + ".txt", 180).size(), 180u);
}

TEST(FileNamesTest, Split) {
  struct Case {
    std::string in;
    FileNames::Parts out;
  } cases[] = {
      {"archive.tar.gz", {"archive.tar", "gz"}},
      {"README", {"README", ""}},
      {".profile", {".profile", ""}},
      {"ends.", {"ends.", ""}},
      {"a.b c", {"a.b c", ""}},
      {"x." + std::string(17, 'q'), {"x." + std::string(17, 'q'), ""}},
      {"x." + std::string(16, 'q'), {"x", std::string(16, 'q')}},
      {"photo.\xC3\xA9", {"photo", "\xC3\xA9"}},
  };
  for (const auto& c : cases) EXPECT_EQ(FileNames::split(c.in), c.out) << c.in;
}

TEST(FileNamesTest, Unique) {
  const std::set<std::string> taken{"a.jpg", "a 2.jpg", "notes"};
  auto exists = [&](const std::string& name) { return taken.count(name) > 0; };
  EXPECT_EQ(FileNames::unique("a.jpg", exists), "a 3.jpg");
  EXPECT_EQ(FileNames::unique("notes", exists), "notes 2");
  EXPECT_EQ(FileNames::unique("b.jpg", exists), "b.jpg");

  int asked = 0;
  auto all = FileNames::unique("full.txt", [&](const std::string&) {
    ++asked;
    return true;
  });
  EXPECT_EQ(asked, 1 + 9998);
  ASSERT_EQ(all.size(), std::string("full 12345678.txt").size());
  EXPECT_EQ(all.substr(0, 5), "full ");
  EXPECT_EQ(all.substr(13), ".txt");
  for (char c : all.substr(5, 8)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << all;
}

}  // namespace
}  // namespace tessaranth
