#include "app/instance_channel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "base/asio_access.h"
#include "base/timer_handle.h"
#include "wire/log.h"

namespace tessaranth {

namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

// A descriptor that moves with its owner and closes on every way out.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~OwnedFd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

constexpr Duration kAcceptRetry = std::chrono::seconds(1);

// A request's connection must never keep a start waiting for long.
constexpr int kSendTimeoutSeconds = 2;

sockaddr_un addressOf(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size() + 1);
  return address;
}

OwnedFd newSocket() { return OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// What a connection attempt to the socket name found.
enum class Reach { connected, refused, absent, failed };

struct Attempt {
  Reach reach = Reach::failed;
  OwnedFd fd;
  int error = 0;
};

Attempt connectTo(const std::filesystem::path& path) {
  Attempt attempt;
  OwnedFd fd = newSocket();
  if (!fd.valid()) {
    attempt.error = errno;
    return attempt;
  }
  const timeval timeout{kSendTimeoutSeconds, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const sockaddr_un address = addressOf(path);
  int result;
  do {
    result = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    attempt.reach = Reach::connected;
    attempt.fd = std::move(fd);
    return attempt;
  }
  attempt.error = errno;
  // A name with nobody behind it refuses; so does a file there that is no socket.
  if (errno == ECONNREFUSED) attempt.reach = Reach::refused;
  if (errno == ENOENT) attempt.reach = Reach::absent;
  return attempt;
}

// Writes the whole line, then ends our side, so the listener reads it to its end.
bool sendLine(int fd, std::string_view line) {
  while (!line.empty()) {
    const ssize_t written = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return ::shutdown(fd, SHUT_WR) == 0;
}

// Holds an exclusive flock of the lock file for its lifetime.
class FolderLock {
 public:
  explicit FolderLock(const std::filesystem::path& file)
      : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (!fd_.valid()) {
      error_ = errno;
      return;
    }
    int result;
    do {
      result = ::flock(fd_.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
    if (!locked_) error_ = errno;
  }
  ~FolderLock() {
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool locked() const { return locked_; }
  int error() const { return error_; }

 private:
  OwnedFd fd_;
  bool locked_ = false;
  int error_ = 0;
};

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

struct InstanceChannel::Listener : std::enable_shared_from_this<InstanceChannel::Listener> {
  // One accepted connection, read on the listener's queue until its end, its limit or its
  // deadline.
  struct Connection {
    explicit Connection(local::socket s) : socket(std::move(s)) {}
    local::socket socket;
    // One byte beyond the limit tells an overlong request from a full one.
    std::array<char, InstanceRequest::kMaxLine + 1> buffer{};
    std::size_t used = 0;
    ScopedTimer deadline;

    void close() {
      deadline.cancel();
      boost::system::error_code ignored;
      socket.close(ignored);
    }
  };

  Listener(std::shared_ptr<SerialQueue> q, Executor& m, std::weak_ptr<InstanceChannel> c,
           const Options& options)
      : queue(std::move(q)),
        acceptor(strandOf(*queue)),
        main(m),
        channel(std::move(c)),
        uid(options.uid),
        peerUid(options.peerUid),
        log(options.log) {}

  std::shared_ptr<SerialQueue> queue;
  local::acceptor acceptor;
  Executor& main;
  std::weak_ptr<InstanceChannel> channel;
  uid_t uid;
  std::function<std::optional<uid_t>(int)> peerUid;
  std::function<void(std::string_view)> log;
  std::vector<std::weak_ptr<Connection>> connections;
  bool failing = false;
  ScopedTimer retry;

  void armAccept() {
    auto self = shared_from_this();
    acceptor.async_accept([self](const boost::system::error_code& error, local::socket peer) {
      if (error == asio::error::operation_aborted || !self->acceptor.is_open()) return;
      if (!error || error == asio::error::connection_aborted) {
        self->failing = false;
        if (!error) self->accepted(std::move(peer));
        self->armAccept();
        return;
      }
      // A failure that would repeat at once (too many open files) waits a moment instead of
      // spinning; the listener itself stays.
      if (!self->failing) self->log("instance: accepting failed (" + error.message() + ")");
      self->failing = true;
      self->retry = self->queue->after(kAcceptRetry, [self] {
        if (self->acceptor.is_open()) self->armAccept();
      });
    });
  }

  void accepted(local::socket peer) {
    const auto peerId = peerUid(peer.native_handle());
    if (!peerId || *peerId != uid) {
      log("instance: a connection from another user was dropped");
      return;
    }
    auto connection = std::make_shared<Connection>(std::move(peer));
    std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
    connections.push_back(connection);
    std::weak_ptr<Connection> weak = connection;
    auto self = shared_from_this();
    connection->deadline = queue->after(kReadTimeout, [self, weak] {
      if (auto c = weak.lock()) {
        self->log("instance: a request that did not end in time was dropped");
        c->close();
      }
    });
    read(connection);
  }

  void read(const std::shared_ptr<Connection>& connection) {
    auto self = shared_from_this();
    auto space = asio::buffer(connection->buffer.data() + connection->used,
                              connection->buffer.size() - connection->used);
    connection->socket.async_read_some(
        space, [self, connection](const boost::system::error_code& error, std::size_t count) {
          self->received(connection, error, count);
        });
  }

  void received(const std::shared_ptr<Connection>& connection,
                const boost::system::error_code& error, std::size_t count) {
    if (!connection->socket.is_open()) return;  // closed by its deadline or the channel
    connection->used += count;
    if (connection->used > InstanceRequest::kMaxLine) {
      log(InstanceRequest::describe(InstanceRequest::Refusal::tooLong));
      connection->close();
      return;
    }
    if (!error) {
      read(connection);
      return;
    }
    connection->close();
    if (error != asio::error::eof) {
      log("instance: a request was cut off (" + error.message() + ")");
      return;
    }
    const auto parsed =
        InstanceRequest::parse(std::string_view(connection->buffer.data(), connection->used));
    if (const auto* refusal = std::get_if<InstanceRequest::Refusal>(&parsed)) {
      log(InstanceRequest::describe(*refusal));
      return;
    }
    main.async([channel = channel, request = std::get<InstanceRequest>(parsed)] {
      if (auto self = channel.lock()) self->deliver(request);
    });
  }

  void closeAll() {
    retry.cancel();
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (const auto& weak : connections) {
      if (auto connection = weak.lock()) connection->close();
    }
    connections.clear();
  }
};

std::variant<std::filesystem::path, std::string> InstanceChannel::folderFor(
    const char* xdgRuntimeDir, uid_t uid, const std::filesystem::path& tmp) {
  // The base-directory rules ignore a relative value.
  const bool runtime = xdgRuntimeDir != nullptr && xdgRuntimeDir[0] == '/';
  const std::filesystem::path folder = runtime ? std::filesystem::path(xdgRuntimeDir) / "tessaranth"
                                               : tmp / ("tessaranth-" + std::to_string(uid));
  if (::mkdir(folder.c_str(), 0700) == 0) {
    // Ours now: a strict umask must not leave it unusable.
    ::chmod(folder.c_str(), 0700);
  } else if (errno != EEXIST) {
    return folder.string() + " cannot be made: " + errorText(errno);
  }
  // In a shared folder such as /tmp the name may have been taken by someone else first: use
  // it only as a real folder of ours that nobody else can enter.
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) {
    return folder.string() + " cannot be read: " + errorText(errno);
  }
  if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
  if (status.st_uid != uid) return folder.string() + " belongs to another user";
  if ((status.st_mode & 07777) != 0700) return folder.string() + " is open to other users";
  return folder;
}

std::optional<uid_t> InstanceChannel::peerCredentialsUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
      size != sizeof credentials) {
    return std::nullopt;
  }
  return credentials.uid;
}

InstanceChannel::Claim InstanceChannel::claimForThisProcess(Executor& main,
                                                            const InstanceRequest& request,
                                                            Events events) {
  // A developer instance (tests, a second copy with its own support folder) runs beside the
  // installed one and must not take its requests.
  if (std::getenv("TESSARANTH_HOME") != nullptr) return {};
  const uid_t uid = ::geteuid();
  auto folder = folderFor(std::getenv("XDG_RUNTIME_DIR"), uid);
  if (const auto* reason = std::get_if<std::string>(&folder)) {
    Log::info("instance: no single instance (" + *reason + ")");
    return {};
  }
  Options options;
  options.folder = std::get<std::filesystem::path>(folder);
  options.uid = uid;
  return claim(main, request, std::move(events), std::move(options));
}

InstanceChannel::Claim InstanceChannel::claim(Executor& main, const InstanceRequest& request,
                                              Events events, Options options) {
  if (!options.peerUid) options.peerUid = peerCredentialsUid;
  if (!options.log) options.log = [](std::string_view line) { Log::info(line); };
  const auto log = options.log;
  const auto socketPath = options.folder / "instance";
  if (socketPath.native().size() >= sizeof(sockaddr_un::sun_path)) {
    log("instance: no single instance (the socket path is too long)");
    return {};
  }
  auto line = request.line();
  if (const auto reason = request.unsendable()) {
    // The link cannot travel; the running instance still comes forward.
    log(InstanceRequest::describe(*reason));
    line = InstanceRequest::reopen().line();
  }

  // A running instance takes the request; one that fails to take it counts as gone.
  auto first = connectTo(socketPath);
  if (first.reach == Reach::connected && sendLine(first.fd.get(), *line)) {
    return {Role::forwarded, nullptr};
  }
  if (first.reach == Reach::failed) {
    log("instance: no single instance (" + errorText(first.error) + ")");
    return {};
  }

  // Become the instance. Every bind and every removal of a stale name happens under the lock,
  // so a name is removed only while nobody is between bind and listen.
  FolderLock lock(options.folder / "instance.lock");
  if (!lock.locked()) {
    log("instance: no single instance (the lock cannot be taken: " + errorText(lock.error()) + ")");
    return {};
  }
  for (int round = 0; round < 2; ++round) {
    OwnedFd fd = newSocket();
    if (!fd.valid()) break;
    const sockaddr_un address = addressOf(socketPath);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      if (::listen(fd.get(), 16) != 0) {
        log("instance: no single instance (" + errorText(errno) + ")");
        ::unlink(socketPath.c_str());
        return {};
      }
      struct stat bound {};
      ::lstat(socketPath.c_str(), &bound);
      auto channel = std::make_shared<InstanceChannel>(Token{}, main, std::move(events),
                                                       std::move(options), fd.release());
      channel->device_ = bound.st_dev;
      channel->inode_ = bound.st_ino;
      channel->start();
      return {Role::listening, std::move(channel)};
    }
    if (errno != EADDRINUSE) {
      log("instance: no single instance (" + errorText(errno) + ")");
      return {};
    }
    // The name is taken: by an instance that started meanwhile, or by one that is gone.
    auto again = connectTo(socketPath);
    if (again.reach == Reach::connected) {
      if (sendLine(again.fd.get(), *line)) return {Role::forwarded, nullptr};
      break;
    }
    if (again.reach != Reach::refused && again.reach != Reach::absent) break;
    if (again.reach == Reach::refused) ::unlink(socketPath.c_str());
  }
  log("instance: no single instance (the running instance does not answer)");
  return {};
}

InstanceChannel::InstanceChannel(Token, Executor& main, Events events, Options options,
                                 int listeningFd)
    : main_(main),
      events_(std::move(events)),
      options_(std::move(options)),
      socketPath_(options_.folder / "instance"),
      queue_(SerialQueue::make("tessaranth.instance", options_.clock)) {
  listener_ = std::make_shared<Listener>(queue_, main_, std::weak_ptr<InstanceChannel>(), options_);
  boost::system::error_code error;
  listener_->acceptor.assign(local(), listeningFd, error);
  if (error) ::close(listeningFd);
}

void InstanceChannel::start() {
  listener_->channel = weak_from_this();
  asio::post(strandOf(*queue_), [listener = listener_] {
    if (listener->acceptor.is_open()) listener->armAccept();
  });
}

InstanceChannel::~InstanceChannel() {
  // The listener's objects belong to its queue: close them there, then let the name go.
  auto listener = listener_;
  queue_->sync([listener] { listener->closeAll(); });
  FolderLock lock(options_.folder / "instance.lock");
  struct stat status {};
  if (::lstat(socketPath_.c_str(), &status) == 0 && status.st_dev == device_ &&
      status.st_ino == inode_) {
    ::unlink(socketPath_.c_str());
  }
}

void InstanceChannel::deliver(const InstanceRequest& request) const {
  if (request.kind == InstanceRequest::Kind::reopen) {
    if (events_.onReopen) events_.onReopen();
  } else if (events_.onUrl) {
    events_.onUrl(request.link);
  }
}

}  // namespace tessaranth
