/*
 * Runs one viewer window for one session. make() constructs the controller, then install() builds
 * the views and hooks up the window's callbacks, then subscribe() follows the session's values;
 * show() comes afterwards. Window events and session values end in a few shared steps: reporting
 * the viewport, capturing or releasing the keyboard, holding the picture's aspect and laying out
 * the content. Callbacks reach the controller through weak pointers, and closed_, set once in
 * windowClosing, turns the later ones away.
 */
#include "viewerwindow/viewer_window_controller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMargins>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "platform/aspect_hint.h"
#include "session/input_action.h"
#include "ui/published_binding.h"
#include "ui/screen_fit.h"
#include "viewer/viewer_msg.h"
#include "viewerwindow/remote_view.h"
#include "viewerwindow/shortcut_tap.h"
#include "viewerwindow/viewer_banners.h"
#include "viewerwindow/viewer_bar_row.h"
#include "viewerwindow/viewer_content_view.h"
#include "viewerwindow/viewer_drop_overlay.h"
#include "viewerwindow/viewer_frames.h"
#include "viewerwindow/viewer_session_port.h"
#include "viewerwindow/viewer_state_card.h"
#include "viewerwindow/viewer_window.h"
#include "wire/log.h"

namespace tessaranth::ui {

namespace {

Rect rectOf(const QRect& rect) {
  return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

QRect qRectOf(const Rect& rect) {
  // Rounds to the nearest pixel instead of truncating, so 99.6 becomes 100 and not 99.
  return QRect(static_cast<int>(std::lround(rect.x)), static_cast<int>(std::lround(rect.y)),
               static_cast<int>(std::lround(rect.width)),
               static_cast<int>(std::lround(rect.height)));
}

xcb_connection_t* xConnection() {
  // The native interface is null when Qt does not run on X11, and the connection is then null too.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

bool waylandSession() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  // Both tests are needed: under a Wayland session Qt may still run through XWayland, where the
  // platform name is "xcb" and only XDG_SESSION_TYPE tells.
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland")) ||
         (type && std::string_view(type) == "wayland");
}

}  // namespace

ViewerWindowController::Environment ViewerWindowController::environment(
    Executor& main, std::shared_ptr<UserDefaults> defaults, ShortcutTap* tap,
    std::function<void()> pairAgain) {
  Environment environment;
  environment.main = &main;
  environment.home = std::getenv("TESSARANTH_HOME") != nullptr;
  // A program under TESSARANTH_HOME (tests, a second instance) remembers no frames.
  if (!environment.home) environment.defaults = std::move(defaults);
  environment.tap = tap;
  environment.wayland = waylandSession();
  if (const char* fps = std::getenv("TESSARANTH_VIEWER_FPS")) environment.fpsSetting = fps;
  environment.primaryArea = []() -> std::optional<Rect> {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return rectOf(screen->availableGeometry());
  };
  environment.areaAt = [](Point point) -> std::optional<Rect> {
    // No screen holds a point in a gap between monitors or off the desktop; areaAround() then
    // falls back to the primary screen's area.
    const QScreen* screen = QGuiApplication::screenAt(
        QPoint(static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y))));
    if (!screen) return std::nullopt;
    return rectOf(screen->availableGeometry());
  };
  environment.screens = [] {
    std::vector<Rect> screens;
    // geometry() is the whole screen, panels included, unlike the available areas given by the two
    // callbacks above.
    for (const QScreen* screen : QGuiApplication::screens())
      screens.push_back(rectOf(screen->geometry()));
    return screens;
  };
  environment.pairAgain = std::move(pairAgain);
  return environment;
}

std::shared_ptr<ViewerWindowController> ViewerWindowController::make(
    std::shared_ptr<ViewerSession> session, Environment environment) {
  // weak_from_this() yields nothing inside a constructor, so the callbacks are wired only once the
  // shared_ptr exists. install() precedes subscribe() because the subscriptions use the card and
  // the remote view it creates.
  auto controller =
      std::make_shared<ViewerWindowController>(Token{}, std::move(session), std::move(environment));
  controller->install();
  controller->subscribe();
  return controller;
}

ViewerWindowController::ViewerWindowController(Token, std::shared_ptr<ViewerSession> session,
                                               Environment environment)
    : session_(std::move(session)), environment_(std::move(environment)) {
  window_ = std::make_unique<ViewerWindow>();
  // The name at this moment; a later name does not retitle the window.
  // Plain text: Qt reads "[*]" in a title as the modified mark, and "[*][*]" as a literal "[*]".
  window_->setWindowTitle(QString::fromStdString(session_->name.get())
                              .replace(QLatin1String("[*]"), QLatin1String("[*][*]")));

  std::optional<Rect> frame;
  // A remembered frame is looked up per host. Without a store, under TESSARANTH_HOME, or when
  // remembered() gives nothing, the initial frame is used instead.
  if (environment_.defaults && !environment_.home) {
    frame = ViewerFrames::remembered(
        environment_.defaults->value(ViewerFrames::memoryKey(session_->hostId())),
        environment_.screens ? environment_.screens() : std::vector<Rect>{});
  }
  initialFrame_ = frame.value_or(ViewerFrames::initial(
      environment_.primaryArea ? environment_.primaryArea() : std::nullopt, environment_.home));
}

ViewerWindowController::~ViewerWindowController() {
  // The window still exists while this body runs, so its callbacks are dropped first and its own
  // teardown cannot call into a controller that is going away.
  if (window_) {
    window_->onClose = nullptr;
    window_->onActivation = nullptr;
    window_->onWindowState = nullptr;
    window_->onResized = nullptr;
    window_->onMoved = nullptr;
    window_->onShown = nullptr;
    window_->onExposed = nullptr;
  }
  // capture() was given a reference to this controller, so the tap has to let go before the object
  // is gone.
  if (environment_.tap) environment_.tap->release(this);
  if (port_) port_->setPictureSink(nullptr);
}

void ViewerWindowController::install() {
  std::weak_ptr<ViewerWindowController> weak = weak_from_this();
  // Wraps an action so that it runs only while the controller lives and is not closed. The locked
  // self also keeps the controller alive until the action returns, even if the action drops the
  // last outside reference.
  auto guarded = [weak](auto action) {
    return [weak, action](auto&&... args) {
      auto self = weak.lock();
      if (self && !self->closed_) action(*self, std::forward<decltype(args)>(args)...);
    };
  };

  port_ = std::make_shared<ViewerSessionPort>(session_);
  ViewerContentView& content = window_->content();
  remote_ = new RemoteView(port_, *environment_.main, &content);
  ViewerStateCard::Actions actions;
  actions.pairAgain = guarded([](ViewerWindowController& self) {
    if (self.environment_.pairAgain) self.environment_.pairAgain();
  });
  actions.connectAgain =
      guarded([](ViewerWindowController& self) { self.session_->link().start(); });
  card_ = new ViewerStateCard(std::move(actions), &content);
  drop_ = new ViewerDropOverlay(session_->name.get(), &content);
  drop_->hide();
  content.setRemote(remote_);
  content.setCard(card_);
  content.setDrop(drop_);
  ViewerBarTrailing::Actions bar;
  bar.fullScreen = guarded([](ViewerWindowController& self) { self.toggleFullScreen(); });
  bar.disconnect = guarded([](ViewerWindowController& self) { self.close(); });
  bar.lock = guarded([](ViewerWindowController& self) { self.confirmLock(); });
  window_->setBarRow(new ViewerBarRow(session_, std::move(bar)));
  content.setBanners(new ViewerBanners(session_));
  window_->setRemoteView(remote_);
  remote_->setFocus();
  // Fills the card before the session's values are followed; it needs card_ and the content view
  // set up above.
  refreshCard();

  remote_->onEscape = guarded([](ViewerWindowController& self) { self.escapeChord(); });
  remote_->onClick = guarded([](ViewerWindowController& self) {
    // A click matters only after the escape chord: it ends the release and tries to capture again.
    // Other clicks leave the capture as it is.
    if (!self.keyboardReleased_) return;
    self.keyboardReleased_ = false;
    self.captureStep();
  });
  remote_->onDragging = guarded(
      [](ViewerWindowController& self, bool dragging) { self.drop_->setVisible(dragging); });
  // Tests only that the controller is alive, not closed_, so input can still be released while
  // windowClosing stops the session.
  session_->setReleaseInput([weak] {
    if (auto self = weak.lock()) self->remote_->releaseAll();
  });

  window_->onClose = guarded([](ViewerWindowController& self) { self.windowClosing(); });
  window_->onActivation =
      guarded([](ViewerWindowController& self, bool active) { self.activationChanged(active); });
  window_->onWindowState = guarded([](ViewerWindowController& self) {
    self.visibilityChanged();
    // Full screen on or off.
    self.writeAspectHint();
    self.reportViewport();
  });
  window_->onResized = guarded([](ViewerWindowController& self) { self.resized(); });
  window_->onMoved = guarded([](ViewerWindowController& self) {
    std::weak_ptr<ViewerWindowController> again = self.weak_from_this();
    // The frame is stored after a pause of kResizeSettle, not inside the move event, since
    // dragging a window sends many of them.
    self.rememberLater_ = self.environment_.main->after(kResizeSettle, [again] {
      auto live = again.lock();
      if (live && !live->closed_) live->remember();
    });
  });
  window_->onShown = guarded([](ViewerWindowController& self, bool) { self.visibilityChanged(); });
  window_->onExposed =
      guarded([](ViewerWindowController& self, bool) { self.visibilityChanged(); });

  // The geometry is set before the native window is created, so the window is created with it.
  setContentGeometry(initialFrame_);
  // Made now, not when first shown, so the screens can be watched from the start.
  window_->winId();
  // windowHandle() is null until winId() has created the native window, and watchScreens() would
  // then return without watching.
  watchScreens();
}

void ViewerWindowController::subscribe() {
  std::weak_ptr<ViewerWindowController> weak = weak_from_this();
  auto each = [weak](auto action) {
    return [weak, action](const auto& value) {
      auto self = weak.lock();
      if (self && !self->closed_) action(*self, value);
    };
  };
  QObject* receiver = window_.get();
  ViewerSession& s = *session_;

  auto card = each([](ViewerWindowController& self, const auto&) { self.refreshCard(); });
  bind(s.name, receiver, card);
  bind(s.system, receiver, card);
  bind(s.hostMessage, receiver, card);
  bind(s.hasPicture, receiver, card);
  bind(s.triesRelay, receiver, card);
  bind(s.state, receiver, each([](ViewerWindowController& self, const ViewerLinkState& state) {
         self.refreshCard();
         self.stateChanged(state);
       }));
  bind(s.videoSize, receiver, each([](ViewerWindowController& self, const ScreenSize& size) {
         // Without a width there is no picture to fit, so the layout and aspect stay as they are.
         if (size.width <= 0) return;
         self.remote_->updateLayout();
         self.updateAspect();
       }));
  bind(s.displayMode, receiver,
       each([](ViewerWindowController& self, const DisplayMode&) { self.updateAspect(); }));
  auto cursor =
      each([](ViewerWindowController& self, const auto&) { self.remote_->cursorChanged(); });
  bind(s.cursor, receiver, cursor);
  bind(s.cursorVisible, receiver, cursor);
  bind(s.system, receiver, cursor);
  // Every change but the first value.
  auto first = std::make_shared<bool>(true);
  bind(s.shortcuts, receiver, [weak, first](bool on) {
    if (std::exchange(*first, false)) return;
    auto self = weak.lock();
    if (self && !self->closed_) self->shortcutsToggled(on);
  });
  auto layout = each([](ViewerWindowController& self, const auto&) { self.relayout(); });
  bind(s.notice, receiver, layout);
  bind(s.locked, receiver, layout);
  bind(s.hallOfMirrors, receiver, layout);
  bind(s.transfers, receiver, layout);
  bind(s.unlockResult, receiver, layout);
}

void ViewerWindowController::watchScreens() {
  QWindow* handle = window_->windowHandle();
  if (!handle) return;
  std::weak_ptr<ViewerWindowController> weak = weak_from_this();
  auto report = [weak] {
    auto self = weak.lock();
    if (self && !self->closed_) self->reportViewport();
  };
  // This lambda holds a plain this, so the screenChanged slot below calls it only after its weak
  // pointer has locked.
  auto watch = [this, report](QScreen* screen) {
    // Drops both density connections from the old screen to this window; otherwise a screen the
    // window has left would still trigger reports.
    if (watchedScreen_) QObject::disconnect(watchedScreen_, nullptr, window_.get(), nullptr);
    watchedScreen_ = screen;
    if (!screen) return;
    QObject::connect(screen, &QScreen::physicalDotsPerInchChanged, window_.get(), report);
    QObject::connect(screen, &QScreen::logicalDotsPerInchChanged, window_.get(), report);
  };
  watch(handle->screen());
  QObject::connect(handle, &QWindow::screenChanged, window_.get(),
                   [weak, watch, report](QScreen* screen) {
                     auto self = weak.lock();
                     if (!self || self->closed_) return;
                     watch(screen);
                     report();
                   });
}

void ViewerWindowController::show(bool activate) {
  if (closed_) return;
  // Set on each call, because the attribute persists: after show(false), a later show(true) has to
  // clear it again.
  window_->setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  // Fitted before mapping so the window does not appear too large. The decorations may still be
  // unknown here and then count as zero, hence the second look below.
  fitToScreen();
  window_->show();
  // Once more when the window manager has framed the window: its decorations count too.
  fitWhenFramed(kFrameLooks);
  // Qt wrote the size hints as it mapped the window.
  writeAspectHint();
  window_->raise();
  if (activate) window_->activateWindow();
  remote_->setFocus();
  reportViewport();
  Log::debug("viewer window " + std::to_string(window_->winId()));
}

void ViewerWindowController::toggleFullScreen() {
  if (closed_) return;
  if (window_->isFullScreen())
    window_->showNormal();
  else
    window_->showFullScreen();
  writeAspectHint();
}

void ViewerWindowController::close() {
  // Goes through the window's close event, so this and the window manager's close button share the
  // cleanup in windowClosing().
  if (!closed_) window_->close();
}

void ViewerWindowController::confirmLock() {
  if (closed_) return;
  // One question at a time: asking again brings the open box forward instead of stacking a second
  // one.
  if (lockQuestion_) {
    lockQuestion_->raise();
    return;
  }
  auto* box = new QMessageBox(window_.get());
  box->setWindowModality(Qt::WindowModal);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setText(QStringLiteral("Lock ") + QString::fromStdString(session_->name.get()) +
               QStringLiteral("?"));
  box->setInformativeText(
      QStringLiteral("You'll need its password to get back in (type it in the picture, or use "
                     "Unlock)."));
  QPushButton* lock = box->addButton(QStringLiteral("Lock"), QMessageBox::AcceptRole);
  box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(lock);
  std::weak_ptr<ViewerWindowController> weak = weak_from_this();
  QObject::connect(box, &QMessageBox::finished, box, [weak, box, lock] {
    auto self = weak.lock();
    // Cancel, Escape and closing the box all finish it too, so the clicked button is compared.
    // windowClosing() sets closed_ before closing the box, so that path sends nothing either.
    if (!self || self->closed_ || box->clickedButton() != lock) return;
    self->session_->action(InputAction::lockScreen);
  });
  lockQuestion_ = box;
  box->open();
}

std::string ViewerWindowController::shortcutTargetName() const { return session_->name.get(); }

QWidget* ViewerWindowController::shortcutWindow() const { return window_.get(); }

bool ViewerWindowController::wantsShortcuts() const {
  if (closed_ || keyboardReleased_ || !session_->shortcuts.get() || !session_->state->isOnline())
    return false;
  // An active window is not enough: with the focus on another widget in it, the shortcuts stay
  // with this computer.
  return window_->isActiveWindow() && window_->focusWidget() == remote_;
}

void ViewerWindowController::escapeChord() {
  // Stays set when the window loses and regains activation, so switching away and back does not
  // capture again. A click in the picture or turning the shortcuts switch on clears it.
  keyboardReleased_ = true;
  if (environment_.tap) environment_.tap->release(this);
  session_->capturing.set(false);
  remote_->releaseAll();
  const std::string& name = session_->name.get();
  session_->showNotice(
      session_->shortcuts.get()
          ? "Keyboard released: Super+Tab and other shortcuts work on this computer again. Click "
            "the picture to send them to " +
                name + "."
          : "The keyboard is this computer's. Turn on the keyboard button to send Super+Tab and "
            "other shortcuts to " +
                name + ".",
      kReleasedSeconds);
}

void ViewerWindowController::captureStep() {
  if (!wantsShortcuts()) return;
  // A missing tap counts as a failed capture and leads to the notice below.
  const bool capturing = environment_.tap && environment_.tap->capture(*this);
  session_->capturing.set(capturing);
  if (capturing) {
    // The tap lets go by itself when a dialog or menu shows or the focus leaves.
    std::weak_ptr<ViewerWindowController> weak = weak_from_this();
    // Set after a successful capture, so that capturing turns false when the tap lets go by itself
    // and does not stay at a stale true.
    environment_.tap->onReleased = [weak] {
      if (auto self = weak.lock()) self->session_->capturing.set(false);
    };
    return;
  }
  session_->showNotice(environment_.wayland
                           ? "Sending system shortcuts isn't available on Wayland."
                           : "To send Super+Tab, Super+Space and other system shortcuts, this "
                             "window must hold the keyboard: another program holds it now.",
                       kCaptureFailedSeconds);
}

void ViewerWindowController::releaseKeyboard() {
  // Unlike escapeChord(), this leaves keyboardReleased_ alone, so the next activation may capture
  // again.
  if (environment_.tap) environment_.tap->release(this);
  session_->capturing.set(false);
}

void ViewerWindowController::shortcutsToggled(bool on) {
  if (!on) {
    releaseKeyboard();
    return;
  }
  // X11 has no permission to ask for: turning the switch on runs the capture step.
  keyboardReleased_ = false;
  captureStep();
  // captureStep() returns nothing, so the outcome is read back from the session. On a failed
  // capture it has already shown its own notice.
  if (session_->capturing.get()) {
    session_->showNotice("System shortcuts go to " + session_->name.get() +
                             " while this window is in front. Ctrl+Alt+Super gives them back.",
                         kCapturingSeconds);
  }
}

void ViewerWindowController::activationChanged(bool active) {
  if (active) {
    session_->setKey(true);
    // The focus moves first because wantsShortcuts(), asked by captureStep(), requires it to be on
    // the remote view.
    remote_->setFocus();
    session_->pushClipboard();
    captureStep();
    return;
  }
  session_->setKey(false);
  releaseKeyboard();
  // Once another window is active the key releases may go there, so whatever is still held is let
  // go now.
  remote_->releaseAll();
  session_->applyHostClipboard();
}

void ViewerWindowController::visibilityChanged() {
  // All three are needed: a window can count as shown to Qt while it is minimized or while the
  // window system displays none of it.
  const bool visible = window_->isVisible() && !window_->isMinimized() && window_->exposed();
  card_->setOnScreen(visible);
  // Several callbacks can report one change, for example minimizing through both state and
  // exposure; the session hears it once.
  if (visible == visible_) return;
  visible_ = visible;
  session_->visibilityChanged(visible);
}

void ViewerWindowController::stateChanged(const ViewerLinkState& state) {
  relayout();
  if (state.isOnline()) {
    // Activation while the link was down captured nothing, since wantsShortcuts() needs it online.
    // This makes up for it when the link comes up under an active window.
    if (window_->isActiveWindow()) captureStep();
  } else {
    remote_->releaseAll();
    releaseKeyboard();
  }
  remote_->cursorChanged();
}

void ViewerWindowController::refreshCard() {
  // The card gets a full set of values whichever one changed, so it never mixes old and new ones.
  ViewerStateCard::Values values;
  values.state = session_->state.get();
  values.hasPicture = session_->hasPicture.get();
  values.name = session_->name.get();
  values.system = session_->system.get();
  values.hostMessage = session_->hostMessage.get();
  values.triesRelay = session_->triesRelay.get();
  card_->setValues(values);
  relayout();
}

void ViewerWindowController::relayout() { window_->content().relayout(); }

QScreen* ViewerWindowController::screen() const {
  QWindow* handle = window_->windowHandle();
  if (handle && handle->screen()) return handle->screen();
  return QGuiApplication::primaryScreen();
}

std::optional<Rect> ViewerWindowController::screenArea() const {
  const QScreen* shown = screen();
  if (!shown) return std::nullopt;
  return rectOf(shown->availableGeometry());
}

void ViewerWindowController::fitWhenFramed(int triesLeft) {
  std::weak_ptr<ViewerWindowController> weak = weak_from_this();
  fitLater_ = environment_.main->after(kResizeSettle, [weak, triesLeft] {
    auto self = weak.lock();
    if (!self || self->closed_) return;
    // Looks again after each pause until the decorations are known. Starting from 3, it checks
    // with 3, 2 and 1 left, and the last look fits the window whether or not they are known.
    if (!ScreenFit::decorations(*self->window_) && triesLeft > 1) {
      self->fitWhenFramed(triesLeft - 1);
      return;
    }
    self->fitToScreen();
  });
}

void ViewerWindowController::fitToScreen() {
  if (closed_ || window_->isFullScreen() || window_->isMaximized()) return;
  const QRect client = window_->geometry();
  // Unframed (or a frame Qt has not caught up with): the client area alone.
  const QMargins decorations = ScreenFit::decorations(*window_).value_or(QMargins());
  // The fit is judged on the framed window: with a 30 pixel title bar, a 1000 × 700 client area
  // counts as 1000 × 730. The margins come off again below, because the geometry is set for the
  // client area.
  const QRect outer = client.marginsAdded(decorations);
  const std::optional<Rect> area = areaAround();
  if (!area) return;
  const QRect goal =
      ScreenFit::fitted(outer, decorations, qRectOf(*area), ScreenFit::Shape::keepAspect);
  const QRect content = goal.marginsRemoved(decorations);
  // Skipped when nothing changes, which spares a resize and the viewport report that would follow
  // it.
  if (content != client) setContentGeometry(rectOf(content));
}

void ViewerWindowController::reportViewport() {
  if (closed_) return;
  ViewerViewport::Facts facts;
  facts.scale = window_->devicePixelRatioF();
  const QSize area = window_->content().size();
  facts.width = area.width();
  facts.height = area.height();
  if (const QScreen* shown = screen()) {
    facts.hasScreen = true;
    // Qt gives the screen's geometry in logical pixels, so 1280 at a ratio of 2 makes 2560 device
    // pixels.
    facts.screenPixelWidth = shown->geometry().width() * shown->devicePixelRatio();
    // An unknown physical size reads as 0 here, which density() answers with its default.
    facts.physicalWidthMm = shown->physicalSize().width();
    facts.refreshRate = shown->refreshRate();
  }
  if (environment_.fpsSetting) facts.fpsSetting = *environment_.fpsSetting;
  const ViewerViewport now = ViewerViewport::from(facts);
  // Read before setViewport() replaces it, or the comparison would find no change.
  const ViewerSession::Viewport before = session_->viewport();
  const bool settings = ViewerViewport::settingsChange(
      ViewerViewport{before.w, before.h, before.dpi, before.scale, before.fps}, now);
  // Stored even while offline, so the session holds the current size; only the messages below wait
  // for the link.
  session_->setViewport({now.w, now.h, now.dpi, now.scale, now.fps});
  if (!session_->state->isOnline()) return;
  session_->link().send(MsgType::viewport, ViewerMsg::viewport(now.w, now.h, now.dpi));
  if (settings) session_->pushSettings();
}

void ViewerWindowController::updateAspect() {
  if (closed_) return;
  const ScreenSize video = session_->videoSize.get();
  ViewerFrames::AspectInput input;
  input.videoWidth = video.width;
  input.videoHeight = video.height;
  input.mode = session_->displayMode.get();
  input.locked = aspectLocked_;
  input.fullScreen = window_->isFullScreen();
  // The picture area: the window's client area below the bar row.
  const QRect client = window_->geometry();
  // The content view's top edge equals the bar row's height, since the column has no margins or
  // spacing.
  const int bar = window_->content().y();
  input.content = Rect{double(client.x()), double(client.y() + bar), double(client.width()),
                       double(client.height() - bar)};
  // What surrounds the picture vertically: with a frame of 730, a client area of 700 and a bar of
  // 40, it is 30 + 40 = 70.
  input.decoration = window_->frameGeometry().height() - client.height() + bar;
  input.available = screenArea();
  input.held = ratio_;
  const ViewerFrames::AspectStep step = ViewerFrames::aspect(input);
  const std::optional<Size> before = ratio_;
  aspectLocked_ = step.locked;
  if (step.ratio) ratio_ = step.ratio;
  // Runs after the new ratio is taken, so an unlocked step ends without a ratio even if it brought
  // one.
  if (step.clear || !step.locked) ratio_.reset();
  if (step.content) {
    const Rect& picture = *step.content;
    // The step works on the picture area, so the bar is added back: a picture at y 140 and 660
    // high under a bar of 40 becomes a client area at y 100 and 700 high.
    setContentGeometry(Rect{picture.x, picture.y - bar, picture.width, picture.height + bar});
  } else if (ratio_ != before) {
    writeAspectHint();
  }
}

std::optional<Rect> ViewerWindowController::areaAround() const {
  const QRect client = window_->geometry();
  // A window lying across two screens is placed by its centre, so the screen under that point sets
  // the limits.
  const Point centre{client.x() + client.width() / 2.0, client.y() + client.height() / 2.0};
  std::optional<Rect> area = environment_.areaAt ? environment_.areaAt(centre) : std::nullopt;
  if (!area && environment_.primaryArea) area = environment_.primaryArea();
  return area;
}

QSize ViewerWindowController::setContentSize(QSize wanted) {
  // The ratio binds the size only while the aspect is locked; otherwise width and height are free.
  const std::optional<Size> ratio = aspectLocked_ ? ratio_ : std::nullopt;
  // The client area whose frame the screen's available area shows whole.
  Size largest{ViewerFrames::kMaxSide, ViewerFrames::kMaxSide};
  if (const std::optional<Rect> area = areaAround()) {
    const QMargins decorations = ScreenFit::decorations(*window_).value_or(QMargins());
    largest = Size{area->w() - decorations.left() - decorations.right(),
                   area->h() - decorations.top() - decorations.bottom()};
  }
  const Size size = ViewerFrames::contentSize(Size{double(wanted.width()), double(wanted.height())},
                                              ratio, window_->content().y(), largest);
  window_->resize(QSize(static_cast<int>(size.width), static_cast<int>(size.height)));
  // Qt wrote the size hints again with the size.
  writeAspectHint();
  // What the window took, which its own rules (its minimum) may have changed.
  return window_->size();
}

void ViewerWindowController::writeAspectHint() {
  // winId() would create the native window as a side effect, so the hint waits until one exists.
  if (!window_->testAttribute(Qt::WA_WState_Created)) return;
  std::optional<AspectHint::Ratio> ratio;
  if (ratio_) ratio = AspectHint::Ratio{ratio_->width, ratio_->height};
  // Written without a ratio too, so that a released aspect also reaches the window's hints. The
  // content view's top edge goes along because the ratio concerns the picture, not the bar above
  // it.
  AspectHint::write(xConnection(), static_cast<std::uint32_t>(window_->winId()), ratio,
                    {0, window_->content().y()});
}

void ViewerWindowController::setContentGeometry(const Rect& content) {
  window_->setGeometry(qRectOf(content));
  // Qt wrote the size hints again with the geometry.
  writeAspectHint();
}

void ViewerWindowController::resized() {
  // Whoever resized the window, Qt may have written the size hints again.
  writeAspectHint();
  std::weak_ptr<ViewerWindowController> weak = weak_from_this();
  // Reporting and storing wait for the pause, so that a drag does not send the host a message for
  // each step.
  settle_ = environment_.main->after(kResizeSettle, [weak] {
    if (auto self = weak.lock()) self->settled();
  });
}

void ViewerWindowController::settled() {
  if (closed_) return;
  reportViewport();
  remember();
}

void ViewerWindowController::remember() {
  // Full-screen and minimized geometry is not the frame to come back to, and a hidden window has
  // none worth keeping.
  if (!environment_.defaults || environment_.home || !window_->isVisible() ||
      window_->isFullScreen() || window_->isMinimized())
    return;
  // The client area is stored, which is also what setContentGeometry() takes when the frame is
  // restored, so the window does not shift by its title bar from one session to the next. A failed
  // write is only logged.
  if (auto error =
          environment_.defaults->set(ViewerFrames::memoryKey(session_->hostId()),
                                     ViewerFrames::memoryValue(rectOf(window_->geometry())))) {
    Log::info("viewer: the window's frame was not stored");
  }
}

void ViewerWindowController::windowClosing() {
  if (closed_) return;
  // The onClose handler may drop the last outside reference; this one keeps the controller alive
  // until the function returns.
  auto keep = shared_from_this();
  // Has to run now, because the window is still visible during its close event and remember()
  // stores nothing once it is hidden.
  remember();
  // Set before the teardown, so guarded callbacks set off by closing the question or stopping the
  // session find the controller closed.
  closed_ = true;
  settle_.cancel();
  if (lockQuestion_) lockQuestion_->close();
  if (environment_.tap) environment_.tap->release(this);
  session_->capturing.set(false);
  session_->stop();
  // The picture stops here: the sink is detached from the decoder.
  port_->setPictureSink(nullptr);
  // Called through a copy, so the handler may clear or replace onClose while it runs.
  if (auto closing = onClose) closing(*this);
}

}  // namespace tessaranth::ui
