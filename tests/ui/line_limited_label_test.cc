#include "ui/line_limited_label.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QFont>
#include <QFontMetricsF>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <string>

#include "support/ui/accessible_events.h"
#include "ui/plain_text.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

// The lines of the whole text, laid out at once: what the label shows.
QStringList wholeLines(const QString& text, const QFont& font, int maxLines, qreal width) {
  QStringList result;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    if (maxLines > 0 && result.size() == maxLines - 1) {
      QString rest = text.mid(line.textStart());
      rest.replace(QChar::LineSeparator, QLatin1Char(' '));
      result << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    result << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return result;
}

// A limited label lays out only a prefix of its text, yet shows the lines of the whole text:
// short and long texts, words and one unbroken run, breaks, characters outside the basic plane,
// at narrow and wide widths.
TEST(LineLimitedLabelTest, ThePrefixShowsWhatTheWholeTextWould) {
  const QFont font = vemFont("Inter Tight", 17, QFont::DemiBold);
  QString words;
  while (words.size() < kShownMax) words += QStringLiteral("Pixel Fold ");
  QString emoji;
  while (emoji.size() < kShownMax) emoji += QStringLiteral("\U0001F600 ab ");
  const QString texts[] = {
      QStringLiteral("Pixel 9"),
      QStringLiteral("Pixel 9 isn't linked"),
      QString(300, u'W'),
      QString(5000, u'i'),
      words,
      emoji,
      QStringLiteral("first\nsecond\nthird\nfourth"),
      QString(250, u'x') + QStringLiteral(" ") + QString(250, u'y'),
  };
  for (const QString& text : texts) {
    for (const int maxLines : {1, 2, 3}) {
      for (const qreal width : {40.0, 120.0, 312.0, 900.0, 4000.0}) {
        SCOPED_TRACE(text.left(20).toStdString() + "… (" + std::to_string(text.size()) + ") " +
                     std::to_string(maxLines) + " lines at " + std::to_string(width));
        LineLimitedLabel label(font, Qt::black, maxLines);
        label.setText(text);
        EXPECT_EQ(label.lines(width), wholeLines(label.text(), font, maxLines, width));
      }
    }
  }
}

// Its natural width is the whole text's, up to the widest it asks for.
TEST(LineLimitedLabelTest, TheSizeHintIsTheWholeTextsUpToItsLimit) {
  const QFont font = vemFont("Inter", 12);
  for (const QString& text : {QStringLiteral("Pixel 9"), QString(40, u'W'), QString(3000, u'W')}) {
    SCOPED_TRACE(text.size());
    LineLimitedLabel label(font, Qt::black, 2, 280);
    label.setText(text);
    const qreal natural = QFontMetricsF(font).horizontalAdvance(label.text());
    EXPECT_EQ(label.sizeHint().width(), static_cast<int>(std::min(std::ceil(natural) + 1, 280.0)));
  }
}

// Assistive technology reads the label's words as static text, or as an alert for a label that
// answers the person, and the name set on it over its words.
TEST(LineLimitedLabelTest, AssistiveTechnologyReadsItsWords) {
  struct Case {
    const char* what;
    bool announced;
    QString name;
    QAccessible::Role role;
    QString heard;
  };
  const QString words = QStringLiteral("Fake Pixel is locked");
  const Case cases[] = {
      {"plain", false, {}, QAccessible::StaticText, words},
      {"named", false, QStringLiteral("Phone locked"), QAccessible::StaticText,
       QStringLiteral("Phone locked")},
      {"announced", true, {}, QAccessible::AlertMessage, words},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget window;
    auto* label = new LineLimitedLabel(vemFont("Inter", 12), Qt::black, 0, 300, &window);
    label->setAnnounced(c.announced);
    label->setText(words);
    if (!c.name.isEmpty()) label->setAccessibleName(c.name);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), c.role);
    EXPECT_EQ(accessible->text(QAccessible::Name), c.heard);
    // Words that change are read as they are now.
    if (c.name.isEmpty()) {
      label->setText(QStringLiteral("Unlocking Fake Pixel\u2026"));
      EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Unlocking Fake Pixel\u2026"));
    }
  }
}

// An announced label is said as it shows and whenever its words change while it shows; hidden,
// or not announced, it raises no alert.
TEST(LineLimitedLabelTest, AnAnnouncedLabelIsSaidWhenItShowsOrChanges) {
  testing::AccessibleEvents events;
  ASSERT_TRUE(QAccessible::isActive());
  QWidget window;
  window.resize(320, 200);
  auto* refusal = new LineLimitedLabel(vemFont("Inter", 12), Qt::red, 0, 300, &window);
  refusal->setAnnounced(true);
  auto* plain = new LineLimitedLabel(vemFont("Inter", 12), Qt::black, 0, 300, &window);
  refusal->hide();
  window.show();

  refusal->setText(QStringLiteral("That didn't unlock it."));
  plain->setText(QStringLiteral("Type its PIN."));
  EXPECT_EQ(events.count(refusal, QAccessible::Alert), 0) << "said while hidden";
  EXPECT_EQ(events.count(plain, QAccessible::NameChanged), 1);

  refusal->show();
  EXPECT_EQ(events.count(refusal, QAccessible::Alert), 1) << "not said as it showed";
  refusal->setText(QStringLiteral("The phone's lock screen didn't show its keypad."));
  EXPECT_EQ(events.count(refusal, QAccessible::Alert), 2) << "not said as its words changed";
  EXPECT_EQ(events.count(refusal, QAccessible::NameChanged), 2)
      << "each change of words, hidden too";
  // The same words again are nothing new.
  refusal->setText(QStringLiteral("The phone's lock screen didn't show its keypad."));
  EXPECT_EQ(events.count(refusal, QAccessible::Alert), 2);
  plain->setText(QStringLiteral("Type its PIN again."));
  EXPECT_EQ(events.count(plain, QAccessible::Alert), 0);
}

}  // namespace
}  // namespace tessaranth::ui
