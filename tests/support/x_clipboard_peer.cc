/*
 * Plays both sides of a clipboard exchange over two X connections. The serving connection owns the
 * selection, and a thread answers the requests that arrive on it; the reading connection converts
 * the selection on the caller's thread, so a peer can even read from itself. own() hands entries
 * and options to the thread under the mutex. Large data then moves one chunk at a time, each chunk
 * sent when the requestor has deleted the one before.
 */
#include "support/x_clipboard_peer.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tessaranth::test {

namespace {

using Clock = std::chrono::steady_clock;

// A connection with an input-only window that is never mapped: it exists to own the selection or
// to receive converted data. It selects property changes because the reading side learns of INCR
// chunks through them.
struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_window_t root = 0;

  explicit Connection(const std::string& display) {
    c = xcb_connect(display.c_str(), nullptr);
    // xcb_connect() returns an object even when it fails, and that object must be disconnected
    // too. The destructor does not run when the constructor throws, so it happens here.
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      throw std::runtime_error("cannot connect to " + display);
    }
    root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    window = xcb_generate_id(c);
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
  }
  ~Connection() { xcb_disconnect(c); }

  // Creates the atom if the server does not know it yet. Costs a round trip; XCB_ATOM_NONE when no
  // reply comes.
  xcb_atom_t atom(const std::string& name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  // Empty when the server has no name for the value, as for XCB_ATOM_NONE.
  std::string name(xcb_atom_t value) {
    auto* reply = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, value), nullptr);
    if (!reply) return {};
    std::string result(xcb_get_atom_name_name(reply),
                       static_cast<std::size_t>(xcb_get_atom_name_name_length(reply)));
    std::free(reply);
    return result;
  }
  // The next event that `matches`, within `until`.
  template <typename Match>
  xcb_generic_event_t* waitFor(Clock::time_point until, Match matches) {
    // Events that do not match are freed and gone, so callers must wait for things in the order
    // they arrive. The event returned belongs to the caller, who frees it.
    while (Clock::now() < until) {
      xcb_flush(c);
      while (auto* event = xcb_poll_for_event(c)) {
        if (matches(event)) return event;
        std::free(event);
      }
      pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
    return nullptr;
  }
};

// One INCR transfer under way, found again by its requestor and property. It holds its own copy of
// the data, so a later own() does not change the bytes being sent.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  xcb_atom_t type;
  std::vector<std::uint8_t> data;
  std::size_t offset = 0;
  // The empty chunk that ends the data has been written; its deletion ends the transfer.
  bool finalSent = false;
  bool held = false;     // holdChunks: no chunk until released
  bool deleted = false;  // the announcement was deleted while held
};

}  // namespace

// The mutex guards the entries, the options, the requested targets and the transfers. The counters
// and flags are atomic, so the test's thread can use them without it.
struct XClipboardPeer::Impl {
  std::string display;
  Connection serving;
  Connection reading;
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<int> incrDone{0};
  std::atomic<int> requests{0};
  std::atomic<int> chunks{0};
  // Set by serve() when a held transfer begins and cleared by releaseChunks(); the serving thread
  // looks at it on every turn.
  std::atomic<bool> chunksHeld{false};
  mutable std::mutex mutex;
  std::map<std::string, std::vector<std::uint8_t>> entries;
  std::vector<std::string> requested;
  Serving options;
  std::vector<Transfer> transfers;

  explicit Impl(const std::string& name) : display(name), serving(name), reading(name) {}

  void run() {
    auto clipboard = serving.atom("CLIPBOARD");
    auto targets = serving.atom("TARGETS");
    auto incr = serving.atom("INCR");
    while (!stop) {
      if (!chunksHeld) sendHeldChunks();
      while (auto* event = xcb_poll_for_event(serving.c)) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // comparison.
        auto type = event->response_type & 0x7f;
        if (type == XCB_SELECTION_REQUEST) {
          ++requests;
          serve(reinterpret_cast<xcb_selection_request_event_t*>(event), clipboard, targets, incr);
        } else if (type == XCB_PROPERTY_NOTIFY) {
          progress(reinterpret_cast<xcb_property_notify_event_t*>(event));
        }
        std::free(event);
      }
      // The handlers only put their answers in XCB's buffer; without the flush the requestors
      // would go on waiting.
      xcb_flush(serving.c);
      // The wait is kept to 20 ms because `stop` and `chunksHeld` change without waking poll(). It
      // also bounds the delay when own(), waiting for a reply on this connection, has read an
      // event into XCB's queue, where poll() cannot see it.
      pollfd fd{xcb_get_file_descriptor(serving.c), POLLIN, 0};
      ::poll(&fd, 1, 20);
    }
  }

  // Notes the target, writes the data or an INCR announcement to the requestor's property, and
  // only then sends the notice, so that the requestor finds the property filled. A target that
  // cannot be served gets a notice with no property, which is a refusal; with `answers` off there
  // is no notice at all.
  void serve(xcb_selection_request_event_t* request, xcb_atom_t clipboard, xcb_atom_t targets,
             xcb_atom_t incr) {
    const std::string target = serving.name(request->target);
    std::lock_guard lock(mutex);
    requested.push_back(target);
    if (!options.answers) return;
    auto property = request->property;
    xcb_atom_t answered = XCB_ATOM_NONE;
    if (request->selection == clipboard && request->target == targets) {
      std::vector<xcb_atom_t> list = {targets};
      for (const auto& [name, data] : entries) list.push_back(serving.atom(name));
      xcb_change_property(serving.c, XCB_PROP_MODE_REPLACE, request->requestor, property,
                          XCB_ATOM_ATOM, 32, static_cast<std::uint32_t>(list.size()), list.data());
      answered = property;
    } else if (request->selection == clipboard) {
      auto it = entries.find(target);
      xcb_atom_t type = request->target;
      // The first entry is the first by name, as the map sorts them: of UTF8_STRING and STRING it
      // is STRING, whatever order the test wrote them in.
      if (it == entries.end() && options.answersEveryTarget && !entries.empty()) {
        it = entries.begin();
        type = serving.atom(it->first);
      }
      // Looked up by the target asked for, not by the entry that answers, and applied last, so it
      // also overrides the type of the fallback entry.
      if (auto named = options.answerTypes.find(target); named != options.answerTypes.end()) {
        type = serving.atom(named->second);
      }
      if (it != entries.end()) {
        const auto& data = it->second;
        // With incrChunk 1000, 1000 bytes still go out whole, while 2500 bytes are announced and
        // then sent as 1000, 1000, 500 and an empty chunk.
        if (options.incrChunk != 0 && data.size() > options.incrChunk) {
          // Deletions on the requestor's window must be reported to this connection before the
          // announcement is written, or the first one could be missed and the transfer would never
          // start. Event masks are kept per client, so the requestor's own selection stays as it
          // was.
          std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(serving.c, request->requestor, XCB_CW_EVENT_MASK, &mask);
          auto size = static_cast<std::uint32_t>(data.size());
          xcb_change_property(serving.c, XCB_PROP_MODE_REPLACE, request->requestor, property, incr,
                              32, 1, &size);
          transfers.push_back({request->requestor, property, type, data});
          transfers.back().held = options.holdChunks;
          // Set anew for each held transfer: a releaseChunks() from before this moment does not
          // release it.
          if (options.holdChunks) chunksHeld = true;
        } else {
          xcb_change_property(serving.c, XCB_PROP_MODE_REPLACE, request->requestor, property, type,
                              8, static_cast<std::uint32_t>(data.size()), data.data());
        }
        answered = property;
      }
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request->time;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.property = answered;
    xcb_send_event(serving.c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&notify));
  }

  // The requestor's deletion of the property is the signal that it has taken what was there. Each
  // one leads to the next chunk, or ends the transfer after the empty one.
  void progress(xcb_property_notify_event_t* event) {
    // The chunks written here are reported as well, as new values; answering those would overwrite
    // data not yet read.
    if (event->state != XCB_PROPERTY_DELETE) return;
    std::lock_guard lock(mutex);
    auto it = std::find_if(transfers.begin(), transfers.end(), [&](const Transfer& transfer) {
      return transfer.requestor == event->window && transfer.property == event->atom;
    });
    // Requestors stay watched after a transfer, so deletions of ordinary answers can turn up here
    // too.
    if (it == transfers.end()) return;
    // Counted only now, when the requestor has taken the empty chunk and not when it was written.
    if (it->finalSent) {
      transfers.erase(it);
      ++incrDone;
      return;
    }
    // The requestor deleted the announcement: the first chunk waits for the release.
    if (it->held) {
      it->deleted = true;
      return;
    }
    sendChunk(*it);
  }

  // Called with the mutex held.
  void sendChunk(Transfer& transfer) {
    // Once the offset has reached the end the size is 0, and that empty write tells the requestor
    // that the data is complete. For 2500 bytes in chunks of 1000 the offset goes 0, 1000, 2000,
    // 2500, which makes four chunks.
    auto size = std::min(options.incrChunk, transfer.data.size() - transfer.offset);
    xcb_change_property(serving.c, XCB_PROP_MODE_REPLACE, transfer.requestor, transfer.property,
                        transfer.type, 8, static_cast<std::uint32_t>(size),
                        transfer.data.data() + transfer.offset);
    transfer.offset += size;
    transfer.finalSent = size == 0;
    ++chunks;
  }

  // The release and the deletion of the announcement can come in either order. If the deletion
  // came first, the first chunk is written now; otherwise clearing `held` lets progress() write it
  // when the deletion arrives.
  void sendHeldChunks() {
    std::lock_guard lock(mutex);
    for (auto& transfer : transfers) {
      if (!transfer.held) continue;
      transfer.held = false;
      if (transfer.deleted) sendChunk(transfer);
    }
  }
};

XClipboardPeer::XClipboardPeer(const std::string& display)
    : impl_(std::make_unique<Impl>(display)) {
  // Started only when both connections stand, so a failed connection throws with no thread to
  // clean up.
  impl_->thread = std::thread([this] { impl_->run(); });
}

// The thread uses the connections and the lists in Impl, so it must have ended before they are
// destroyed.
XClipboardPeer::~XClipboardPeer() {
  impl_->stop = true;
  impl_->thread.join();
}

void XClipboardPeer::own(std::map<std::string, std::vector<std::uint8_t>> entries,
                         Serving serving) {
  {
    // The new entries are in place before the selection is taken, so the first request after that
    // is answered from them. Only the list of targets starts afresh; the counters run on.
    std::lock_guard lock(impl_->mutex);
    impl_->entries = std::move(entries);
    impl_->options = serving;
    impl_->requested.clear();
  }
  // On the serving connection: the server sends SelectionRequest to the client that took the
  // selection. XCB lets this thread wait for a reply while the serving thread reads events.
  auto& conn = impl_->serving;
  auto clipboard = conn.atom("CLIPBOARD");
  xcb_set_selection_owner(conn.c, conn.window, clipboard, XCB_CURRENT_TIME);
  auto* reply =
      xcb_get_selection_owner_reply(conn.c, xcb_get_selection_owner(conn.c, clipboard), nullptr);
  // Taking a selection has no reply of its own, so the owner is asked for. The answer also proves
  // that the server has handled the request.
  bool ours = reply && reply->owner == impl_->serving.window;
  std::free(reply);
  if (!ours) throw std::runtime_error("the peer could not take the CLIPBOARD");
}

int XClipboardPeer::incrServed() const { return impl_->incrDone.load(); }
int XClipboardPeer::chunksSent() const { return impl_->chunks.load(); }
void XClipboardPeer::releaseChunks() { impl_->chunksHeld = false; }
int XClipboardPeer::requestsSeen() const { return impl_->requests.load(); }

std::vector<std::string> XClipboardPeer::requestedTargets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requested;
}

std::size_t XClipboardPeer::maxRequestBytes() const {
  // The setup gives the length in units of four bytes: 65535 units are 262140 bytes.
  return std::size_t{xcb_get_setup(impl_->reading.c)->maximum_request_length} * 4;
}

std::optional<XClipboardPeer::Converted> XClipboardPeer::convert(const std::string& target) {
  startConvert(target);
  return finishConvert();
}

// The answer goes to one fixed property of the reading window, which finishConvert() reads, so a
// conversion must be finished before the next is started.
void XClipboardPeer::startConvert(const std::string& target) {
  auto& conn = impl_->reading;
  auto clipboard = conn.atom("CLIPBOARD");
  auto property = conn.atom("PEER_SELECTION");
  xcb_convert_selection(conn.c, conn.window, clipboard, conn.atom(target), property,
                        XCB_CURRENT_TIME);
  // A round trip: the server has routed the request by the time it answers.
  std::free(xcb_get_input_focus_reply(conn.c, xcb_get_input_focus(conn.c), nullptr));
}

// To the server this peer's serving connection is another client as well: own() would wait for a
// reply that cannot come until the grab ends. The round trip makes sure the grab is in force on
// return.
void XClipboardPeer::holdServer() {
  auto& conn = impl_->reading;
  xcb_grab_server(conn.c);
  std::free(xcb_get_input_focus_reply(conn.c, xcb_get_input_focus(conn.c), nullptr));
}

void XClipboardPeer::releaseServer() {
  auto& conn = impl_->reading;
  xcb_ungrab_server(conn.c);
  std::free(xcb_get_input_focus_reply(conn.c, xcb_get_input_focus(conn.c), nullptr));
}

// A single limit of five seconds covers the notice and all chunks together. If it runs out
// halfway, the chunks read so far are discarded.
std::optional<XClipboardPeer::Converted> XClipboardPeer::finishConvert() {
  auto& conn = impl_->reading;
  auto property = conn.atom("PEER_SELECTION");
  auto incr = conn.atom("INCR");
  auto until = Clock::now() + std::chrono::seconds(5);
  // Waiting for the notice also drops the property change that the announcement itself caused, so
  // the loop below does not take it for the first chunk.
  auto* event = conn.waitFor(until, [&](xcb_generic_event_t* e) {
    return (e->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
  });
  if (!event) return std::nullopt;
  auto answered = reinterpret_cast<xcb_selection_notify_event_t*>(event)->property;
  std::free(event);
  if (answered == XCB_ATOM_NONE) return std::nullopt;
  // Reads the whole property and deletes it in one request. In an INCR transfer that deletion is
  // what asks the owner for the next chunk, so each value can be read only once.
  auto read = [&](xcb_atom_t& type) {
    auto* reply =
        xcb_get_property_reply(conn.c,
                               xcb_get_property(conn.c, 1, conn.window, property,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, UINT32_MAX / 4),
                               nullptr);
    std::vector<std::uint8_t> data;
    type = XCB_ATOM_NONE;
    if (reply) {
      auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
      data.assign(bytes, bytes + xcb_get_property_value_length(reply));
      type = reply->type;
      std::free(reply);
    }
    return data;
  };
  Converted result;
  xcb_atom_t type;
  auto first = read(type);
  // Any type but INCR means that the property already held all the data.
  if (type != incr) {
    result.type = conn.name(type);
    result.data = std::move(first);
    return result;
  }
  result.incr = true;
  while (true) {
    auto* change = conn.waitFor(until, [&](xcb_generic_event_t* e) {
      if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(e);
      return notify->window == conn.window && notify->atom == property &&
             notify->state == XCB_PROPERTY_NEW_VALUE;
    });
    if (!change) return std::nullopt;
    std::free(change);
    auto chunk = read(type);
    // Reading the empty chunk has deleted it as well, which lets the owner finish. The type is
    // kept from the last chunk that had data.
    if (chunk.empty()) break;
    result.type = conn.name(type);
    result.data.insert(result.data.end(), chunk.begin(), chunk.end());
  }
  return result;
}

std::vector<std::string> XClipboardPeer::targets() {
  auto converted = convert("TARGETS");
  std::vector<std::string> names;
  if (!converted) return names;
  // The data is a list of four-byte atoms, so 12 bytes make three names. They are copied out of
  // the byte vector, and each name costs a round trip.
  std::vector<xcb_atom_t> atoms(converted->data.size() / 4);
  std::memcpy(atoms.data(), converted->data.data(), atoms.size() * 4);
  for (auto value : atoms) names.push_back(impl_->reading.name(value));
  return names;
}

}  // namespace tessaranth::test
