#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tessaranth::ui {

// A centred plain-text block that wraps at its width and shows at most a given number of lines,
// the last one ending in an ellipsis when the text goes on; with no limit it grows downward. It
// asks for the height its text takes at the width it gets and for no more width than `maxWidth`.
// Texts a phone chose show exactly as written. GUI thread.
class LineLimitedLabel : public QWidget {
 public:
  LineLimitedLabel(const QFont& font, const QColor& color, int maxLines = 0, qreal maxWidth = 0,
                   QWidget* parent = nullptr);

  void setText(const QString& text);
  QString text() const { return text_; }
  void setColor(const QColor& color);
  // How each line sits across the width: centred unless set.
  void setAlignment(Qt::Alignment alignment);
  // The lines shown at `width`, the last one elided when the text was cut.
  QStringList lines(qreal width) const;
  QStringList shownLines() const { return lines(width()); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void holdHeight();

  QFont font_;
  QColor color_;
  int maxLines_;
  qreal maxWidth_;
  QString text_;
  Qt::Alignment alignment_ = Qt::AlignHCenter;
};

}  // namespace tessaranth::ui
