#include "platform/x_clipboard.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/event_fd.h"
#include "platform/xcb_reply.h"

namespace tessaranth {

namespace {

using Clock = std::chrono::steady_clock;
using Data = std::vector<std::uint8_t>;

// Protocol targets that say something about the selection rather than hold content: a copy of
// the clipboard never carries them.
constexpr const char* kProtocolTargets[] = {"TARGETS",         "MULTIPLE",     "TIMESTAMP",
                                            "SAVE_TARGETS",    "DELETE",       "INSERT_SELECTION",
                                            "INSERT_PROPERTY", "_QT_SELECTION"};

// How many atoms of another client's TARGETS list are looked at. Real owners offer a few dozen;
// a list of millions would otherwise cost the clipboard thread one name look-up each.
constexpr std::size_t kMaxTargets = 256;

// A 16-bit event sequence number compared with a full request sequence: whether the event left
// the server before that request was processed.
bool sentBefore(std::uint16_t eventSequence, unsigned requestSequence) {
  return static_cast<std::int16_t>(
             static_cast<std::uint16_t>(eventSequence - (requestSequence & 0xffffu))) < 0;
}

}  // namespace

XIncrAssembler::Step XIncrAssembler::announce(std::uint64_t atLeast) const {
  return atLeast > maxBytes_ ? Step::tooLarge : Step::more;
}

XIncrAssembler::Step XIncrAssembler::add(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return Step::done;
  if (size > maxBytes_ - std::min(maxBytes_, data_.size())) return Step::tooLarge;
  data_.insert(data_.end(), data, data + size);
  return Step::more;
}

// One caller's wait for another owner's content.
struct ReadJob {
  std::vector<std::string> targets;  // tried in order until one is given
  bool wantTargets = false;
  std::int64_t count = 0;  // the change count when asked
  std::size_t maxBytes = 0;

  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  bool late = false;  // the owner never answered
  Clock::time_point deadline;
  std::optional<Data> result;
  bool tooLarge = false;
  std::string resultType;           // the type the answer carried
  std::vector<std::string> listed;  // of a TARGETS job: the names the owner listed
};

// An INCR transfer we serve to another client.
struct Outgoing {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::shared_ptr<const Data> data;
  std::size_t offset = 0;
  bool finalSent = false;
  Clock::time_point deadline;
};

// An INCR transfer we gave up: its chunks are deleted unread as they come, so that the owner
// reaches its end (an owner such as xclip serves no one else meanwhile).
struct Drain {
  xcb_atom_t property;
  Clock::time_point deadline;
};

// How many properties of our window abandoned transfers may hold at once; past that the oldest
// is left to its owner's own timeout.
constexpr std::size_t kMaxDrains = 8;

struct XClipboard::Impl {
  Options options;
  std::unique_ptr<XConnection> x;
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  std::uint8_t xfixesFirstEvent = 0;
  std::size_t chunk = 0;
  xcb_atom_t clipboard = 0, targets = 0, multiple = 0, timestamp = 0, incr = 0, utf8 = 0,
             atomType = 0, integer = 0;
  // The property of our window that conversions go to; another one once a transfer into it was
  // abandoned.
  xcb_atom_t property = 0;
  std::map<std::string, xcb_atom_t> atoms;
  std::map<xcb_atom_t, std::string> names;

  EventFd wake;
  std::atomic<bool> stop{false};
  std::atomic<std::int64_t> changeCount{0};
  std::thread thread;

  // Shared with callers.
  mutable std::mutex mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const Data>>> entries;
  bool owned = false;  // our last write is the clipboard's content
  bool serverSaysOurs = false;
  bool broken = false;
  std::int64_t silentAt = -1;  // change count at which the owner failed to answer
  std::deque<std::shared_ptr<ReadJob>> jobs;

  unsigned ownSequence = 0;  // of our latest SetSelectionOwner
  bool haveOwnSequence = false;
  xcb_timestamp_t ownTime = XCB_CURRENT_TIME;

  // Thread only.
  std::shared_ptr<ReadJob> job;
  std::size_t targetIndex = 0;
  bool awaitingNotify = false;
  std::optional<XIncrAssembler> incoming;
  xcb_atom_t incomingType = XCB_ATOM_NONE;
  Clock::time_point jobStart;
  std::vector<Outgoing> outgoing;
  std::vector<Drain> drains;

  xcb_atom_t atom(const std::string& name) {
    auto it = atoms.find(name);
    if (it != atoms.end()) return it->second;
    XcbReply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    if (value != XCB_ATOM_NONE) {
      atoms[name] = value;
      names[value] = name;
    }
    return value;
  }

  std::string nameOf(xcb_atom_t value) {
    auto it = names.find(value);
    if (it != names.end()) return it->second;
    XcbReply<xcb_get_atom_name_reply_t> reply(
        xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr));
    if (!reply) return {};
    std::string name(xcb_get_atom_name_name(reply.get()),
                     static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
    names[value] = name;
    atoms[name] = value;
    return name;
  }

  // The names of `values` in order ("" for one the server does not know), asking the server for
  // every unknown one at once, so the whole list costs one round trip.
  std::vector<std::string> namesOf(const std::vector<xcb_atom_t>& values) {
    std::vector<xcb_get_atom_name_cookie_t> cookies(values.size());
    std::vector<bool> asked(values.size(), false);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (names.count(values[i]) != 0) continue;
      cookies[i] = xcb_get_atom_name(c, values[i]);
      asked[i] = true;
    }
    std::vector<std::string> result(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (!asked[i]) {
        result[i] = names[values[i]];
        continue;
      }
      XcbReply<xcb_get_atom_name_reply_t> reply(xcb_get_atom_name_reply(c, cookies[i], nullptr));
      if (!reply) continue;
      std::string name(xcb_get_atom_name_name(reply.get()),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply.get())));
      names[values[i]] = name;
      atoms[name] = values[i];
      result[i] = std::move(name);
    }
    return result;
  }

  void run();
  std::int64_t acquire();
  void handle(xcb_generic_event_t* event);
  void ownerChanged(const xcb_xfixes_selection_notify_event_t* event);
  void serve(const xcb_selection_request_event_t* request);
  void propertyChanged(const xcb_property_notify_event_t* event);
  void startNextJob();
  void convertCurrent();
  void selectionNotified(const xcb_selection_notify_event_t* event);
  void finishJob(std::optional<Data> result, bool late, xcb_atom_t type = XCB_ATOM_NONE,
                 bool tooLarge = false);
  void refuseTooLarge();
  void abandonTransfer();
  void expire(Clock::time_point now);
  Clock::time_point nextDeadline() const;
  void shutdown();
};

XConnection::Result<std::unique_ptr<XClipboard>> XClipboard::open(const std::string& displayName,
                                                                  Options options) {
  auto opened = XConnection::open(displayName);
  if (auto* failure = std::get_if<XUnavailable>(&opened)) return *failure;
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  impl->x = std::move(std::get<std::unique_ptr<XConnection>>(opened));
  if (auto missing = impl->x->require({XExtension::xfixes})) return *missing;
  if (!impl->wake.valid()) {
    return XUnavailable{XUnavailable::Reason::connectFailed, "eventfd"};
  }
  auto* c = impl->c = impl->x->raw();
  impl->xfixesFirstEvent = xcb_get_extension_data(c, &xcb_xfixes_id)->first_event;

  // An unmapped window of our own: the owner of what we set and the target of what we read.
  impl->window = xcb_generate_id(c);
  std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl->window, impl->x->root(), -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  impl->clipboard = impl->atom("CLIPBOARD");
  impl->targets = impl->atom("TARGETS");
  impl->multiple = impl->atom("MULTIPLE");
  impl->timestamp = impl->atom("TIMESTAMP");
  impl->incr = impl->atom("INCR");
  impl->utf8 = impl->atom("UTF8_STRING");
  impl->atomType = XCB_ATOM_ATOM;
  impl->integer = XCB_ATOM_INTEGER;
  impl->property = impl->atom("TESSARANTH_SELECTION");
  xcb_xfixes_select_selection_input(c, impl->window, impl->clipboard,
                                    XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                        XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
  // Outgoing chunks stay within one ordinary request (the ChangeProperty header is 24 bytes),
  // whether or not the requestor's server connection uses big requests.
  std::size_t maxRequest = std::size_t{xcb_get_setup(c)->maximum_request_length} * 4;
  impl->chunk =
      options.chunkBytes != 0 ? options.chunkBytes : std::max<std::size_t>(maxRequest - 64, 4096);
  // A round trip, not only a flush: the server may serve another client's requests before ones
  // already sent on this connection, so without it an owner change made right after open()
  // returns could come before the watch and never be counted.
  XcbReply<xcb_get_input_focus_reply_t> synced(
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (!synced || xcb_connection_has_error(c)) {
    return XUnavailable{XUnavailable::Reason::connectFailed, displayName};
  }
  auto* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<XClipboard>(new XClipboard(std::move(impl)));
}

XClipboard::XClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

XClipboard::~XClipboard() {
  impl_->stop = true;
  impl_->wake.notify();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::int64_t XClipboard::changeCount() const { return impl_->changeCount.load(); }
std::size_t XClipboard::chunkBytes() const { return impl_->chunk; }
bool XClipboard::ownsSelection() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->serverSaysOurs;
}

std::int64_t XClipboard::clear() {
  std::lock_guard lock(impl_->mutex);
  impl_->entries.clear();
  return impl_->acquire();
}

std::int64_t XClipboard::setData(const std::string& type, std::vector<std::uint8_t> data) {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->owned) impl_->entries.clear();
  auto shared = std::make_shared<const Data>(std::move(data));
  auto it = std::find_if(impl_->entries.begin(), impl_->entries.end(),
                         [&](const auto& entry) { return entry.first == type; });
  if (it != impl_->entries.end()) {
    it->second = std::move(shared);
  } else {
    impl_->entries.emplace_back(type, std::move(shared));
  }
  return impl_->acquire();
}

// Called with the mutex held. The request goes out before the caller goes on, so an application
// that pastes right after our write (Control+V posted next) already asks us. CurrentTime: the
// server stamps the change itself, and XFixes tells us that stamp.
std::int64_t XClipboard::Impl::acquire() {
  owned = true;
  ownSequence = xcb_set_selection_owner(c, window, clipboard, XCB_CURRENT_TIME).sequence;
  haveOwnSequence = true;
  xcb_flush(c);
  // The flush may have read events into XCB's queue on this (the caller's) thread: the event
  // thread looks there once more.
  wake.notify();
  return ++changeCount;
}

namespace {

// Waits for the thread's answer: until the job's deadline, which the thread moves on while an
// INCR transfer makes progress, and a little grace for the thread to say so itself.
void await(ReadJob& job) {
  std::unique_lock lock(job.mutex);
  while (!job.finished) {
    auto until = job.deadline + std::chrono::milliseconds(200);
    if (job.done.wait_until(lock, until) == std::cv_status::timeout && !job.finished &&
        Clock::now() >= job.deadline + std::chrono::milliseconds(200)) {
      return;
    }
  }
}

}  // namespace

std::vector<std::string> XClipboard::targets() {
  auto job = std::make_shared<ReadJob>();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->owned) {
      // As serve() lists them.
      std::vector<std::string> result;
      for (const auto& [type, data] : impl_->entries) {
        if (type == kTextType) result.emplace_back("UTF8_STRING");
        result.push_back(type);
      }
      return result;
    }
    if (impl_->broken || impl_->silentAt == impl_->changeCount) return {};
    job->wantTargets = true;
    job->targets = {"TARGETS"};
    job->count = impl_->changeCount;
    job->maxBytes = impl_->options.maxBytes;
    job->deadline = Clock::now() + impl_->options.timeout;
    impl_->jobs.push_back(job);
  }
  impl_->wake.notify();
  await(*job);
  std::lock_guard lock(job->mutex);
  return job->finished ? job->listed : std::vector<std::string>{};
}

std::vector<std::string> XClipboard::types() {
  std::vector<std::string> result;
  for (auto& target : targets()) {
    auto type = target == "UTF8_STRING" ? std::string(kTextType) : std::move(target);
    if (std::find(result.begin(), result.end(), type) == result.end()) {
      result.push_back(std::move(type));
    }
  }
  return result;
}

XClipboard::Read XClipboard::read(const std::string& target, std::size_t maxBytes) {
  maxBytes = std::min(maxBytes, impl_->options.maxBytes);
  auto job = std::make_shared<ReadJob>();
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->owned) {
      auto wanted = target == "UTF8_STRING" ? std::string(kTextType) : target;
      for (const auto& [name, data] : impl_->entries) {
        if (name != wanted) continue;
        if (data->size() > maxBytes) return {std::nullopt, true};
        return {Converted{target, *data}, false};
      }
      return {};
    }
    if (impl_->broken || impl_->silentAt == impl_->changeCount) return {};
    job->targets.push_back(target);
    job->count = impl_->changeCount;
    job->maxBytes = maxBytes;
    job->deadline = Clock::now() + impl_->options.timeout;
    impl_->jobs.push_back(job);
  }
  impl_->wake.notify();
  await(*job);
  std::lock_guard lock(job->mutex);
  if (!job->finished || !job->result) return {std::nullopt, job->finished && job->tooLarge};
  return {Converted{job->resultType, std::move(*job->result)}, false};
}

std::optional<XClipboard::Converted> XClipboard::convert(const std::string& target) {
  return read(target, impl_->options.maxBytes).converted;
}

XClipboard::Read XClipboard::readData(const std::string& type, std::size_t maxBytes) {
  std::string target = type;
  if (type == kTextType) {
    auto listed = targets();
    auto lists = [&](const char* name) {
      return std::find(listed.begin(), listed.end(), name) != listed.end();
    };
    if (lists("UTF8_STRING")) {
      target = "UTF8_STRING";
    } else if (!lists(kTextType)) {
      return {};
    }
  }
  return read(target, maxBytes);
}

bool XClipboard::confirmOwnership() {
  auto* c = impl_->c;
  auto cookie = xcb_get_selection_owner(c, impl_->clipboard);
  xcb_flush(c);
  // Polled rather than waited for: a client that grabs the server would hold a plain wait for
  // as long as it likes.
  const auto reply = pollReply<xcb_get_selection_owner_reply_t>(
      c, cookie.sequence, Clock::now() + impl_->options.ownershipWait);
  const bool ours = reply && reply->owner == impl_->window;
  // Reading the reply may have read events into XCB's queue on this thread.
  impl_->wake.notify();
  return ours;
}

namespace {
constexpr long long kIdleWake = 250;  // milliseconds
}  // namespace

void XClipboard::Impl::run() {
  while (!stop) {
    wake.drain();
    if (!job) startNextJob();
    while (auto* event = xcb_poll_for_event(c)) {
      handle(event);
      std::free(event);
    }
    expire(Clock::now());
    if (!job) startNextJob();
    xcb_flush(c);
    if (xcb_connection_has_error(c)) {
      std::lock_guard lock(mutex);
      broken = true;
      break;
    }
    // Never sleep without end: events another thread's request read into XCB's queue after the
    // check below are invisible to poll(), and a quarter second bounds how long they can wait.
    int timeout = kIdleWake;
    auto next = nextDeadline();
    if (next != Clock::time_point::max()) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, kIdleWake));
    }
    {
      std::lock_guard lock(mutex);
      if (!job && !jobs.empty()) timeout = 0;
    }
    // A reply or a flush above (or a caller's write on its own thread) may have read events off
    // the socket into XCB's queue, where poll() cannot see them: they are handled now, and the
    // loop goes round again at once, or an owner change could wait unseen for the next wake-up.
    while (auto* event = xcb_poll_for_queued_event(c)) {
      handle(event);
      std::free(event);
      timeout = 0;
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake.fd(), POLLIN, 0}};
    ::poll(fds, 2, timeout);
  }
  shutdown();
}

void XClipboard::Impl::handle(xcb_generic_event_t* event) {
  auto type = event->response_type & 0x7f;
  if (type == 0) return;  // an error: a requestor's window that went away, handled by its stall
  if (type == xfixesFirstEvent + XCB_XFIXES_SELECTION_NOTIFY) {
    ownerChanged(reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(event));
    return;
  }
  switch (type) {
    case XCB_SELECTION_REQUEST:
      serve(reinterpret_cast<xcb_selection_request_event_t*>(event));
      break;
    case XCB_SELECTION_NOTIFY:
      selectionNotified(reinterpret_cast<xcb_selection_notify_event_t*>(event));
      break;
    case XCB_PROPERTY_NOTIFY:
      propertyChanged(reinterpret_cast<xcb_property_notify_event_t*>(event));
      break;
    default:
      break;
  }
}

void XClipboard::Impl::ownerChanged(const xcb_xfixes_selection_notify_event_t* event) {
  if (event->selection != clipboard) return;
  std::lock_guard lock(mutex);
  if (event->owner == window) {
    // Our own ownership: never a change for the exchange; it already counted our write.
    serverSaysOurs = true;
    ownTime = event->selection_timestamp;
    return;
  }
  // A change that the server made before our latest acquisition is superseded by our write.
  if (haveOwnSequence && sentBefore(event->sequence, ownSequence)) return;
  serverSaysOurs = false;
  owned = false;
  entries.clear();
  ++changeCount;
}

void XClipboard::Impl::serve(const xcb_selection_request_event_t* request) {
  auto property = request->property == XCB_ATOM_NONE ? request->target : request->property;
  xcb_atom_t answered = XCB_ATOM_NONE;
  std::vector<std::pair<std::string, std::shared_ptr<const Data>>> held;
  bool ours;
  {
    std::lock_guard lock(mutex);
    held = entries;
    ours = owned && serverSaysOurs && request->selection == clipboard &&
           (request->time == XCB_CURRENT_TIME || ownTime == XCB_CURRENT_TIME ||
            request->time >= ownTime);
  }
  auto reply = [&](xcb_atom_t type, std::uint8_t format, std::uint32_t units, const void* bytes) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, type, format, units,
                        bytes);
    answered = property;
  };
  if (ours && request->target == targets) {
    std::vector<xcb_atom_t> list = {targets, timestamp};
    for (const auto& [type, data] : held) {
      if (type == kTextType) list.push_back(utf8);
      if (auto value = atom(type); value != XCB_ATOM_NONE) list.push_back(value);
    }
    reply(atomType, 32, static_cast<std::uint32_t>(list.size()), list.data());
  } else if (ours && request->target == timestamp) {
    std::uint32_t time = ownTime;
    reply(integer, 32, 1, &time);
  } else if (ours && request->target != multiple) {
    // MULTIPLE is refused: no requestor we serve needs it, and a refusal makes them ask singly.
    auto name = request->target == utf8 ? std::string(kTextType) : nameOf(request->target);
    auto it = std::find_if(held.begin(), held.end(),
                           [&](const auto& entry) { return entry.first == name; });
    if (it != held.end() && !name.empty()) {
      const auto& data = it->second;
      if (data->size() <= chunk) {
        reply(request->target, 8, static_cast<std::uint32_t>(data->size()), data->data());
      } else {
        std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, request->requestor, XCB_CW_EVENT_MASK, &mask);
        auto size = static_cast<std::uint32_t>(std::min<std::size_t>(data->size(), UINT32_MAX));
        reply(incr, 32, 1, &size);
        outgoing.push_back({request->requestor, property, request->target, data, 0, false,
                            Clock::now() + options.transferStall});
      }
    }
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request->time;
  notify.requestor = request->requestor;
  notify.selection = request->selection;
  notify.target = request->target;
  notify.property = answered;
  xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&notify));
}

void XClipboard::Impl::propertyChanged(const xcb_property_notify_event_t* event) {
  if (event->state == XCB_PROPERTY_DELETE) {
    auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const Outgoing& transfer) {
      return transfer.requestor == event->window && transfer.property == event->atom;
    });
    if (it == outgoing.end()) return;
    if (it->finalSent) {
      outgoing.erase(it);
      return;
    }
    auto size = std::min(chunk, it->data->size() - it->offset);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, it->requestor, it->property, it->type, 8,
                        static_cast<std::uint32_t>(size), it->data->data() + it->offset);
    it->offset += size;
    it->finalSent = size == 0;
    it->deadline = Clock::now() + options.transferStall;
    if (it->finalSent) {
      auto requestor = it->requestor;
      outgoing.erase(it);
      bool more = std::any_of(outgoing.begin(), outgoing.end(),
                              [&](const Outgoing& other) { return other.requestor == requestor; });
      if (!more) {
        std::uint32_t none = 0;
        xcb_change_window_attributes(c, requestor, XCB_CW_EVENT_MASK, &none);
      }
    }
    return;
  }
  if (event->window != window) return;
  auto drain = std::find_if(drains.begin(), drains.end(),
                            [&](const Drain& drained) { return drained.property == event->atom; });
  if (drain != drains.end()) {
    // A chunk of a transfer we gave up: deleting it unread asks the owner for the next.
    xcb_delete_property(c, window, event->atom);
    drain->deadline = Clock::now() + options.transferStall;
    return;
  }
  // A new chunk of what we are reading: no more of it than the bound leaves room for.
  if (event->atom != property || !incoming || !job) return;
  auto room = job->maxBytes - std::min(job->maxBytes, incoming->size());
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c,
      xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                       static_cast<std::uint32_t>(std::min<std::size_t>(room / 4 + 1, UINT32_MAX))),
      nullptr));
  if (!reply) return finishJob(std::nullopt, false);
  if (reply->bytes_after != 0) return refuseTooLarge();
  auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
  auto step =
      incoming->add(static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get())), length);
  if (step == XIncrAssembler::Step::tooLarge) return refuseTooLarge();
  if (step == XIncrAssembler::Step::done) {
    return finishJob(incoming->take(), false, incomingType);
  }
  // The chunks carry the data's type; the final empty one may not.
  if (incomingType == XCB_ATOM_NONE) incomingType = reply->type;
  std::lock_guard lock(job->mutex);
  job->deadline = std::min(Clock::now() + options.transferStall, jobStart + options.transferLimit);
}

void XClipboard::Impl::startNextJob() {
  {
    std::lock_guard lock(mutex);
    if (jobs.empty()) return;
    job = jobs.front();
    jobs.pop_front();
  }
  jobStart = Clock::now();
  targetIndex = 0;
  convertCurrent();
}

void XClipboard::Impl::convertCurrent() {
  {
    std::lock_guard lock(job->mutex);
    if (Clock::now() >= job->deadline) {
      job->finished = true;
      job->late = true;
    }
  }
  if (job->late) {
    job->done.notify_all();
    job.reset();
    return;
  }
  auto target = atom(job->targets[targetIndex]);
  xcb_delete_property(c, window, property);
  xcb_convert_selection(c, window, clipboard, target, property, XCB_CURRENT_TIME);
  awaitingNotify = true;
  incoming.reset();
}

void XClipboard::Impl::selectionNotified(const xcb_selection_notify_event_t* event) {
  if (!job || !awaitingNotify || event->requestor != window || event->selection != clipboard ||
      event->target != atom(job->targets[targetIndex])) {
    return;
  }
  awaitingNotify = false;
  if (event->property == XCB_ATOM_NONE) {
    if (++targetIndex < job->targets.size()) return convertCurrent();
    return finishJob(std::nullopt, false);
  }
  // The answer's type and length first, without its bytes: content past the bound is refused
  // unread.
  XcbReply<xcb_get_property_reply_t> head(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, event->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0),
      nullptr));
  if (!head) return finishJob(std::nullopt, false);
  if (head->type == incr) {
    // Deleting the announcement (done by this read) asks the owner for the first chunk.
    XcbReply<xcb_get_property_reply_t> announcement(xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, event->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
        nullptr));
    incoming.emplace(job->maxBytes);
    incomingType = XCB_ATOM_NONE;
    if (announcement && announcement->format == 32 &&
        xcb_get_property_value_length(announcement.get()) >= 4) {
      std::uint32_t atLeast = 0;
      std::memcpy(&atLeast, xcb_get_property_value(announcement.get()), sizeof atLeast);
      if (incoming->announce(atLeast) == XIncrAssembler::Step::tooLarge) return refuseTooLarge();
    }
    std::lock_guard lock(job->mutex);
    job->deadline =
        std::min(Clock::now() + options.transferStall, jobStart + options.transferLimit);
    return;
  }
  if (head->bytes_after > job->maxBytes) return finishJob(std::nullopt, false, XCB_ATOM_NONE, true);
  XcbReply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c,
      xcb_get_property(c, 1, window, event->property, XCB_GET_PROPERTY_TYPE_ANY, 0,
                       static_cast<std::uint32_t>(head->bytes_after / 4 + 1)),
      nullptr));
  if (!reply || reply->bytes_after != 0) return finishJob(std::nullopt, false);
  auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  auto length = static_cast<std::size_t>(xcb_get_property_value_length(reply.get()));
  finishJob(Data(bytes, bytes + length), false, reply->type);
}

void XClipboard::Impl::refuseTooLarge() {
  if (incoming) abandonTransfer();
  finishJob(std::nullopt, false, XCB_ATOM_NONE, true);
}

void XClipboard::Impl::abandonTransfer() {
  // The owner goes on writing chunks into this property: it is drained, and reads use another.
  xcb_delete_property(c, window, property);
  if (drains.size() >= kMaxDrains) drains.erase(drains.begin());
  drains.push_back({property, Clock::now() + options.transferStall});
  incoming.reset();
  for (int i = 0;; ++i) {
    auto spare = atom("TESSARANTH_SELECTION" + (i == 0 ? std::string() : "_" + std::to_string(i)));
    if (spare == XCB_ATOM_NONE) break;  // the server is going; the connection's error ends us
    if (std::none_of(drains.begin(), drains.end(),
                     [&](const Drain& drained) { return drained.property == spare; })) {
      property = spare;
      break;
    }
  }
}

void XClipboard::Impl::finishJob(std::optional<Data> result, bool late, xcb_atom_t type,
                                 bool tooLarge) {
  incoming.reset();
  awaitingNotify = false;
  std::vector<std::string> listed;
  if (job->wantTargets && result && result->size() % 4 == 0) {
    // TARGETS: a list of atoms, protocol targets left out.
    std::vector<xcb_atom_t> list(std::min(result->size() / 4, kMaxTargets));
    std::memcpy(list.data(), result->data(), list.size() * 4);
    for (auto& name : namesOf(list)) {
      if (name.empty() || std::find(std::begin(kProtocolTargets), std::end(kProtocolTargets),
                                    name) != std::end(kProtocolTargets)) {
        continue;
      }
      if (std::find(listed.begin(), listed.end(), name) == listed.end()) {
        listed.push_back(std::move(name));
      }
    }
  }
  std::string resultType = result && type != XCB_ATOM_NONE ? nameOf(type) : std::string();
  if (late) {
    std::lock_guard lock(mutex);
    if (changeCount == job->count) silentAt = job->count;
  }
  {
    std::lock_guard lock(job->mutex);
    job->finished = true;
    job->late = late;
    job->tooLarge = tooLarge;
    job->result = std::move(result);
    job->resultType = std::move(resultType);
    job->listed = std::move(listed);
  }
  job->done.notify_all();
  job.reset();
  xcb_delete_property(c, window, property);
}

void XClipboard::Impl::expire(Clock::time_point now) {
  if (job) {
    bool late;
    {
      std::lock_guard lock(job->mutex);
      late = now >= job->deadline;
    }
    if (late) {
      // An owner that stalls mid-transfer may still go on later: it must not write into the
      // next read's property.
      if (incoming) abandonTransfer();
      finishJob(std::nullopt, true);
    }
  }
  std::erase_if(outgoing, [&](const Outgoing& transfer) { return now >= transfer.deadline; });
  std::erase_if(drains, [&](const Drain& drained) { return now >= drained.deadline; });
}

Clock::time_point XClipboard::Impl::nextDeadline() const {
  auto next = Clock::time_point::max();
  if (job) {
    std::lock_guard lock(job->mutex);
    next = job->deadline;
  }
  for (const auto& transfer : outgoing) next = std::min(next, transfer.deadline);
  for (const auto& drained : drains) next = std::min(next, drained.deadline);
  return next;
}

void XClipboard::Impl::shutdown() {
  if (job) finishJob(std::nullopt, false);
  std::deque<std::shared_ptr<ReadJob>> waiting;
  {
    std::lock_guard lock(mutex);
    waiting.swap(jobs);
    broken = true;
    // Our own stamp: a later owner's selection is left alone by the server.
    if (serverSaysOurs && ownTime != XCB_CURRENT_TIME) {
      xcb_set_selection_owner(c, XCB_ATOM_NONE, clipboard, ownTime);
    }
    serverSaysOurs = false;
    owned = false;
  }
  for (auto& waiter : waiting) {
    std::lock_guard lock(waiter->mutex);
    waiter->finished = true;
    waiter->done.notify_all();
  }
  for (const auto& transfer : outgoing) {
    std::uint32_t none = 0;
    xcb_change_window_attributes(c, transfer.requestor, XCB_CW_EVENT_MASK, &none);
  }
  outgoing.clear();
  xcb_destroy_window(c, window);
  // A round trip, so that the server has given the selection up (our window's going ends our
  // ownership, confirmed or not) before the clipboard's owner goes on: a request another client
  // sends after that could otherwise still find us the owner, with no one left to answer.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace tessaranth
