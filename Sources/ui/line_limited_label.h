#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>
#include <optional>

namespace tessaranth::ui {

// A centred plain-text block that wraps at its width and shows at most a given number of lines,
// the last one ending in an ellipsis when the text goes on; with no limit it grows downward. It
// asks for the height its text takes at the width it gets and for no more width than `maxWidth`.
// Texts a phone chose show exactly as written. A limited label lays out and measures only as
// much of its text as its lines can show. Assistive technology reads it as static text named by
// its whole text (or by the accessible name set on it); an announced label is an alert, said
// when it shows and whenever its words change while it shows. GUI thread.
class LineLimitedLabel : public QWidget {
  Q_OBJECT

 public:
  LineLimitedLabel(const QFont& font, const QColor& color, int maxLines = 0, qreal maxWidth = 0,
                   QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  // At most `maxLines` lines (0: no limit).
  void setMaxLines(int maxLines);
  // How each line sits across the width: centred unless set.
  void setAlignment(Qt::Alignment alignment);
  // Whether the label answers the person (a refusal, a failure): assistive technology is told
  // it is an alert and hears it as it appears.
  void setAnnounced(bool announced);
  bool announced() const { return announced_; }
  // The lines shown at `width`, the last one elided when the text was cut.
  QStringList lines(qreal width) const;
  QStringList shownLines() const { return lines(width()); }
  // Where the shown lines are drawn, in the label's coordinates: as wide as the widest, each
  // placed as the alignment places it; empty without text.
  QRectF shownRect() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  // Tells assistive technology what the label now says: its name changed, and for an announced
  // label that shows, an alert.
  void tellChanged();
  void announce();
  void holdHeight();
  // The lines of `part` (the whole text when `whole`) at `width`; nullopt when the rest of the
  // text could change them.
  std::optional<QStringList> linesOf(const QString& part, bool whole, qreal width) const;
  // The text's natural width, or any width of at least `enough` when it is wider.
  qreal naturalWidth(qreal enough) const;

  QFont font_;
  QColor color_;
  int maxLines_;
  qreal maxWidth_;
  QString text_;
  Qt::Alignment alignment_ = Qt::AlignHCenter;
  bool announced_ = false;
  // Layouts ask for the same width's lines again and again: the last ones, until the text or
  // font changes.
  mutable qreal linesWidth_ = -1;
  mutable QStringList lines_;
};

}  // namespace tessaranth::ui
