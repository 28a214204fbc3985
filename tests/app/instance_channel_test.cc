/*
 * Exercises the single-instance channel over real Unix sockets, each test in a temporary folder of
 * its own. The fixture's claim() plays a program start: the first claim listens, a later one hands
 * its request to the listener. What the listener takes in shows up in reopens_ and links_ once the
 * test runs main_, so tests wait with runUntil before they compare. Log lines gather in logs_
 * under a mutex. RawClient speaks to the same socket byte by byte, for input that InstanceRequest
 * would not write.
 */
#include "app/instance_channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/main_queue.h"
#include "support/manual_clock.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Role = InstanceChannel::Role;

// A link as the desktop hands it over; its code must never reach a log line.
const std::string kCode = "7K3MQ9XZ";
// Built from kCode so that a test can search the log for the code alone and catch a line that
// quotes only part of the link. kCode has to stay above this line, because its value is read here
// during start-up.
const std::string kLink =
    "tessaranth://pair?v=1&id=00112233445566778899aabbccddeeff&n=Desk&p=52701"
    "&a=192.168.1.2&c=" +
    kCode;

// mkdtemp writes the final name over the X characters in place, so it needs the string's own
// writable buffer, and the same string is then the path to return.
fs::path makeTempFolder() {
  std::string pattern = (fs::temp_directory_path() / "tessaranth-instance-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The zeroed struct and the copy limit of one byte less than the field keep the name terminated. A
// longer path would be cut to a different name, so this suits only short paths such as those in
// the temporary folder.
sockaddr_un addressOf(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A raw client: what a second start would do by hand, or a misbehaving peer.
class RawClient {
 public:
  // A failed connect is kept in connected_ rather than raised, so that the test can assert on it.
  explicit RawClient(const fs::path& socket) : fd_(::socket(AF_UNIX, SOCK_STREAM, 0)) {
    const auto address = addressOf(socket);
    connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // Bounds each recv to ten seconds. If the listener never closes, closedByPeer() then returns
    // false instead of hanging the test run.
    const timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Sends what it can (the listener may close early) and ends the sending side.
  void send(std::string_view bytes, bool end = true) {
    while (!bytes.empty()) {
      // The listener may already have closed its end, and without MSG_NOSIGNAL that write would
      // raise SIGPIPE and kill the whole test process. With it the call just returns -1 and the
      // loop ends.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // Closes only the sending half: the listener sees the end of the request while this side can
    // still receive and so notice the close.
    if (end) ::shutdown(fd_, SHUT_WR);
  }
  // Waits until the listener has closed the connection.
  bool closedByPeer() {
    char byte;
    ssize_t n;
    do {
      n = ::recv(fd_, &byte, 1, 0);
    } while (n > 0);
    // Closing a Unix socket that still holds unread bytes reaches the peer as ECONNRESET, which
    // happens when a request is dropped before it is read to the end. A timeout leaves another
    // errno and yields false.
    return n == 0 || errno == ECONNRESET;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// Holds everything a claim needs and everything its callbacks write to. The callbacks capture the
// fixture itself, so no channel may outlive the test object.
class InstanceChannelTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = makeTempFolder(); }
  void TearDown() override {
    // Channels go first: a listener removes its own socket when it is destroyed, and its folder
    // should still be there for that.
    channels_.clear();
    fs::remove_all(folder_);
  }

  InstanceChannel::Options options() {
    InstanceChannel::Options options;
    options.folder = folder_;
    options.uid = ::geteuid();
    // The lock lets the channel log from a thread other than the one running the test.
    options.log = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      logs_.emplace_back(line);
    };
    return options;
  }

  InstanceChannel::Events events() {
    // These members have no lock, unlike logs_. The callbacks must therefore run on the test's own
    // thread, from within main_.
    return {.onReopen = [this] { ++reopens_; },
            .onUrl = [this](const std::string& link) { links_.push_back(link); }};
  }

  // Starts one instance, with `custom` in place of the fixture's options when given. A listening
  // channel is also stored in channels_, since otherwise a call such as `claim(...).role` would
  // destroy the listener at the end of its statement and the next claim would find nobody to
  // forward to.
  InstanceChannel::Claim claim(const InstanceRequest& request,
                               std::optional<InstanceChannel::Options> custom = std::nullopt) {
    auto result = InstanceChannel::claim(main_, request, events(), custom ? *custom : options());
    if (result.channel) channels_.push_back(result.channel);
    return result;
  }

  // Runs the main queue until `done` holds (false after a generous bound, never a timing test).
  template <typename Done>
  bool runUntil(Done done) {
    const auto limit = std::chrono::steady_clock::now() + 20s;
    // The condition is tested before the queue runs, so one that already holds returns at once
    // without delivering anything further.
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      // Short slices keep the wait close to the event: the condition is looked at again after
      // about 5 ms of queue work.
      main_.runFor(5ms);
    }
    return true;
  }

  // Returns a copy made under the lock, so callers can walk or compare the lines while the
  // listener goes on logging.
  std::vector<std::string> logs() {
    std::lock_guard lock(mutex_);
    return logs_;
  }
  std::size_t logCount() { return logs().size(); }
  bool logsMention(std::string_view text) {
    for (const auto& line : logs()) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  fs::path socketPath() const { return folder_ / "instance"; }

  MainQueue main_;
  fs::path folder_;
  std::mutex mutex_;
  std::vector<std::string> logs_;
  int reopens_ = 0;
  std::vector<std::string> links_;
  // Shared with the Claim a test may hold: a listener ends only when both this entry and the
  // test's own pointer are gone.
  std::vector<std::shared_ptr<InstanceChannel>> channels_;
};

TEST_F(InstanceChannelTest, ASecondStartHandsReopenToTheFirst) {
  ASSERT_EQ(claim(InstanceRequest::reopen()).role, Role::listening);
  // A forwarding start gets no channel, as its work is done once the request is handed over.
  const auto second = claim(InstanceRequest::reopen());
  EXPECT_EQ(second.role, Role::forwarded);
  EXPECT_EQ(second.channel, nullptr);
  ASSERT_TRUE(runUntil([&] { return reopens_ == 1; }));
  EXPECT_TRUE(links_.empty());
  EXPECT_TRUE(logs().empty());
  // The first instance keeps listening.
  EXPECT_EQ(claim(InstanceRequest::reopen()).role, Role::forwarded);
  EXPECT_TRUE(runUntil([&] { return reopens_ == 2; }));
}

TEST_F(InstanceChannelTest, ASecondStartHandsItsLinkOnWithoutLoggingIt) {
  ASSERT_EQ(claim(InstanceRequest::reopen()).role, Role::listening);
  EXPECT_EQ(claim(InstanceRequest::url(kLink)).role, Role::forwarded);
  ASSERT_TRUE(runUntil([&] { return links_.size() == 1; }));
  EXPECT_EQ(links_[0], kLink);
  EXPECT_EQ(reopens_, 0);

  // A link that one line cannot carry still brings the instance forward, is named nowhere, and
  // the log says why it was left out.
  const struct {
    // The four links fail for three reasons: too long, a control character (a newline or an
    // escape), and empty. Each falls back to a plain reopen, so reopens_ rises by one per case
    // while links_ stays at the single link from above.
    std::string link;
    const char* line;
  } cases[] = {
      {kLink + std::string(InstanceRequest::kMaxLine, 'a'),
       "instance: a link too long for the running instance was left out"},
      {kLink + "\n", "instance: a link with control characters was left out"},
      {"tessaranth://pair?c=" + kCode + "\x1b[2J",
       "instance: a link with control characters was left out"},
      {"", "instance: an empty link was left out"},
  };
  int reopens = 0;
  for (const auto& c : cases) {
    {
      // The listener from the start of the test is still alive and may log, so the reset takes the
      // lock too. It leaves exactly one line to compare per case.
      std::lock_guard lock(mutex_);
      logs_.clear();
    }
    EXPECT_EQ(claim(InstanceRequest::url(c.link)).role, Role::forwarded) << c.line;
    ASSERT_TRUE(runUntil([&] { return reopens_ == reopens + 1; })) << c.line;
    ++reopens;
    EXPECT_EQ(logs(), std::vector<std::string>{c.line});
    EXPECT_FALSE(logsMention(kCode)) << c.line;
  }
  EXPECT_EQ(links_.size(), 1u);
}

TEST_F(InstanceChannelTest, AStaleSocketIsReplacedAndALiveOneKept) {
  // A socket whose process is gone: the name exists and refuses connections.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf(socketPath());
    // Bound but never put into listening state. Closing the descriptor does not remove the name
    // from the folder, which is what a crashed instance leaves behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::exists(socketPath()));
  ASSERT_EQ(claim(InstanceRequest::reopen()).role, Role::listening);
  EXPECT_EQ(claim(InstanceRequest::url(kLink)).role, Role::forwarded);
  ASSERT_TRUE(runUntil([&] { return links_.size() == 1; }));
  EXPECT_TRUE(logs().empty());
}

TEST_F(InstanceChannelTest, AFileInPlaceOfTheSocketCountsAsStale) {
  { std::ofstream(socketPath()) << "left over"; }
  // Linux refuses a connection to an ordinary file just as it does to a dead socket, so the claim
  // takes both for leftovers and puts its own socket there.
  ASSERT_EQ(claim(InstanceRequest::reopen()).role, Role::listening);
  EXPECT_EQ(claim(InstanceRequest::reopen()).role, Role::forwarded);
  EXPECT_TRUE(runUntil([&] { return reopens_ == 1; }));
}

// Another user's peer, and one whose credentials cannot be read, are dropped unheard.
TEST_F(InstanceChannelTest, AConnectionFromAnotherUserIsDropped) {
  // Two rounds: a uid one above ours, and no uid at all. Both must end in the same log line, so an
  // unreadable peer is treated like a foreign one.
  for (const std::optional<uid_t> peer :
       {std::optional<uid_t>(::geteuid() + 1), std::optional<uid_t>()}) {
    auto custom = options();
    std::atomic<int> asked = 0;
    // Stands in for the real credential lookup, since a test cannot connect as another user. The
    // counter is atomic because the lookup may run off the test's thread.
    custom.peerUid = [&](int) {
      ++asked;
      return peer;
    };
    auto listener = claim(InstanceRequest::reopen(), custom);
    ASSERT_EQ(listener.role, Role::listening);
    RawClient client(socketPath());
    ASSERT_TRUE(client.connected());
    client.send("reopen\n");
    EXPECT_TRUE(client.closedByPeer());
    EXPECT_EQ(asked, 1);
    // Gives a reopen that was wrongly let through time to arrive before its absence is checked.
    main_.runFor(20ms);
    EXPECT_EQ(reopens_, 0);
    EXPECT_EQ(logs(),
              std::vector<std::string>{"instance: a connection from another user was dropped"});
    // `listener` still shares the channel until the end of this round. After that nobody listens,
    // so the next round's claim gets the listening role again.
    channels_.clear();
    logs_.clear();
  }
}

TEST_F(InstanceChannelTest, PeerCredentialsNameTheConnectedProcessUser) {
  int pair[2];
  // Both ends are made by this process, so the credentials the kernel reports must be our own
  // effective uid. The invalid descriptor below shows that a failed lookup gives no uid rather
  // than a default one.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  EXPECT_EQ(InstanceChannel::peerCredentialsUid(pair[0]), ::geteuid());
  ::close(pair[0]);
  ::close(pair[1]);
  EXPECT_EQ(InstanceChannel::peerCredentialsUid(-1), std::nullopt);
}

TEST_F(InstanceChannelTest, AnythingButOneShortLineIsDroppedWithOneLogLine) {
  ASSERT_EQ(claim(InstanceRequest::reopen()).role, Role::listening);
  struct Case {
    std::string bytes;
    std::string_view line;
  };
  // Even without \"url \" and the newline this is longer than kMaxLine, because kMaxLine letters
  // are added to a link that is not empty.
  const std::string tooLong = "url " + kLink + std::string(InstanceRequest::kMaxLine, 'a') + "\n";
  // The cases cover size, shape and wording in that order. A valid link line followed by a second
  // line is dropped whole, so its link must not arrive either. A request without its newline is
  // refused, and case and trailing spaces count.
  const Case cases[] = {
      {tooLong, "instance: a request longer than 4 KiB was dropped"},
      {std::string(100000, 'a'), "instance: a request longer than 4 KiB was dropped"},
      {"url " + kLink + "\nreopen\n", "instance: a request that was not one line was dropped"},
      {"url " + kLink, "instance: a request that was not one line was dropped"},
      {"", "instance: a request that was not one line was dropped"},
      {"url \n", "instance: an unknown request was dropped"},
      {"REOPEN\n", "instance: an unknown request was dropped"},
      {"reopen \n", "instance: an unknown request was dropped"},
  };
  for (const auto& c : cases) {
    // Lines pile up across the cases here, so each one is checked as exactly one more than before.
    const auto before = logCount();
    RawClient client(socketPath());
    ASSERT_TRUE(client.connected());
    client.send(c.bytes);
    EXPECT_TRUE(client.closedByPeer());
    ASSERT_TRUE(runUntil([&] { return logCount() == before + 1; })) << c.line;
    EXPECT_EQ(logs().back(), c.line);
  }
  main_.runFor(20ms);
  EXPECT_EQ(reopens_, 0);
  EXPECT_TRUE(links_.empty());
  EXPECT_FALSE(logsMention(kCode));
  // The longest line that fits still gets through.
  const std::string longest(InstanceRequest::kMaxLine - 5, 'b');
  RawClient client(socketPath());
  // \"url \" takes four bytes and the newline one, so a link of kMaxLine - 5 bytes makes a line of
  // exactly kMaxLine.
  client.send("url " + longest + "\n");
  ASSERT_TRUE(runUntil([&] { return links_.size() == 1; }));
  EXPECT_EQ(links_[0], longest);
}

TEST_F(InstanceChannelTest, AConnectionThatNeverEndsIsDroppedAtItsDeadline) {
  auto clock = std::make_shared<test::ManualClock>();
  auto custom = options();
  custom.clock = clock;
  ASSERT_EQ(claim(InstanceRequest::reopen(), custom).role, Role::listening);
  RawClient client(socketPath());
  // The request itself is complete and valid. Only the end of the stream is withheld, and the
  // listener must not act on the line before it sees that end.
  client.send("reopen\n", /*end=*/false);
  // The clock may move only once the listener waits on it. Advanced earlier, the deadline would be
  // counted from the later time and the steps below would miss it.
  ASSERT_TRUE(runUntil([&] { return clock->pendingWakeups() == 1; }));
  // One millisecond short of the deadline nothing may happen; the next advance lands exactly on it
  // and must drop the connection.
  clock->advance(InstanceChannel::kReadTimeout - 1ms);
  main_.runFor(20ms);
  EXPECT_TRUE(logs().empty());
  clock->advance(1ms);
  EXPECT_TRUE(client.closedByPeer());
  ASSERT_TRUE(runUntil([&] { return logCount() == 1; }));
  EXPECT_EQ(logs()[0], "instance: a request that did not end in time was dropped");
  EXPECT_EQ(reopens_, 0);
}

TEST_F(InstanceChannelTest, TheListenerRemovesOnlyItsOwnSocket) {
  auto first = claim(InstanceRequest::reopen()).channel;
  ASSERT_NE(first, nullptr);
  // The fixture and `first` share the channel, so both have to let go before it is destroyed and
  // its socket removed.
  channels_.clear();
  first.reset();
  EXPECT_FALSE(fs::exists(socketPath()));

  // An instance whose name was taken over (removed as stale by a newer one) leaves the newer
  // one's socket alone when it goes.
  auto old = claim(InstanceRequest::reopen()).channel;
  ASSERT_NE(old, nullptr);
  // Taking the name away does not stop the old listener; it just can no longer be reached by path.
  // The next claim therefore finds no socket and listens under the same name.
  fs::remove(socketPath());
  ASSERT_EQ(claim(InstanceRequest::reopen()).role, Role::listening);
  // Drops only the old channel. Clearing the whole list would end the newer listener as well and
  // remove the socket that must survive.
  std::erase(channels_, old);
  old.reset();
  EXPECT_TRUE(fs::exists(socketPath()));
  EXPECT_EQ(claim(InstanceRequest::reopen()).role, Role::forwarded);
  EXPECT_TRUE(runUntil([&] { return reopens_ == 1; }));
}

TEST_F(InstanceChannelTest, RacingFirstStartsEndWithOneListener) {
  constexpr int kStarts = 8;
  for (int round = 0; round < 40; ++round) {
    // Every other round starts from a stale socket.
    if (round % 2 == 1) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      const auto address = addressOf(socketPath());
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
    }
    reopens_ = 0;
    std::vector<InstanceChannel::Claim> claims(kStarts);
    // Holds the threads until all eight have arrived, so that their claims overlap as closely as
    // possible.
    std::barrier start(kStarts);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Calls the channel directly, because the fixture's claim() would append to channels_ from
        // several threads without a lock. Each thread writes only its own slot of `claims`, which
        // needs none.
        claims[i] = InstanceChannel::claim(main_, InstanceRequest::reopen(), events(), options());
      });
    }
    for (auto& thread : threads) thread.join();
    int listening = 0;
    int forwarded = 0;
    for (const auto& c : claims) {
      listening += c.role == Role::listening;
      forwarded += c.role == Role::forwarded;
    }
    ASSERT_EQ(listening, 1) << "round " << round;
    // One listener and seven forwarders make up all eight starts, so no start may end up alone,
    // even when several find the same stale socket.
    ASSERT_EQ(forwarded, kStarts - 1) << "round " << round;
    ASSERT_TRUE(runUntil([&] { return reopens_ == kStarts - 1; })) << "round " << round;
    EXPECT_TRUE(logs().empty());
    // Ends this round's listener, so the next round starts without a live socket.
    claims.clear();
    EXPECT_FALSE(fs::exists(socketPath()));
  }
}

TEST_F(InstanceChannelTest, ASocketPathTooLongForTheSystemMeansNoSingleInstance) {
  auto custom = options();
  // A Unix socket path holds 108 bytes on Linux, while a single folder name may have 255. A name
  // of 120 letters is thus valid for the file system but too long for the socket.
  custom.folder = folder_ / std::string(120, 'f');
  EXPECT_EQ(claim(InstanceRequest::reopen(), custom).role, Role::alone);
  EXPECT_EQ(logs(),
            std::vector<std::string>{"instance: no single instance (the socket path is too long)"});
}

// The folder rule: the runtime folder when there is one, else a private folder in /tmp, used
// only when it is a real folder of ours that nobody else can enter.
TEST_F(InstanceChannelTest, TheSocketFolderIsAPrivateFolderOfOurs) {
  const uid_t uid = ::geteuid();
  const fs::path runtime = folder_ / "runtime";
  const fs::path tmp = folder_ / "tmp";
  fs::create_directories(runtime);
  fs::create_directories(tmp);
  const auto ours = tmp / ("tessaranth-" + std::to_string(uid));
  // Uses lstat so that a link reports its own mode and not its target's. The mask drops the file
  // type and keeps the permission bits, to compare with 0700.
  auto mode = [](const fs::path& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
  };

  auto folder = InstanceChannel::folderFor(runtime.c_str(), uid, tmp);
  ASSERT_TRUE(std::holds_alternative<fs::path>(folder));
  EXPECT_EQ(std::get<fs::path>(folder), runtime / "tessaranth");
  EXPECT_EQ(mode(runtime / "tessaranth"), 0700u);

  // No runtime folder, or a relative one, which the base-directory rules ignore.
  for (const char* variable : {static_cast<const char*>(nullptr), "", "relative/run"}) {
    folder = InstanceChannel::folderFor(variable, uid, tmp);
    // The reason is read only if the assertion fails, which is when the result holds a string; on
    // a path std::get would throw.
    ASSERT_TRUE(std::holds_alternative<fs::path>(folder)) << std::get<std::string>(folder);
    EXPECT_EQ(std::get<fs::path>(folder), ours);
    // The first round creates the folder and the later two find it there, so all three must agree
    // on its mode.
    EXPECT_EQ(mode(ours), 0700u);
  }
  // An existing private folder of ours is used as it is.
  EXPECT_TRUE(std::holds_alternative<fs::path>(InstanceChannel::folderFor(nullptr, uid, tmp)));

  struct Refused {
    const char* what;
    // Each step first clears what the case before left at `ours`, then builds one single ground
    // for refusal.
    std::function<void()> prepare;
    uid_t uid;
    std::string reason;
  };
  const Refused refused[] = {
      {"a link to a folder of ours",
       [&] {
         fs::remove_all(ours);
         fs::create_directory(folder_ / "elsewhere");
         // The target is private and ours, so the link itself is the only thing left to refuse.
         fs::permissions(folder_ / "elsewhere", fs::perms::owner_all, fs::perm_options::replace);
         fs::create_directory_symlink(folder_ / "elsewhere", ours);
       },
       uid, ours.string() + " is not a folder"},
      {"a file",
       [&] {
         fs::remove_all(ours);
         std::ofstream(ours) << "x";
       },
       uid, ours.string() + " is not a folder"},
      {"a folder open to others",
       [&] {
         fs::remove_all(ours);
         fs::create_directory(ours);
         fs::permissions(ours,
                         fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec,
                         fs::perm_options::replace);
       },
       uid, ours.string() + " is open to other users"},
      // Our own folder stands for another user's: the rule only compares owners.
      {"another user's folder",
       [&] {
         fs::remove_all(ours);
         fs::create_directory(tmp / ("tessaranth-" + std::to_string(uid + 1)));
         // Private to its owner, so only the owner can be the reason. The folder is ours while the
         // rule is asked about uid + 1.
         fs::permissions(tmp / ("tessaranth-" + std::to_string(uid + 1)), fs::perms::owner_all,
                         fs::perm_options::replace);
       },
       uid + 1,
       (tmp / ("tessaranth-" + std::to_string(uid + 1))).string() + " belongs to another user"},
  };
  for (const auto& r : refused) {
    r.prepare();
    folder = InstanceChannel::folderFor(nullptr, r.uid, tmp);
    ASSERT_TRUE(std::holds_alternative<std::string>(folder)) << r.what;
    EXPECT_EQ(std::get<std::string>(folder), r.reason) << r.what;
  }
}

// The process's own rule: a developer instance neither listens nor forwards, even with a
// running instance beside it; without one it claims the runtime folder.
TEST_F(InstanceChannelTest, ADeveloperInstanceNeitherListensNorForwards) {
  const fs::path runtime = folder_ / "runtime";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  // A null value means the variable was not set before, which is different from set but empty: an
  // empty TESSARANTH_HOME already makes a developer instance.
  auto restore = [](const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  };
  const char* home = std::getenv("TESSARANTH_HOME");
  // Copied into a string, because the pointer from getenv may no longer be valid after the setenv
  // calls below.
  const std::optional<std::string> savedHome =
      home ? std::optional<std::string>(home) : std::nullopt;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  const std::optional<std::string> savedXdg = xdg ? std::optional<std::string>(xdg) : std::nullopt;
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);

  ::unsetenv("TESSARANTH_HOME");
  auto normal = InstanceChannel::claimForThisProcess(main_, InstanceRequest::reopen(), events());
  EXPECT_EQ(normal.role, Role::listening);
  EXPECT_TRUE(fs::exists(runtime / "tessaranth" / "instance"));

  ::setenv("TESSARANTH_HOME", "", 1);
  auto developer = InstanceChannel::claimForThisProcess(main_, InstanceRequest::reopen(), events());
  EXPECT_EQ(developer.role, Role::alone);
  EXPECT_EQ(developer.channel, nullptr);
  main_.runFor(20ms);
  EXPECT_EQ(reopens_, 0);

  // This channel was claimed without the fixture and has no other owner, so its socket goes here.
  // The last check then shows that the developer start creates none of its own.
  normal.channel.reset();
  ::setenv("TESSARANTH_HOME", "/nonexistent/home", 1);
  developer = InstanceChannel::claimForThisProcess(main_, InstanceRequest::reopen(), events());
  EXPECT_EQ(developer.role, Role::alone);
  EXPECT_FALSE(fs::exists(runtime / "tessaranth" / "instance"));

  restore("TESSARANTH_HOME", savedHome ? savedHome->c_str() : nullptr);
  restore("XDG_RUNTIME_DIR", savedXdg ? savedXdg->c_str() : nullptr);
}

TEST_F(InstanceChannelTest, RequestLinesReadBackAsTheirRequests) {
  EXPECT_EQ(InstanceRequest::reopen().line(), "reopen\n");
  EXPECT_EQ(InstanceRequest::url(kLink).line(), "url " + kLink + "\n");
  EXPECT_EQ(InstanceRequest::parse("reopen\n"),
            (std::variant<InstanceRequest, InstanceRequest::Refusal>(InstanceRequest::reopen())));
  EXPECT_EQ(std::get<InstanceRequest>(InstanceRequest::parse("url " + kLink + "\n")),
            InstanceRequest::url(kLink));
  // A link the line cannot carry is not written at all.
  EXPECT_EQ(InstanceRequest::url("").line(), std::nullopt);
  // Written out, the newline would end the link early and leave a second line reading \"reopen\".
  EXPECT_EQ(InstanceRequest::url("a\nreopen").line(), std::nullopt);
  EXPECT_EQ(InstanceRequest::url(std::string(InstanceRequest::kMaxLine - 5, 'a')).line()->size(),
            InstanceRequest::kMaxLine);
  // One byte more than the case above: 4 + (kMaxLine - 4) + 1 is kMaxLine + 1, which no longer
  // fits.
  EXPECT_EQ(InstanceRequest::url(std::string(InstanceRequest::kMaxLine - 4, 'a')).line(),
            std::nullopt);
  EXPECT_EQ(InstanceRequest::url(kLink).unsendable(), std::nullopt);
  EXPECT_EQ(InstanceRequest::reopen().unsendable(), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
