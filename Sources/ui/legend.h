#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace tessaranth::ui {

// The mono caption that every window uses for small headings and tags: "IBM Plex Mono" medium at a
// given size, letters 1 apart, in one colour, shown in capitals. The text is plain, on one line.
// Assistive technology reads it as static text named by the text as given. GUI thread.
class Legend : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kTracking = 1;

  Legend(const QString& text, const QColor& color, qreal size, QWidget* parent = nullptr);

  // The text as given; it shows in capitals.
  void setText(const QString& text);
  QString text() const { return text_; }
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  void setPointSize(qreal size);
  qreal pointSize() const { return size_; }
  // Where the line sits in a widget larger than it; left and vertically centred by default.
  void setAlignment(Qt::Alignment alignment);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  // The caption's font at `size` logical pixels.
  static QFont font(qreal size);
  // What the caption shows for `text`: one line, in capitals.
  static QString shown(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void changed();

  QString text_;
  QColor color_;
  qreal size_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
};

}  // namespace tessaranth::ui
