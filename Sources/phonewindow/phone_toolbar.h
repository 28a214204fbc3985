#pragma once

#include <QPixmap>
#include <QWidget>
#include <array>
#include <functional>
#include <optional>

#include "phone/phone_chrome_model.h"

class QAction;
class QMenu;

namespace tessaranth::ui {

class PhoneToolButton;

// The floating bar of the phone window: the phone's own keys (back, home, recents, lock), a
// divider, then the window's commands (fit, always on top, stop, close), with an amber
// "view only" notice 8 points above the bar while the phone refuses this computer's input. It
// follows the model's `control` and `pinned`; the frame view decides when it shows and where it
// sits. The widget keeps room around the bar for its shadow (its contents margins); its contents
// rectangle is the notice and the bar. Everything, buttons included, is drawn from one cached
// picture, so a shown toolbar costs one copy per repaint. In a window narrower than the bar
// (setAvailableWidth) the bar first tightens (narrower buttons, no gaps), then moves the
// less-used buttons into the menu of a "…" button at its end, so that every button stays
// within reach. GUI thread.
class PhoneToolbar : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> back, home, recents, lock, fit, pin, stop, close;
  };
  enum Button { back, home, recents, lock, fit, pin, stop, close, buttonCount };

  static constexpr qreal kRowSpacing = 8;
  static constexpr qreal kButtonSpacing = 2;
  static constexpr qreal kBarPadding = 4;
  static constexpr qreal kDividerHeight = 18;
  static constexpr qreal kDividerPadding = 4;
  static constexpr qreal kShadowRadius = 10;
  static constexpr qreal kShadowOffset = 3;
  static constexpr qreal kShadowOpacity = 0.45;
  static constexpr qreal kNoticeFontSize = 11;

  PhoneToolbar(PhoneChromeModel& model, Callbacks callbacks, QWidget* parent = nullptr);

  PhoneToolButton* button(Button which) const { return buttons_[which]; }
  // The "…" button, shown only while some buttons are not in the bar, and the menu it opens: the
  // buttons that are not in the bar, in their order, each doing what its button does.
  PhoneToolButton* moreButton() const { return more_; }
  QMenu* overflowMenu() const { return menu_; }
  QAction* overflowAction(Button which) const { return actions_[which]; }
  bool inBar(Button which) const { return layout().shown[which]; }
  // The widest the bar may be, in points (the shadow's room not counted); none: no limit.
  void setAvailableWidth(std::optional<qreal> width);
  // The bar's rectangle and the notice's (empty while the phone takes input), in this widget.
  QRectF barRect() const;
  QRectF noticeRect() const;
  bool noticeShown() const { return !control_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // One way of laying the bar out, from the roomiest to the tightest.
  struct Layout {
    int buttonWidth;
    qreal spacing;
    qreal dividerPadding;
    std::array<bool, buttonCount> shown;
    bool more;
  };
  static const std::array<Layout, 6>& layouts();
  const Layout& layout() const { return layouts()[level_]; }
  static QSizeF barSize(const Layout& layout);
  // The divider stands between the phone's keys and the window's commands when both are shown.
  static bool hasDivider(const Layout& layout);
  QSizeF noticeSize() const;
  QSizeF barSize() const { return barSize(layout()); }
  void relayOut();
  void placeButtons();
  void paintBackground(QPainter& painter) const;

  PhoneChromeModel& model_;
  std::array<PhoneToolButton*, buttonCount> buttons_{};  // owned by this widget through Qt
  PhoneToolButton* more_ = nullptr;
  QMenu* menu_ = nullptr;
  std::array<QAction*, buttonCount> actions_{};  // owned by the menu
  std::size_t level_ = 0;
  qreal dividerX_ = 0;
  bool control_ = true;
  QPixmap background_;  // the notice, the bar's shadow, capsule and divider
};

}  // namespace tessaranth::ui
