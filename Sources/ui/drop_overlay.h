#pragma once

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;
class QPainter;
class QPainterPath;

namespace tessaranth::ui {

class ElidedLabel;

// The sheet over the whole main window while files are dragged over it: a dark veil, a dotted
// amber frame and three centred lines that say where dropped files go (the linked phone by name,
// or the phone once it links). It only draws: it takes no input, so the drag and the drop reach
// the window beneath. The name is plain text on one line, cut in the middle. GUI thread.
class DropOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kVeilOpacity = 0.82;
  static constexpr qreal kFrameInset = 16;
  static constexpr qreal kFrameRadius = 22;
  static constexpr qreal kFrameWidth = 2.5;
  static constexpr qreal kDotGap = 7;
  static constexpr qreal kGlowOpacity = 0.6;
  static constexpr qreal kGlowRadius = 8;

  explicit DropOverlay(QWidget* parent = nullptr);

  // The linked phone's name, or none (no link, or a computer viewing this one).
  void setPhone(const std::optional<std::string>& phone);
  static QString destination(const std::optional<std::string>& phone);

  // The veil and the glowing dotted frame `inset` inside `area`, shared with the viewer's drop
  // overlay.
  static void paintSheet(QPainter& painter, const QRectF& area, qreal veilOpacity, qreal inset);
  // The frame's dots: round, 2.5 wide, one every 7.1 along the rounded rectangle `inset` inside
  // `area`.
  static QPainterPath frameDots(const QRectF& area, qreal inset);

  // What it shows, for tests.
  const ElidedLabel& destinationView() const { return *destination_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ElidedLabel* destination_;
};

}  // namespace tessaranth::ui
