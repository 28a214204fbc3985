/*
 * Feeds index text to IconThemeIndex::parse and compares whole results, so order, defaults and
 * dropped entries are checked together. The theme group makes the text a theme, and a listed
 * directory also needs a group of its own with a usable Size. isPlainName is tested by itself.
 */
#include "platform/icon_theme_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaranth {
namespace {

using Directory = IconThemeIndex::Directory;
using Type = Directory::Type;

TEST(IconThemeIndexTest, ReadsInheritanceAndFoldersInOrder) {
  const auto index = IconThemeIndex::parse(
      "[Icon Theme]\nName=Fixture\nInherits= Parent , ,hicolor\n"
      "Directories=48x48/apps,scalable/apps,128x128/apps,64x64@2/apps,32/apps\n"
      "[48x48/apps]\nSize=48\nType=Fixed\n"
      "[scalable/apps]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n"
      "[128x128/apps]\nSize=128\nThreshold=4\n"
      "[64x64@2/apps]\nSize=64\nScale=2\nType=Fixed\n"
      "[32/apps]\nSize=32\nType=Unknown\n");
  ASSERT_TRUE(index.has_value());
  // Spaces around a name are trimmed, and the blank entry between the commas disappears.
  EXPECT_EQ(index->inherits, (std::vector<std::string>{"Parent", "hicolor"}));
  // After the name come size, scale, type, minimum, maximum and threshold. Minimum and maximum
  // default to Size and the threshold to 2, so a bare Size=32 reads 32, 32, 2. A missing or
  // unknown Type counts as threshold.
  EXPECT_EQ(index->directories,
            (std::vector<Directory>{{"48x48/apps", 48, 1, Type::fixed, 48, 48, 2},
                                    {"scalable/apps", 64, 1, Type::scalable, 8, 512, 2},
                                    {"128x128/apps", 128, 1, Type::threshold, 128, 128, 4},
                                    {"64x64@2/apps", 64, 2, Type::fixed, 64, 64, 2},
                                    {"32/apps", 32, 1, Type::threshold, 32, 32, 2}}));
}

TEST(IconThemeIndexTest, UnsafeOrUnusableEntriesAreLeftOut) {
  // The first five directories have a good Size, so their names alone rule them out. The others
  // fail on the group or the number: 99999999999 does not fit an int, and 48px shows that digits
  // must fill the whole value.
  const auto index = IconThemeIndex::parse(
      "[Icon Theme]\nInherits=../up,a/b,.dot,Good\n"
      "Directories=../out,/abs,a//b,./x,a/..,nogroup,nosize,zero,negative,huge,text,ok\n"
      "[../out]\nSize=48\n[/abs]\nSize=48\n[a//b]\nSize=48\n[./x]\nSize=48\n[a/..]\nSize=48\n"
      "[nosize]\nType=Fixed\n[zero]\nSize=0\n[negative]\nSize=-48\n[huge]\nSize=99999999999\n"
      "[text]\nSize=48px\n"
      "[ok]\nSize=16\nScale=0\nMinSize=x\nThreshold=-1\n");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->inherits, (std::vector<std::string>{"Good"}));
  // Bad optional numbers fall back to their defaults.
  EXPECT_EQ(index->directories,
            (std::vector<Directory>{{"ok", 16, 1, Type::threshold, 16, 16, 2}}));
}

TEST(IconThemeIndexTest, FileWithoutTheThemeGroupIsNoTheme) {
  EXPECT_EQ(IconThemeIndex::parse("[Desktop Entry]\nName=x\n"), std::nullopt);
  EXPECT_EQ(IconThemeIndex::parse(""), std::nullopt);
  // The group alone is enough: the result is present, just empty.
  EXPECT_EQ(IconThemeIndex::parse("[Icon Theme]\n"), IconThemeIndex{});
}

TEST(IconThemeIndexTest, PlainNamesStayInTheirFolder) {
  for (const char* name : {"hicolor", "Adwaita", "a-b_c.d", "application-x-executable"}) {
    EXPECT_TRUE(IconThemeIndex::isPlainName(name)) << name;
  }
  for (const char* name : {"", ".", "..", ".hidden", "a/b", "/abs"}) {
    EXPECT_FALSE(IconThemeIndex::isPlainName(name)) << name;
  }
  // The length keeps the zero byte. Read as a C string this would be "a", a plain name.
  EXPECT_FALSE(IconThemeIndex::isPlainName(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace tessaranth
