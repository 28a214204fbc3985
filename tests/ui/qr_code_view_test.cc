#include "ui/qr_code_view.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QPainter>
#include <QProcess>
#include <QRect>
#include <QSet>
#include <QTemporaryDir>
#include <string>

#include "support/ui/ui_render.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

using testing::keepImageOnFailure;
using testing::renderWidget;

const QRgb kModule = qRgb(7, 8, 10);
const QRgb kGround = qRgb(237, 238, 240);

const QString kLink = QStringLiteral("tessaranth://pair?code=482913&host=studio&key=AbC-dEf_123");

// The view placed 40 from its parent's edges, as windows place it: its glow reaches beyond its
// own rectangle, and Qt draws such an effect only for a child widget.
struct Mounted {
  static constexpr int kMargin = 40;
  QWidget parent;
  QrCodeView* view;

  Mounted(const QString& text, qreal inset, qreal radius, QSize frame)
      : view(new QrCodeView(text, inset, radius, &parent)) {
    parent.resize(frame + QSize(2 * kMargin, 2 * kMargin));
    view->setGeometry(QRect(QPoint(kMargin, kMargin), frame));
  }
  QImage render(qreal ratio = 2.0) { return renderWidget(parent, ratio); }
};

// The bounding box of the dark module pixels, in device pixels.
QRect moduleBounds(const QImage& image) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) == kModule) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

struct FrameCase {
  QSize frame;
  qreal inset;
  QRectF code;  // logical
};

TEST(QrCodeViewTest, CodeIsASquareFittedInsetAndCentredOnTheCard) {
  const FrameCase cases[] = {
      {{176, 176}, 10, {10, 10, 156, 156}},
      {{240, 176}, 10, {42, 10, 156, 156}},
      {{176, 240}, 10, {10, 42, 156, 156}},
      {{80, 80}, 5, {5, 5, 70, 70}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame.width());
    Mounted mounted(kLink, c.inset, 14, c.frame);
    const QImage image = mounted.render();
    // The finder patterns put dark modules on the code's top, left, right and bottom edges.
    const QRectF code = c.code.translated(Mounted::kMargin, Mounted::kMargin);
    EXPECT_EQ(moduleBounds(image), QRect(qRound(code.x() * 2), qRound(code.y() * 2),
                                         qRound(code.width() * 2), qRound(code.height() * 2)));
    // The card is the frame's shorter side, centred, with rounded corners: ink just inside its
    // edge, not at its very corner; around it a faint glow that fades with the distance.
    const qreal side = std::min(c.frame.width(), c.frame.height());
    const QPointF card(Mounted::kMargin + (c.frame.width() - side) / 2,
                       Mounted::kMargin + (c.frame.height() - side) / 2);
    EXPECT_EQ(testing::pixelAt(image, card + QPointF(0.5, side / 2)).rgb(), kGround);
    EXPECT_LT(testing::pixelAt(image, card + QPointF(0.5, 0.5)).alpha(), 128);
    const int nearGlow = testing::pixelAt(image, card + QPointF(-1, side / 2)).alpha();
    const int farGlow = testing::pixelAt(image, card + QPointF(-c.inset, side / 2)).alpha();
    EXPECT_GT(nearGlow, farGlow);
    EXPECT_GT(farGlow, 0);
    EXPECT_LT(nearGlow, 0.18 * 255);
    keepImageOnFailure(image, "qr-frame");
  }
}

TEST(QrCodeViewTest, SameTextGivesTheSameImage) {
  EXPECT_EQ(QrCodeView::render(kLink), QrCodeView::render(kLink));
  EXPECT_NE(QrCodeView::render(kLink), QrCodeView::render(kLink + "x"));
  Mounted first(kLink, 10, 14, {176, 176}), second(kLink, 10, 14, {176, 176});
  EXPECT_EQ(first.render(), second.render());
}

TEST(QrCodeViewTest, ModulesHaveHardEdgesAtAnyScale) {
  const int modules = QrCodeView::render(kLink).width();
  ASSERT_GT(modules, 0);
  const struct {
    int side;
    qreal inset;
    qreal ratio;
  } cases[] = {{modules * 8, 0, 1.0}, {176, 10, 2.0}, {137, 7.3, 1.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.side);
    Mounted mounted(kLink, c.inset, 0, {c.side, c.side});
    const QImage image = mounted.render(c.ratio);
    const QRect code = moduleBounds(image);
    QSet<QRgb> colours;
    for (int y = code.top(); y <= code.bottom(); ++y) {
      for (int x = code.left(); x <= code.right(); ++x) colours.insert(image.pixel(x, y));
    }
    EXPECT_EQ(colours, (QSet<QRgb>{kModule, kGround}));
    keepImageOnFailure(image, "qr-edges");
  }
}

TEST(QrCodeViewTest, ReaderGetsTheExactTextBack) {
  const QString texts[] = {
      kLink,
      QStringLiteral("https://vembarlow.invalid/pair#") + QString(160, QLatin1Char('z')),
  };
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  for (const QString& text : texts) {
    Mounted mounted(text, 10, 14, {176, 176});
    // On a light page, as a camera would see the card on a bright screen.
    QImage page(600, 600, QImage::Format_RGB32);
    page.fill(Qt::white);
    {
      QPainter painter(&page);
      painter.drawImage(QPointF(24, 24), mounted.render());
    }
    const QString path = folder.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(page.save(path));

    QProcess reader;
    reader.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
    ASSERT_TRUE(reader.waitForFinished(30000));
    EXPECT_EQ(reader.exitCode(), 0);
    QByteArray read = reader.readAllStandardOutput();
    if (read.endsWith('\n')) read.chop(1);
    EXPECT_EQ(read.toStdString(), text.toStdString());
    keepImageOnFailure(page, "qr-reader");
  }
}

TEST(QrCodeViewTest, TooLongATextGivesAnEmptyViewAndNoMessage) {
  static int messages = 0;
  messages = 0;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString&) { ++messages; });
  const QString tooLong(4000, QLatin1Char('a'));
  EXPECT_TRUE(QrCodeView::render(tooLong).isNull());
  Mounted mounted(tooLong, 10, 14, {176, 176});
  QrCodeView& view = *mounted.view;
  const QImage image = mounted.render();
  qInstallMessageHandler(previous);

  EXPECT_TRUE(view.isEmpty());
  EXPECT_EQ(view.sizeHint(), QSize(0, 0));
  EXPECT_EQ(messages, 0);
  QImage blank(image.size(), image.format());
  blank.setDevicePixelRatio(image.devicePixelRatio());
  blank.fill(Qt::transparent);
  EXPECT_EQ(image, blank);

  // A later text that fits shows a code again, and the empty one empties it.
  view.setText(kLink);
  EXPECT_FALSE(view.isEmpty());
  view.setText(tooLong);
  EXPECT_TRUE(view.isEmpty());
}

TEST(QrCodeViewTest, HiddenFromAccessibility) {
  QrCodeView view(kLink, 10, 14);
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&view);
  ASSERT_NE(accessible, nullptr);
  EXPECT_TRUE(accessible->state().invisible);
  EXPECT_EQ(accessible->role(), QAccessible::Graphic);
  EXPECT_TRUE(accessible->text(QAccessible::Name).isEmpty());
}

}  // namespace
}  // namespace tessaranth::ui
