/*
 * Wraps sd-bus connections to the system or session bus. openWith connects and hands the
 * connection to an SdSystemBus, whose thread runs Core::run to deliver replies and signals. sd-bus
 * is not thread-safe, so callers and that thread take turns under Core's mutex, and handlers run
 * with it held. A caller that may have left work on the connection notifies the wake descriptor,
 * or the thread could sleep on in poll. readValue turns message contents into Values, and failures
 * reach callers as nothing or null, without an error code. A subscription holds its bus, so the
 * bus outlives it.
 */
#include "platform/system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>

#include "platform/event_fd.h"

namespace tessaranth {
namespace {

struct BusUnref {
  // Writes out queued messages before closing, so a call queued shortly before the end can still
  // leave.
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Frees an sd_bus_error however the call went.
struct ScopedBusError {
  // Zeroed, as SD_BUS_ERROR_NULL (a compound literal, which is not C++) would make it.
  sd_bus_error error{};
  ~ScopedBusError() { sd_bus_error_free(&error); }
};

// Reads the next complete value; nothing at the end of the message (or its current container).
std::optional<SystemBus::Value> readValue(sd_bus_message* message) {
  char type = 0;
  const char* contents = nullptr;
  // Zero means the end and a negative result an error; either one ends the loops that collect
  // values.
  if (sd_bus_message_peek_type(message, &type, &contents) <= 0) return std::nullopt;
  // The argument serves only to fix the type read into, whose size must be the one sd-bus writes
  // for this wire type.
  auto read = [&](auto value) -> std::optional<decltype(value)> {
    if (sd_bus_message_read_basic(message, type, &value) < 0) return std::nullopt;
    return value;
  };
  std::optional<SystemBus::Value> result;
  switch (type) {
    case SD_BUS_TYPE_BOOLEAN:
      // sd-bus stores a boolean as an int, so a C++ bool would be too small to receive it.
      if (auto v = read(int{})) result = *v != 0;
      break;
    case SD_BUS_TYPE_BYTE:
      // The unsigned widths all widen to uint64 and the signed ones to int64, so a UINT32 of 7 and
      // a BYTE of 7 both reach the caller as the same std::uint64_t value.
      if (auto v = read(std::uint8_t{})) result = std::uint64_t{*v};
      break;
    case SD_BUS_TYPE_UINT16:
      if (auto v = read(std::uint16_t{})) result = std::uint64_t{*v};
      break;
    case SD_BUS_TYPE_UINT32:
      if (auto v = read(std::uint32_t{})) result = std::uint64_t{*v};
      break;
    case SD_BUS_TYPE_UINT64:
      if (auto v = read(std::uint64_t{})) result = *v;
      break;
    case SD_BUS_TYPE_INT16:
      if (auto v = read(std::int16_t{})) result = std::int64_t{*v};
      break;
    case SD_BUS_TYPE_INT32:
      if (auto v = read(std::int32_t{})) result = std::int64_t{*v};
      break;
    case SD_BUS_TYPE_INT64:
      if (auto v = read(std::int64_t{})) result = *v;
      break;
    case SD_BUS_TYPE_DOUBLE:
      if (auto v = read(double{})) result = *v;
      break;
    case SD_BUS_TYPE_STRING:
    case SD_BUS_TYPE_OBJECT_PATH:
    case SD_BUS_TYPE_SIGNATURE:
      // The pointer leads into the message, so the text is copied before the message is released.
      if (auto v = read(static_cast<const char*>(nullptr)); v && *v) result = std::string(*v);
      break;
    case SD_BUS_TYPE_ARRAY:
      if (contents && (contents == std::string_view("s") || contents == std::string_view("o"))) {
        char** strings = nullptr;
        if (sd_bus_message_read_strv(message, &strings) >= 0) {
          std::vector<std::string> list;
          // The array and its strings now belong to this code, so each string is freed once copied
          // and the array after the loop. A null array counts as an empty list.
          for (char** p = strings; p && *p; ++p) {
            list.emplace_back(*p);
            std::free(*p);
          }
          std::free(strings);
          result = std::move(list);
        }
        break;
      }
      // Skipping also moves the read position past the array; without it the next readValue would
      // meet the same array again.
      if (sd_bus_message_skip(message, nullptr) >= 0) result = std::monostate{};
      break;
    default:
      // Other containers, file descriptors: not needed so far; keep the argument positions.
      if (sd_bus_message_skip(message, nullptr) >= 0) result = std::monostate{};
      break;
  }
  return result;
}

// Wraps the value in a variant, as the "sv" entries built by appendArgument require. A negative
// result makes the whole call fail.
int appendBasic(sd_bus_message* message, const SystemBus::Value& value) {
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) {
          return sd_bus_message_append(message, "v", "b", v ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sd_bus_message_append(message, "v", "x", v);
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          return sd_bus_message_append(message, "v", "t", v);
        } else if constexpr (std::is_same_v<T, double>) {
          return sd_bus_message_append(message, "v", "d", v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sd_bus_message_append(message, "v", "s", v.c_str());
        } else {
          return -EINVAL;  // no empty values or lists inside a dictionary
        }
      },
      value);
}

// An empty list still opens and closes its array, because the argument must be present in the
// message. A failed append is caught at the next turn or, after the last string, at the return.
int appendStrings(sd_bus_message* message, const std::vector<std::string>& strings) {
  int r = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "s");
  for (const auto& string : strings) {
    if (r < 0) return r;
    r = sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, string.c_str());
  }
  return r < 0 ? r : sd_bus_message_close_container(message);
}

// The alternative held decides the wire type, with no signature to check it against. An
// std::int32_t goes out as "i" even if the method expects "u", so the caller must choose the
// matching C++ type.
int appendArgument(sd_bus_message* message, const SystemBus::Argument& argument) {
  return std::visit(
      [&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, v.c_str());
        } else if constexpr (std::is_same_v<T, std::uint32_t>) {
          return sd_bus_message_append_basic(message, SD_BUS_TYPE_UINT32, &v);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          return sd_bus_message_append_basic(message, SD_BUS_TYPE_INT32, &v);
        } else if constexpr (std::is_same_v<T, bool>) {
          // sd-bus reads a boolean through a pointer to int, so the address of the bool itself
          // would not do.
          int flag = v ? 1 : 0;
          return sd_bus_message_append_basic(message, SD_BUS_TYPE_BOOLEAN, &flag);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          return appendStrings(message, v);
        } else {
          int r = sd_bus_message_open_container(message, SD_BUS_TYPE_ARRAY, "{sv}");
          // r keeps the first failure: once it is negative, the remaining steps and entries are
          // passed over and it is returned.
          for (const auto& [key, value] : v) {
            if (r >= 0) r = sd_bus_message_open_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv");
            if (r >= 0) r = sd_bus_message_append_basic(message, SD_BUS_TYPE_STRING, key.c_str());
            if (r >= 0) r = appendBasic(message, value);
            if (r >= 0) r = sd_bus_message_close_container(message);
          }
          return r < 0 ? r : sd_bus_message_close_container(message);
        }
      },
      argument);
}

// Called from sd_bus_process with the answer to a callMethod. sd-bus reports a timeout as an error
// message too, so that also reaches the handler as nothing. The handler is not freed here; the
// slot's destroy callback does that.
int onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto& handler = *static_cast<SystemBus::ReplyHandler*>(userdata);
  if (sd_bus_message_is_method_error(message, nullptr)) {
    handler(std::nullopt);
    return 0;
  }
  std::vector<SystemBus::Value> values;
  while (auto value = readValue(message)) values.push_back(std::move(*value));
  handler(std::move(values));
  return 0;
}

// The connection and its dispatch thread; shared with the thread so that it outlives a
// SystemBus destroyed from inside a handler.
struct Core {
  std::unique_ptr<sd_bus, BusUnref> bus;
  // Recursive because handlers run while the dispatch thread holds it and may themselves call the
  // bus or drop a subscription.
  std::recursive_mutex mutex;
  EventFd wake;
  // Atomic because the destructor of SdSystemBus sets it without taking the mutex.
  std::atomic<bool> stopping{false};

  // Processes until sd-bus has nothing left, then sleeps until the socket, the wake descriptor or
  // the next deadline calls for another round. The mutex is released before poll, so a sleeping
  // thread does not keep callers out.
  void run() {
    while (true) {
      pollfd fds[2] = {};
      std::uint64_t deadline = std::numeric_limits<std::uint64_t>::max();
      {
        std::lock_guard lock(mutex);
        while (true) {
          // Tested before each sd_bus_process, so once a handler has dropped the last reference to
          // the bus, nothing more is processed after it returns.
          if (stopping) return;
          int processed = sd_bus_process(bus.get(), nullptr);
          // A lost connection stays lost: later calls fail and signals stop.
          if (processed < 0) return;
          if (processed == 0) break;
        }
        // Read after processing and under the mutex, since the events to wait for depend on what
        // is still to be written.
        fds[0] = {sd_bus_get_fd(bus.get()), static_cast<short>(sd_bus_get_events(bus.get())), 0};
        if (fds[0].fd < 0 || fds[0].events < 0) return;
        sd_bus_get_timeout(bus.get(), &deadline);
      }
      fds[1] = {wake.fd(), POLLIN, 0};
      int timeoutMs = -1;
      // The deadline is an absolute CLOCK_MONOTONIC time in microseconds. The maximum value means
      // there is none and leaves timeoutMs at -1, a wait without limit.
      if (deadline != std::numeric_limits<std::uint64_t>::max()) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        auto nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u +
                       static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
        // Rounds up so that poll does not return before the deadline and spin: 1500 microseconds
        // left give (1500 + 999) / 1000 = 2 ms. A deadline already past gives 0.
        auto remaining = deadline > nowUsec ? (deadline - nowUsec + 999) / 1000 : 0;
        // The cap keeps the value within an int; waking early merely runs the loop once more.
        timeoutMs = static_cast<int>(std::min<std::uint64_t>(remaining, 60'000));
      }
      ::poll(fds, 2, timeoutMs);
      wake.drain();
    }
  }
};

// The handler lives in a shared_ptr so that a subscription destroyed from inside its own
// handler does not free the function while it runs.
struct MatchEntry {
  std::shared_ptr<SystemBus::SignalHandler> handler;
  std::atomic<bool> cancelled{false};
};

int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* entry = static_cast<MatchEntry*>(userdata);
  if (entry->cancelled) return 0;
  // This copy keeps the function alive if it destroys its own subscription. That also frees entry,
  // so entry must not be touched after the call.
  auto handler = entry->handler;
  std::vector<SystemBus::Value> arguments;
  while (auto value = readValue(message)) arguments.push_back(std::move(*value));
  (*handler)(arguments);
  return 0;
}

class SdSystemBus final : public SystemBus, public std::enable_shared_from_this<SdSystemBus> {
 public:
  explicit SdSystemBus(std::shared_ptr<Core> core) : core_(std::move(core)) {
    // The lambda holds its own share of the Core, so a detached thread can finish its loop after
    // this object is gone.
    thread_ = std::thread([core = core_] { core->run(); });
  }

  ~SdSystemBus() override {
    // Set before the wake, so the thread finds it when poll returns; without the wake, join could
    // wait on a poll that has no timeout.
    core_->stopping = true;
    core_->wake.notify();
    if (thread_.get_id() == std::this_thread::get_id()) {
      // Destroyed by a handler that dropped the last reference: the loop exits after it returns.
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Blocks for up to the timeout with the mutex held, so no handler runs and other callers wait
  // meanwhile. An error reply, a timeout or an unreadable value gives nothing.
  std::optional<Value> getProperty(const Interface& object, const std::string& name,
                                   std::chrono::milliseconds timeout) override {
    std::lock_guard lock(core_->mutex);
    // A synchronous call may read signals into the queue while it waits: let the thread see them.
    struct Poke {
      Core& core;
      ~Poke() { core.wake.notify(); }
    } poke{*core_};
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(core_->bus.get(), &raw, object.service.c_str(),
                                       object.path.c_str(), "org.freedesktop.DBus.Properties",
                                       "Get") < 0) {
      return std::nullopt;
    }
    MessagePtr call(raw);
    if (sd_bus_message_append(call.get(), "ss", object.interface.c_str(), name.c_str()) < 0) {
      return std::nullopt;
    }
    ScopedBusError error;
    raw = nullptr;
    // sd-bus takes zero as its own default timeout, so anything below 1 ms is raised to it: 0
    // becomes 1000 microseconds, 250 becomes 250000.
    auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000u;
    if (sd_bus_call(core_->bus.get(), call.get(), usec, &error.error, &raw) < 0)
      return std::nullopt;
    MessagePtr reply(raw);
    // The property arrives inside a variant. Without entering it, readValue would skip the variant
    // and return monostate.
    if (sd_bus_message_enter_container(reply.get(), SD_BUS_TYPE_VARIANT, nullptr) <= 0) {
      return std::nullopt;
    }
    return readValue(reply.get());
  }

  // Returns once the call is queued, and the dispatch thread delivers the answer later. If the
  // message cannot be built or queued, the handler runs with nothing on the calling thread before
  // this returns, with the mutex held.
  void callMethod(const Interface& object, const std::string& member,
                  const std::vector<Argument>& arguments, ReplyHandler reply,
                  std::chrono::milliseconds timeout) override {
    auto handler = std::make_unique<ReplyHandler>(std::move(reply));
    std::lock_guard lock(core_->mutex);
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(core_->bus.get(), &raw, object.service.c_str(),
                                       object.path.c_str(), object.interface.c_str(),
                                       member.c_str()) < 0) {
      (*handler)(std::nullopt);
      return;
    }
    MessagePtr call(raw);
    for (const auto& argument : arguments) {
      if (appendArgument(call.get(), argument) < 0) {
        (*handler)(std::nullopt);
        return;
      }
    }
    auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000u;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(core_->bus.get(), &slot, call.get(), onReply, handler.get(), usec) < 0) {
      (*handler)(std::nullopt);
      return;
    }
    // The bus owns the pending call from here and frees the handler with it, replied or not.
    sd_bus_slot_set_destroy_callback(
        slot, [](void* userdata) { delete static_cast<ReplyHandler*>(userdata); });
    // Until this point the unique_ptr frees the handler on each early return. The mutex keeps the
    // reply from being dispatched between the queuing and this hand-over.
    handler.release();
    // A floating slot is kept by the bus, so dropping our reference on the next line does not
    // cancel the call.
    sd_bus_slot_set_floating(slot, 1);
    sd_bus_slot_unref(slot);
    // The new call brings a deadline and perhaps unwritten data, so the thread must work out
    // afresh what to poll for.
    core_->wake.notify();
  }

  std::unique_ptr<Subscription> matchSignal(const Interface& sender, const std::string& member,
                                            SignalHandler handler) override;

  // A reply without values gives an empty vector, which differs from the nullopt of a failed call.
  // Arguments are limited to the types that invoke can append.
  std::optional<std::vector<Value>> call(const Interface& object, const std::string& method,
                                         const std::string& signature,
                                         const std::vector<Value>& arguments,
                                         std::chrono::milliseconds timeout) override {
    std::lock_guard lock(core_->mutex);
    // Declared after the lock, so the reply is released while the mutex is still held.
    auto reply = invoke(object, method, signature, arguments, timeout);
    if (!reply) return std::nullopt;
    std::vector<Value> values;
    while (auto value = readValue(reply.get())) values.push_back(std::move(*value));
    return values;
  }

  // The descriptor returned is a duplicate that belongs to the caller, who must close it.
  std::optional<int> callForDescriptor(const Interface& object, const std::string& method,
                                       const std::string& signature,
                                       const std::vector<Value>& arguments,
                                       std::chrono::milliseconds timeout) override {
    std::lock_guard lock(core_->mutex);
    auto reply = invoke(object, method, signature, arguments, timeout);
    if (!reply) return std::nullopt;
    int fd = -1;
    if (sd_bus_message_read(reply.get(), "h", &fd) < 0 || fd < 0) return std::nullopt;
    // The message owns its descriptor; ours must outlive it.
    int owned = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (owned < 0) return std::nullopt;
    return owned;
  }

 private:
  // One method call under the lock; the reply, or nothing on any failure.
  MessagePtr invoke(const Interface& object, const std::string& method,
                    const std::string& signature, const std::vector<Value>& arguments,
                    std::chrono::milliseconds timeout) {
    struct Poke {
      Core& core;
      ~Poke() { core.wake.notify(); }
    } poke{*core_};
    // Each argument stands for one letter, so containers cannot be sent this way: "as" with a
    // single list has two letters for one argument and fails here.
    if (signature.size() != arguments.size()) return nullptr;
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(core_->bus.get(), &raw, object.service.c_str(),
                                       object.path.c_str(), object.interface.c_str(),
                                       method.c_str()) < 0) {
      return nullptr;
    }
    MessagePtr call(raw);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const auto& argument = arguments[i];
      // Stays -1 when the letter is not s, b or u, or when the argument holds another type, so the
      // call is given up before anything is sent.
      int appended = -1;
      if (signature[i] == 's' && std::holds_alternative<std::string>(argument)) {
        appended =
            sd_bus_message_append_basic(call.get(), 's', std::get<std::string>(argument).c_str());
      } else if (signature[i] == 'b' && std::holds_alternative<bool>(argument)) {
        int value = std::get<bool>(argument) ? 1 : 0;
        appended = sd_bus_message_append_basic(call.get(), 'b', &value);
      } else if (signature[i] == 'u' && std::holds_alternative<std::uint64_t>(argument) &&
                 std::get<std::uint64_t>(argument) <= std::numeric_limits<std::uint32_t>::max()) {
        // The range test makes this cast exact: 4294967295 passes, while 4294967296 is refused
        // instead of wrapping to 0.
        auto value = static_cast<std::uint32_t>(std::get<std::uint64_t>(argument));
        appended = sd_bus_message_append_basic(call.get(), 'u', &value);
      }
      if (appended < 0) return nullptr;
    }
    ScopedBusError error;
    raw = nullptr;
    auto usec = static_cast<std::uint64_t>(std::max<std::int64_t>(timeout.count(), 1)) * 1000u;
    if (sd_bus_call(core_->bus.get(), call.get(), usec, &error.error, &raw) < 0) return nullptr;
    return MessagePtr(raw);
  }

  class SdSubscription;

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

// Keeps one signal match in place for as long as it lives. Its share of the bus keeps the
// connection and thread going even after the caller has dropped its own reference.
class SdSystemBus::SdSubscription final : public Subscription {
 public:
  SdSubscription(std::shared_ptr<SdSystemBus> bus, std::unique_ptr<MatchEntry> entry)
      : bus_(std::move(bus)), entry_(std::move(entry)) {}

  ~SdSubscription() override {
    {
      // Waits for a handler running on the dispatch thread, so none runs once this block is over.
      // When the handler itself destroys the subscription, the recursive mutex lets it through.
      std::lock_guard lock(bus_->core_->mutex);
      entry_->cancelled = true;
      sd_bus_slot_unref(slot_);
    }
    entry_.reset();
    // Must follow the release of the lock. Dropping the last reference joins the dispatch thread,
    // which may need the mutex to finish, so joining with it held could wait forever.
    bus_.reset();
  }

  // Filled in by matchSignal. It stays null when the match fails, which sd_bus_slot_unref accepts.
  sd_bus_slot* slot_ = nullptr;

 private:
  std::shared_ptr<SdSystemBus> bus_;
  std::unique_ptr<MatchEntry> entry_;
};

// Waits for the bus to accept the match and returns null if it does not. shared_from_this needs
// the object to be held by a shared_ptr, as openWith creates it.
std::unique_ptr<SystemBus::Subscription> SdSystemBus::matchSignal(const Interface& sender,
                                                                  const std::string& member,
                                                                  SignalHandler handler) {
  auto entry = std::make_unique<MatchEntry>();
  entry->handler = std::make_shared<SignalHandler>(std::move(handler));
  // Taken before entry is moved. The object stays at its place on the heap, so onSignal can use
  // this pointer until the subscription frees it.
  auto* userdata = entry.get();
  auto subscription = std::make_unique<SdSubscription>(shared_from_this(), std::move(entry));
  std::lock_guard lock(core_->mutex);
  if (sd_bus_match_signal(core_->bus.get(), &subscription->slot_, sender.service.c_str(),
                          sender.path.c_str(), sender.interface.c_str(), member.c_str(), onSignal,
                          userdata) < 0) {
    return nullptr;
  }
  // Waiting for the bus's answer may have read other messages into the queue, which poll on the
  // socket would not report.
  core_->wake.notify();
  return subscription;
}

}  // namespace

namespace {
// Gives null when the wake descriptor, the connection or the Hello exchange fails. The dispatch
// thread starts only after all three succeed, so the bus is used here without the mutex.
std::shared_ptr<SystemBus> openWith(int (*opener)(sd_bus**)) {
  auto core = std::make_shared<Core>();
  if (!core->wake.valid()) return nullptr;
  sd_bus* raw = nullptr;
  if (opener(&raw) < 0) return nullptr;
  // The Core owns the connection from here, so the early return below closes it too.
  core->bus.reset(raw);
  // Waits for the bus's Hello answer: a socket that accepts but is no bus fails here, not later.
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(raw, &unique) < 0) return nullptr;
  return std::make_shared<SdSystemBus>(std::move(core));
}
}  // namespace

std::shared_ptr<SystemBus> SystemBus::open() { return openWith(sd_bus_open_system); }

std::shared_ptr<SystemBus> SystemBus::openSession() { return openWith(sd_bus_open_user); }

}  // namespace tessaranth
