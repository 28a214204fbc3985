/*
 * Checks where UserDefaults puts its file, that values outlive the instance that set them, and
 * what unreadable contents turn into. Values are set through one instance and read through a new
 * one on the same path, so they have to pass through the file.
 */
#include "wire/user_defaults.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tessaranth {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  TempFolder() {
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it can change.
    std::string pattern = (fs::temp_directory_path() / "defaults-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

TEST(UserDefaultsTest, LocationFollowsTheEnvironment) {
  using E = UserDefaults::LocationEnvironment;
  // Empty and null entries are passed over, and so is a relative second one: "rel" falls through
  // to /h.
  EXPECT_EQ(UserDefaults::locationFrom(E{"/t", "/x", "/h"}), fs::path("/t/defaults.json"));
  EXPECT_EQ(UserDefaults::locationFrom(E{"", "/x", "/h"}), fs::path("/x/Tessaranth/defaults.json"));
  EXPECT_EQ(UserDefaults::locationFrom(E{nullptr, "rel", "/h"}),
            fs::path("/h/.config/Tessaranth/defaults.json"));
  EXPECT_EQ(UserDefaults::locationFrom(E{nullptr, nullptr, nullptr}),
            fs::path("/.config/Tessaranth/defaults.json"));
}

TEST(UserDefaultsTest, ValuesSurviveANewInstance) {
  TempFolder folder;
  // "sub" does not exist yet, so the first set has to create it.
  auto file = folder.path / "sub" / "defaults.json";
  {
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.boolValue("lidMode"));
    EXPECT_FALSE(defaults.set("lidMode", false));
    EXPECT_FALSE(defaults.set("builtinPoints", 1440));
  }
  UserDefaults again(file);
  EXPECT_EQ(again.boolValue("lidMode"), false);
  EXPECT_EQ(again.value("builtinPoints"), JsonValue(1440));
  EXPECT_FALSE(again.boolValue("builtinPoints"));  // not a Boolean
  EXPECT_FALSE(again.remove("lidMode"));
  EXPECT_FALSE(UserDefaults(file).value("lidMode"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(UserDefaultsTest, ABrokenFileReadsAsNoSettings) {
  TempFolder folder;
  auto file = folder.path / "defaults.json";
  for (const char* text : {"[1,2]", "{\"lidMode\": tru", "\xff\xfe", ""}) {
    // Opening truncates, so each broken text replaces the good file the previous round left.
    std::ofstream(file) << text;
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.value("lidMode")) << text;
    EXPECT_FALSE(defaults.set("lidMode", true));
    EXPECT_EQ(UserDefaults(file).boolValue("lidMode"), true);
  }
}

}  // namespace
}  // namespace tessaranth
