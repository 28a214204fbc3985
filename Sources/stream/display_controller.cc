/*
 * Turns a display mode, a viewport and a choice into the id of the display to capture, changing
 * the mirroring and starting or ending a virtual display on the way. target() reads the online
 * displays from the platform, gets a virtual display through ensureVirtual() where one is needed,
 * then mirrors the other displays onto it or undoes mirroring. The helper, the mirrored ids and
 * the time of the last mirror attempt carry over between calls and belong to the queue; virtualId_
 * is the atomic copy for other threads. Change reports from the platform take a separate path,
 * through the debounce timer to the owner's handler.
 */
#include "stream/display_controller.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <set>
#include <string>

#include "wire/log.h"

namespace tessaranth {
namespace {

constexpr std::uint64_t kPresent = std::uint64_t{1} << 32;
constexpr double kDebounceSeconds = 0.6;
constexpr double kMirrorRetrySeconds = 5.0;
// Without a viewport: a large phone's panel.
constexpr int kDefaultWidth = 2448;
constexpr int kDefaultHeight = 1828;
constexpr int kDefaultDpi = 380;

Size rounded(Size size) { return {std::round(size.width), std::round(size.height)}; }

// Takes an int because Role is private to the class. 0 is Role::anchor, the first enumerator, so
// reordering the enum would swap the names in the log.
std::string roleName(int role) { return role == 0 ? "anchor" : "phone"; }

std::string idList(const std::vector<DisplayId>& ids) {
  std::string text = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(ids[i]);
  }
  return text + "]";
}

std::string whole(double value) { return std::to_string(static_cast<long long>(value)); }

}  // namespace

std::shared_ptr<DisplayController> DisplayController::make(
    std::shared_ptr<Executor> queue, std::shared_ptr<DisplayPlatform> platform, Defaults defaults) {
  // The constructor is private, so make_shared cannot reach it. start() is a separate step because
  // weak_from_this() gives an empty pointer until a shared_ptr owns the object.
  std::shared_ptr<DisplayController> controller(
      new DisplayController(std::move(queue), std::move(platform), std::move(defaults)));
  controller->start();
  return controller;
}

DisplayController::DisplayController(std::shared_ptr<Executor> queue,
                                     std::shared_ptr<DisplayPlatform> platform, Defaults defaults)
    : queue_(std::move(queue)), platform_(std::move(platform)), defaults_(std::move(defaults)) {
  std::optional<JsonValue> stored;
  if (defaults_.read) stored = defaults_.read(kBuiltinPointsKey);
  // Four numbers are expected: width and height in points, then width and height in millimetres,
  // the order rememberBuiltin() writes. Anything else leaves the default panel size in place.
  if (stored && stored->is_array() && stored->size() == 4 &&
      std::all_of(stored->begin(), stored->end(),
                  [](const JsonValue& v) { return v.is_number(); })) {
    const auto& v = *stored;
    lastBuiltin_.points = {v[0].get<double>(), v[1].get<double>()};
    lastBuiltin_.millimeters = {v[2].get<double>(), v[3].get<double>()};
  }
}

DisplayController::~DisplayController() {
  debounce_.cancel();
  platform_->setChangeHandler({});
}

void DisplayController::start() {
  std::weak_ptr<DisplayController> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) {
      // A run that crashed mid-change left its saved arrangement behind: put it back first.
      self->platform_->restoreArrangement();
      self->rememberBuiltin();
    }
  });
  // The handler only posts to the queue, so the debounce timer is set there whichever thread
  // reports the change. It holds a weak pointer, so the platform does not keep the controller
  // alive.
  platform_->setChangeHandler([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->queue_->async([weak] {
      if (auto self = weak.lock()) self->scheduleTopologyChange();
    });
  });
}

void DisplayController::setOnTopologyChange(std::function<void()> handler) {
  std::weak_ptr<DisplayController> weak = weak_from_this();
  queue_->run([weak, handler = std::move(handler)]() mutable {
    if (auto self = weak.lock()) self->onTopologyChange_ = std::move(handler);
  });
}

// The presence bit tells a display with id 0 from no display. Id 7 is stored as 0x100000007, and a
// plain 0 means none.
std::optional<DisplayId> DisplayController::virtualID() const {
  std::uint64_t value = virtualId_.load();
  if ((value & kPresent) == 0) return std::nullopt;
  return static_cast<DisplayId>(value & 0xFFFFFFFFu);
}

void DisplayController::setVirtualID(std::optional<DisplayId> id) {
  virtualId_.store(id ? (kPresent | *id) : 0);
}

void DisplayController::rememberBuiltin() {
  const auto vid = virtualID();
  const auto online = platform_->online();
  auto builtin = std::find_if(online.begin(), online.end(), [&](const OnlineDisplay& d) {
    return d.builtin && (!vid || d.id != *vid);
  });
  if (builtin == online.end()) return;
  // A closed or mirroring panel is passed over, so the remembered size stays that of the panel on
  // its own. target() needs that size later, when the lid is closed and the anchor display stands
  // in for the panel.
  if (platform_->lidClosed() || builtin->mirrorOf != 0 || !(builtin->bounds.w() > 0)) return;
  Builtin seen = lastBuiltin_;
  seen.points = {builtin->bounds.w(), builtin->bounds.h()};
  // A panel that reports no physical width keeps the millimetres known before.
  if (builtin->millimeters.width > 0) seen.millimeters = builtin->millimeters;
  // The defaults are a file on disk: written only when the panel's figures changed.
  if (seen == lastBuiltin_) return;
  lastBuiltin_ = seen;
  if (defaults_.write) {
    defaults_.write(kBuiltinPointsKey,
                    JsonValue::array({seen.points.width, seen.points.height, seen.millimeters.width,
                                      seen.millimeters.height}));
  }
}

void DisplayController::scheduleTopologyChange() {
  // Each new change restarts the wait. Changes at 0, 0.3 and 0.5 s lead to one call at about 1.1
  // s, and a burst without a pause of 0.6 s keeps putting it off.
  debounce_.cancel();
  std::weak_ptr<DisplayController> weak = weak_from_this();
  debounce_ = queue_->after(seconds(kDebounceSeconds), [weak] {
    auto self = weak.lock();
    if (self && self->onTopologyChange_) self->onTopologyChange_();
  });
}

// Real displays that mirror something still count as usable here. target() relies on this in
// mirror mode: displays left mirroring a virtual one by an earlier fit are found, and then
// released.
std::vector<OnlineDisplay> DisplayController::usableDisplays(
    const std::vector<OnlineDisplay>& online, bool lidClosed) const {
  const auto vid = virtualID();
  std::vector<OnlineDisplay> usable;
  for (const auto& d : online) {
    if (vid && d.id == *vid) continue;
    if (lidClosed && d.builtin) continue;
    usable.push_back(d);
  }
  return usable;
}

std::vector<DisplayId> DisplayController::pickable(const std::vector<OnlineDisplay>& online,
                                                   bool lidClosed,
                                                   std::optional<DisplayId> excluding) {
  std::vector<const OnlineDisplay*> first;
  for (const auto& d : online) {
    if (excluding && d.id == *excluding) continue;
    if (lidClosed && d.builtin) continue;
    first.push_back(&d);
  }
  std::vector<DisplayId> second;
  std::vector<DisplayId> all;
  // With displays 1 and 2 where 2 mirrors 1, the result is just 1. If both mirror the excluded
  // display, both stay, since they would be independent without it.
  for (const auto* d : first) {
    all.push_back(d->id);
    if (d->mirrorOf == 0 || (excluding && d->mirrorOf == *excluding)) second.push_back(d->id);
  }
  return second.empty() ? all : second;
}

std::optional<DisplayId> DisplayController::target(DisplayMode mode,
                                                   const std::optional<Viewport>& viewport,
                                                   double uiScale, const DisplayChoice& choice) {
  assert(queue_->isCurrent());
  // Done before the arrangement is changed below, while the panel may still show its own size.
  rememberBuiltin();

  if (mode == DisplayMode::mirror) {
    const auto online = platform_->online();
    const bool lid = platform_->lidClosed();
    const auto usable = usableDisplays(online, lid);
    if (usable.empty()) {
      // No real display is usable, as with the lid closed and nothing plugged in. The anchor takes
      // the panel's remembered size, and displays still online, such as the closed panel, are made
      // to mirror it.
      auto id = ensureVirtual(Role::anchor, {lastBuiltin_.points}, lastBuiltin_.millimeters);
      if (!id) return std::nullopt;
      std::vector<DisplayId> others;
      for (const auto& d : platform_->online()) {
        if (d.id != *id) others.push_back(d.id);
      }
      mirror(others, *id);
      return id;
    }
    unmirror();
    destroyVirtual();
    // Read again because releasing the mirrors and removing the virtual display have just changed
    // the arrangement; the earlier list could name a display that is gone.
    const auto now = platform_->online();
    std::vector<std::pair<DisplayId, std::string>> pairs;
    for (DisplayId id : pickable(now, lid, std::nullopt)) {
      auto it = std::find_if(now.begin(), now.end(), [&](const auto& d) { return d.id == id; });
      pairs.emplace_back(id, it != now.end() ? it->uuid : std::string());
    }
    if (auto chosen = DisplayList::resolve(choice, pairs)) return chosen;
    const auto stillUsable = usableDisplays(now, lid);
    if (stillUsable.empty()) return std::nullopt;
    // The peer's choice matched nothing, so the main display is taken, or the first usable one
    // when none is marked main.
    auto main = std::find_if(stillUsable.begin(), stillUsable.end(),
                             [](const OnlineDisplay& d) { return d.main; });
    return main != stillUsable.end() ? main->id : stillUsable.front().id;
  }

  // NaN needs its own test, because std::max(NaN, 1.0) returns NaN. Scales below 1 are raised to
  // 1, so the display has no more points than the peer has pixels.
  const double scale = std::isnan(uiScale) ? 1.0 : std::max(uiScale, 1.0);
  const double width = viewport ? viewport->width : kDefaultWidth;
  const double height = viewport ? viewport->height : kDefaultHeight;
  const double dpi = viewport ? std::max(viewport->dpi, 1) : kDefaultDpi;
  // Points shrink with the scale, while millimetres come from the unscaled pixels. The default
  // 2448x1828 at 380 dpi and scale 2 gives 1224x914 points on about 163.6x122.2 mm. The dpi is at
  // least 1, which rules out a division by zero.
  const Size points = rounded({width / scale, height / scale});
  const Size millimeters{width / dpi * 25.4, height / dpi * 25.4};
  // Both orientations are offered at launch, so a peer that turns from 1224x914 to 914x1224 gets a
  // mode switch in ensureVirtual() instead of a new helper.
  auto id = ensureVirtual(Role::phone, {points, {points.height, points.width}}, millimeters);
  if (!id) return std::nullopt;
  if (mode == DisplayMode::fit) {
    std::vector<DisplayId> others;
    for (const auto& d : platform_->online()) {
      if (d.id != *id) others.push_back(d.id);
    }
    mirror(others, *id);
  } else {
    unmirror();
  }
  return id;
}

std::optional<DisplayId> DisplayController::ensureVirtual(Role role, std::vector<Size> sizes,
                                                          Size millimeters) {
  // Sizes are compared for exact equality below, so they are rounded first: 1828 pixels at scale
  // 1.5 give 1218.67 points, which becomes 1219 on both sides.
  for (auto& size : sizes) size = rounded(size);
  if (sizes.empty()) return std::nullopt;
  // A running helper of the same role is kept when it already offers the wanted size. A change in
  // millimetres alone does not start a new one, and a failed mode switch still returns the running
  // display.
  if (virtual_ && virtual_->running() && virtualRole_ == role) {
    const auto& offered = virtual_->sizes();
    if (std::find(offered.begin(), offered.end(), sizes.front()) != offered.end()) {
      if (!virtual_->select(sizes.front())) Log::info("display: mode switch failed");
      return virtual_->id();
    }
  }
  // The real displays let go of the old virtual display before it is removed. Clearing mirrored_
  // also means that mirror() does not hold back the first attempt on the new display.
  unmirror();
  destroyVirtual();
  // The product id fills the upper 16 bits and the role the lower ones: 0x54530001 for the anchor,
  // 0x54530002 for the phone. Each role thus keeps the same serial from one launch to the next.
  const std::uint32_t serial = (kProductId << 16) | (role == Role::anchor ? 1u : 2u);
  auto helper = platform_->launchVirtual(serial, sizes, millimeters);
  if (!helper) {
    Log::info("display: virtual display unavailable");
    return std::nullopt;
  }
  const DisplayId id = helper->id();
  virtual_ = std::move(helper);
  virtualRole_ = role;
  setVirtualID(id);
  Log::info("display: virtual " + std::to_string(id) + " " + whole(sizes.front().width) + "x" +
            whole(sizes.front().height) + "pt (" + roleName(static_cast<int>(role)) + ")");
  return id;
}

void DisplayController::mirror(const std::vector<DisplayId>& displays, DisplayId target) {
  std::vector<DisplayId> sources;
  for (DisplayId id : displays) {
    if (id != target) sources.push_back(id);
  }
  if (sources.empty()) {
    mirrored_.clear();
    return;
  }
  // Compared as sets, so a different order of the online displays does not count as a change.
  const bool sameSet = std::set<DisplayId>(sources.begin(), sources.end()) ==
                       std::set<DisplayId>(mirrored_.begin(), mirrored_.end());
  if (sameSet) {
    const auto online = platform_->online();
    const bool allMirror = std::all_of(sources.begin(), sources.end(), [&](DisplayId id) {
      auto it =
          std::find_if(online.begin(), online.end(), [&](const auto& d) { return d.id == id; });
      return it != online.end() && it->mirrorOf == target;
    });
    if (allMirror) return;
    const auto now = queue_->clock().now();
    // The same displays were asked for before but do not all mirror the target. Another attempt
    // waits more than 5 s, so that an arrangement that will not settle is not reshaped on each
    // call: after an attempt at 10 s, a call at 12 s returns and one at 16 s tries again.
    if (lastMirrorAttempt_ && now - *lastMirrorAttempt_ <= seconds(kMirrorRetrySeconds)) return;
  }
  lastMirrorAttempt_ = queue_->clock().now();
  const int code = platform_->mirror(target, sources);
  // Recorded whatever the result code, so unmirror() also covers displays for which the call
  // worked only in part.
  mirrored_ = sources;
  Log::info("display: " + idList(sources) + " now mirror virtual " + std::to_string(target) +
            " (err " + std::to_string(code) + ")");
}

void DisplayController::unmirror() {
  if (mirrored_.empty()) return;
  platform_->unmirror(mirrored_);
  mirrored_.clear();
}

void DisplayController::destroyVirtual() {
  if (!virtual_) return;
  // Taken now because helperEnded() needs the id after the helper has been told to end.
  const DisplayId id = virtual_->id();
  Log::info("display: removing virtual " + std::to_string(id));
  virtual_->terminate();
  // A helper ends within about a second (QUIT, then the terminate signal); waiting here keeps two
  // helpers from reshaping the arrangement at once, and lets the platform clean up after a helper
  // that was killed before it could remove its display.
  virtual_->waitForExit(seconds(1.5));
  platform_->helperEnded(id);
  virtual_.reset();
  virtualRole_.reset();
  // Cleared last, so other threads keep seeing the old id until the platform has finished with the
  // display.
  setVirtualID(std::nullopt);
}

void DisplayController::teardown() {
  // Held strongly: the arrangement is put back even when the owner lets go right after.
  queue_->async([self = shared_from_this()] {
    // The saved arrangement comes last, because releasing the mirrors and ending the helper both
    // change the screen and would disturb it. A second teardown finds nothing to release or end in
    // the first two steps.
    self->unmirror();
    self->destroyVirtual();
    self->platform_->restoreArrangement();
  });
}

}  // namespace tessaranth
