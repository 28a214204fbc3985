#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tessaranth {

// One connection to a D-Bus bus (sd-bus): the system bus for the few system services the
// platform layers read (logind's sleep signal and session properties), or the user's session bus
// for the desktop's services (notifications, the file manager). A dedicated thread dispatches
// signals and replies; property reads are synchronous calls from any thread. Every use of the
// connection is serialised by one lock, so the object is thread-safe. DBUS_SYSTEM_BUS_ADDRESS and
// DBUS_SESSION_BUS_ADDRESS are honoured.
class SystemBus {
 public:
  // A basic D-Bus value, or an array of strings; other containers and types read as
  // std::monostate.
  using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string,
                             std::vector<std::string>>;
  // An a{sv} dictionary of basic values (strings, booleans, 64-bit integers, doubles).
  using Dict = std::vector<std::pair<std::string, Value>>;
  // One argument of a method call: s, u, i, b, as or a{sv}.
  using Argument =
      std::variant<std::string, std::uint32_t, std::int32_t, bool, std::vector<std::string>, Dict>;

  // A remote object's interface: the bus name that owns it, its path, the interface name.
  struct Interface {
    std::string service;
    std::string path;
    std::string interface;
  };

  // Runs on the bus thread with the signal's leading basic arguments.
  using SignalHandler = std::function<void(const std::vector<Value>& arguments)>;

  // Removes its signal match when destroyed; after that the handler does not run again (unless
  // the subscription is destroyed from inside its own handler, which is allowed).
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };

  // Runs on the bus thread with the reply's leading values, or nothing when the call failed (no
  // such service or method, an error reply, a time-out, a lost connection).
  using ReplyHandler = std::function<void(std::optional<std::vector<Value>> reply)>;

  // Nothing when no system bus can be reached.
  static std::shared_ptr<SystemBus> open();
  // The same class on the user's session bus (DBUS_SESSION_BUS_ADDRESS), for the desktop's
  // services; nothing when there is none.
  static std::shared_ptr<SystemBus> openSession();

  virtual ~SystemBus() = default;

  // org.freedesktop.DBus.Properties.Get; nothing when the service, object or property is missing
  // or the call fails.
  virtual std::optional<Value> getProperty(
      const Interface& object, const std::string& name,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

  // Calls `member` without waiting; `reply` runs once on the bus thread (at once on the calling
  // thread when the call cannot even be sent), unless the connection is closed first. Any
  // thread.
  virtual void callMethod(const Interface& object, const std::string& member,
                          const std::vector<Argument>& arguments, ReplyHandler reply,
                          std::chrono::milliseconds timeout = std::chrono::seconds(25)) = 0;
  // Calls `method` with `arguments` written by `signature`, one basic type code per argument
  // ("s" string, "b" Boolean, "u" 32-bit unsigned from a uint64), and returns the reply's
  // leading basic values; nothing when the call fails or an argument does not fit.
  virtual std::optional<std::vector<Value>> call(
      const Interface& object, const std::string& method, const std::string& signature,
      const std::vector<Value>& arguments,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;
  // The same for a method whose reply is one file descriptor (logind's Inhibit): a duplicate
  // that the caller owns and closes, or nothing.
  virtual std::optional<int> callForDescriptor(
      const Interface& object, const std::string& method, const std::string& signature,
      const std::vector<Value>& arguments,
      std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

  // Calls `handler` for each signal `member` of `sender` (matched by the owner of the service
  // name, so other processes cannot forge it). Nothing when the match cannot be added.
  virtual std::unique_ptr<Subscription> matchSignal(const Interface& sender,
                                                    const std::string& member,
                                                    SignalHandler handler) = 0;
};

}  // namespace tessaranth
