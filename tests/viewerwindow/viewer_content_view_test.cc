/*
 * Checks how ViewerContentView places its three layers: the remote picture and the drop layer fill
 * it, and the banners lie centred, 16 above the bottom edge. The tests hand over plain widgets,
 * show the view and compare frames, visibility and stacking.
 */
#include "viewerwindow/viewer_content_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

namespace tessaranth::ui {
namespace {

// A layer that asks for a given size.
class Sized final : public QWidget {
 public:
  explicit Sized(QSize hint) : hint_(hint) {}
  QSize sizeHint() const override { return hint_; }
  void setHint(QSize hint) {
    hint_ = hint;
    updateGeometry();
  }

 private:
  QSize hint_;
};

TEST(ViewerContentViewTest, TheLayersFillItAndTheBannersSitAboveTheBottomEdge) {
  struct Row {
    const char* what;
    QSize hint;
    QRect frame;
    bool shown;
  };
  // In an 800 × 500 area a 300 × 40 hint gives x = (800 - 300) / 2 = 250 and y = 500 - 16 - 40 =
  // 444. A width of 1000 is cut to 800 - 2 × 16 = 768. A stack only 1 high counts as empty and is
  // hidden, though still placed.
  const Row rows[] = {
      {"narrower than the area", QSize(300, 40), QRect(250, 444, 300, 40), true},
      {"wider than the area less 32", QSize(1000, 60), QRect(16, 424, 768, 60), true},
      {"an empty stack", QSize(300, 1), QRect(250, 483, 300, 1), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ViewerContentView content;
    content.resize(800, 500);
    auto* remote = new QWidget;
    auto* banners = new Sized(row.hint);
    auto* drop = new QWidget;
    // Stacked by role whatever the order of the calls.
    content.setDrop(drop);
    content.setBanners(banners);
    content.setRemote(remote);
    content.show();
    EXPECT_EQ(remote->geometry(), content.rect());
    EXPECT_EQ(drop->geometry(), content.rect());
    EXPECT_EQ(banners->geometry(), row.frame);
    EXPECT_EQ(banners->isVisible(), row.shown);
    // Qt paints children in list order, so a later index lies on top.
    const QObjectList& children = content.children();
    EXPECT_LT(children.indexOf(remote), children.indexOf(banners));
    EXPECT_LT(children.indexOf(banners), children.indexOf(drop));
  }
}

TEST(ViewerContentViewTest, AHiddenStackThatGainsABannerIsPlacedAgain) {
  ViewerContentView content;
  content.resize(800, 500);
  auto* banners = new QWidget;
  auto* stack = new QVBoxLayout(banners);
  stack->setContentsMargins(0, 0, 0, 0);
  auto* pill = new QWidget;
  pill->setFixedSize(400, 80);
  pill->hide();
  stack->addWidget(pill);
  content.setBanners(banners);
  content.show();
  EXPECT_FALSE(banners->isVisible());
  pill->show();
  // Layout changes arrive as posted events, so the loop must run before the result is read.
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_TRUE(banners->isVisible());
  EXPECT_EQ(banners->geometry(), QRect(200, 404, 400, 80));
  pill->hide();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_FALSE(banners->isVisible());
  // A gone layer is skipped.
  delete banners;
  // Resizing lays the view out again, so by now it must have dropped its pointer to the deleted
  // stack.
  content.resize(600, 400);
  EXPECT_EQ(content.banners(), nullptr);
}

}  // namespace
}  // namespace tessaranth::ui
