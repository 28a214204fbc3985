/*
 * Keeps a virtual display alive in a child process and lets the parent steer it with lines of
 * text. On the parent's side launch() spawns the child with the arguments from commandLine() and
 * returns a Handle once a READY line with an id has come through the LineReader. In the child,
 * run() picks a backend and serve() creates the display, then answers requests until it is told or
 * forced to stop. Handle::select() recognises its answer by the size text alone, so both sides
 * must print a size the same way. A Handle and its terminator thread share one Child, whose lock
 * guards the exit state.
 */
#include "stream/display_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/signal_disposition.h"
#include "wire/log.h"

extern char** environ;

namespace tessaranth::DisplayHelper {
namespace {

// The pieces are views into `text`, so the caller must keep that text alive while using them.
// Empty pieces are dropped, so runs of separators count as one: "a  b" split at blanks gives "a"
// and "b".
std::vector<std::string_view> pieces(std::string_view text, char separator) {
  std::vector<std::string_view> result;
  while (!text.empty()) {
    auto at = text.find(separator);
    auto piece = text.substr(0, at);
    if (!piece.empty()) result.push_back(piece);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return result;
}

// Decimal digits with one optional sign, nothing else ("+-5" is no number).
template <typename T>
std::optional<T> decimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  T value{};
  // from_chars stops at the first character it cannot use and reports a value out of range, so
  // both tests are needed: "1920px" stops early at "p", and 4294967296 does not fit 32 bits.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Unlike decimal(), this takes fractions, and it refuses a leading plus because from_chars does
// not accept one.
std::optional<double> number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void writeLine(int fd, std::string line) {
  line.push_back('\n');
  std::string_view rest = line;
  while (!rest.empty()) {
    // A write may take only part of the line, so the loop offers what is left until nothing
    // remains. An interrupted write has taken nothing and is repeated unchanged.
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the host has gone; its end of input ends us next
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Cuts toward zero, so 1280.9 becomes "1280". The start arguments and the MODE requests both use
// it, which gives a size the same text in both places.
std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

std::variant<Arguments, ArgumentError> parseArguments(const std::vector<std::string>& arguments) {
  auto flag = std::find(arguments.begin(), arguments.end(), kFlag);
  // The four are the serial, both millimetre values and at least one size. Arguments before the
  // flag do not count.
  if (flag == arguments.end() || arguments.end() - flag - 1 < 4) return ArgumentError::usage;
  auto serial = decimal<std::uint32_t>(flag[1]);
  auto mmWidth = number(flag[2]);
  auto mmHeight = number(flag[3]);
  if (!serial || !mmWidth || !mmHeight) return ArgumentError::usage;
  Arguments result{*serial, {*mmWidth, *mmHeight}, {}};
  for (auto it = flag + 4; it != arguments.end(); ++it) {
    std::vector<std::uint32_t> numbers;
    for (auto piece : pieces(*it, 'x')) {
      // A piece that is no number is skipped and does not spoil the argument: "1920xabcx1080"
      // still leaves two numbers and makes a size, while "1920" leaves one and is ignored.
      if (auto n = decimal<std::uint32_t>(piece)) numbers.push_back(*n);
    }
    if (numbers.size() == 2) result.sizes.push_back({double(numbers[0]), double(numbers[1])});
  }
  if (result.sizes.empty()) return ArgumentError::sizes;
  return result;
}

Command parseCommand(std::string_view line) {
  std::vector<std::string_view> words;
  // Splitting at blanks and then at tabs lets either, or a mix, separate the words. The words
  // point into `line`.
  for (auto piece : pieces(line, ' ')) {
    for (auto word : pieces(piece, '\t')) words.push_back(word);
  }
  if (words.empty()) return {};
  if (words[0] == "QUIT") return {Command::Kind::quit};
  if (words[0] == "MODE" && words.size() == 3) {
    // Signed numbers are read on purpose of the reply: "MODE -1 600" is still a mode command, so
    // serve() answers it with ERR, whereas a line of kind none gets silence.
    auto w = decimal<std::int64_t>(words[1]);
    auto h = decimal<std::int64_t>(words[2]);
    if (w && h) return {Command::Kind::mode, *w, *h};
  }
  return {};
}

int serve(const std::vector<std::string>& arguments, VirtualDisplayBackend& backend, int input,
          int output) {
  auto parsed = parseArguments(arguments);
  if (auto* error = std::get_if<ArgumentError>(&parsed)) {
    writeLine(output, *error == ArgumentError::usage ? "ERR usage" : "ERR sizes");
    return 2;
  }
  const auto& args = std::get<Arguments>(parsed);
  auto id = backend.create(args.serial, args.millimeters, args.sizes);
  if (!id) {
    writeLine(output, "ERR create");
    return 3;
  }
  // create() has already succeeded here, so a failed apply() must be followed by destroy() before
  // leaving.
  if (!backend.apply()) {
    backend.destroy();
    writeLine(output, "ERR apply");
    return 4;
  }
  // The first size is tried before the line is written, so the host hears READY only after that
  // attempt. A failed attempt does not end the helper; it only adds a word, as in "READY 42
  // LOWDPI".
  writeLine(output,
            "READY " + std::to_string(*id) + (backend.select(args.sizes.front()) ? "" : " LOWDPI"));

  // The terminate signal (the host's last resort) still removes the display. One that the host was
  // started ignoring (and so passed on ignored) stays ignored: blocked, it would be read here.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signal : SignalDisposition::notIgnored({SIGTERM, SIGINT, SIGHUP})) {
    sigaddset(&signals, signal);
  }
  // Blocked signals stay pending and make signalFd readable instead of ending the process at once.
  // That lets the loop below finish and reach destroy().
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

  // Answers leave in the order of the requests: one thread reads, selects and answers.
  std::string pending;
  char chunk[4096];
  bool quit = false;
  while (!quit) {
    pollfd fds[2] = {{input, POLLIN, 0}, {signalFd, POLLIN, 0}};
    // Without a signal descriptor only the input is watched. The wait has no time limit, so an
    // idle helper uses no processor time.
    if (::poll(fds, signalFd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The signal is looked at before the input, so a terminate signal wins over requests that are
    // waiting to be read.
    if (signalFd >= 0 && fds[1].revents != 0) break;
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(input, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of input: the host ended or died
    // A line split across two reads is kept until its newline arrives.
    pending.append(chunk, static_cast<std::size_t>(n));
    std::size_t at;
    // One read can bring several lines, and all complete ones are handled before the next poll.
    // After QUIT the rest of the chunk is left unanswered.
    while (!quit && (at = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, at);
      pending.erase(0, at + 1);
      auto command = parseCommand(line);
      if (command.kind == Command::Kind::quit) {
        quit = true;
      } else if (command.kind == Command::Kind::mode) {
        // Zero and negative sizes are refused before the backend is asked. The reply repeats the
        // parsed numbers, so "MODE 0 600" is answered with "ERR 0 600".
        bool ok = command.width > 0 && command.height > 0 &&
                  backend.select({double(command.width), double(command.height)});
        writeLine(output, (ok ? "OK " : "ERR ") + std::to_string(command.width) + " " +
                              std::to_string(command.height));
      }
    }
  }
  // QUIT, end of input, a signal and a failed poll or read all leave the loop and meet here, so
  // the display is removed in each case.
  backend.destroy();
  if (signalFd >= 0) ::close(signalFd);
  return 0;
}

void run(const std::vector<std::string>& arguments) {
  // Every line reaches the host as soon as it is written: serve() writes straight to the
  // descriptor, never through a buffered stream.
  std::unique_ptr<VirtualDisplayBackend> backend;
  // Being set is enough: an empty value also selects the scripted backend.
  if (const char* script = std::getenv(kFakeVariable)) {
    backend = makeScriptedVirtualDisplay(script);
  } else {
    backend = makeRandrVirtualDisplay();
  }
  int status = serve(arguments, *backend, STDIN_FILENO, STDOUT_FILENO);
  // _Exit() runs no destructors and no exit handlers, so the backend has to be released by hand
  // first.
  backend.reset();
  std::_Exit(status);
}

std::vector<std::string> commandLine(std::uint32_t serial, const std::vector<Size>& sizes,
                                     Size millimeters) {
  char width[64];
  char height[64];
  std::snprintf(width, sizeof width, "%.1f", millimeters.width);
  std::snprintf(height, sizeof height, "%.1f", millimeters.height);
  // The order must match what parseArguments() reads: flag, serial, width, height, then the sizes,
  // with 1920 by 1080 written as "1920x1080".
  std::vector<std::string> args = {std::string(kFlag), std::to_string(serial), width, height};
  for (const auto& size : sizes) args.push_back(whole(size.width) + "x" + whole(size.height));
  return args;
}

// --- LineReader -------------------------------------------------------------------------------

LineReader::LineReader(int fd) : fd_(fd), thread_([this] { loop(); }) {}

LineReader::~LineReader() {
  // The notification wakes the thread out of poll(). The descriptor may be closed only after the
  // join, or the thread could poll a number that already belongs to another file.
  stop_.notify();
  thread_.join();
  ::close(fd_);
}

// Runs on thread_, which is declared as the last member so that the lock, the queue and the stop
// event exist before it starts.
void LineReader::loop() {
  char chunk[4096];
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // end of the child's output
    // The lock is taken only after the read, so next() and drop() are not held up while this
    // thread waits for the child.
    std::lock_guard lock(mutex_);
    buffer_.append(chunk, static_cast<std::size_t>(n));
    std::size_t at;
    // Only complete lines are queued. If "READY 4" and "2\n" arrive in two reads, the first part
    // waits in buffer_ and one line "READY 42" comes out.
    while ((at = buffer_.find('\n')) != std::string::npos) {
      lines_.push_back(buffer_.substr(0, at));
      buffer_.erase(0, at + 1);
    }
    cond_.notify_all();
  }
}

std::optional<std::string> LineReader::next(Duration timeout) {
  std::unique_lock lock(mutex_);
  // Handle::select() may pass a negative rest of its deadline. Raising it to zero still hands out
  // a line that is already queued.
  if (!cond_.wait_for(lock, std::max(timeout, Duration::zero()), [&] { return !lines_.empty(); })) {
    return std::nullopt;
  }
  auto line = std::move(lines_.front());
  lines_.pop_front();
  return line;
}

void LineReader::drop() {
  std::lock_guard lock(mutex_);
  // buffer_ is left alone, so a line that is half read still arrives whole later.
  lines_.clear();
}

// --- Handle -----------------------------------------------------------------------------------

// The child process, reaped in one place under the lock, so a signal never reaches a process
// that merely reused its pid.
struct Handle::Child {
  pid_t pid = -1;
  std::mutex mutex;
  bool exited = false;
  int status = 0;

  bool poll() {
    std::lock_guard lock(mutex);
    if (!exited) {
      int raw = 0;
      // WNOHANG makes waitpid() return 0 while the child runs. Once it returns the pid the child
      // is reaped and the number may be reused, so `exited` keeps waitpid() from being called
      // again.
      if (::waitpid(pid, &raw, WNOHANG) == pid) {
        exited = true;
        status = raw;
      }
    }
    return exited;
  }
  void signal(int sig) {
    std::lock_guard lock(mutex);
    // A dead child keeps its pid until it is reaped, and reaping needs this same lock, so the pid
    // still belongs to the child here.
    if (!exited) ::kill(pid, sig);
  }
  // Checks before it sleeps, so a zero timeout is a single look. The lock is free during the
  // sleep, which lets other threads call signal() or poll() meanwhile.
  bool waitFor(Duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!poll()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
};

Handle::~Handle() {
  terminate();
  // Destroying a joinable thread would end the program. The join can block for the grace time plus
  // two and five seconds, about eight with the default options.
  if (terminator_.joinable()) terminator_.join();
}

bool Handle::running() { return !child_->poll(); }

bool Handle::waitForExit(Duration timeout) { return child_->waitFor(timeout); }

std::optional<int> Handle::exitStatus() {
  // `status` is written once, before poll() first returns true, so it can be read here without the
  // lock.
  if (!child_->poll() || !WIFEXITED(child_->status)) return std::nullopt;
  return WEXITSTATUS(child_->status);
}

bool Handle::select(Size points) {
  // Only a size offered at launch is accepted, compared exactly. Asking for the current one
  // succeeds without any traffic.
  if (std::find(sizes_.begin(), sizes_.end(), points) == sizes_.end()) return false;
  if (points == current_) return true;
  if (!running()) return false;
  // A late answer to an earlier request must not count for this one.
  reader_->drop();
  const std::string size = whole(points.width) + " " + whole(points.height);
  const std::string request = "MODE " + size + "\n";
  (void)::send(input_, request.data(), request.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + modeTimeout_;
  while (true) {
    // All lines share one deadline, so unrelated lines cannot stretch the wait. An answer that
    // names another size is passed over, and current_ changes only on a matching OK.
    auto line = reader_->next(deadline - std::chrono::steady_clock::now());
    if (!line) return false;
    if (*line == "OK " + size) {
      current_ = points;
      return true;
    }
    if (*line == "ERR " + size) return false;
  }
}

void Handle::terminate() {
  // input_ also marks whether terminate() has run: it becomes -1 below, so a later call, such as
  // the destructor's, returns here and starts no second thread.
  if (input_ < 0) return;
  if (running()) {
    static constexpr std::string_view kQuit = "QUIT\n";
    (void)::send(input_, kQuit.data(), kQuit.size(), MSG_NOSIGNAL);
  }
  ::close(input_);
  input_ = -1;
  // A child that ignores QUIT gets the terminate signal after the grace time, and one that
  // ignores that too is killed, so no helper outlives its handle for long.
  terminator_ = std::thread([child = child_, grace = quitGrace_] {
    if (child->waitFor(grace)) return;
    child->signal(SIGTERM);
    if (child->waitFor(seconds(2.0))) return;
    child->signal(SIGKILL);
    // SIGKILL cannot be ignored; this wait is there to reap the child, which would otherwise stay
    // behind as a zombie.
    child->waitFor(seconds(5.0));
  });
}

std::unique_ptr<Handle> launch(std::uint32_t serial, const std::vector<Size>& sizes,
                               Size millimeters, const LaunchOptions& options) {
  if (sizes.empty() || options.executable.empty()) return nullptr;
  std::vector<std::string> argv = {options.executable};
  for (auto& arg : commandLine(serial, sizes, millimeters)) argv.push_back(std::move(arg));

  // Input is a socket pair so that writing to a helper that died fails instead of raising
  // SIGPIPE; our ends are close-on-exec so no other child keeps the helper's input open.
  int toChild[2];
  int fromChild[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toChild) != 0) {
    Log::info(std::string("display: helper launch failed ") + std::strerror(errno));
    return nullptr;
  }
  if (::pipe2(fromChild, O_CLOEXEC) != 0) {
    Log::info(std::string("display: helper launch failed ") + std::strerror(errno));
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies made by dup2 lose the close-on-exec flag, so the child keeps only its standard
  // descriptors and the originals close by themselves.
  posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& arg : argv) args.push_back(arg.data());
  args.push_back(nullptr);
  std::vector<std::string> environment;
  // An extra NAME=value replaces the inherited NAME (getenv would find the first one).
  auto overridden = [&](std::string_view entry) {
    // The name keeps its "=", so an extra "PATH=/x" replaces "PATH=/bin" but leaves "PATHS=1"
    // alone.
    auto name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(options.extraEnvironment.begin(), options.extraEnvironment.end(),
                       [&](const std::string& extra) { return extra.starts_with(name); });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) environment.emplace_back(*e);
  }
  for (const auto& extra : options.extraEnvironment) environment.push_back(extra);
  std::vector<char*> envp;
  // The pointers are taken only once `environment` is complete, because a growing vector may move
  // its strings and leave them dangling.
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  // The parent then closes its copies of the child's ends. If the write end stayed open here, the
  // reader would never see the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  if (failed != 0) {
    // posix_spawn() returns the error number itself, so errno is not consulted.
    Log::info(std::string("display: helper launch failed ") + std::strerror(failed));
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return nullptr;
  }

  // The constructor is private and launch() is a friend, which make_unique is not. Once filled in,
  // the handle owns the child and both descriptors, so an early return cleans up through its
  // destructor.
  std::unique_ptr<Handle> handle(new Handle());
  handle->child_ = std::make_shared<Handle::Child>();
  handle->child_->pid = pid;
  handle->input_ = toChild[1];
  handle->reader_ = std::make_unique<LineReader>(fromChild[0]);
  handle->sizes_ = sizes;
  handle->current_ = sizes.front();
  handle->modeTimeout_ = options.modeTimeout;
  handle->quitGrace_ = options.quitGrace;

  auto line = handle->reader_->next(options.readyTimeout);
  std::vector<std::string_view> words;
  if (line) words = pieces(*line, ' ');
  std::optional<std::uint32_t> id;
  // An ERR line, a missing id or no line in time all leave `id` empty.
  if (words.size() >= 2 && words[0] == "READY") id = decimal<std::uint32_t>(words[1]);
  if (!id) {
    Log::info("display: helper did not become ready");
    handle->child_->signal(SIGTERM);
    return nullptr;  // the handle's end makes sure the child goes
  }
  // In a plain "READY 42" the last word is the id itself, so this matches only when the extra word
  // was sent.
  if (words.back() == "LOWDPI") Log::info("display: helper could not select HiDPI mode");
  handle->id_ = *id;
  return handle;
}

}  // namespace tessaranth::DisplayHelper
