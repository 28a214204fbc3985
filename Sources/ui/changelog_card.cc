/*
 * Builds one release card from top to bottom in the constructor: headline() first, then the
 * notices, then a group() for each non-empty list of changes. The lists of tags, group names and
 * paragraphs fill up as the widgets are made, so their order is the order on screen. paintEvent()
 * draws only the glass panel and the corner ticks, and the child widgets paint themselves on top.
 * The card has no way to change its entry, so new content needs a new card.
 */
#include "ui/changelog_card.h"

#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "ui/glow_effect.h"
#include "ui/led.h"
#include "ui/legend.h"
#include "ui/plain_text.h"
#include "ui/vem.h"

namespace tessaranth::ui {

namespace {

constexpr qreal kGroupNameSize = 10;
constexpr qreal kTagSize = 9;
constexpr qreal kTagLight = 5;
constexpr qreal kDateSize = 10;
constexpr qreal kDot = 4;

// `wraps` picks between two forms: paragraphs that break over lines and take spare width, or a
// single line of fixed wording such as the version.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, bool wraps) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::PlainText);
  label->setText(wraps ? plainParagraphs(text) : plainLine(text));
  label->setWordWrap(wraps);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  if (wraps) label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  return label;
}

// The dot before a group's item: a 4-point disc with a glow of radius 3 at 0.7.
class ItemDot : public QWidget {
 public:
  explicit ItemDot(const QColor& color) : color_(color) {
    setFixedSize(static_cast<int>(kDot), static_cast<int>(kDot));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, kDot, kDot));
    // The glow goes down first so that the solid disc covers its middle.
    GlowEffect::paintGlow(painter, disc, withAlpha(color_, 0.7), 3);
    painter.fillPath(disc, color_);
  }

 private:
  QColor color_;
};

// toUTF8String() appends to its argument, so the string has to start out empty.
QString fromUnicode(const icu::UnicodeString& text) {
  std::string utf8;
  text.toUTF8String(utf8);
  return QString::fromStdString(utf8);
}

}  // namespace

ChangelogCard::ChangelogCard(const ChangelogEntry& entry, bool newest, std::int64_t computerBuild,
                             std::optional<std::int64_t> phoneBuild, QWidget* parent)
    : QWidget(parent), newest_(newest) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  layout->setSpacing(kSpacing);
  layout->addWidget(headline(entry, computerBuild, phoneBuild));
  for (const std::string& notice : entry.notice) {
    QLabel* label = textLabel(QString::fromStdString(notice),
                              vemFont(QStringLiteral("Inter"), 12.5), Vem::ink(), true);
    paragraphs_.push_back(label);
    layout->addWidget(label);
  }
  // The table sets the order of the groups. `items` refers to the entry's own vectors instead of
  // copying them, which holds because the table does not outlive the constructor.
  const struct {
    const char* name;
    const std::vector<std::string>& items;
    QColor color;
  } groups[] = {{"New", entry.added, Vem::amber()},
                {"Improved", entry.improved, Vem::teal()},
                {"Fixed", entry.fixed, Vem::green()}};
  for (const auto& g : groups) {
    // An empty list leaves out its heading as well, and its name does not reach groups_.
    if (g.items.empty()) continue;
    layout->addWidget(group(QString::fromLatin1(g.name), g.items, g.color));
  }
}

QWidget* ChangelogCard::headline(const ChangelogEntry& entry, std::int64_t computerBuild,
                                 std::optional<std::int64_t> phoneBuild) {
  auto* headline = new QWidget;
  auto* row = new QHBoxLayout(headline);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);

  const QColor accent = newest_ ? Vem::amber() : Vem::ink();
  version_ =
      textLabel(QString::fromStdString(entry.version), Vem::doto(kVersionSize), accent, false);
  // Every card gets the effect, but on all except the newest its colour is transparent. The label
  // takes ownership of it in setGraphicsEffect().
  auto* glow = new GlowEffect(version_);
  glow->setGlow(newest_ ? withAlpha(Vem::amber(), 0.4) : QColor(Qt::transparent), 10);
  version_->setGraphicsEffect(glow);
  row->addWidget(version_, 0, Qt::AlignTop);

  // The title and the tags share the version's first baseline.
  const qreal baseline = QFontMetricsF(Vem::doto(kVersionSize)).ascent();
  const QFont titleFont = vemFont(QStringLiteral("Inter Tight"), 15, QFont::DemiBold);
  auto* texts = new QWidget;
  auto* column = new QVBoxLayout(texts);
  // The top margin is the difference of the two ascents, which brings the baselines level. With
  // ascents of 27 for the version and 14 for the title it is 13; a title font with the larger
  // ascent gets 0, as a negative margin would not do.
  column->setContentsMargins(
      0, std::max(0, static_cast<int>(std::lround(baseline - QFontMetricsF(titleFont).ascent()))),
      0, 0);
  column->setSpacing(2);
  title_ = textLabel(QString::fromStdString(entry.title), titleFont, Vem::ink(), true);
  date_ = new Legend(displayDate(entry.date), Vem::ink3(), kDateSize);
  column->addWidget(title_);
  column->addWidget(date_);
  // The stretch of 1 hands all spare width to the texts, which pushes the tags to the right edge.
  row->addWidget(texts, 1, Qt::AlignTop);

  auto* tags = new QWidget;
  auto* tagColumn = new QVBoxLayout(tags);
  // The same baseline sum as for the title, with the ascent of the much smaller tag font.
  tagColumn->setContentsMargins(
      0,
      std::max(0, static_cast<int>(
                      std::lround(baseline - QFontMetricsF(Legend::font(kTagSize)).ascent()))),
      0, 0);
  tagColumn->setSpacing(4);
  const auto addTag = [&](const QString& label, const QColor& color) {
    auto* tag = new QWidget;
    auto* tagRow = new QHBoxLayout(tag);
    tagRow->setContentsMargins(0, 0, 0, 0);
    tagRow->setSpacing(5);
    tagRow->addWidget(new Led(color, true, kTagLight), 0, Qt::AlignVCenter);
    tagRow->addWidget(new Legend(label, color, kTagSize), 0, Qt::AlignVCenter);
    tagColumn->addWidget(tag, 0, Qt::AlignRight);
    tags_.push_back(label);
  };
  // Both tags can appear on one card: if the computer and the phone both run build 12, the card
  // for build 12 lists the computer first and the phone below it. Without a phone build only the
  // first test can match.
  if (entry.build == computerBuild) addTag(QStringLiteral("This computer"), Vem::green());
  if (phoneBuild && *phoneBuild == entry.build) addTag(QStringLiteral("Your phone"), Vem::teal());
  row->addWidget(tags, 0, Qt::AlignTop);
  // Hiding an empty tag column also drops the row's spacing beside it. This has to follow
  // addWidget(), because showing a widget that has no parent yet would open it as a window.
  tags->setVisible(!tags_.empty());
  return headline;
}

QWidget* ChangelogCard::group(const QString& name, const std::vector<std::string>& items,
                              const QColor& color) {
  groups_.push_back(name);
  auto* group = new QWidget;
  auto* column = new QVBoxLayout(group);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(new Legend(name, color, kGroupNameSize));
  // This font's ascent also places the dots: at an ascent of 12 the dot starts at 12 + 1 - 4 = 9
  // and ends at 13, one point below the baseline.
  const QFont itemFont = vemFont(QStringLiteral("Inter"), 12);
  // The dot's lower edge sits 1 point below the item's first baseline.
  const int dotTop =
      std::max(0, static_cast<int>(std::lround(QFontMetricsF(itemFont).ascent() + 1 - kDot)));
  for (const std::string& item : items) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(9);
    // The slot exists to carry the top margin. Aligned to the top of the row, it keeps the dot
    // beside the first line when the text wraps.
    auto* dotSlot = new QWidget;
    auto* dotLayout = new QVBoxLayout(dotSlot);
    dotLayout->setContentsMargins(0, dotTop, 0, 0);
    dotLayout->addWidget(new ItemDot(color));
    line->addWidget(dotSlot, 0, Qt::AlignTop);
    QLabel* text = textLabel(QString::fromStdString(item), itemFont, Vem::ink2(), true);
    // Groups are built after the notices, so their items follow the notices in this list.
    paragraphs_.push_back(text);
    line->addWidget(text, 1);
    column->addWidget(row);
  }
  return group;
}

// Works in two steps: a strict reader turns the text into a point in time, and a writer formats
// that for the shown locale. "2001-02-03" becomes "3 Feb 2001" in English. Each failure on the way
// returns the text unchanged, so the card still shows something.
QString ChangelogCard::displayDate(const std::string& date, const std::string& locale) {
  const QString asWritten = QString::fromStdString(date);
  UErrorCode status = U_ZERO_ERROR;
  icu::SimpleDateFormat reader(icu::UnicodeString("yyyy-MM-dd", -1, US_INV),
                               icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return asWritten;
  // A lenient reader would roll month 13 over into the next year; a strict one reports an error.
  reader.setLenient(false);
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(date);
  icu::ParsePosition position(0);
  // The reader and the writer both use the default time zone, so the day that is read is the day
  // that is written. On success the error index stays at -1 and the index stands after the last
  // character used: for "2001-02-03 beta" that is 10 of 15, which the next test turns down.
  const UDate when = reader.parse(text, position);
  // Only a date that reads whole counts; trailing text means it was written some other way.
  if (position.getErrorIndex() >= 0 || position.getIndex() != text.length()) return asWritten;

  const icu::Locale shown =
      locale.empty() ? icu::Locale::getDefault() : icu::Locale(locale.c_str());
  // `status` carries over from the reader and is still free of errors here. ICU warnings, such as
  // a fallback to another locale's data, do not count as failure.
  icu::SimpleDateFormat writer(icu::UnicodeString("d MMM yyyy", -1, US_INV), shown, status);
  if (U_FAILURE(status)) return asWritten;
  icu::UnicodeString result;
  writer.format(when, result);
  return fromUnicode(result);
}

QColor ChangelogCard::tickColor() const {
  return newest_ ? withAlpha(Vem::amber(), 0.5) : QColor(Qt::transparent);
}

void ChangelogCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintGlassPanel(painter, QRectF(rect()), kRadius);
  const QColor ticks = tickColor();
  // Full transparency is the sign for "no ticks", so tickColor() alone decides which cards have
  // them.
  if (ticks.alpha() == 0) return;
  QPen pen(ticks, kTickWidth);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The ticks follow a rectangle 6 points inside the card on every side: on a 500 × 200 card it
  // runs from (6, 6) and measures 488 × 188.
  painter.drawPath(cornerTicksPath(
      QRectF(rect()).adjusted(kTickInset, kTickInset, -kTickInset, -kTickInset), kTickLength));
}

}  // namespace tessaranth::ui
