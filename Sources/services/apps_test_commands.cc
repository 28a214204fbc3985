/*
 * Turns lines written into a named pipe into callbacks that carry an app name. listen() makes the
 * pipe, opens it, builds the object around the descriptor and only then attaches the watch; from
 * there each ready signal leads to readable(), which takes one read, rearms the watch and passes
 * the bytes through seenNames() to the callback. No text is carried over between reads. The
 * destructor drops the watch first and closes the descriptor last.
 */
#include "services/apps_test_commands.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include "wire/log.h"
#include "wire/printable.h"
#include "wire/utf8.h"

namespace tessaranth {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> AppsTestCommands::seenNames(ByteView chunk) {
  const std::string text = utf8::lenientText(chunk);
  std::vector<std::string> names;
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    // Without a line feed end is npos and the whole remainder is taken, so an unterminated last
    // line still counts. "seen  Files \nfoo\nseen " gives only "Files".
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (!line.starts_with("seen ")) continue;
    const auto name = trimmed(line.substr(5));
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

std::unique_ptr<AppsTestCommands> AppsTestCommands::listen(const std::string& path,
                                                           std::shared_ptr<Executor> queue,
                                                           Seen seen,
                                                           ReadableWatchFactory watches) {
  // Only an old pipe of this user's is replaced: the variable must not turn into a way of
  // deleting some other file.
  struct stat existing {};
  // lstat() looks at a symbolic link itself, so a link to a pipe is not taken for one and stays in
  // place.
  if (::lstat(path.c_str(), &existing) == 0) {
    if (!S_ISFIFO(existing.st_mode) || existing.st_uid != ::geteuid()) {
      Log::info("apps: no test commands: " + printable(path) +
                " exists and is not a pipe of this user's");
      return nullptr;
    }
    ::unlink(path.c_str());
  }
  if (::mkfifo(path.c_str(), 0600) != 0) return nullptr;
  // Read and write, so that the pipe never reads as ended while no writer has it open.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto commands = std::make_unique<AppsTestCommands>(fd, std::move(seen));
  // The object owns the descriptor by now, so an early return closes it through the destructor.
  if (!watches) return nullptr;
  // The watch's call holds the commands weakly through a flag the destructor clears.
  auto* raw = commands.get();
  auto alive = std::make_shared<bool>(true);
  commands->watch_ = watches(fd, std::move(queue), [raw, weak = std::weak_ptr<bool>(alive)] {
    if (weak.lock()) raw->readable();
  });
  if (!commands->watch_) return nullptr;
  commands->alive_ = std::move(alive);
  Log::info("apps: test commands on " + printable(path));
  return commands;
}

AppsTestCommands::AppsTestCommands(int fd, Seen seen) : fd_(fd), seen_(std::move(seen)) {}

AppsTestCommands::~AppsTestCommands() {
  watch_.reset();
  alive_.reset();
  ::close(fd_);
}

void AppsTestCommands::readable() {
  std::uint8_t buffer[kReadLimit];
  const ssize_t n = ::read(fd_, buffer, sizeof buffer);
  // Rearmed before the result is looked at, so a read that fails or finds nothing does not end the
  // watching.
  if (watch_) watch_->rearm();
  if (n <= 0) return;
  for (const auto& name : seenNames(ByteView(buffer, static_cast<std::size_t>(n)))) seen_(name);
}

}  // namespace tessaranth
