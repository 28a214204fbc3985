/*
 * Answers questions about desktops from the layer's current model and sends requests to switch or
 * focus. The free functions work on one model handed to them, so a caller can ask several things
 * of the same state; the public methods fetch the model and cope with a null layer. showSpace()
 * finds the window's desktop, sends the request and hands the rest to SwitchWait, which polls
 * fresh models until the target shows or time runs out.
 */
#include "services/desktops.h"

#include <algorithm>
#include <utility>

namespace tessaranth {

namespace {

bool desktopsUsableIn(const DesktopModel& model) {
  return model.windowManager && model.supports(EwmhAtom::netNumberOfDesktops) &&
         model.supports(EwmhAtom::netCurrentDesktop) && model.supports(EwmhAtom::netWmDesktop);
}

std::vector<Desktops::DisplaySpaces> spacesIn(const DesktopModel& model) {
  if (!desktopsUsableIn(model)) return {};
  Desktops::DisplaySpaces main;
  main.display = std::string(Desktops::kMainDisplay);
  for (std::uint32_t index = 0; index < model.desktopCount; ++index) {
    main.spaces.push_back({std::uint64_t{index} + 1, false});
  }
  // An index beyond the count leaves current at 0, which matches no space id: with 4 desktops,
  // index 3 gives 4 and index 4 gives 0.
  if (model.currentDesktop && *model.currentDesktop < model.desktopCount) {
    main.current = std::uint64_t{*model.currentDesktop} + 1;
  }
  return {std::move(main)};
}

std::vector<std::uint64_t> windowSpacesIn(const DesktopModel& model, std::uint32_t window) {
  if (!desktopsUsableIn(model)) return {};
  const auto* client = model.client(window);
  if (!client || !client->desktop) return {};
  if (*client->desktop == DesktopClient::kAllDesktops) {
    std::vector<std::uint64_t> every;
    for (std::uint32_t index = 0; index < model.desktopCount; ++index) {
      every.push_back(std::uint64_t{index} + 1);
    }
    return every;
  }
  // Not checked against desktopCount: index 5 with 4 desktops gives id 6, which showSpace() finds
  // on no display and reports as unknown.
  return {std::uint64_t{*client->desktop} + 1};
}

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// The wait for the window manager to show the target desktop: reads the model at once and then
// on every tick of `queue` until the deadline.
struct SwitchWait : std::enable_shared_from_this<SwitchWait> {
  std::shared_ptr<DesktopLayer> layer;
  Executor* queue = nullptr;
  std::string display;
  std::uint64_t target = 0;
  MonoTime deadline;
  Desktops::Done done;

  void check() {
    for (const auto& shown : spacesIn(*layer->model())) {
      if (shown.display == display && shown.current == target) {
        done({Desktops::SpaceSwitch::Kind::switched, {}});
        return;
      }
    }
    // The model is read before the clock, so a switch that shows by the last tick still counts,
    // even past the deadline.
    if (queue->clock().now() >= deadline) {
      done({Desktops::SpaceSwitch::Kind::failed, std::string(Desktops::kSwitchFailed)});
      return;
    }
    // Once showSpace() has returned, the timer's closure holds the only reference, so the wait
    // lives until it stops setting timers.
    queue->after(Desktops::kPollInterval, [self = shared_from_this()] { self->check(); });
  }
};

}  // namespace

Desktops::Desktops(std::shared_ptr<DesktopLayer> layer) : layer_(std::move(layer)) {}

bool Desktops::desktopsUsable() const { return layer_ && desktopsUsableIn(*layer_->model()); }

bool Desktops::focusUsable() const {
  if (!layer_) return false;
  const auto model = layer_->model();
  return model->windowManager && model->supports(EwmhAtom::netActiveWindow);
}

std::vector<Desktops::DisplaySpaces> Desktops::managedSpaces() const {
  return layer_ ? spacesIn(*layer_->model()) : std::vector<DisplaySpaces>{};
}

std::vector<std::uint64_t> Desktops::spacesForWindow(std::uint32_t window) const {
  return layer_ ? windowSpacesIn(*layer_->model(), window) : std::vector<std::uint64_t>{};
}

void Desktops::showSpace(std::uint32_t window, Executor& queue, Done done) const {
  const SpaceSwitch unknown{SpaceSwitch::Kind::unknown, {}};
  if (!layer_) return done(unknown);
  // One model for every step, so that the steps agree with each other.
  const auto model = layer_->model();
  const auto ids = windowSpacesIn(*model, window);
  if (ids.empty()) return done(unknown);
  const auto displays = spacesIn(*model);
  const auto display = std::find_if(displays.begin(), displays.end(), [&](const auto& d) {
    return std::any_of(d.spaces.begin(), d.spaces.end(),
                       [&](const Space& s) { return contains(ids, s.id); });
  });
  if (display == displays.end()) return done(unknown);
  // A window on all desktops ends here whenever some desktop is current, since its ids include
  // each of them.
  if (contains(ids, display->current)) return done({SpaceSwitch::Kind::already, {}});
  const auto& spaces = display->spaces;
  const auto current = std::find_if(spaces.begin(), spaces.end(),
                                    [&](const Space& s) { return s.id == display->current; });
  // With current at 0 no space matches, so nothing is requested and the outcome is unknown.
  if (current == spaces.end()) return done(unknown);
  const auto wanted = std::find_if(spaces.begin(), spaces.end(),
                                   [&](const Space& s) { return contains(ids, s.id); });
  // Turns the id back into the window manager's index: id 3 asks for desktop 2.
  if (!layer_->showDesktop(static_cast<std::uint32_t>(wanted->id - 1))) {
    return done({SpaceSwitch::Kind::failed, std::string(kSwitchFailed)});
  }
  auto wait = std::make_shared<SwitchWait>();
  wait->layer = layer_;
  wait->queue = &queue;
  wait->display = display->display;
  wait->target = wanted->id;
  wait->deadline = queue.clock().now() + kPollLimit;
  wait->done = std::move(done);
  wait->check();
}

bool Desktops::focus(std::int32_t pid, std::uint32_t window) const {
  if (!layer_) return false;
  const auto model = layer_->model();
  const auto* client = model->client(window);
  // The client's pid may be empty, and an empty optional never equals a number, so a window
  // without a known process is refused.
  if (!client || client->pid != pid || !model->supports(EwmhAtom::netActiveWindow)) return false;
  return layer_->activate(window);
}

}  // namespace tessaranth
