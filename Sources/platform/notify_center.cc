/*
 * Posts notices over D-Bus and leads later clicks back to the paths they were posted with. post()
 * moves to the main queue, asks the server's capabilities and then calls Notify; the id in the
 * reply becomes the key under which remember() stores the paths. The two signals bring such an id
 * back, to activate() on a click and to forget() on closing. Bus callbacks hold the centre weakly
 * and hop to the main queue before touching its state, which is why there is no lock. If the
 * centre is gone by then, the work is dropped and Posted is not called.
 */
#include "platform/notify_center.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>

#include "platform/file_uri.h"

namespace tessaranth {

namespace {

const SystemBus::Interface kNotifications{"org.freedesktop.Notifications",
                                          "/org/freedesktop/Notifications",
                                          "org.freedesktop.Notifications"};
constexpr const char* kAppName = "Vembarlow";
constexpr const char* kDefaultAction = "default";
constexpr const char* kDefaultLabel = "Show";
// Servers that never report a closed notification must not make the table grow without end.
constexpr std::size_t kRemembered = 64;

// Works in a single pass over the input, so the ampersand that begins each written entity is not
// escaped again. UTF-8 text survives the bytewise loop because no byte of a multi-byte character
// equals one of the three.
std::string escapeMarkup(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// Reads the notification id, which comes first in the Notify reply and in both signals. An empty
// list or a value of another type gives nothing.
std::optional<std::uint64_t> firstNumber(const std::vector<SystemBus::Value>& values) {
  if (values.empty()) return std::nullopt;
  if (const auto* number = std::get_if<std::uint64_t>(&values[0])) return *number;
  return std::nullopt;
}

class DbusNotifyCenter final : public NotifyCenter,
                               public std::enable_shared_from_this<DbusNotifyCenter> {
 public:
  DbusNotifyCenter(std::shared_ptr<SystemBus> bus, Executor& mainQueue)
      : bus_(std::move(bus)), main_(mainQueue) {}

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start() {
    if (!bus_) return;
    std::weak_ptr<DbusNotifyCenter> weak = shared_from_this();
    // Captured apart from the weak pointer, since the callback needs the queue before it knows
    // whether the centre still exists. The executor must therefore outlive the bus callbacks.
    Executor* main = &main_;
    actionInvoked_ = bus_->matchSignal(
        kNotifications, "ActionInvoked", [weak, main](const std::vector<SystemBus::Value>& args) {
          auto id = firstNumber(args);
          const auto* key = args.size() > 1 ? std::get_if<std::string>(&args[1]) : nullptr;
          if (!id || !key || *key != kDefaultAction) return;
          main->async([weak, id = *id] {
            if (auto self = weak.lock()) self->activate(id);
          });
        });
    closed_ = bus_->matchSignal(kNotifications, "NotificationClosed",
                                [weak, main](const std::vector<SystemBus::Value>& args) {
                                  auto id = firstNumber(args);
                                  if (!id) return;
                                  main->async([weak, id = *id] {
                                    if (auto self = weak.lock()) self->forget(id);
                                  });
                                });
  }

  void post(Notice notice, Posted posted) override {
    std::weak_ptr<DbusNotifyCenter> weak = shared_from_this();
    main_.async([weak, notice = std::move(notice), posted = std::move(posted)]() mutable {
      auto self = weak.lock();
      if (!self) return;
      // Tested inside the queued block so that this answer, too, arrives on the main queue.
      if (!self->bus_) {
        posted(false);
        return;
      }
      self->askCapabilities(std::move(notice), std::move(posted));
    });
  }

  void setActivated(Activated handler) override { activated_ = std::move(handler); }

 private:
  // Main queue. The server's capabilities are asked before each notification: a server that was
  // replaced may read markup where the last one did not, and a missing server shows here.
  void askCapabilities(Notice notice, Posted posted) {
    std::weak_ptr<DbusNotifyCenter> weak = shared_from_this();
    Executor* main = &main_;
    bus_->callMethod(
        kNotifications, "GetCapabilities", {},
        [weak, main, notice = std::move(notice),
         posted = std::move(posted)](std::optional<std::vector<SystemBus::Value>> reply) mutable {
          main->async([weak, reply = std::move(reply), notice = std::move(notice),
                       posted = std::move(posted)]() mutable {
            auto self = weak.lock();
            if (!self) return;
            if (!reply) {
              posted(false);
              return;
            }
            // An empty reply or one of another type counts as no markup, and the body is then sent
            // unescaped, as plain text.
            bool markup = false;
            if (!reply->empty()) {
              if (const auto* caps = std::get_if<std::vector<std::string>>(&(*reply)[0])) {
                markup = std::find(caps->begin(), caps->end(), "body-markup") != caps->end();
              }
            }
            self->notify(std::move(notice), markup, std::move(posted));
          });
        });
  }

  void notify(Notice notice, bool markup, Posted posted) {
    SystemBus::Dict hints{{"suppress-sound", true}};
    if (!notice.imagePath.empty()) hints.emplace_back("image-path", fileUri(notice.imagePath));
    // Order and integer widths follow Notify's D-Bus signature. The 0 replaces no earlier
    // notification, the actions are a list of key and label pairs, and -1 leaves the expiry time
    // to the server. Only the body is escaped, because the title is not read as markup.
    std::vector<SystemBus::Argument> arguments{
        std::string(kAppName),
        std::uint32_t{0},
        std::string(),
        notice.title,
        markup ? escapeMarkup(notice.body) : notice.body,
        std::vector<std::string>{kDefaultAction, kDefaultLabel},
        std::move(hints),
        std::int32_t{-1},
    };
    std::weak_ptr<DbusNotifyCenter> weak = shared_from_this();
    Executor* main = &main_;
    // Of the notice, only the paths travel on with the callback: they cannot be stored until the
    // reply brings the id.
    bus_->callMethod(kNotifications, "Notify", arguments,
                     [weak, main, paths = std::move(notice.paths), posted = std::move(posted)](
                         std::optional<std::vector<SystemBus::Value>> reply) mutable {
                       main->async([weak, reply = std::move(reply), paths = std::move(paths),
                                    posted = std::move(posted)]() mutable {
                         auto self = weak.lock();
                         if (!self) return;
                         auto id = reply ? firstNumber(*reply) : std::nullopt;
                         if (!id) {
                           posted(false);
                           return;
                         }
                         self->remember(*id, std::move(paths));
                         posted(true);
                       });
                     });
  }

  // Keeps shown_ and order_ holding the same ids, oldest first in order_. An id that comes again
  // gets the new paths but keeps its old place. With 64 remembered, a 65th drops the oldest, and a
  // click on that one then does nothing. A notice without paths is not stored, so clicking it does
  // not reach the handler.
  void remember(std::uint64_t id, std::vector<std::string> paths) {
    if (paths.empty()) return;
    if (!shown_.count(id)) order_.push_back(id);
    shown_[id] = std::move(paths);
    while (order_.size() > kRemembered) {
      shown_.erase(order_.front());
      order_.pop_front();
    }
  }

  void forget(std::uint64_t id) {
    // The test matters: for an unknown id the search would return end(), which a deque must not be
    // asked to erase.
    if (shown_.erase(id)) order_.erase(std::find(order_.begin(), order_.end(), id));
  }

  // The signals can also concern other programs' notifications; their ids are not in the table and
  // end here. The entry stays after a click, until forget() or the limit in remember() removes it.
  void activate(std::uint64_t id) {
    auto found = shown_.find(id);
    if (found == shown_.end()) return;
    // A copy, so the paths stay valid whatever the handler does to the table.
    auto paths = found->second;
    if (activated_) activated_(paths);
  }

  std::shared_ptr<SystemBus> bus_;
  // Held by reference: the queue must outlive the centre.
  Executor& main_;
  std::unique_ptr<SystemBus::Subscription> actionInvoked_;
  std::unique_ptr<SystemBus::Subscription> closed_;
  // Main queue.
  Activated activated_;
  std::map<std::uint64_t, std::vector<std::string>> shown_;
  std::deque<std::uint64_t> order_;
};

}  // namespace

std::shared_ptr<NotifyCenter> NotifyCenter::open(std::shared_ptr<SystemBus> sessionBus,
                                                 Executor& mainQueue) {
  auto center = std::make_shared<DbusNotifyCenter>(std::move(sessionBus), mainQueue);
  center->start();
  return center;
}

}  // namespace tessaranth
