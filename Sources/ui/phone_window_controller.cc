#include "ui/phone_window_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <utility>

#include "phone/phone_frame_layout.h"
#include "phone/phone_window_sizing.h"
#include "ui/phone_frame_view.h"
#include "ui/phone_overlays.h"
#include "wire/log.h"

namespace tessaranth::ui {
namespace {

std::optional<Rect> areaOf(const QScreen* screen) {
  if (!screen) return std::nullopt;
  const QRect area = screen->availableGeometry();
  return Rect{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
}

Rect rectOf(const QRect& rect) {
  return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

Point centreOf(const Rect& rect) { return {rect.midX(), rect.midY()}; }

// Clears an optional text. Copied from a named empty value: GCC 12 takes a moved-from empty
// temporary for uninitialized.
void clear(Published<std::optional<std::string>>& text) {
  static const std::optional<std::string> none;
  text = none;
}

}  // namespace

PhoneWindowController::Environment PhoneWindowController::environment(
    Executor& main, std::shared_ptr<const UserDefaults> defaults) {
  Environment environment;
  environment.main = &main;
  environment.defaults = std::move(defaults);
  environment.primaryArea = [] { return areaOf(QGuiApplication::primaryScreen()); };
  environment.areaAt = [](Point point) {
    return areaOf(QGuiApplication::screenAt(
        QPoint(static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y)))));
  };
  environment.outline = PhoneWindow::outlineForThisDisplay();
  return environment;
}

std::shared_ptr<PhoneWindowController> PhoneWindowController::make(
    std::shared_ptr<PhoneVideo> video, Send send, Environment environment) {
  auto controller = std::make_shared<PhoneWindowController>(
      Token{}, std::move(video), std::move(send), std::move(environment));
  controller->installCallbacks();
  return controller;
}

PhoneWindowController::PhoneWindowController(Token, std::shared_ptr<PhoneVideo> video, Send send,
                                             Environment environment)
    : video_(std::move(video)), environment_(std::move(environment)) {
  // The first frame: the remembered (or default) size for the placeholder shape, in the primary
  // screen's area.
  std::optional<Rect> primary =
      environment_.primaryArea ? environment_.primaryArea() : std::nullopt;
  const Rect visible = primary.value_or(PhoneWindowSizing::kNoScreen);
  auto stored = [this](std::string_view key) -> std::optional<JsonValue> {
    if (!environment_.defaults) return std::nullopt;
    return environment_.defaults->value(std::string(key));
  };
  const Rect frame = PhoneWindowSizing::initialFrame(visible, stored(PhoneWindowSizing::kShortKey),
                                                     stored(PhoneWindowSizing::kCenterKey));

  window_ = std::make_unique<PhoneWindow>(model_, video_, std::move(send), *environment_.main,
                                          environment_.outline);
  setFrame(frame);
  // Created at once, not when first shown: the window has its number and can be pinned before
  // it appears.
  window_->winId();
  frameView().setShape(target_);
  clampToScreen();
}

PhoneWindowController::~PhoneWindowController() {
  // The window goes with the controller; a close that the destruction might cause reports
  // nothing. The picture's sink stays with the layer: a newer window may hold it by now.
  if (window_) window_->onClose = nullptr;
}

PhoneFrameView& PhoneWindowController::frameView() const { return window_->content(); }

void PhoneWindowController::installCallbacks() {
  std::weak_ptr<PhoneWindowController> weak = weak_from_this();
  frameView().setOverlayMaker(phoneOverlayMaker(environment_.canRemember));
  PhoneFrameView::Actions actions;
  actions.close = [weak] {
    if (auto self = weak.lock()) self->window_->close();
  };
  actions.fit = [weak] {
    if (auto self = weak.lock()) self->fit();
  };
  actions.pin = [weak] {
    if (auto self = weak.lock()) self->togglePinned();
  };
  actions.askAgain = [weak] {
    if (auto self = weak.lock(); self && self->onAskAgain) self->onAskAgain();
  };
  actions.stop = [weak] {
    if (auto self = weak.lock(); self && self->onStop) self->onStop();
  };
  actions.unlock = [weak](std::optional<std::string> secret, bool remember) {
    if (auto self = weak.lock(); self && self->onUnlock)
      self->onUnlock(std::move(secret), remember);
  };
  actions.forgetUnlock = [weak] {
    if (auto self = weak.lock(); self && self->onForgetUnlock) self->onForgetUnlock();
  };
  frameView().setActions(std::move(actions));

  window_->onClose = [weak] {
    if (auto self = weak.lock()) self->windowClosing();
  };
  // The video's queue keeps this callback past the window: the weak hold makes it a no-op then.
  video_->setOnFirstFrame([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->model_->hasVideo = true;
    self->model_->hadVideo = true;
    self->refreshOverlays();
  });
}

void PhoneWindowController::update(const PhoneState& state, const PhoneScreen& screen,
                                   bool linked) {
  PhoneChromeModel& model = *model_;
  // Published fields notify only on a change, so each write below announces real changes only.
  if (state.name && !state.name->empty()) model.name = *state.name;
  model.control = state.control;
  const bool locked = state.lockKnown && state.locked;
  if (locked != *model.locked) {
    model.locked = locked;
    if (!locked) clear(model.unlockError);
  }
  model.secure = state.secure;
  model.canUnlock = state.canUnlock;
  if (state.supported) model.startsItself = state.startsItself;
  switch (screen.kind()) {
    case PhoneScreen::Kind::ready:
    case PhoneScreen::Kind::sharing:
      clear(model.lastEnded);
      break;
    case PhoneScreen::Kind::ended:
      model.lastEnded = screen.reason();
      break;
    default:
      break;
  }
  model.screen = screen;
  model.linked = linked;
  if (linked) model.relinking = false;
  const bool sharing = screen.kind() == PhoneScreen::Kind::sharing;
  if (!(linked && sharing)) model.hasVideo = false;
  // A new description while a picture of the old one may still show is held back, so the frame
  // does not change shape under it; the same description counts as new once sharing.
  if (state.display && state.display != geometry_ && (sharing || !*model.hadVideo)) {
    geometry_ = state.display;
    reshape();
  }
  refreshOverlays();
}

void PhoneWindowController::lockChanged(bool unlocking, const std::optional<std::string>& error,
                                        bool remembered) {
  model_->unlocking = unlocking;
  model_->unlockError = error;
  model_->remembered = remembered;
  refreshOverlays();
}

void PhoneWindowController::show(bool activate) {
  video_->setEnabled(true);
  // Without activation the window comes to the front but neither it nor this program takes the
  // focus; with it, a window manager's focus-stealing rule may still refuse.
  window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  window_->show();
  window_->raise();
  if (activate) window_->activateWindow();
  frameView().setFocus(Qt::OtherFocusReason);
  // The shadow is the compositor's: nothing to recompute here.
  Log::debug([&] { return "phone window " + std::to_string(windowNumber()); });
}

void PhoneWindowController::linkLost(bool sharing) {
  // The description, configuration and shape stay: the window keeps its shape while the phone
  // is away.
  model_->relinking = sharing;
  model_->linked = false;
  model_->hasVideo = false;
  refreshOverlays();
}

void PhoneWindowController::setConfig(const PhoneVideoConfig& config) {
  config_ = config;
  reshape();
}

void PhoneWindowController::closeQuietly() {
  closingQuietly_ = true;
  window_->close();
}

void PhoneWindowController::debug(const std::string&) {
  // The window's test commands drive its input handling, which this window does not take yet:
  // a command changes nothing.
}

std::uint64_t PhoneWindowController::windowNumber() const {
  return window_ ? static_cast<std::uint64_t>(window_->internalWinId()) : 0;
}

void PhoneWindowController::togglePinned() {
  model_->pinned = !*model_->pinned;
  // On the existing window (_NET_WM_STATE_ABOVE on X11): a flag set on the widget would make a
  // new native window. Not remembered: the next window starts at the normal level.
  if (QWindow* handle = window_->windowHandle()) {
    handle->setFlag(Qt::WindowStaysOnTopHint, *model_->pinned);
  } else {
    window_->setWindowFlag(Qt::WindowStaysOnTopHint, *model_->pinned);
  }
}

void PhoneWindowController::windowClosing() {
  if (closed_) return;
  closed_ = true;
  video_->setEnabled(false);
  // The layer outlives the window; the next window's frame view attaches its own sink.
  frameView().detachPicture();
  if (!closingQuietly_ && onClose) onClose();
}

void PhoneWindowController::refreshOverlays() {
  if (QWidget* status = frameView().status()) status->setHidden(model_->showingPicture());
  frameView().updateToolbarVisibility();
}

Rect PhoneWindowController::visibleArea() const {
  const Rect frame = rectOf(window_->geometry());
  if (environment_.areaAt) {
    if (auto area = environment_.areaAt(centreOf(frame))) return *area;
  }
  if (environment_.primaryArea) {
    if (auto area = environment_.primaryArea()) return *area;
  }
  return frame;
}

void PhoneWindowController::clampToScreen() {
  const Rect frame = rectOf(window_->geometry());
  const Rect placed =
      PhoneWindowSizing::placed({frame.width, frame.height}, centreOf(frame), visibleArea());
  if (!(placed == frame)) setFrame(placed);
}

void PhoneWindowController::fit() {
  const Rect visible = visibleArea();
  const Size size =
      PhoneWindowSizing::size(target_, PhoneWindowSizing::defaultShort(target_, visible), visible);
  setFrame(PhoneWindowSizing::placed(size, centreOf(rectOf(window_->geometry())), visible));
}

void PhoneWindowController::reshape() {
  // Without a shape (the description and the picture disagree) the frame stays as it is.
  if (auto shape = PhoneShapePicker::pick(geometry_, config_ ? &*config_ : nullptr)) apply(*shape);
}

void PhoneWindowController::apply(const PhoneShape& shape) {
  if (shape == target_) return;
  const PhoneShape old = std::exchange(target_, shape);
  const Rect visible = visibleArea();
  const Rect frame = rectOf(window_->geometry());
  const PhoneFrameLayout shown(Rect{0, 0, frame.width, frame.height}, frameView().shape(), 2);
  const double sw = shown.screen.width;
  const double sh = shown.screen.height;
  double shortSide;
  if (old.shortSideMM && shape.shortSideMM && *old.shortSideMM > 0) {
    // Both of known size: the screen keeps its points per millimetre.
    shortSide = std::min(sw, sh) / *old.shortSideMM * *shape.shortSideMM;
  } else {
    // The screen's long side keeps its length (portrait to landscape keeps the size).
    const double aspect = shape.aspect > 0 ? shape.aspect : 0.05;
    shortSide = std::max(sw, sh) / std::max(aspect, 1 / aspect);
  }
  const Size size = PhoneWindowSizing::size(shape, shortSide, visible);
  frameView().setMorphing(false);
  frameView().setShape(shape);
  setFrame(PhoneWindowSizing::placed(size, centreOf(frame), visible));
}

void PhoneWindowController::setFrame(const Rect& frame) {
  window_->setGeometry(
      static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
      static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
}

}  // namespace tessaranth::ui
