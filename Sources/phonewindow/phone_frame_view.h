#pragma once

#include <QBrush>
#include <QImage>
#include <QMetaObject>
#include <QPainterPath>
#include <QPen>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/executor.h"
#include "base/timer_handle.h"
#include "phone/phone_chrome_model.h"
#include "phone/phone_frame_layout.h"
#include "phone/phone_geometry.h"
#include "phone/phone_video.h"
#include "platform/picture_sink.h"
#include "wire/bytes.h"
#include "wire/msg_type.h"

class QScreen;
class QWindow;

namespace tessaranth::ui {

class PhoneCutoutView;
class PhoneFrameInput;
class PhonePictureSink;

// The phone window's content: the phone's body, rim, glass edge and screen drawn at the phone's
// shape, the live picture inside the screen, the camera cutouts, and the overlays (status card,
// toolbar) stacked over the screen. The picture arrives from the phone video's layer, whose
// sink this view is: converted at the screen's size in device pixels and drawn 1:1, so a new
// picture costs one conversion and one copy, and repaints only the screen rectangle. The
// screen's rounded corners are the body painted over the four corner slivers instead of a clip
// of the picture: the same look for far less work. The toolbar shows while the pointer hovers a
// live picture; leaving turns the hover off 0.5 s later unless the pointer comes back.
//
// GUI thread (the main queue) only; delays run on the main executor and hold the view weakly.
class PhoneFrameView : public QWidget {
 public:
  using Send = std::function<void(MsgType type, Bytes payload)>;

  // The seven callbacks through which the toolbar, the cards and the keys reach the window
  // controller. Empty ones do nothing.
  struct Actions {
    std::function<void()> close;
    std::function<void()> fit;
    std::function<void()> pin;
    std::function<void()> askAgain;
    std::function<void()> stop;
    // The typed secret (nothing: use the remembered one) and whether to remember it.
    std::function<void(std::optional<std::string> secret, bool remember)> unlock;
    std::function<void()> forgetUnlock;
  };

  // The overlay widgets, made with this view as their parent; either may be missing.
  struct Overlays {
    QWidget* toolbar = nullptr;
    QWidget* status = nullptr;
    // Whether the status card holds what it must show at a size, with the camera cutouts
    // reaching in so far from its edges (left, top, right, bottom); none: at any size. The card
    // calls cardNeedChanged() when the answer may have changed.
    std::function<bool(QSize size, const std::vector<double>& insets)> statusFits;
  };
  using OverlayMaker = std::function<Overlays(PhoneFrameView& view)>;

  // The screen's corner radii count as one when all lie within this of the first.
  static constexpr double kUniformCorners = 0.25;
  static constexpr Duration kHoverOffDelay = std::chrono::milliseconds(500);
  static constexpr Duration kToolbarHideDelay = std::chrono::milliseconds(200);
  static constexpr int kToolbarFadeMilliseconds = 180;
  static constexpr double kToolbarInset = 14;
  // The least room between the toolbar's bar and the window's sides.
  static constexpr double kToolbarEdge = 2;

  PhoneFrameView(PhoneChromeModel& model, std::shared_ptr<PhoneVideo> video, Send send,
                 Executor& main, QWidget* parent = nullptr);
  ~PhoneFrameView() override;
  PhoneFrameView(const PhoneFrameView&) = delete;
  PhoneFrameView& operator=(const PhoneFrameView&) = delete;

  PhoneChromeModel& model() const { return model_; }
  const Send& send() const { return send_; }
  const std::shared_ptr<PhoneVideo>& video() const { return video_; }
  // The pointer, wheel and keys as the phone's input (and the window's drag and resize).
  PhoneFrameInput& input() const { return *input_; }
  // Lifts every finger this view put down (the window closes, the link drops).
  void releaseTouches();
  // One test command of the phone command pipe, as synthesised input to this view.
  void debug(const std::string& line);

  // Replacing the actions rebuilds the overlays, which keep the callbacks they were built with.
  void setActions(Actions actions);
  const Actions& actions() const { return actions_; }
  // What builds the overlays; rebuilds them now.
  void setOverlayMaker(OverlayMaker maker);
  QWidget* toolbar() const { return toolbar_; }
  QWidget* status() const { return status_; }
  // Whether the status card would hold what it must show were this view `size`, as the view
  // would lay it out then.
  bool cardFitsAt(QSize size) const;
  // Tells onCardNeedChanged: what cardFitsAt() answers may have changed.
  void cardNeedChanged();
  std::function<void()> onCardNeedChanged;

  // Assigning a different shape or morphing flag lays the view out again; an equal one does
  // nothing. Cutouts stay hidden while morphing.
  void setShape(const PhoneShape& shape);
  const PhoneShape& shape() const { return shape_; }
  void setMorphing(bool morphing);
  bool morphing() const { return morphing_; }

  // The last layout, at the scale of layoutScale() (2 before the view is in a window).
  const PhoneFrameLayout& frameLayout() const { return frameLayout_; }
  qreal layoutScale() const { return scale_; }
  // The radii the screen's corners are drawn with: four times the first when they are uniform.
  const std::array<double, 4>& screenCorners() const { return corners_; }
  // The hinge band in view coordinates; empty without a hinge.
  QRectF hingeBand() const { return hingeVisible_ ? hingeBand_ : QRectF(); }
  bool cutoutsShown() const;
  // The body's outline, for a window that cannot be transparent and masks itself to it.
  const QPainterPath& outline() const { return bodyPath_; }
  std::function<void()> onOutlineChanged;

  // Clicks, scrolling and keys reach the phone only while it shares and is linked.
  bool live() const;
  // The status or lock card lies over the picture: the picture takes no pointer input, and keys
  // typed into the card or this view never reach the phone. A card with a focus proxy (the lock
  // card) takes the keyboard back whenever this view gets it.
  bool cardCovers() const;

  // The hover entry point: on at once, off 0.5 s later unless something turns it on meanwhile.
  void setHover(bool on);
  // The toolbar shows while the pointer hovers a live picture and hides 0.2 s after it is no
  // longer due.
  void updateToolbarVisibility();

  // The picture stops arriving here: the layer lets go of this view's sink.
  void detachPicture();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  // Keys that the card's own widgets left unused.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuildOverlays();
  // The layout pass at the window's scale, or at `scale` when the view is painted at another.
  void layoutPass();
  void layoutAt(qreal scale);
  void layOutFrame(qreal scale);
  void placeToolbar();
  // The toolbar's opacity: 1 without an effect.
  qreal toolbarOpacity() const;
  void fadeToolbar(qreal from, qreal to);
  void toolbarFadeStep(qreal opacity);
  void toolbarFadeEnded();
  qreal windowScale() const;
  void watchWindow();
  void watchScreen(QScreen* screen);
  void pictureArrived();
  void drawPicture(QPainter& painter, const ScreenPicture& picture) const;
  // Body and rim; what lies over the screen's edge (corner slivers and glass edge).
  void paintFrame(QPainter& painter) const;
  void paintOverScreen(QPainter& painter) const;
  // Draws an image of device pixels (its own ratio 1) at `at`, pixel for pixel.
  void drawOneToOne(QPainter& painter, QPointF at, const QImage& image) const;

  PhoneChromeModel& model_;
  const std::shared_ptr<PhoneVideo> video_;
  const Send send_;
  Executor& main_;
  std::shared_ptr<PhonePictureSink> sink_;

  Actions actions_;
  OverlayMaker overlayMaker_;
  QPointer<QWidget> toolbar_;
  QPointer<QWidget> status_;
  std::function<bool(QSize, const std::vector<double>&)> statusFits_;
  PhoneCutoutView* cutoutView_;  // owned by this view through Qt

  // What the frame was last drawn from.
  struct LaidOut {
    QSize size;
    PhoneShape shape;
    qreal scale = 0;
    bool morphing = false;
    bool operator==(const LaidOut&) const = default;
  };
  std::optional<LaidOut> laidOut_;

  PhoneShape shape_ = PhoneShape::initial();
  bool morphing_ = false;
  PhoneFrameLayout frameLayout_;
  qreal scale_ = 2;
  QRectF screen_;
  std::array<double, 4> corners_{};
  QPainterPath bodyPath_;   // the body's outline
  QPainterPath framePath_;  // the body without the screen, which covers it
  QPainterPath rimPath_;
  QPainterPath glassPath_;
  QPainterPath slivers_;
  QRect pictureArea_;  // what a new picture repaints
  // The frame within it (the rounded corners with their glass edge, and the strips between the
  // screen and the whole points around it), drawn once per layout in device pixels.
  struct FrameTile {
    QRectF area;
    QImage image;
  };
  std::vector<FrameTile> frameTiles_;
  QBrush bodyBrush_;
  bool hingeVisible_ = false;
  QRectF hingeBand_;
  QBrush hingeBrush_;

  ScopedTimer hideToolbar_;  // the pending hover-off
  ScopedTimer toolbarHide_;  // the delayed hide of a toolbar no longer due
  QVariantAnimation toolbarFade_;

  std::unique_ptr<PhoneFrameInput> input_;

  QPointer<QWindow> watchedWindow_;
  QMetaObject::Connection screenLogicalDpi_;
  QMetaObject::Connection screenPhysicalDpi_;
};

}  // namespace tessaranth::ui
