#pragma once

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "phone/phone_chrome_model.h"
#include "phone/phone_geometry.h"
#include "phone/phone_msg.h"
#include "phone/phone_video.h"
#include "phone/phone_window_morph.h"
#include "phone/phone_window_port.h"
#include "phonewindow/phone_window.h"
#include "stream/geometry.h"
#include "wire/user_defaults.h"

namespace tessaranth::ui {

class PhoneFrameView;

// Owns the window that shows the linked phone's screen: builds it at its first size and place,
// keeps its chrome model in step with what the phone screen control reports (the phone's state,
// the link, the unlock progress, the first picture), wires the frame view's actions to the
// control's callbacks, brings the window forward, pins it above other windows, and reports its
// closing: onClose when the user closes it, nothing when the control closes it quietly. A window
// that the lock card needs larger grows as a desktop window that resizes itself does, wholly onto
// its screen, and once the card goes (or the message that replaces it holds in that frame) it is
// given back the frame it had, where the person moved it in the meantime, unless the person
// resized it; the window manager's rounding of the grown frame to the phone's shape is no such
// change. While the card holds it grown, the size and place remembered for the next window are
// the person's. A reopened window comes back as large as the person left it and where, every time:
// the window's own least size holds the remembered size, and the places kept are the window's
// own, never one inside the window manager's frame. Each lock's card starts afresh and shows
// only its own answers: a refusal or keyring trouble that the control says again from an earlier
// lock is dropped as the lock begins, and stays so when the person presses Unlock (Answers). Model
// fields are written only when their value changes, so the overlays re-render only for real
// changes. Every action and picture callback holds the controller weakly and does nothing once it
// is gone. One per opening: the control drops it when the window closes.
//
// Main queue (the GUI thread) only.
class PhoneWindowController final : public PhoneWindowPort,
                                    public std::enable_shared_from_this<PhoneWindowController> {
 public:
  // What the controller reads around it: the main executor for its delays, the stored size and
  // place of the last window, the screens' visible areas (available geometry, y downward;
  // nothing where there is no screen) and whether the window can be transparent.
  struct Environment {
    Executor* main = nullptr;
    std::shared_ptr<const UserDefaults> defaults;
    std::function<std::optional<Rect>()> primaryArea;
    // The area of the screen that holds a point.
    std::function<std::optional<Rect>(Point point)> areaAt;
    PhoneWindow::Outline outline = PhoneWindow::Outline::transparent;
    // Whether the keyring can remember an unlock secret (the unlock store's availability), asked
    // when the window is made and at each lock change; unset, it cannot.
    std::function<bool()> canRemember;
    // Stores a remembered value; empty: nothing is stored (a program under TESSARANTH_HOME).
    std::function<void(const std::string& key, JsonValue value)> store;
  };
  // Morph frames, the wait for a description and the picture to agree, the quiet time that ends
  // a live resize (X11 reports no end), and the least time between two writes of the place.
  static constexpr Duration kMorphTick = std::chrono::nanoseconds(1'000'000'000 / 120);
  static constexpr Duration kDisagreementWait = std::chrono::milliseconds(600);
  static constexpr Duration kResizeQuiet = std::chrono::milliseconds(300);
  static constexpr Duration kStoreInterval = std::chrono::milliseconds(500);
  // How far, in points, the window manager may set a grown window off the frame asked for (the
  // phone's shape in whole pixels) for it still to stand as the card grew it.
  static constexpr int kGrowthSlack = 3;
  static constexpr std::string_view kPointsPerMMKey = "phoneWindow.pointsPerMM";
  // The environment of the running program: the primary screen's available area and the
  // display's compositing.
  static Environment environment(Executor& main, std::shared_ptr<UserDefaults> defaults);

  static std::shared_ptr<PhoneWindowController> make(std::shared_ptr<PhoneVideo> video, Send send,
                                                     Environment environment);
  ~PhoneWindowController() override;
  PhoneWindowController(const PhoneWindowController&) = delete;
  PhoneWindowController& operator=(const PhoneWindowController&) = delete;

  void update(const PhoneState& state, const PhoneScreen& screen, bool linked) override;
  void lockChanged(bool unlocking, const std::optional<std::string>& error, bool remembered,
                   bool rememberedUnreadable,
                   const std::optional<std::string>& notRemembered) override;
  void show(bool activate) override;
  void linkLost(bool sharing) override;
  void setConfig(const PhoneVideoConfig& config) override;
  void closeQuietly() override;
  void debug(const std::string& line) override;
  std::uint64_t windowNumber() const override;

  // Floats the window above the others, or back to the normal level.
  void togglePinned();

  PhoneChromeModel& model() const { return *model_; }
  PhoneWindow& window() const { return *window_; }
  PhoneFrameView& frameView() const;
  const std::optional<PhoneGeometry>& geometry() const { return geometry_; }
  const std::optional<PhoneVideoConfig>& config() const { return config_; }
  // The shape the window shows.
  const PhoneShape& target() const { return target_; }
  bool morphRunning() const { return morph_.has_value(); }

  // Use make(); public for std::make_shared.
  struct Token {};
  PhoneWindowController(Token, std::shared_ptr<PhoneVideo> video, Send send,
                        Environment environment);

 private:
  void installCallbacks();
  void windowClosing();
  // Hides the status card while the picture shows, then applies the toolbar's rule.
  void refreshOverlays();
  // The visible area of the window's screen, else of the primary one, else the window itself.
  Rect visibleArea() const;
  // The visible part of the screen under the centre of `frame`.
  Rect visibleArea(const Rect& frame) const;
  // Moves the window fully into the visible area of its screen.
  void clampToScreen();
  // Before it shows: a frame that no longer fits the visible area (the area shrank, the scale
  // grew, the window was left past an edge) is made to fit, in the shape shown; never while a
  // morph places the window, and nothing is stored for it.
  void fitToScreen();
  // The lock card needs a window of at least `least`: the window grows in place and moves in by
  // what it would pass its screen's edges, and what it was is kept to give back.
  void growForCard(QSize least);
  // The window stands as the card's growth left it (give or take the window manager's rounding
  // to the phone's shape): no move or resize of the person's since.
  bool standsAsGrown() const;
  // The lock card went: a window the card grew, still as the card left it, is given back the
  // frame it had, where the person moved it in the meantime. One the person resized since keeps
  // what the person gave it.
  void giveBackCardGrowth();
  // The window moved, not by this controller: a move by more than the window manager's rounding
  // while the card holds it grown is the person's, and moves the person's frame.
  void notePersonsMove();
  // The frame the person gave the window the card grew: its size before the growth, at the
  // place the person moved it to since.
  Rect personsFrame() const;
  // Back to the default size for the shape shown, around the window's centre.
  void fit();
  // A new display description or configuration is known: the shape they agree on is shown.
  void reshape();
  void apply(const PhoneShape& shape);
  void morph(const PhoneShape& shape, Size size, Point centre, const Rect& visible, bool animate);
  void morphTick();
  // Stores the window's short side, scale and centre (not while a morph runs); writes wait for
  // the store interval while the window moves or resizes, and happen at once when `now`.
  void remember(bool now = false);
  void flushRemembered();
  double seconds() const;
  void setFrame(const Rect& frame);
  // The window's frame: the one this controller last placed it at, in fractions of a point,
  // while the window still stands where that frame rounds to; else `actual`. A centre taken
  // from the rounded frame would move half a point with every odd side, and the rounding of
  // the next placement would make that a whole one.
  Rect currentFrame(const QRect& actual) const;

  const std::shared_ptr<PhoneVideo> video_;
  const Environment environment_;
  const std::shared_ptr<PhoneChromeModel> model_ = std::make_shared<PhoneChromeModel>();
  std::unique_ptr<PhoneWindow> window_;
  bool closingQuietly_ = false;
  bool closed_ = false;
  std::optional<PhoneVideoConfig> config_;
  std::optional<PhoneGeometry> geometry_;
  PhoneShape target_ = PhoneShape::initial();
  // Only the controller's own delays: each holds it weakly.
  std::optional<PhoneWindowMorph> morph_;
  ScopedTimer morphTimer_;
  ScopedTimer disagreement_;
  ScopedTimer resizeQuiet_;
  ScopedTimer storeLater_;
  std::optional<double> lastStore_;
  std::vector<std::pair<std::string, JsonValue>> pendingStore_;
  // The window's size is still the one remembered from the last window: no resize of the
  // person's, no "Fit" and no picture since the first shape took it.
  bool sizedFromMemory_ = false;
  // Frames this controller sets itself are no user's move or resize.
  bool settingFrame_ = false;
  // The frame last set, before its rounding to whole points.
  std::optional<Rect> placedFrame_;
  // Where the window was to stand when made (the last window's centre, or the default place),
  // for its first real shape.
  std::optional<Point> startCentre_;
  // The lock card grew the window: from `before`, to `grown` as Qt holds it.
  struct CardGrowth {
    Rect before;
    QRect grown;
    // The person resized it by the frame's corner since.
    bool changedByPerson = false;
    // How far the person moved it since.
    QPoint moved;
  };
  std::optional<CardGrowth> cardGrowth_;
  // The answers to an unlock: the phone's refusal, and that the keyring could not give the
  // remembered secret. Those the control last reported, and those that stood when the phone last
  // unlocked: those answer an earlier lock, and said again they are not shown, neither as the
  // next lock begins nor at the person's press of Unlock or during the unlock it starts. A held
  // answer goes for good once the control says otherwise (another refusal or none; the keyring
  // read) or an unlock of this lock's ends with it.
  struct Answers {
    std::optional<std::string> error;
    bool unreadable = false;
  };
  Answers reported_;
  Answers heldOver_;
};

}  // namespace tessaranth::ui
