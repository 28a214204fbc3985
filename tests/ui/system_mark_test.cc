// The Linux badge beside a computer's name: the same for every Linux desktop, nothing for a Mac or
// an unknown system, and never squeezed by a short row.

#include "ui/system_mark.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <optional>
#include <string>

#include "support/ui/ui_render.h"
#include "ui/computer_row.h"
#include "ui/elided_label.h"
#include "ui/legend.h"
#include "ui/vem.h"

namespace tessaranth::ui {
namespace {

// The expected sizes come from the same font and margins the mark publishes, so a change to
// kTextSize or a margin needs no new numbers here. The two side margins are added before rounding
// up; rounding the text alone first could come out one pixel wider.
TEST(SystemMarkTest, LinuxShowsTheSameBadgeWhateverTheDesktopAndAMacNone) {
  const QSize linuxSize = SystemMark(HostSystem::gnome()).sizeHint();
  const QFontMetricsF metrics(Legend::font(SystemMark::kTextSize));
  EXPECT_EQ(linuxSize.width(), qCeil(metrics.horizontalAdvance(QStringLiteral("LINUX")) +
                                     2 * SystemMark::kSideMargin));
  EXPECT_EQ(linuxSize.height(), qCeil(metrics.height() + 2 * SystemMark::kVerticalMargin));

  // The system alone decides, in either letter case. A desktop without a system shows nothing, so
  // the desktop must not be taken as proof of Linux.
  const struct {
    const char* what;
    std::optional<std::string> os;
    std::optional<std::string> desktop;
    bool shows;
  } cases[] = {
      {"linux with gnome", "linux", "gnome", true},
      {"linux with kde", "linux", "KDE", true},
      {"linux without a desktop", "linux", {}, true},
      {"Linux in capitals", "LINUX", {}, true},
      {"a Mac", "mac", {}, false},
      {"no system", {}, {}, false},
      {"no system but a desktop", {}, "gnome", false},
  };
  for (const auto& c : cases) {
    // A child counts as visible only once its parent is shown, so without row.show() isVisible()
    // would be false in the Linux cases too.
    QWidget row;
    auto* mark = new SystemMark(HostSystem::from(c.os, c.desktop), &row);
    row.show();
    EXPECT_EQ(mark->shows(), c.shows) << c.what;
    EXPECT_EQ(mark->isVisible(), c.shows) << c.what;
    EXPECT_EQ(mark->sizeHint(), c.shows ? linuxSize : QSize(0, 0)) << c.what;
  }
}

TEST(SystemMarkTest, DrawsTealTextInATealOutline) {
  QWidget host;
  // With no background painted by the parent, the alpha read at the edge belongs to the mark's
  // outline alone.
  host.setAttribute(Qt::WA_NoSystemBackground);
  auto* mark = new SystemMark(HostSystem::gnome(), &host);
  mark->resize(mark->sizeHint());
  host.resize(mark->size());
  const QImage image = testing::renderWidget(host);
  testing::keepImageOnFailure(image, "system-mark");
  // The outline's left edge at mid-height: teal at 0.45 over nothing.
  const QColor edge = testing::pixelAt(image, QPointF(0.25, mark->height() / 2.0));
  EXPECT_NEAR(edge.alphaF(), SystemMark::kEdgeOpacity, 0.12);
  // Somewhere in the text, full teal.
  bool text = false;
  // The scan stays 6 pixels from the sides and 2 from the top and bottom to keep off the outline.
  // Asking for alpha 255 also rules the outline out, since 0.45 of 255 is only about 115.
  for (int x = 6; x < mark->width() - 6 && !text; ++x) {
    for (int y = 2; y < mark->height() - 2 && !text; ++y) {
      const QColor c = testing::pixelAt(image, QPointF(x + 0.25, y + 0.25));
      text = c.alpha() == 255 && qAbs(c.green() - Vem::teal().green()) < 20 &&
             qAbs(c.red() - Vem::teal().red()) < 20;
    }
  }
  EXPECT_TRUE(text);
}

TEST(SystemMarkTest, KeepsItsSizeWhileTheNameBesideItGivesWay) {
  ComputerRow row(QString(80, QLatin1Char('N')), HostSystem::gnome());
  row.resize(220, row.sizeHint().height());
  row.show();
  // Lets the pending layout run before any geometry is read.
  QApplication::processEvents();
  EXPECT_EQ(row.mark().size(), row.mark().sizeHint());
  EXPECT_TRUE(row.nameLabel().isElided());
  // The mark's geometry is relative to its own parent, so that parent's offset within the row is
  // added first.
  EXPECT_LE(row.mark().geometry().right() + row.mark().parentWidget()->mapTo(&row, QPoint()).x(),
            row.width());

  // A Mac's row gives the name the mark's room.
  ComputerRow mac(QStringLiteral("Studio"), HostSystem::mac());
  mac.show();
  EXPECT_FALSE(mac.mark().isVisible());
}

}  // namespace
}  // namespace tessaranth::ui
