#include "ui/plain_text.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QString>

#include "ui/elided_label.h"
#include "ui/line_limited_label.h"

namespace tessaranth::ui {
namespace {

const QString kEllipsis = QStringLiteral("\u2026");

// A text longer than any window shows is held to its first kShownMax units, marked as cut, and
// never cut between the halves of a character outside the basic plane.
TEST(PlainTextTest, ALongTextIsHeldToABoundedPrefix) {
  const QString emoji = QStringLiteral("\U0001F600");  // two UTF-16 units
  struct Case {
    const char* what;
    QString text;
    QString shown;  // of plainLine
  };
  const QString exact(kShownMax, u'a');
  const QString straddling = QString(kShownMax - 1, u'a') + emoji + QStringLiteral("tail");
  const Case cases[] = {
      {"a megabyte", QString(1 << 20, u'W'), QString(kShownMax, u'W') + kEllipsis},
      {"exactly the limit", exact, exact},
      {"a pair across the limit", straddling, QString(kShownMax - 1, u'a') + kEllipsis},
      {"breaks inside the prefix", QStringLiteral("a\r\nb") + QString(1 << 16, u'c'),
       QStringLiteral("a b") + QString(kShownMax - 4, u'c') + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plainLine(c.text), c.shown);
    const QString paragraphs = plainParagraphs(c.text);
    EXPECT_EQ(paragraphs.size(), c.shown.size());
    EXPECT_EQ(paragraphs.endsWith(kEllipsis), c.shown.endsWith(kEllipsis));
  }
}

// The labels that show peer texts measure and wrap only that prefix: a megabyte name is laid
// out, elided and sized at once.
TEST(PlainTextTest, LabelsGivenAMegabyteWorkOnThePrefix) {
  const QString huge = QString(1 << 20, u'W');
  LineLimitedLabel title(QFont(), Qt::black, 2);
  title.setText(huge);
  EXPECT_EQ(title.text().size(), kShownMax + 1);
  const QStringList lines = title.lines(300);
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[1].endsWith(kEllipsis));
  EXPECT_LE(title.sizeHint().width(), 300);

  ElidedLabel name;
  name.setFullText(huge);
  name.resize(200, name.sizeHint().height());
  EXPECT_EQ(name.fullText().size(), kShownMax + 1);
  EXPECT_TRUE(name.isElided());
  EXPECT_TRUE(name.text().endsWith(kEllipsis));
}

}  // namespace
}  // namespace tessaranth::ui
