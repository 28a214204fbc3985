#include "host/display_defaults.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tessaranth {
namespace {

// The display controller's "builtinPoints" lands in the user defaults file and reads back from
// it, also after a restart.
TEST(DisplayDefaults, ReadsAndWritesTheUserDefaults) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("tessaranth-display-defaults-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto file = folder / "defaults.json";
  {
    auto access = displayDefaults(std::make_shared<UserDefaults>(file));
    EXPECT_EQ(access.read(DisplayController::kBuiltinPointsKey), std::nullopt);
    access.write(DisplayController::kBuiltinPointsKey, JsonValue::array({1512, 982}));
  }
  auto again = displayDefaults(std::make_shared<UserDefaults>(file));
  EXPECT_EQ(again.read(DisplayController::kBuiltinPointsKey), JsonValue::array({1512, 982}));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tessaranth
