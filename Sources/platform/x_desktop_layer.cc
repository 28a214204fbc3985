/*
 * Keeps a DesktopModel in step with the X server and passes callers' requests on to the window
 * manager. One thread loops: it marks what a batch of events touched, re-reads that, swaps in a
 * new snapshot if it differs from the last, then sends the queued requests. Callers share the
 * snapshot, the observers, the request queue and the two state flags with it under one mutex,
 * while the dirty sets and client data belong to the thread alone. A request is checked against
 * the snapshot and queued first, and then a property change wakes the thread and supplies the
 * timestamp to send it with.
 */
#include "platform/x_desktop_layer.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <variant>

#include "platform/ewmh.h"

namespace tessaranth {
namespace {

// A request waiting for the layer's thread, which stamps it with the server's time.
struct Request {
  enum class Kind { activate, showDesktop, iconify, close };
  Kind kind;
  std::uint32_t value;  // the window, or the desktop's index
};

// The queue is not owned, so it must outlive the registration.
struct Observer {
  Executor* queue;
  std::function<void()> changed;
};

bool isClientProperty(std::uint32_t atom, const Ewmh& ewmh) {
  switch (atom) {
    case XCB_ATOM_WM_CLASS:
    case XCB_ATOM_WM_NAME:
    case XCB_ATOM_WM_HINTS:
    case XCB_ATOM_WM_TRANSIENT_FOR:
      return true;
    default:
      break;
  }
  // An atom that Ewmh does not know is mapped to netSupported, which is not among the cases below,
  // so it counts as irrelevant.
  switch (ewmh.known(atom).value_or(EwmhAtom::netSupported)) {
    case EwmhAtom::netWmName:
    case EwmhAtom::netWmPid:
    case EwmhAtom::netWmWindowType:
    case EwmhAtom::netWmState:
    case EwmhAtom::netWmDesktop:
    case EwmhAtom::wmProtocols:
    case EwmhAtom::wmState:
      return true;
    default:
      return false;
  }
}

}  // namespace

struct XDesktopLayer::Impl {
  std::unique_ptr<XConnection> x;
  Log log;
  // Our own unmapped window: a zero-length append to one of its properties wakes the thread and
  // brings the server's current time with the PropertyNotify.
  xcb_window_t self = XCB_WINDOW_NONE;

  std::mutex mutex;  // guards the members up to `thread`
  // Replaced as a whole and never modified, so a caller can go on reading an older snapshot
  // without the lock.
  std::shared_ptr<const DesktopModel> published = std::make_shared<DesktopModel>();
  std::map<Token, Observer> observers;
  Token lastToken = 0;
  std::vector<Request> requests;
  bool stopping = false;
  // Turns false once, when the connection breaks; from then on ask() refuses requests.
  bool running = true;
  std::thread thread;

  // The thread's own state.
  std::optional<Ewmh> ewmh;
  std::optional<std::uint32_t> wmWindow;
  bool wmKnown = false;  // whether the first check has been made
  // Starts true so that the first update() looks for the manager and reads every root property the
  // model uses.
  bool reloadAll = true;
  std::set<EwmhAtom> rootDirty;
  std::set<std::uint32_t> clientDirty;
  std::optional<xcb_timestamp_t> requestTime;
  std::vector<std::uint32_t> list;
  // The keys are the windows whose property changes are selected; readRoot() adds and drops both
  // together.
  std::map<std::uint32_t, DesktopClient> data;
  DesktopModel root;  // the root window's part of the model, clients left out

  xcb_connection_t* c() const { return x->raw(); }

  // Called without the mutex held, so a log callback that asks for the model does not deadlock.
  void say(std::string_view line) const {
    if (log) log(line);
  }

  // Callable from any thread. Without the flush the request could stay in libxcb's buffer while
  // the layer's thread sleeps in its wait.
  void wake() {
    xcb_change_property(c(), XCB_PROP_MODE_APPEND, self, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0,
                        nullptr);
    xcb_flush(c());
  }

  // The mask replaces the one this connection had on the window, so 0 ends the watching. The
  // request is unchecked: if the window is gone, the error arrives as an event and handle()
  // ignores it.
  void select(std::uint32_t window, std::uint32_t mask) {
    xcb_change_window_attributes(c(), window, XCB_CW_EVENT_MASK, &mask);
  }

  void run() {
    ewmh.emplace(*x);
    // Selected before the first read, so that a property changing during the read still produces
    // an event and is read again.
    select(x->root(), XCB_EVENT_MASK_PROPERTY_CHANGE);
    update();
    while (true) {
      xcb_generic_event_t* event = xcb_wait_for_event(c());
      if (!event) break;
      // Drains what has already arrived before updating once: fifty title changes in one batch
      // cost one re-read and at most one notification.
      do {
        handle(event);
        std::free(event);
      } while ((event = xcb_poll_for_event(c())));
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
      }
      // The update goes first so that requests are sent by the newest model, for example with the
      // right active window and current desktop.
      update();
      sendRequests();
    }
    // Only a broken connection ends the wait.
    say("desktop: the X connection broke; no apps or windows are listed");
    std::lock_guard lock(mutex);
    published = std::make_shared<DesktopModel>();
    running = false;
    notifyLocked();
  }

  // Only marks what is stale and makes no round trip to the server; update() does the reading
  // after the batch.
  void handle(const xcb_generic_event_t* event) {
    // The top bit marks events sent by another client with SendEvent; masking it off handles them
    // like the server's own.
    switch (event->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (notify->window == self) {
          // With several wake-ups in one batch the last, newest time stays.
          requestTime = notify->time;
        } else if (notify->window == x->root()) {
          if (auto which = ewmh->known(notify->atom)) {
            // A changed check window means the manager may be another one, so everything it
            // maintains is read again, not just this property.
            if (*which == EwmhAtom::netSupportingWmCheck) {
              reloadAll = true;
            } else {
              rootDirty.insert(*which);
            }
          }
        } else if (data.count(notify->window) && isClientProperty(notify->atom, *ewmh)) {
          clientDirty.insert(notify->window);
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (wmWindow && destroyed->window == *wmWindow) reloadAll = true;
        break;
      }
      default:
        // Errors come from windows that went between a list and a read: the next list tells.
        break;
    }
  }

  // Re-reads what changed and publishes the model when it differs.
  void update() {
    if (reloadAll) {
      reloadAll = false;
      const auto before = wmWindow;
      wmWindow = ewmh->windowManager();
      // The check window's end is how a manager that dies unannounced shows.
      if (wmWindow && wmWindow != before) select(*wmWindow, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
      // Logs only a change between having and not having a manager. One that replaces another
      // within a single batch logs nothing, and neither does one found at the first check.
      if (!wmKnown || before.has_value() != wmWindow.has_value()) {
        if (!wmWindow) {
          say(wmKnown ? "desktop: the window manager went away; no apps or windows are listed"
                      : "desktop: no window manager runs (no _NET_SUPPORTING_WM_CHECK); no apps "
                        "or windows are listed");
        } else if (wmKnown) {
          say("desktop: a window manager started");
        }
      }
      wmKnown = true;
      rootDirty = {EwmhAtom::netSupported,          EwmhAtom::netClientList,
                   EwmhAtom::netClientListStacking, EwmhAtom::netActiveWindow,
                   EwmhAtom::netNumberOfDesktops,   EwmhAtom::netCurrentDesktop};
      // A manager that starts anew sets its own states on the clients it takes over.
      for (const auto& [window, client] : data) clientDirty.insert(window);
      // Properties left on the root by a manager that has gone would be stale, so they are not
      // read and the model is emptied.
      if (!wmWindow) {
        rootDirty.clear();
        clientDirty.clear();
        for (const auto& [window, client] : data) select(window, 0);
        data.clear();
        list.clear();
        root = DesktopModel{};
      }
    }
    // The order matters: readRoot() marks newly listed windows dirty for readClients(), and
    // publish() joins the results of both.
    readRoot();
    readClients();
    publish();
  }

  void readRoot() {
    const xcb_window_t r = x->root();
    for (auto which : rootDirty) {
      switch (which) {
        case EwmhAtom::netSupported: {
          // Cleared first, so that a feature the manager no longer announces does not linger.
          // Atoms unknown to Ewmh are skipped.
          root.supported.reset();
          for (auto atom : ewmh->items(r, which, XCB_ATOM_ATOM)) {
            if (auto known = ewmh->known(atom))
              root.supported.set(static_cast<std::size_t>(*known));
          }
          break;
        }
        case EwmhAtom::netClientList:
          list = ewmh->clientList();
          break;
        case EwmhAtom::netClientListStacking:
          root.stacking = ewmh->stacking();
          break;
        case EwmhAtom::netActiveWindow:
          root.activeWindow = ewmh->activeWindow();
          break;
        case EwmhAtom::netNumberOfDesktops: {
          auto count = ewmh->items(r, which, XCB_ATOM_CARDINAL);
          root.desktopCount = count.empty() ? 0 : count[0];
          break;
        }
        case EwmhAtom::netCurrentDesktop: {
          auto current = ewmh->items(r, which, XCB_ATOM_CARDINAL);
          root.currentDesktop =
              current.empty() ? std::nullopt : std::optional<std::uint32_t>(current[0]);
          break;
        }
        default:
          break;
      }
    }
    if (rootDirty.count(EwmhAtom::netClientList)) {
      // Clients that left the list are forgotten; new ones are watched before they are read, so
      // that no change between the two is lost.
      const std::set<std::uint32_t> listed(list.begin(), list.end());
      for (auto it = data.begin(); it != data.end();) {
        if (listed.count(it->first)) {
          ++it;
        } else {
          select(it->first, 0);
          // A window can be marked dirty and leave the list in the same batch; unmarking it saves
          // a read of a window no longer tracked.
          clientDirty.erase(it->first);
          it = data.erase(it);
        }
      }
      for (auto window : list) {
        if (data.count(window)) continue;
        select(window, XCB_EVENT_MASK_PROPERTY_CHANGE);
        data.emplace(window, DesktopClient{});
        clientDirty.insert(window);
      }
    }
    rootDirty.clear();
  }

  // Reads all dirty windows in one call, whose results are matched to the windows by index.
  void readClients() {
    if (clientDirty.empty()) return;
    const std::vector<std::uint32_t> windows(clientDirty.begin(), clientDirty.end());
    clientDirty.clear();
    const auto clients = ewmh->clients(windows);
    for (std::size_t i = 0; i < windows.size(); ++i) {
      auto it = data.find(windows[i]);
      if (it == data.end()) continue;
      if (clients[i]) {
        it->second = *clients[i];
      } else {
        // Gone before the manager dropped it from the list: left out until the list says so.
        it->second = DesktopClient{};
      }
    }
  }

  // Builds the snapshot in the order of the client list, leaving out windows whose data could not
  // be read.
  void publish() {
    auto next = std::make_shared<DesktopModel>(root);
    next->windowManager = wmWindow.has_value();
    for (auto window : list) {
      auto it = data.find(window);
      if (it != data.end() && it->second.window == window) next->clients.push_back(it->second);
    }
    // Cleared in the snapshot alone: root keeps the window, so it shows as active again once its
    // client can be read.
    if (next->activeWindow && !next->client(*next->activeWindow)) next->activeWindow.reset();
    std::lock_guard lock(mutex);
    // An unchanged model is neither swapped nor announced, so observers are not woken for events
    // without effect.
    if (*next == *published) return;
    published = std::move(next);
    notifyLocked();
  }

  // The caller must hold the mutex, which guards the map walked here.
  void notifyLocked() {
    for (const auto& [token, observer] : observers) observer.queue->async(observer.changed);
  }

  // Does nothing until a wake-up has brought a server time. A wake-up may also find the queue
  // empty, when an earlier pass already took its request along with others.
  void sendRequests() {
    if (!requestTime) return;
    const xcb_timestamp_t time = *requestTime;
    requestTime.reset();
    std::vector<Request> due;
    std::shared_ptr<const DesktopModel> model;
    {
      std::lock_guard lock(mutex);
      // Taken out under the lock and sent after it is released, so callers can queue more
      // meanwhile.
      due.swap(requests);
      model = published;
    }
    if (due.empty()) return;
    for (const auto& request : due) {
      switch (request.kind) {
        case Request::Kind::activate: {
          // openbox only lights up a window on another desktop that asks to be active, so the
          // switch to its desktop is asked for first.
          const auto* client = model->client(request.value);
          if (client && !client->onDesktop(model->currentDesktop) &&
              model->takesShowDesktop(*client->desktop)) {
            ewmh->sendToRoot(x->root(), EwmhAtom::netCurrentDesktop, {*client->desktop, time});
          }
          // The last value names the window active now, or 0 when there is none. This is sent even
          // if the window has left the model since it was queued.
          ewmh->sendToRoot(request.value, EwmhAtom::netActiveWindow,
                           {Ewmh::kSourcePager, time, model->activeWindow.value_or(0)});
          break;
        }
        case Request::Kind::showDesktop:
          ewmh->sendToRoot(x->root(), EwmhAtom::netCurrentDesktop, {request.value, time});
          break;
        case Request::Kind::iconify:
          ewmh->sendToRoot(request.value, EwmhAtom::wmChangeState, {Ewmh::kIconicState});
          break;
        case Request::Kind::close:
          // A manager that does not announce _NET_CLOSE_WINDOW is bypassed, and the window itself
          // is asked through WM_DELETE_WINDOW.
          if (model->supports(EwmhAtom::netCloseWindow)) {
            ewmh->sendToRoot(request.value, EwmhAtom::netCloseWindow, {time, Ewmh::kSourcePager});
          } else {
            ewmh->sendProtocol(request.value, EwmhAtom::wmDeleteWindow, time);
          }
          break;
      }
    }
    ewmh->flush();
  }

  // Queues a request when the current model takes it.
  bool ask(Request request, bool (DesktopModel::*takes)(std::uint32_t) const) {
    {
      std::lock_guard lock(mutex);
      // Checked and queued under one lock, so the model that accepts the request is the current
      // one. True means queued, not that the manager acted on it.
      if (!running || stopping || !((*published).*takes)(request.value)) return false;
      requests.push_back(request);
    }
    // Must follow the push: a wake-up handled before it would find nothing, and the request would
    // wait for the next one.
    wake();
    return true;
  }
};

XDesktopLayer::Result XDesktopLayer::openSession(Log log) {
  auto opened = XConnection::openSession();
  if (auto* failure = std::get_if<XUnavailable>(&opened)) return *failure;
  return std::make_shared<XDesktopLayer>(std::move(std::get<std::unique_ptr<XConnection>>(opened)),
                                         std::move(log));
}

XDesktopLayer::Result XDesktopLayer::open(const std::string& displayName, Log log) {
  auto opened = XConnection::open(displayName);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) return *failure;
  return std::make_shared<XDesktopLayer>(std::move(std::get<std::unique_ptr<XConnection>>(opened)),
                                         std::move(log));
}

XDesktopLayer::XDesktopLayer(std::unique_ptr<XConnection> connection, Log log)
    : impl_(std::make_unique<Impl>()) {
  impl_->x = std::move(connection);
  impl_->log = std::move(log);
  xcb_connection_t* c = impl_->c();
  impl_->self = xcb_generate_id(c);
  // The values must be in the order of their mask bits: override-redirect, which keeps the manager
  // from handling the window, then the event mask.
  const std::uint32_t values[] = {1, XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, 0, impl_->self, impl_->x->root(), -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                    XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_flush(c);
  // Started last, because run() uses the connection and the window at once. The raw pointer stays
  // valid since the destructor joins the thread before impl_ is freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

// The flag is set before the wake-up so that the thread sees it on leaving its wait. Requests not
// yet sent are dropped. If the connection broke earlier, the thread has ended and the join returns
// at once.
XDesktopLayer::~XDesktopLayer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->wake();
  impl_->thread.join();
}

std::shared_ptr<const DesktopModel> XDesktopLayer::model() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->published;
}

// Tokens count up from 1 and are not reused. The callback is not run for the current state, so an
// observer that needs it calls model() itself.
DesktopLayer::Token XDesktopLayer::observe(Executor& queue, std::function<void()> changed) {
  std::lock_guard lock(impl_->mutex);
  impl_->observers.emplace(++impl_->lastToken, Observer{&queue, std::move(changed)});
  return impl_->lastToken;
}

void XDesktopLayer::unobserve(Token token) {
  std::lock_guard lock(impl_->mutex);
  impl_->observers.erase(token);
}

// Uses the static read on the connection, so the thread's own Ewmh object is not touched from the
// caller's thread.
std::vector<std::optional<WindowPlace>> XDesktopLayer::places(
    const std::vector<std::uint32_t>& windows) {
  return Ewmh::places(*impl_->x, windows);
}

bool XDesktopLayer::activate(std::uint32_t window) {
  return impl_->ask({Request::Kind::activate, window}, &DesktopModel::takesActivate);
}

bool XDesktopLayer::showDesktop(std::uint32_t index) {
  return impl_->ask({Request::Kind::showDesktop, index}, &DesktopModel::takesShowDesktop);
}

bool XDesktopLayer::iconify(std::uint32_t window) {
  return impl_->ask({Request::Kind::iconify, window}, &DesktopModel::takesIconify);
}

bool XDesktopLayer::close(std::uint32_t window) {
  return impl_->ask({Request::Kind::close, window}, &DesktopModel::takesClose);
}

}  // namespace tessaranth
