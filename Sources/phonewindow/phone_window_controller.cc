#include "phonewindow/phone_window_controller.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "phone/phone_frame_layout.h"
#include "phone/phone_window_sizing.h"
#include "phonewindow/phone_frame_input.h"
#include "phonewindow/phone_frame_view.h"
#include "phonewindow/phone_overlays.h"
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
    Executor& main, std::shared_ptr<UserDefaults> defaults) {
  Environment environment;
  environment.main = &main;
  // A program under TESSARANTH_HOME (tests, a second instance) reads the stored place but never
  // writes it.
  if (defaults && std::getenv("TESSARANTH_HOME") == nullptr) {
    environment.store = [defaults](const std::string& key, JsonValue value) {
      if (auto error = defaults->set(key, std::move(value))) {
        Log::info("phone window: the size and place were not stored");
      }
    };
  }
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
  model_->canRemember = environment_.canRemember && environment_.canRemember();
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
  startCentre_ = centreOf(frame);
  // Created at once, not when first shown: the window has its number and can be pinned before
  // it appears.
  window_->winId();
  frameView().setShape(target_);
  clampToScreen();
  window_->lockAspect(true);
}

PhoneWindowController::~PhoneWindowController() {
  // The window goes with the controller; a close that the destruction might cause reports
  // nothing. The picture's sink stays with the layer: a newer window may hold it by now.
  if (window_) window_->onClose = nullptr;
}

PhoneFrameView& PhoneWindowController::frameView() const { return window_->content(); }

void PhoneWindowController::installCallbacks() {
  std::weak_ptr<PhoneWindowController> weak = weak_from_this();
  frameView().setOverlayMaker(phoneOverlayMaker());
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
    // The press answers nothing itself: the answers held over from an earlier lock stay
    // dropped until the control gives this lock's own (lockChanged()).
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
  // The user's moves and resizes are remembered; a live resize ends after a quiet time.
  window_->onMoved = [weak] {
    auto self = weak.lock();
    if (!self || self->settingFrame_ || self->morph_) return;
    // Qt reports the place inside the window manager's frame as the window's when the manager
    // reparents it: a place the server does not hold is no move (the real one follows).
    if (self->window_->placeOnServer().topLeft() != self->window_->geometry().topLeft()) return;
    self->notePersonsMove();
    self->remember();
  };
  window_->onResized = [weak] {
    auto self = weak.lock();
    if (!self || self->settingFrame_) return;
    self->sizedFromMemory_ = false;
    // The frame's margins change with the size.
    if (!self->morph_) self->window_->lockAspect(true);
    self->resizeQuiet_ = self->environment_.main->after(kResizeQuiet, [weak] {
      if (auto again = weak.lock()) again->remember();
    });
  };
  window_->onOutgrown = [weak](QSize least, bool forCard) {
    auto self = weak.lock();
    if (!self) return;
    // The shape's own least, a point over a size rounded to whole points, is no card's growth to
    // give back: Qt grows the window to it from its corner, and the frame placed stays the one
    // that the next placement starts from (currentFrame()).
    if (forCard || self->cardGrowth_) self->growForCard(least);
  };
  frameView().input().onResizeEnd = [weak] {
    auto self = weak.lock();
    if (!self) return;
    // The person's own size, by the frame's corner: it stays once the card goes.
    if (self->cardGrowth_) self->cardGrowth_->changedByPerson = true;
    self->sizedFromMemory_ = false;
    self->remember();
  };
  // The video's queue keeps this callback past the window: the weak hold makes it a no-op then.
  video_->setOnFirstFrame([weak] {
    auto self = weak.lock();
    if (!self) return;
    self->model_->hasVideo = true;
    self->model_->hadVideo = true;
    // The shape on screen now is the phone's: a later one keeps the size shown.
    self->sizedFromMemory_ = false;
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
    if (!locked) {
      clear(model.unlockError);
      model.rememberedUnreadable = false;
      // The control keeps its last answers past the lock they answered and says them again with
      // the keyring's news, and as an unlock of the next lock starts: the next lock's card starts
      // without them, and they stay dropped through its unlock (lockChanged()).
      heldOver_ = reported_;
    }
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
                                        bool remembered, bool rememberedUnreadable,
                                        const std::optional<std::string>& notRemembered) {
  reported_ = {error, rememberedUnreadable};
  // What an unlock of this lock's ends with is its answer. The keyring's trouble comes without a
  // refusal (the phone was never asked); with one, the trouble said is the earlier lock's still.
  const bool ended = *model_->unlocking && !unlocking;
  // Any other word than the held one is this lock's own, and so is the keyring's giving the
  // secret: what was held over is gone for good. An unlock that starts says the old trouble
  // again until the keyring answers it, so its start lets nothing go.
  if (ended || error != heldOver_.error) heldOver_.error.reset();
  if ((ended && !error) || !rememberedUnreadable) heldOver_.unreadable = false;
  model_->unlocking = unlocking;
  if (heldOver_.error)
    clear(model_->unlockError);
  else
    model_->unlockError = error;
  model_->remembered = remembered;
  model_->rememberedUnreadable = rememberedUnreadable && !heldOver_.unreadable;
  model_->notRemembered = notRemembered;
  // A keyring that started after the window opened can keep the next secret.
  model_->canRemember = environment_.canRemember && environment_.canRemember();
  refreshOverlays();
}

void PhoneWindowController::show(bool activate) {
  video_->setEnabled(true);
  // Without activation the window comes to the front but neither it nor this program takes the
  // focus; with it, a window manager's focus-stealing rule may still refuse.
  window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  // The window exists since its controller was made, and Qt hands the attribute to its native
  // window only when it makes one: said again here, so that X11 maps it with _NET_WM_USER_TIME 0
  // (no user action asked for it) and the window manager leaves the focus where it is.
  if (QWindow* handle = window_->windowHandle())
    handle->setProperty("_q_showWithoutActivating", !activate);
  fitToScreen();
  // Qt hands the window the moves and resizes it had while hidden as it shows it: they are the
  // controller's frames, not the user's, and are not remembered.
  settingFrame_ = true;
  window_->show();
  settingFrame_ = false;
  // Qt wrote the size hints again as it mapped the window.
  if (!morph_) window_->lockAspect(true);
  window_->raise();
  if (activate) window_->activateWindow();
  // The keyboard goes to the frame view, unless a card over the picture holds it (the lock
  // card's entry takes it as soon as it shows).
  QWidget* focus = window_->focusWidget();
  QWidget* card = frameView().status();
  if (!focus || !card || !card->isAncestorOf(focus)) frameView().setFocus(Qt::OtherFocusReason);
  // The shadow is the compositor's: nothing to recompute here.
  Log::debug([&] { return "phone window " + std::to_string(windowNumber()); });
}

void PhoneWindowController::linkLost(bool sharing) {
  // The description, configuration and shape stay: the window keeps its shape while the phone
  // is away. Fingers down on the phone are lifted while the link can still carry it.
  frameView().releaseTouches();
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

void PhoneWindowController::debug(const std::string& line) { frameView().debug(line); }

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
  frameView().releaseTouches();
  // A morph ends with the window and stores nothing; otherwise the place is stored now.
  const bool morphing = morph_.has_value();
  morphTimer_.cancel();
  morph_.reset();
  disagreement_.cancel();
  resizeQuiet_.cancel();
  if (!morphing) remember(true);
  flushRemembered();
  video_->setEnabled(false);
  // The layer outlives the window; the next window's frame view attaches its own sink.
  frameView().detachPicture();
  if (!closingQuietly_ && onClose) onClose();
}

void PhoneWindowController::refreshOverlays() {
  if (QWidget* status = frameView().status()) {
    const bool hide = model_->showingPicture();
    if (hide != status->isHidden()) {
      status->setHidden(hide);
      // The window's least size follows what the card needs, and a hidden one needs nothing.
      frameView().cardNeedChanged();
    }
  }
  frameView().updateToolbarVisibility();
  // The card that grew the window went, or the message that replaced it holds in the person's
  // frame: the window is given that frame back.
  if (cardGrowth_ && !model_->showingLock()) {
    const QSize before(static_cast<int>(std::lround(cardGrowth_->before.width)),
                       static_cast<int>(std::lround(cardGrowth_->before.height)));
    if (model_->showingPicture() || frameView().cardFitsAt(before)) giveBackCardGrowth();
  }
}

void PhoneWindowController::growForCard(QSize least) {
  const QRect actual = window_->geometry();
  const Rect frame = currentFrame(actual);
  // Grown again while it stands as the card left it: what it was before the first growth, where
  // the person moved it since, is what it goes back to.
  if (standsAsGrown()) {
    cardGrowth_->before = personsFrame();
    cardGrowth_->moved = QPoint();
  } else {
    cardGrowth_ = CardGrowth{frame, QRect(), false, QPoint()};
  }
  const Size size{std::max(frame.width, double(least.width())),
                  std::max(frame.height, double(least.height()))};
  setFrame(PhoneWindowSizing::resizedInPlace(frame, size, visibleArea(frame)));
  cardGrowth_->grown = window_->geometry();
}

void PhoneWindowController::notePersonsMove() {
  if (!cardGrowth_ || cardGrowth_->changedByPerson) return;
  // A move of more than the window manager's rounding, at the size the card grew it to, is the
  // person's: the person's frame goes with it.
  const QRect actual = window_->geometry();
  const QRect& grown = cardGrowth_->grown;
  if (std::abs(actual.width() - grown.width()) > kGrowthSlack ||
      std::abs(actual.height() - grown.height()) > kGrowthSlack)
    return;
  const QPoint by = actual.topLeft() - grown.topLeft();
  const bool moved = std::abs(by.x()) > kGrowthSlack || std::abs(by.y()) > kGrowthSlack;
  cardGrowth_->moved = moved ? by : QPoint();
}

Rect PhoneWindowController::personsFrame() const {
  const Rect& before = cardGrowth_->before;
  const QPoint& by = cardGrowth_->moved;
  return {before.x + by.x(), before.y + by.y(), before.width, before.height};
}

bool PhoneWindowController::standsAsGrown() const {
  if (!cardGrowth_ || cardGrowth_->changedByPerson) return false;
  // The window manager answers the size asked for with the nearest one in the phone's shape in
  // whole pixels, a pixel or two off: that is still the card's growth, not the person's. A move
  // of the person's carries the grown frame with it.
  const QRect actual = window_->geometry();
  const QRect grown = cardGrowth_->grown.translated(cardGrowth_->moved);
  return std::abs(actual.x() - grown.x()) <= kGrowthSlack &&
         std::abs(actual.y() - grown.y()) <= kGrowthSlack &&
         std::abs(actual.right() - grown.right()) <= kGrowthSlack &&
         std::abs(actual.bottom() - grown.bottom()) <= kGrowthSlack;
}

void PhoneWindowController::giveBackCardGrowth() {
  const bool stands = standsAsGrown();
  const Rect person = personsFrame();
  cardGrowth_.reset();
  if (morph_ || !stands) return;
  setFrame(person);
}

Rect PhoneWindowController::visibleArea() const { return visibleArea(rectOf(window_->geometry())); }

Rect PhoneWindowController::visibleArea(const Rect& frame) const {
  if (environment_.areaAt) {
    if (auto area = environment_.areaAt(centreOf(frame))) return *area;
  }
  if (environment_.primaryArea) {
    if (auto area = environment_.primaryArea()) return *area;
  }
  return frame;
}

void PhoneWindowController::clampToScreen() {
  const Rect frame = currentFrame(window_->geometry());
  const Rect placed =
      PhoneWindowSizing::placed({frame.width, frame.height}, centreOf(frame), visibleArea());
  if (!(placed == frame)) setFrame(placed);
}

void PhoneWindowController::fitToScreen() {
  if (morph_) return;
  const Rect frame = currentFrame(window_->geometry());
  const Rect visible = visibleArea();
  const bool inside = frame.minX() >= visible.minX() && frame.minY() >= visible.minY() &&
                      frame.maxX() <= visible.maxX() && frame.maxY() <= visible.maxY();
  if (inside) return;
  Size size{frame.width, frame.height};
  if (frame.width > visible.width || frame.height > visible.height) {
    const PhoneFrameLayout layout(Rect{0, 0, frame.width, frame.height}, target_, 2);
    size = PhoneWindowSizing::size(target_, std::min(layout.screen.width, layout.screen.height),
                                   visible);
  }
  setFrame(PhoneWindowSizing::placed(size, centreOf(frame), visible));
}

void PhoneWindowController::fit() {
  sizedFromMemory_ = false;
  // From where the window is now: a fit asked for right after a move must not undo the move.
  const Rect frame = currentFrame(window_->placeOnServer());
  const Rect visible = visibleArea(frame);
  const Size size =
      PhoneWindowSizing::size(target_, PhoneWindowSizing::defaultShort(target_, visible), visible);
  morph(target_, size, centreOf(frame), visible, true);
  remember();
}

void PhoneWindowController::reshape() {
  if (auto shape = PhoneShapePicker::pick(geometry_, config_ ? &*config_ : nullptr)) {
    disagreement_.cancel();
    apply(*shape);
    return;
  }
  // The description and the picture disagree: a description that matches the picture may be
  // on its way, so the frame waits before it falls back to a shape guessed from the picture.
  if (!config_ || disagreement_.isActive()) return;
  std::weak_ptr<PhoneWindowController> weak = weak_from_this();
  disagreement_ = environment_.main->after(kDisagreementWait, [weak] {
    auto self = weak.lock();
    if (!self || !self->config_) return;
    if (PhoneShapePicker::pick(self->geometry_, &*self->config_)) return;
    const PhoneVideoConfig& config = *self->config_;
    self->apply(PhoneShape::fallback(double(config.width) / std::max(config.height, 1),
                                     config.hinge, config.hingeHorizontal));
  });
}

void PhoneWindowController::apply(const PhoneShape& shape) {
  if (shape == target_) return;
  const PhoneShape old = std::exchange(target_, shape);
  const Rect visible = visibleArea();
  // A window that a card holds grown takes the new shape from the person's frame, which the card
  // grows again if it needs to.
  const Rect frame = standsAsGrown() ? personsFrame() : currentFrame(window_->geometry());
  cardGrowth_.reset();
  // The screen shown: between morphs the window is a size made from a short side, which is taken
  // back whole (the body laid out in the rounded window would lose a fraction of a point at each
  // turn); during a morph, the body as laid out in the frame on screen.
  Size screen;
  if (morph_) {
    const PhoneFrameLayout shown(Rect{0, 0, frame.width, frame.height}, frameView().shape(), 2);
    screen = {shown.screen.width, shown.screen.height};
  } else {
    const PhoneShape& shown = frameView().shape();
    const double side = PhoneWindowSizing::shortFor(shown, {frame.width, frame.height});
    const double aspect = shown.aspect >= 0.05 ? shown.aspect : 0.05;
    screen = aspect <= 1 ? Size{side, side / aspect} : Size{side * aspect, side};
  }
  RememberedScale remembered;
  if (environment_.defaults) {
    auto stored = [this](std::string_view key) -> std::optional<double> {
      auto value = environment_.defaults->value(std::string(key));
      return value ? finiteNumber(*value) : std::nullopt;
    };
    remembered.shortSide = stored(PhoneWindowSizing::kShortKey);
    remembered.pointsPerMM = stored(kPointsPerMMKey);
  }
  // Until the person sizes the window or a picture shows, its size is the last window's: a
  // description that comes after the picture's shape (or the other way round), with a bezel of
  // its own, starts from what was remembered too, not from the guess before it.
  const bool sized = sizedFromMemory_;
  const double shortSide = appliedShort(sized ? PhoneShape::initial() : old, shape, screen.width,
                                        screen.height, remembered);
  if (old == PhoneShape::initial() && ((shape.shortSideMM && *shape.shortSideMM > 0 &&
                                        remembered.pointsPerMM && *remembered.pointsPerMM > 0) ||
                                       (remembered.shortSide && *remembered.shortSide > 0)))
    sizedFromMemory_ = true;
  Size size = PhoneWindowSizing::size(shape, shortSide, visible);
  // The window's own least size holds a window of the new shape, not the least screen that a size
  // computed afresh keeps: a window the person left at its least would otherwise come back larger
  // (and, grown from its centre, elsewhere) at every reopening. Only where that least screen grew
  // it; a size the screen cannot hold still shrinks.
  const Size raw = PhoneWindowMorph::rawSize(shape, shortSide);
  const Size rounded{std::round(raw.width), std::round(raw.height)};
  if (rounded.width < size.width && rounded.height < size.height && rounded.height > 0) {
    const Size least =
        PhoneWindowSizing::least(rounded.width / rounded.height, PhoneWindow::kMinimumSide);
    size = {std::max(rounded.width, least.width), std::max(rounded.height, least.height)};
  }
  // The first real shape stands where the last window was left: the placeholder, of its own
  // size, may have been moved in from the screen's edge. Not once the person moved it.
  Point centre = centreOf(frame);
  if (old == PhoneShape::initial() && startCentre_ && placedFrame_ && frame == *placedFrame_)
    centre = *startCentre_;
  startCentre_.reset();
  // The first real shape replaces the placeholder at once, and so does any hidden window's.
  const bool animate = window_->isVisible() && !(old == PhoneShape::initial());
  morph(shape, size, centre, visible, animate);
}

double PhoneWindowController::seconds() const {
  return std::chrono::duration<double>(environment_.main->clock().now().time_since_epoch()).count();
}

void PhoneWindowController::morph(const PhoneShape& shape, Size size, Point centre,
                                  const Rect& visible, bool animate) {
  morphTimer_.cancel();
  morph_.reset();
  const Rect placed = PhoneWindowSizing::placed(size, centre, visible);
  if (!animate) {
    frameView().setMorphing(false);
    frameView().setShape(shape);
    setFrame(placed);
    return;
  }
  const Rect frame = currentFrame(window_->placeOnServer());
  auto shortOf = [](const PhoneShape& laidOut, const Rect& bounds) {
    const PhoneFrameLayout layout(Rect{0, 0, bounds.width, bounds.height}, laidOut, 2);
    return std::min(layout.screen.width, layout.screen.height);
  };
  PhoneWindowMorph next;
  next.fromShape = frameView().shape();
  next.toShape = shape;
  next.fromShort = shortOf(next.fromShape, frame);
  next.toShort = shortOf(shape, placed);
  next.fromCentre = centreOf(frame);
  next.toCentre = centreOf(placed);
  next.finalFrame = placed;
  next.start = seconds();
  morph_ = next;
  frameView().setMorphing(true);
  std::weak_ptr<PhoneWindowController> weak = weak_from_this();
  morphTimer_ = environment_.main->every(kMorphTick, [weak] {
    if (auto self = weak.lock()) self->morphTick();
  });
}

void PhoneWindowController::morphTick() {
  if (!morph_) {
    morphTimer_.cancel();
    return;
  }
  const PhoneWindowMorph::Step step = morph_->at(seconds());
  frameView().setShape(step.shape);
  setFrame(step.frame);
  if (step.done) {
    morphTimer_.cancel();
    morph_.reset();
    frameView().setMorphing(false);
    window_->lockAspect(true);
  }
}

void PhoneWindowController::remember(bool now) {
  if (morph_ || !environment_.store) return;
  // While the card holds the window grown, the size and place are still the person's: the next
  // window opens as the person left this one, not as the card needed it.
  const Rect frame = standsAsGrown() ? personsFrame() : currentFrame(window_->geometry());
  // The short side the next window is sized from gives this window's size again: the short side
  // of the body laid out in it would lose a fraction of a point to the rounding of the window's
  // sides and to the snapping of the screen's edges, and the window would shrink at each opening.
  const double shortSide = PhoneWindowSizing::shortFor(target_, {frame.width, frame.height});
  pendingStore_.clear();
  pendingStore_.emplace_back(std::string(PhoneWindowSizing::kShortKey), JsonValue(shortSide));
  if (target_.shortSideMM && *target_.shortSideMM > 0) {
    pendingStore_.emplace_back(std::string(kPointsPerMMKey),
                               JsonValue(shortSide / *target_.shortSideMM));
  }
  const Point centre = centreOf(frame);
  pendingStore_.emplace_back(std::string(PhoneWindowSizing::kCenterKey),
                             JsonValue::array({centre.x, centre.y}));
  const double interval = std::chrono::duration<double>(kStoreInterval).count();
  const double elapsed = lastStore_ ? seconds() - *lastStore_ : interval;
  if (now || !lastStore_ || elapsed >= interval) {
    flushRemembered();
    return;
  }
  // Moving or resizing: the newest values wait for the interval, so the file is not rewritten
  // on every motion event.
  if (storeLater_.isActive()) return;
  std::weak_ptr<PhoneWindowController> weak = weak_from_this();
  storeLater_ = environment_.main->after(
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(interval - elapsed)),
      [weak] {
        if (auto self = weak.lock()) self->flushRemembered();
      });
}

void PhoneWindowController::flushRemembered() {
  storeLater_.cancel();
  if (pendingStore_.empty() || !environment_.store) return;
  for (auto& [key, value] : pendingStore_) environment_.store(key, std::move(value));
  pendingStore_.clear();
  lastStore_ = seconds();
}

void PhoneWindowController::setFrame(const Rect& frame) {
  placedFrame_ = frame;
  settingFrame_ = true;
  // The least size of the shape shown before would hold a frame of another shape (a morph's, a
  // new shape's) to its proportions.
  window_->relaxMinimum();
  window_->setGeometry(
      static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
      static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
  // Qt wrote the size hints again without the lock: the frames of a morph pass free, and the
  // lock comes back with the last. A frame under the shape's least size grows to it here, as
  // the controller's own.
  if (!morph_) window_->lockAspect(true);
  settingFrame_ = false;
}

Rect PhoneWindowController::currentFrame(const QRect& actual) const {
  if (placedFrame_) {
    const Rect& placed = *placedFrame_;
    const QRect rounded(
        static_cast<int>(std::lround(placed.x)), static_cast<int>(std::lround(placed.y)),
        static_cast<int>(std::lround(placed.width)), static_cast<int>(std::lround(placed.height)));
    if (rounded == actual) return placed;
    // Grown from its top-left corner to the least size, as Qt grows a window under it: still
    // the frame placed, whose centre a next placement keeps (the grown one's is half a point or
    // more off, and each reopening would carry the window on by it).
    if (rounded.topLeft() == actual.topLeft() &&
        rounded.size().expandedTo(window_->minimumSize()) == actual.size())
      return placed;
  }
  return rectOf(actual);
}

}  // namespace tessaranth::ui
