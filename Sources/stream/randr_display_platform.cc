/*
 * Reads and changes the display arrangement through RandR and reports changes from a watcher
 * thread. mirror() edits a copy of the current arrangement and applies it in one go, after saving
 * the original both on disk and in beforeMirror_. unmirror() goes back to the copy in memory,
 * restoreArrangement() to the one on disk. The watcher runs from construction to destruction on
 * its own X connection and shares only the handler, under handlerMutex_, and the stop signal with
 * the other methods.
 */
#include "stream/randr_display_platform.h"

#include <poll.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>

#include "platform/acpi_lid.h"
#include "stream/display_arrangement_store.h"
#include "stream/display_identity.h"

namespace tessaranth {

RandrDisplayPlatform::RandrDisplayPlatform(std::shared_ptr<XConnection> connection,
                                           std::filesystem::path supportFolder,
                                           DisplayHelper::LaunchOptions helperOptions,
                                           std::function<std::optional<bool>()> lid)
    : connection_(std::move(connection)),
      screen_(connection_),
      displays_(connection_),
      folder_(std::move(supportFolder)),
      helperOptions_(std::move(helperOptions)),
      lid_(lid ? std::move(lid) : [] { return acpiLidClosed(); }) {
  // Started in the body, after the connection and the other members it uses are initialised.
  watcher_ = std::thread([this] { watch(); });
}

RandrDisplayPlatform::~RandrDisplayPlatform() {
  // The watcher polls without a timeout, so it must be woken before the join, which would
  // otherwise wait for ever.
  stop_.notify();
  watcher_.join();
}

// Two outputs mirror each other when position and size are identical. The primary one of such a
// group is the master, else the first in the list. If A and B share an area and B is primary, A's
// entry is B's id and B's stays 0.
std::vector<DisplayId> RandrDisplayPlatform::mirrorsOf(const std::vector<XDisplayOutput>& outputs) {
  std::vector<DisplayId> result(outputs.size(), 0);
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    auto sameArea = [&](const XDisplayOutput& o) {
      return o.x == outputs[i].x && o.y == outputs[i].y && o.width == outputs[i].width &&
             o.height == outputs[i].height;
    };
    const XDisplayOutput* master = nullptr;
    for (const auto& o : outputs) {
      if (sameArea(o) && o.primary) master = &o;
    }
    if (!master) {
      // Always finds one, since output i matches its own area.
      master = &*std::find_if(outputs.begin(), outputs.end(), sameArea);
    }
    if (master->id != outputs[i].id) result[i] = master->id;
  }
  return result;
}

// Joins the two lists by index, so described[i] must belong to outputs[i]; entries beyond the
// shorter list are dropped.
std::vector<OnlineDisplay> RandrDisplayPlatform::onlineOf(
    const std::vector<XDisplayOutput>& outputs, const std::vector<StreamDisplay>& described) {
  const auto mirrors = mirrorsOf(outputs);
  std::vector<OnlineDisplay> result;
  for (std::size_t i = 0; i < outputs.size() && i < described.size(); ++i) {
    OnlineDisplay d;
    d.id = outputs[i].id;
    d.uuid = described[i].uuid;
    d.builtin = described[i].builtin;
    d.main = described[i].main;
    d.mirrorOf = mirrors[i];
    d.bounds = described[i].frame;
    result.push_back(std::move(d));
  }
  return result;
}

std::vector<OnlineDisplay> RandrDisplayPlatform::online() {
  const auto outputs = displays_.outputs();
  std::vector<DisplayId> ids;
  for (const auto& o : outputs) ids.push_back(o.id);
  auto result = onlineOf(outputs, describe(ids, outputs));
  // The physical size comes from this second query; a display it does not list keeps 0 x 0.
  const auto randrOutputs = screen_.outputs();
  for (auto& d : result) {
    for (const auto& r : randrOutputs) {
      if (r.id == d.id) d.millimeters = {double(r.mmWidth), double(r.mmHeight)};
    }
  }
  return result;
}

// An unknown lid state reads as open.
bool RandrDisplayPlatform::lidClosed() { return lid_().value_or(false); }

// All edits go into `next`, and each early return comes before apply(), so a missing display or
// mode leaves the screen as it was.
int RandrDisplayPlatform::mirror(DisplayId target, const std::vector<DisplayId>& sources) {
  constexpr int kNoDisplay = 1000 + XCB_RANDR_SET_CONFIG_FAILED;
  auto current = screen_.arrangement();
  if (!current) return kNoDisplay;
  DisplayArrangementStore store(folder_, screen_);
  // The original must be on disk before the first change, because restoreArrangement() reads it
  // from there.
  if (!store.saveIfAbsent()) return kNoDisplay;
  // Set only by the first of several mirror() calls, so unmirror() returns to the state before all
  // of them, not to an already mirrored one.
  if (!beforeMirror_) beforeMirror_ = current;

  auto next = *current;
  // Finds the lit CRTC that drives an output. The pointer leads into next.crtcs, which is never
  // resized here, so writes through it change the arrangement being built.
  auto crtcOf = [&](DisplayId output) -> RandrCrtc* {
    for (auto& c : next.crtcs) {
      if (c.mode != 0 && std::find(c.outputs.begin(), c.outputs.end(), output) != c.outputs.end()) {
        return &c;
      }
    }
    return nullptr;
  };
  RandrCrtc* targetCrtc = crtcOf(target);
  if (!targetCrtc) return kNoDisplay;
  targetCrtc->x = 0;
  targetCrtc->y = 0;
  const int width = targetCrtc->width;
  const int height = targetCrtc->height;
  const auto modes = screen_.modes();
  const auto outputs = screen_.outputs();
  for (DisplayId source : sources) {
    RandrCrtc* crtc = crtcOf(source);
    if (!crtc) return kNoDisplay;
    crtc->x = 0;
    crtc->y = 0;
    // A mode of the target's size needs no transform; otherwise the current mode is scaled.
    std::optional<std::uint32_t> same;
    for (const auto& o : outputs) {
      if (o.id != source) continue;
      for (auto id : o.modes) {
        for (const auto& m : modes) {
          if (!same && m.id == id && m.width == width && m.height == height) same = id;
        }
      }
    }
    // Cleared first, so a scale left from earlier mirroring does not remain when a mode of the
    // right size is found.
    crtc->transform = {};
    if (same) {
      crtc->mode = *same;
    } else {
      auto mode = std::find_if(modes.begin(), modes.end(),
                               [&](const RandrMode& m) { return m.id == crtc->mode; });
      if (mode == modes.end()) return kNoDisplay;
      // RandR matrices are 16.16 fixed point and map the mode's pixels to screen pixels. A 3840
      // wide mode showing a 1920 wide target gets 0.5, stored as 32768.
      crtc->transform.matrix[0] = static_cast<std::int32_t>(double(width) / mode->width * 65536);
      crtc->transform.matrix[4] = static_cast<std::int32_t>(double(height) / mode->height * 65536);
      crtc->transform.filter = "bilinear";
    }
    // The area on the screen is the target's even when the mode is larger or smaller; mirrorsOf()
    // recognises mirrors by this equality.
    crtc->width = width;
    crtc->height = height;
  }
  // Computed after the loop, since the sources' positions and sizes are only final now.
  auto [w, h] = boundingSize(next.crtcs);
  auto [mw, mh] = screenMillimeters(*current, w, h);
  next.width = w;
  next.height = h;
  next.mmWidth = mw;
  next.mmHeight = mh;
  next.primary = target;
  return screen_.apply(next);
}

// The list of displays is not used: the whole saved arrangement returns at once. Without a
// preceding mirror() nothing happens.
void RandrDisplayPlatform::unmirror(const std::vector<DisplayId>&) {
  if (!beforeMirror_) return;
  // The arrangement from before mirroring, except where helpers have come or gone since.
  auto back = *beforeMirror_;
  beforeMirror_.reset();
  if (auto now = screen_.arrangement()) {
    for (auto& crtc : back.crtcs) {
      for (const auto& n : now->crtcs) {
        // A CRTC switched on or off since mirroring keeps its present state. One that was dark
        // then and now drives a virtual display stays lit.
        if (n.crtc == crtc.crtc && (crtc.mode == 0) != (n.mode == 0)) crtc = n;
      }
    }
    auto [w, h] = boundingSize(back.crtcs);
    // Keeps the screen at least 1 x 1 even if the bounding box is empty.
    back.width = std::max(w, 1);
    back.height = std::max(h, 1);
    auto [mw, mh] = screenMillimeters(*now, back.width, back.height);
    back.mmWidth = mw;
    back.mmHeight = mh;
  }
  screen_.apply(back);
}

std::unique_ptr<VirtualDisplay> RandrDisplayPlatform::launchVirtual(std::uint32_t serial,
                                                                    const std::vector<Size>& sizes,
                                                                    Size millimeters) {
  return DisplayHelper::launch(serial, sizes, millimeters, helperOptions_);
}

void RandrDisplayPlatform::helperEnded(DisplayId id) { removeHelperModes(screen_, id); }

void RandrDisplayPlatform::restoreArrangement() {
  // Forgotten so that a later unmirror() cannot put an older state over the restored one.
  beforeMirror_.reset();
  DisplayArrangementStore(folder_, screen_).restore();
}

void RandrDisplayPlatform::setChangeHandler(std::function<void()> handler) {
  // The watcher calls the handler under this same lock. Once this returns, the previous handler is
  // no longer running, but a handler must not call this method itself, as the mutex is not
  // recursive.
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
}

void RandrDisplayPlatform::watch() {
  // A connection of its own, so its events never mix with the shared connection's replies.
  xcb_connection_t* c = xcb_connect(connection_->displayName().c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    // xcb_connect returns an object even on failure, and it still has to be released.
    xcb_disconnect(c);
    return;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (randr && randr->present) {
    xcb_randr_select_input(c, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    // Requests are buffered, so without the flush the selection might not reach the server before
    // the poll sleeps.
    xcb_flush(c);
    while (true) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
      // An interrupted poll leaves both revents at 0, so the loop just goes round again.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      if (fds[1].revents != 0 || xcb_connection_has_error(c)) break;
      bool changed = false;
      // Takes every queued event before notifying, so a burst, such as one change touching several
      // CRTCs, ends in one handler call.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit only marks events sent by another client, so it is masked off before
        // comparing.
        const int type = event->response_type & 0x7F;
        changed = changed || type == randr->first_event + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                  type == randr->first_event + XCB_RANDR_NOTIFY;
        std::free(event);
      }
      if (changed) {
        std::lock_guard lock(handlerMutex_);
        if (handler_) handler_();
      }
    }
  }
  xcb_disconnect(c);
}

}  // namespace tessaranth
