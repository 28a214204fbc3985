// The sample phone frames of the snapshot command.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "diagnosticsui/snapshot.h"
#include "phone/phone_frame_layout.h"
#include "phonewindow/phone_lock_card.h"
#include "phonewindow/phone_status_card.h"
#include "support/temp_folder.h"
#include "ui/line_limited_label.h"

namespace tessaranth {
namespace {

constexpr double kMargin = 40;

Snapshot::PhoneSample sample(const std::string& name) {
  for (const Snapshot::PhoneSample& s : Snapshot::phoneSamples()) {
    if (s.name == name) return s;
  }
  ADD_FAILURE() << "no sample " << name;
  return {};
}

// A sample's picture with its layout, so that a test finds points of the frame in pixels.
struct Drawn {
  QImage image;
  PhoneFrameLayout layout;

  explicit Drawn(const std::string& name) {
    const Snapshot::PhoneSample s = sample(name);
    const QSizeF size = Snapshot::frameSize(s.shape, s.shortSide);
    PhoneChromeModel model;
    const bool overlay = Snapshot::sampleChrome(name, model);
    image = Snapshot::frame(s.shape, size, overlay ? &model : nullptr);
    layout = PhoneFrameLayout(Rect{0, 0, size.width(), size.height()}, s.shape, 2);
  }
  // The colour at a point of the screen, in points from the screen's top-left corner.
  QColor screen(double x, double y) const {
    return at(layout.screen.minX() + x, layout.screen.minY() + y);
  }
  // The colour at a point of the frame, in points from the frame's top-left corner.
  QColor at(double x, double y) const {
    return image.pixelColor(static_cast<int>((kMargin + x) * 2),
                            static_cast<int>((kMargin + y) * 2));
  }
  double W() const { return layout.screen.w(); }
  double H() const { return layout.screen.h(); }
};

int lightness(const QColor& colour) { return colour.red() + colour.green() + colour.blue(); }

// The icon squares met along a row: runs of pixels clearly lighter than the wallpaper just above.
int iconsAcross(const Drawn& drawn) {
  const int columns = drawn.W() > drawn.H() ? 7 : 5;
  const double d = 0.56 * drawn.W() / columns;
  const double rowMiddle = 0.42 * drawn.H() + d / 2;
  int runs = 0;
  bool inside = false;
  for (double x = 1; x < drawn.W() - 1; x += 0.5) {
    const bool lighter =
        lightness(drawn.screen(x, rowMiddle)) > lightness(drawn.screen(x, 0.35 * drawn.H())) + 30;
    if (lighter && !inside) ++runs;
    inside = lighter;
  }
  return runs;
}

TEST(PhoneFramesTest, NineFilesAreWrittenInTheSampleOrder) {
  test::TempFolder folder("snapshot-phones");
  std::vector<std::string> complaints;
  const auto complain = [&complaints](const std::string& line) { complaints.push_back(line); };
  EXPECT_TRUE(Snapshot::phoneFrames(folder.path(), complain));
  EXPECT_TRUE(complaints.empty());
  std::vector<std::string> names;
  for (const Snapshot::PhoneSample& s : Snapshot::phoneSamples()) names.push_back(s.name);
  ASSERT_EQ(names.size(), SnapshotOptions::kPhoneFrames.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i], SnapshotOptions::kPhoneFrames[i]);
    EXPECT_TRUE(std::filesystem::exists(folder / (names[i] + ".png"))) << names[i];
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                          std::filesystem::directory_iterator()),
            9);
  const QImage old(QString::fromStdString((folder / "phone-old-app.png").string()));
  EXPECT_EQ(old.size(), QSize(1258, 1373));
  // A folder that does not exist: nothing is written or thrown, and each frame is named.
  EXPECT_FALSE(Snapshot::phoneFrames(folder / "missing", complain));
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  ASSERT_EQ(complaints.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(complaints[i], "snapshot: could not write " +
                                 (folder / "missing" / (names[i] + ".png")).string() +
                                 " (No such file or directory)");
  }
}

TEST(PhoneFramesTest, TheFallbackShapeHasAThinVerticalBandAndNoOverlay) {
  const Snapshot::PhoneSample old = sample("phone-old-app");
  EXPECT_EQ(old.shape, PhoneShape::fallback(0.9, true, false));
  const QSizeF size = Snapshot::frameSize(old.shape, old.shortSide);
  EXPECT_NEAR(size.width(), 549.12, 0.01);
  EXPECT_NEAR(size.height(), 606.90, 0.01);
  PhoneChromeModel model;
  EXPECT_FALSE(Snapshot::sampleChrome("phone-old-app", model));

  const Drawn drawn("phone-old-app");
  ASSERT_EQ(drawn.image.size(), QSize(1258, 1373));
  ASSERT_TRUE(drawn.layout.hinge.has_value());
  const double mid = drawn.layout.hinge->midX();
  const double y = 0.3 * drawn.H();
  const int wallpaper = lightness(drawn.screen(mid - 10, y));
  // White at 0.06 in the middle, black at 0.2 at 0.38 of the band's 6 points, nothing past it.
  EXPECT_GT(lightness(drawn.screen(mid, y)), wallpaper);
  EXPECT_LT(lightness(drawn.screen(mid - 0.72, y)), wallpaper - 20);
  EXPECT_NEAR(lightness(drawn.screen(mid - 3.5, y)), wallpaper, 6);
  EXPECT_EQ(iconsAcross(drawn), 5);
}

TEST(PhoneFramesTest, MarginIsGreyAndCutoutsAreBlackOverEverything) {
  for (const std::string name : {"phone-open", "phone-landscape", "phone-cover", "phone-locked",
                                 "phone-locked-remembered", "phone-unfolding"}) {
    SCOPED_TRACE(name);
    const Drawn drawn(name);
    ASSERT_FALSE(drawn.image.isNull());
    const QColor grey = drawn.image.pixelColor(4, 4);
    EXPECT_NEAR(grey.red(), 92, 1);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.red(), grey.blue());
    EXPECT_EQ(grey.alpha(), 255);
    const QColor corner = drawn.image.pixelColor(drawn.image.width() - 3, drawn.image.height() - 3);
    EXPECT_NEAR(corner.red(), 92, 1);
    ASSERT_FALSE(drawn.layout.cutouts.empty());
    // The cutouts stand in the screen's own points.
    const Rect cut = drawn.layout.cutouts.front().rect;
    EXPECT_EQ(drawn.screen(cut.midX(), cut.midY()).rgba(), qRgba(0, 0, 0, 255));
  }
}

TEST(PhoneFramesTest, IconColumnsAndBandsFollowTheScreen) {
  struct Case {
    std::string name;
    int icons;
    bool horizontalBand;
    double bandPoints;  // at least this thick
  };
  for (const Case& c : {Case{"phone-open", 5, false, 6}, Case{"phone-landscape", 7, true, 6},
                        Case{"phone-halfopen", 7, true, 10}}) {
    SCOPED_TRACE(c.name);
    const Drawn drawn(c.name);
    EXPECT_EQ(iconsAcross(drawn), c.icons);
    ASSERT_TRUE(drawn.layout.hinge.has_value());
    // Across the band, between two icon columns (or above the icons): dark on either side of the
    // light middle, as far out as the band's thickness reaches.
    const double reach = c.bandPoints / 2 - 1.2;
    if (c.horizontalBand) {
      const double mid = drawn.layout.hinge->midY();
      const double x = drawn.W() / 7;
      const int wallpaper = lightness(drawn.screen(x, mid - 12));
      EXPECT_LT(lightness(drawn.screen(x, mid - reach)), wallpaper - 2);
      EXPECT_LT(lightness(drawn.screen(x, mid + reach)), lightness(drawn.screen(x, mid + 12)) - 2);
    } else {
      const double mid = drawn.layout.hinge->midX();
      const double y = 0.3 * drawn.H();
      const int wallpaper = lightness(drawn.screen(mid - 12, y));
      EXPECT_LT(lightness(drawn.screen(mid - reach, y)), wallpaper - 2);
    }
  }
  // The half-open band reaches 4 points from its middle; the flat one does not.
  const Drawn flat("phone-landscape");
  const Drawn half("phone-halfopen");
  const auto darkening = [](const Drawn& drawn) {
    const double mid = drawn.layout.hinge->midY();
    const double x = drawn.W() / 7;
    return lightness(drawn.screen(x, mid - 12)) - lightness(drawn.screen(x, mid - 4));
  };
  EXPECT_GT(darkening(half), 4);
  EXPECT_LT(std::abs(darkening(flat)), 4);
}

TEST(PhoneFramesTest, LockedAndStoppedSamplesCarryTheirCards) {
  struct Case {
    std::string name;
    bool overlay;
    bool lock;
    bool remembered;
    bool error;
  };
  for (const Case& c : {Case{"phone-open", false, false, false, false},
                        Case{"phone-cover", true, false, false, false},
                        Case{"phone-locked", true, true, false, false},
                        Case{"phone-locked-remembered", true, true, true, false},
                        Case{"phone-locked-wrong", true, true, false, true}}) {
    SCOPED_TRACE(c.name);
    PhoneChromeModel model;
    EXPECT_EQ(Snapshot::sampleChrome(c.name, model), c.overlay);
    EXPECT_EQ(*model.name, "Galaxy Z Fold8");
    if (!c.overlay) continue;
    ui::PhoneStatusCard card(model, {});
    EXPECT_EQ(card.lockCard() != nullptr && !card.lockCard()->isHidden(), c.lock);
    EXPECT_EQ(*model.remembered, c.remembered);
    if (c.lock) {
      EXPECT_EQ(card.lockCard()->error()->text().contains(QStringLiteral("That didn't unlock it")),
                c.error);
    } else {
      EXPECT_EQ(model.screen->reason(), "stopped");
    }
  }
  // The overlay changes the screen's picture; the home screen shows without it.
  const Drawn open("phone-open");
  const Drawn locked("phone-locked");
  const Drawn wrong("phone-locked-wrong");
  ASSERT_EQ(open.image.size(), locked.image.size());
  const double x = 0.5 * open.W();
  const double y = 0.75 * open.H();
  EXPECT_NE(open.screen(x, y), locked.screen(x, y));
  EXPECT_NE(locked.image, wrong.image);
  // Nothing in a frame depends on the moment it is drawn.
  EXPECT_EQ(Drawn("phone-locked-wrong").image, wrong.image);
  EXPECT_EQ(Drawn("phone-open").image, open.image);
}

}  // namespace
}  // namespace tessaranth
