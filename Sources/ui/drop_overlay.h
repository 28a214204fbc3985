#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "ui/file_recipient.h"

class QLabel;
class QPainter;
class QPainterPath;

namespace tessaranth::ui {

class ElidedLabel;

// The sheet over the whole main window while files are dragged over it: a dark veil, a dotted
// amber frame and three centred lines that say where dropped files go (the linked device by name,
// or the first device that links, "your phone" when only phones are paired). It only draws: it
// takes no input, so the drag and the drop reach the window beneath. The name is plain text on one
// line, cut in the middle. GUI thread.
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

  // Whom dropped files go to now.
  void setRecipient(const FileRecipient& to);
  static QString destination(const FileRecipient& to);
  static QString where(const FileRecipient& to);

  // The veil and the glowing dotted frame `inset` inside `area`, shared with the viewer's drop
  // overlay.
  static void paintSheet(QPainter& painter, const QRectF& area, qreal veilOpacity, qreal inset);
  // The frame's dots: round, 2.5 wide, one every 7.1 along the rounded rectangle `inset` inside
  // `area`.
  static QPainterPath frameDots(const QRectF& area, qreal inset);

  // What it shows, for tests.
  const ElidedLabel& destinationView() const { return *destination_; }
  const QLabel& whereView() const { return *where_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ElidedLabel* destination_;
  QLabel* where_;
};

}  // namespace tessaranth::ui
