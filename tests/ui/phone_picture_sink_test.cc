#include "ui/phone_picture_sink.h"

#include <gtest/gtest.h>

#include <QObject>
#include <memory>

namespace tessaranth::ui {
namespace {

std::shared_ptr<ScreenPicture> pictureChanging(int top, int bottom, int height = 100) {
  auto picture = std::make_shared<ScreenPicture>();
  picture->width = 10;
  picture->height = height;
  picture->changedTop = top;
  picture->changedBottom = bottom;
  return picture;
}

TEST(PhonePictureSinkTest, GathersTheRowsThePicturesChangedUntilTheViewLooks) {
  QObject receiver;
  auto sink = std::make_shared<PhonePictureSink>(&receiver, nullptr);
  sink->present(pictureChanging(10, 20));
  sink->present(pictureChanging(50, 60));
  sink->present(pictureChanging(30, 30));  // the same as the one before
  PhonePictureSink::ChangedRows rows = sink->takeChangedRows();
  EXPECT_EQ(rows.top, 10);
  EXPECT_EQ(rows.bottom, 60);
  EXPECT_EQ(rows.height, 100);
  EXPECT_FALSE(rows.all);
  rows = sink->takeChangedRows();
  EXPECT_EQ(rows.bottom, rows.top) << "nothing came since";

  // Rows beyond the picture are cut to it; one that does not say has changed everywhere.
  sink->present(pictureChanging(-5, 500));
  rows = sink->takeChangedRows();
  EXPECT_EQ(rows.top, 0);
  EXPECT_EQ(rows.bottom, 100);
  auto unsaid = std::make_shared<ScreenPicture>();
  unsaid->height = 40;
  sink->present(unsaid);
  rows = sink->takeChangedRows();
  EXPECT_EQ(rows.top, 0);
  EXPECT_EQ(rows.bottom, 40);
  // A removed picture: the whole of it.
  sink->present(nullptr);
  EXPECT_TRUE(sink->takeChangedRows().all);
  EXPECT_FALSE(sink->takeChangedRows().all);
  sink->detach();
}

}  // namespace
}  // namespace tessaranth::ui
