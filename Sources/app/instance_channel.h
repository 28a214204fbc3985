#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "app/instance_request.h"
#include "base/clock.h"
#include "base/executor.h"
#include "base/serial_queue.h"

namespace tessaranth {

// One application per user: the first normal start listens on a local socket, and every later
// start hands it one request ("reopen", or "url " and a pairing link, see InstanceRequest) and
// ends. The socket lives in a private folder of ours (real folder, our uid, mode 0700); each
// connection's peer must be our uid (SO_PEERCRED), so no other user can drive the application.
//
// Claiming: connect first; a running instance takes the request. Otherwise bind under an flock
// of "instance.lock" beside the socket: a bind that finds the name in use connects again, and
// only a socket that refuses the connection (its process is gone) is removed, never a live one.
// Two starts racing for the name therefore end with one listener and one forwarded request.
//
// The listener reads on the queue "tessaranth.instance" and delivers requests through the
// callbacks on the main queue. It takes one line of at most 4 KiB per connection; anything else
// (longer, more, another user, no end within the read timeout) is dropped with one log line,
// which never holds what was sent. Created and destroyed on the main queue; destroying it stops
// listening and removes its socket (only if the name is still its own).
class InstanceChannel : public std::enable_shared_from_this<InstanceChannel> {
 public:
  static constexpr Duration kReadTimeout = std::chrono::seconds(5);

  struct Events {
    std::function<void()> onReopen;
    std::function<void(const std::string& link)> onUrl;
  };

  struct Options {
    std::filesystem::path folder;  // holds "instance" and "instance.lock"
    uid_t uid = 0;                 // the only peer accepted
    // The peer's uid of an accepted connection (SO_PEERCRED by default); nothing when unknown.
    std::function<std::optional<uid_t>(int fd)> peerUid;
    // Where the channel's lines go (Log::info by default).
    std::function<void(std::string_view)> log;
    // The clock of the listener's queue, which times each connection's read.
    std::shared_ptr<Clock> clock = Clock::system();
  };

  enum class Role {
    listening,  // this start is the instance; `channel` listens
    forwarded,  // a running instance took the request: this start ends with status 0
    alone,      // no single instance here (a developer instance, or one line says why); this
                // start runs by itself
  };
  struct Claim {
    Role role = Role::alone;
    std::shared_ptr<InstanceChannel> channel;  // when listening
  };

  // The start's one call, on the main queue, which then receives the events. It blocks briefly
  // on the socket and the lock. A link the line cannot carry (over 4 KiB) is left out with one
  // line, and the running instance is asked to reopen instead.
  static Claim claim(Executor& main, const InstanceRequest& request, Events events,
                     Options options);

  // claim() for this process: a developer instance (TESSARANTH_HOME present) neither listens
  // nor forwards; otherwise the folder of folderFor() with XDG_RUNTIME_DIR and our uid.
  static Claim claimForThisProcess(Executor& main, const InstanceRequest& request, Events events);

  // The folder of the socket: "$XDG_RUNTIME_DIR/tessaranth" when that variable is an absolute
  // path, else "<tmp>/tessaranth-<uid>". Created (mode 0700) when missing, and used only when it
  // is a real folder (no link) owned by `uid` with mode 0700; otherwise the reason, for one log
  // line.
  static std::variant<std::filesystem::path, std::string> folderFor(
      const char* xdgRuntimeDir, uid_t uid, const std::filesystem::path& tmp = "/tmp");

  // The uid of a connected local socket's peer (SO_PEERCRED).
  static std::optional<uid_t> peerCredentialsUid(int fd);

  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  const std::filesystem::path& socketPath() const { return socketPath_; }

  struct Token {
   private:
    Token() = default;
    friend class InstanceChannel;
  };
  InstanceChannel(Token, Executor& main, Events events, Options options, int listeningFd);

 private:
  struct Listener;
  void start();
  void deliver(const InstanceRequest& request) const;

  Executor& main_;
  Events events_;
  Options options_;
  std::filesystem::path socketPath_;
  std::shared_ptr<SerialQueue> queue_;
  std::shared_ptr<Listener> listener_;
  // The socket file as bound, so that only our own name is ever removed.
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

}  // namespace tessaranth
