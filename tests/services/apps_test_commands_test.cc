// The apps test command pipe: what one read means, and which files at its path it replaces.
#include "services/apps_test_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/manual_queue.h"
#include "support/temp_folder.h"

namespace tessaranth::test {
namespace {

TEST(AppsTestCommandsTest, SeenLinesNameTheTrimmedApp) {
  // A line counts only if it starts with lower-case "seen" and has a name after the blanks. Blanks
  // around the name go and those inside stay, so "Text Editor" is whole. A last line without a
  // newline still counts, as "B" does, and a byte that is not UTF-8 becomes U+FFFD.
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"seen Editor\n", {"Editor"}},           {"seen  \tText Editor \t\n", {"Text Editor"}},
      {"seen A\n\n\nseen B", {"A", "B"}},      {"seen \nseen\nSEEN x\n seen y\nopen z\n", {}},
      {"seen caf\xff\n", {"caf\xef\xbf\xbd"}}, {"", {}},
  };
  for (const auto& [chunk, names] : cases) {
    EXPECT_EQ(AppsTestCommands::seenNames(bytesOf(chunk)), names) << chunk;
  }
}

class AppsTestCommandsPipeTest : public ::testing::Test {
 protected:
  // A watch the test fires itself.
  ReadableWatchFactory watches() {
    // The descriptor and the executor are ignored. Only the callback is kept, in `fire`, so the
    // listener reads exactly when the test calls it and no event loop is needed.
    return [this](int, std::shared_ptr<Executor>, std::function<void()> readable) {
      fire = std::move(readable);
      struct Watch final : ReadableWatch {
        void rearm() override {}
      };
      return std::make_unique<Watch>();
    };
  }
  std::unique_ptr<AppsTestCommands> listen() {
    return AppsTestCommands::listen(
        path, queue, [this](const std::string& name) { seen.push_back(name); }, watches());
  }

  TempFolder folder{"apps-test-commands"};
  // Initialised from `folder`, which must therefore be declared above it.
  std::string path = (folder.path() / "cmds").string();
  std::shared_ptr<ManualQueue> queue = std::make_shared<ManualQueue>();
  std::function<void()> fire;
  std::vector<std::string> seen;
};

TEST_F(AppsTestCommandsPipeTest, AnOtherFileAtThePathIsKept) {
  { std::ofstream(path) << "notes"; }
  // An ordinary file makes listen return null, and what it holds must survive the attempt.
  EXPECT_FALSE(listen());
  std::ifstream kept(path);
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "notes");
}

TEST_F(AppsTestCommandsPipeTest, AnOldPipeIsReplacedAndItsLinesAreRead) {
  // The old pipe is made with mode 0644, so finding 0600 afterwards shows that its permissions
  // were not carried over.
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
  auto commands = listen();
  ASSERT_TRUE(commands);
  struct stat made {};
  ASSERT_EQ(::stat(path.c_str(), &made), 0);
  EXPECT_TRUE(S_ISFIFO(made.st_mode));
  EXPECT_EQ(made.st_mode & 0777, 0600u);

  // A non-blocking open for writing fails on a pipe that nobody has open for reading. Success thus
  // proves that the listener already holds the read end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  const std::string line = "seen  Editor \n";
  ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(fd);
  // Set only if listen asked the factory for a watch. Calling an empty std::function would throw,
  // hence the fatal check.
  ASSERT_TRUE(fire);
  fire();
  EXPECT_EQ(seen, std::vector<std::string>{"Editor"});
  // Nothing more to read: nothing happens.
  fire();
  EXPECT_EQ(seen.size(), 1u);
}

}  // namespace
}  // namespace tessaranth::test
