#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QMargins>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "phone/phone_chrome_model.h"
#include "phonewindow/phone_lock_card.h"
#include "ui/dot_ring.h"

namespace tessaranth::ui {

class Led;
class LineLimitedLabel;
class VemButton;

// What fills the phone window's screen while the picture does not show: one short block that
// says where the phone screen feature stands (a light or a turning ring, a caption, a title and a
// sentence) with the one or two buttons that make sense then, or the lock card while the phone is
// locked. Everything it shows is derived from the model on each change; it keeps no state of its
// own and follows the screen's rounded corners. The ring turns (a 60 Hz timer) only while the
// feature is busy and shows. Phone texts are plain text; the title shows whole on as many lines
// as it takes at the card's width, up to five (a longer one is cut at the fifth whatever the
// width). Every word and button shows whole at the window's least size: the caption wraps, the
// buttons stack rather than squeeze, and a short card leaves out the light or ring, then closes up,
// then leaves out the sentence (said with the title to assistive technology); fits() tells the
// window what still needs it larger. GUI thread.
class PhoneStatusCard : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> askAgain;
    std::function<void()> stop;
    std::function<void()> close;
    std::function<void(std::optional<std::string> secret, bool remember)> unlock;
    std::function<void()> forgetUnlock;
  };
  enum class Buttons { none, close, closeAndAsk, cancel };
  // What the message shows for a model.
  struct Content {
    bool busy = false;
    std::string legend;
    std::string title;
    std::string detail;
    QColor light;
    Buttons buttons = Buttons::none;
    std::string askTitle;  // of closeAndAsk
  };
  static constexpr qreal kPadding = 24;
  // On a card too narrow for the texts' 252-point column, the sides give up their padding down
  // to this, so that the words and the buttons keep their width; top and bottom stay clear of
  // the screen's corners.
  static constexpr int kLeastSidePadding = 6;
  // Below this height plus the padding, top and bottom give theirs up as well, to the same least.
  static constexpr int kShortHeight = 300;
  // The room kept between a camera cutout and the card's words.
  static constexpr int kCutoutGap = 2;
  static constexpr qreal kGlowRadius = 320;
  // The message's column: the room between its items, and above and between its buttons.
  static constexpr int kSpacing = 12;
  static constexpr int kButtonsTop = 4;
  static constexpr int kButtonSpacing = 8;
  static constexpr qreal kLegendSize = 10.5;
  static constexpr qreal kDetailSize = 12;
  // The width of the message's column in a window that gives it its whole padding (300 points,
  // less the padding): a title that is not whole there in its lines is not whole at the least
  // size either, and the window does not grow for it.
  static constexpr int kWidestColumn = 300 - 2 * 24;
  // The most lines the title takes.
  static constexpr int kMostTitleLines = 5;
  static constexpr double kRingTurnSeconds = 1.4;

  static Content content(const PhoneChromeModel& model);
  // The busy ring: 36 amber dots of 2.6 points, one lit at `phase` of a turn.
  static DotRing::Values ringValues(double phase);
  // Where the ring stands now: one turn every 1.4 s of the wall clock.
  static double ringPhase();
  // A rounded rectangle whose corners take `radii` (top left, top right, bottom right, bottom
  // left), each held to half the shorter side.
  static QPainterPath roundedPath(const QRectF& rect, const std::vector<double>& radii);

  PhoneStatusCard(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent = nullptr);

  QWidget* message() const { return message_; }
  PhoneLockCard* lockCard() const { return lockCard_; }
  // Whether a card of `size`, with the camera cutouts reaching `insets` in from its edges (left,
  // top, right, bottom), holds what it shows: its lock card whole (PhoneLockCard::fits), or the
  // message with its caption and title whole and every button whole at its own width (the
  // light, the room between the items and then the sentence give way first). A hidden card
  // holds anything.
  bool fits(QSize size, const std::vector<double>& insets) const;
  // What fits() answers may have changed: the lock card came, went, or changed its words, or the
  // message did.
  std::function<void()> onNeedChanged;
  DotRing* ring() const { return ring_; }
  bool ringRunning() const { return ringTimer_.isActive(); }
  Led* light() const { return light_; }
  // The caption, in capitals; its accessible name is as written.
  LineLimitedLabel* legend() const { return legend_; }
  LineLimitedLabel* title() const { return title_; }
  LineLimitedLabel* detail() const { return detail_; }
  VemButton* leftButton() const { return left_; }
  VemButton* askButton() const { return ask_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refresh();
  void showLock(bool shown);
  // The padding for the card's size, clear of the camera cutouts.
  void fitMargins();
  static QMargins marginsFor(QSize size, const std::vector<double>& insets);
  // How the message stands in a card `width` wide inside its padding, as tall as `height`: the
  // first of its arrangements that holds it, or the tightest.
  struct MessagePlan {
    bool indicator = true;
    int spacing = kSpacing;
    bool detail = true;
    bool sideBySide = true;
    int height = 0;
  };
  MessagePlan messagePlan(int width, int height) const;
  void arrangeMessage();
  // The narrowest inside width that holds the shown buttons, caption and sentence unbroken.
  int messageLeastWidth() const;
  bool buttonsSideBySide(int width) const;
  // The lines the title takes on a card `width` wide inside its padding (up to one past the most
  // it may take), and whether it is whole in them.
  int titleLinesAt(int width) const;
  bool wholeTitleAt(int width) const;

  PhoneChromeModel& model_;
  const Callbacks callbacks_;
  QWidget* message_;  // the children are owned by this widget through Qt
  QWidget* lightBox_;
  Led* light_;
  DotRing* ring_;
  LineLimitedLabel* legend_;
  LineLimitedLabel* title_;
  LineLimitedLabel* detail_;
  VemButton* left_;
  VemButton* ask_;
  QPointer<PhoneLockCard> lockCard_;
  QTimer ringTimer_;
  Buttons buttons_ = Buttons::none;
  QWidget* buttonRow_;
  QBoxLayout* buttonLine_;
  bool busy_ = false;
  QString need_;
};

}  // namespace tessaranth::ui
