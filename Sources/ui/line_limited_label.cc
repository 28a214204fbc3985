#include "ui/line_limited_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "ui/plain_text.h"

namespace tessaranth::ui {

namespace {
constexpr qreal kWideDefault = 300;
// A limited label first works on this many characters of its text, then on twice as many
// until what it shows no longer depends on the rest: far more than a few lines hold.
constexpr qsizetype kFirstTake = 256;

// The first `count` UTF-16 units of `text`, never half of a surrogate pair.
QString prefixOf(const QString& text, qsizetype count) {
  if (count >= text.size()) return text;
  if (count > 0 && text[count - 1].isHighSurrogate()) --count;
  return text.left(count);
}

// The label as assistive technology reads it: text that is there to be read, named by its
// words, as a QLabel is; an alert when it answers the person. Painted by hand, the widget would
// otherwise be a nameless client area.
class LabelAccessible final : public QAccessibleWidget {
 public:
  explicit LabelAccessible(LineLimitedLabel* label)
      : QAccessibleWidget(
            label, label->announced() ? QAccessible::AlertMessage : QAccessible::StaticText) {}
  QAccessible::Role role() const override {
    return label()->announced() ? QAccessible::AlertMessage : QAccessible::StaticText;
  }
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) {
      const QString named = widget()->accessibleName();
      return named.isEmpty() ? label()->text() : named;
    }
    return QAccessibleWidget::text(kind);
  }

 private:
  const LineLimitedLabel* label() const { return static_cast<const LineLimitedLabel*>(widget()); }
};

QAccessibleInterface* labelFactory(const QString& className, QObject* object) {
  if (className == QLatin1String("tessaranth::ui::LineLimitedLabel") && object &&
      object->isWidgetType()) {
    return new LabelAccessible(static_cast<LineLimitedLabel*>(object));  // Qt's cache owns it.
  }
  return nullptr;
}

}  // namespace

LineLimitedLabel::LineLimitedLabel(const QFont& font, const QColor& color, int maxLines,
                                   qreal maxWidth, QWidget* parent)
    : QWidget(parent), font_(font), color_(color), maxLines_(maxLines), maxWidth_(maxWidth) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(labelFactory);
    return true;
  }();
  (void)factoryInstalled;
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (maxWidth_ > 0) setMaximumWidth(static_cast<int>(maxWidth_));
}

void LineLimitedLabel::setText(const QString& text) {
  const QString plain = plainParagraphs(text);
  if (plain == text_) return;
  text_ = plain;
  linesWidth_ = -1;
  holdHeight();
  updateGeometry();
  update();
  tellChanged();
}

void LineLimitedLabel::setAnnounced(bool announced) { announced_ = announced; }

void LineLimitedLabel::tellChanged() {
  if (!QAccessible::isActive()) return;
  QAccessibleEvent named(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&named);
  if (isVisible()) announce();
}

void LineLimitedLabel::announce() {
  if (!announced_ || text_.isEmpty() || !QAccessible::isActive()) return;
  QAccessibleEvent alert(this, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
}

void LineLimitedLabel::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Qt says that it shows; an alert is said as well, with the words it shows with.
  announce();
}

void LineLimitedLabel::holdHeight() {
  // Layouts that place this by its size hint alone still leave it every line it needs; a
  // passing squeeze below its natural width does not make it ask for more.
  const int wide = std::max(width(), sizeHint().width());
  setMinimumHeight(heightForWidth(wide));
}

void LineLimitedLabel::resizeEvent(QResizeEvent*) { holdHeight(); }

void LineLimitedLabel::setColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void LineLimitedLabel::setMaxLines(int maxLines) {
  if (maxLines == maxLines_) return;
  maxLines_ = maxLines;
  linesWidth_ = -1;
  holdHeight();
  updateGeometry();
  update();
}

void LineLimitedLabel::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

QStringList LineLimitedLabel::lines(qreal width) const {
  if (width == linesWidth_) return lines_;
  QStringList result;
  if (!text_.isEmpty() && width > 0) {
    if (maxLines_ <= 0) {
      result = *linesOf(text_, true, width);
    } else {
      // A prefix long enough that the rest changes nothing shown: each line but the last ends
      // inside it, and the last, elided, is cut inside it too.
      for (qsizetype take = kFirstTake;; take *= 2) {
        const bool whole = take >= text_.size();
        if (auto shown = linesOf(whole ? text_ : prefixOf(text_, take), whole, width)) {
          result = std::move(*shown);
          break;
        }
      }
    }
  }
  linesWidth_ = width;
  lines_ = result;
  return result;
}

std::optional<QStringList> LineLimitedLabel::linesOf(const QString& part, bool whole,
                                                     qreal width) const {
  QStringList result;
  QTextLayout layout(part, font_);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  bool decided = whole;
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (maxLines_ > 0 && result.size() == maxLines_ - 1) {
      // The last line allowed takes the rest of the text, elided.
      QString rest = part.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      const QString elided = QFontMetricsF(font_).elidedText(rest, Qt::ElideRight, width);
      // Cut inside the part: what follows it would have been cut as well.
      if (elided != rest) decided = true;
      result << elided;
      break;
    }
    // A line that reaches the part's end might have broken elsewhere in the whole text.
    if (!whole && line.textStart() + line.textLength() >= part.size()) break;
    result << part.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (!decided) return std::nullopt;
  return result;
}

int LineLimitedLabel::heightForWidth(int width) const {
  const QFontMetricsF metrics(font_);
  return static_cast<int>(std::ceil(lines(width).size() * metrics.lineSpacing()));
}

QSize LineLimitedLabel::sizeHint() const {
  const qreal wide = maxWidth_ > 0 ? maxWidth_ : kWideDefault;
  const qreal natural = std::ceil(naturalWidth(wide)) + 1;
  const int width = static_cast<int>(std::min(natural, wide));
  return {width, heightForWidth(width)};
}

qreal LineLimitedLabel::naturalWidth(qreal enough) const {
  const QFontMetricsF metrics(font_);
  if (maxLines_ <= 0) return metrics.horizontalAdvance(text_);
  for (qsizetype take = kFirstTake;; take *= 2) {
    if (take >= text_.size()) return metrics.horizontalAdvance(text_);
    const qreal advance = metrics.horizontalAdvance(prefixOf(text_, take));
    if (advance >= enough) return advance;
  }
}

QSize LineLimitedLabel::minimumSizeHint() const {
  const QFontMetricsF metrics(font_);
  return {static_cast<int>(std::ceil(metrics.horizontalAdvance(QStringLiteral("\u2026")))),
          static_cast<int>(std::ceil(metrics.lineSpacing()))};
}

QRectF LineLimitedLabel::shownRect() const {
  const QFontMetricsF metrics(font_);
  QRectF shown;
  qreal y = 0;
  for (const QString& line : shownLines()) {
    // As drawText places a line in a box of the label's width.
    const qreal advance = metrics.horizontalAdvance(line);
    qreal x = 0;
    if (alignment_ & Qt::AlignHCenter) {
      x = (width() - advance) / 2;
    } else if (alignment_ & Qt::AlignRight) {
      x = width() - advance;
    }
    shown |= QRectF(x, y, advance, metrics.lineSpacing());
    y += metrics.lineSpacing();
  }
  return shown;
}

void LineLimitedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font_);
  painter.setPen(color_);
  const QFontMetricsF metrics(font_);
  qreal y = 0;
  for (const QString& line : shownLines()) {
    painter.drawText(QRectF(0, y, width(), metrics.lineSpacing()), alignment_ | Qt::AlignTop, line);
    y += metrics.lineSpacing();
  }
}

}  // namespace tessaranth::ui
