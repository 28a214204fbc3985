/*
 * Checks that a path is turned into a PNG of the right icon, using a made-up icon theme in a
 * temporary folder. SetUp writes the theme, the images and the desktop files that name them, and
 * each test then draws through a painter set up on that theme. The source images have plain
 * colours, so one pixel of the decoded result shows which file was drawn. Where no icon can be
 * found or read, the result is compared with the generic icon.
 */
#include "platform/app_icon_painter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/icon_renderer.h"
#include "support/png_probe.h"
#include "support/temp_folder.h"

namespace tessaranth {
namespace {

namespace fs = std::filesystem;
using test::PngProbe;
using Pixel = PngProbe::Pixel;

constexpr Pixel kRed{255, 0, 0, 255};
constexpr Pixel kGreen{0, 255, 0, 255};
constexpr Pixel kBlue{0, 0, 255, 255};
constexpr Pixel kYellow{255, 255, 0, 255};
constexpr Pixel kWhite{255, 255, 255, 255};

// Built from the iterator range, so zero bytes inside the PNG data are kept.
std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

std::string svg(const char* colour) {
  return std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16">)") +
         R"(<rect width="16" height="16" fill=")" + colour + R"("/></svg>)";
}

// A theme "Fixture" inheriting "Parent": a 48 px PNG, a scalable SVG, an icon only the parent
// has, and the executable icon; desktop files naming them.
class AppIconPainterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.write("icons/Fixture/index.theme",
               "[Icon Theme]\nInherits=Parent\nDirectories=48x48/apps,scalable/apps\n"
               "[48x48/apps]\nSize=48\nType=Fixed\n"
               "[scalable/apps]\nSize=48\nMinSize=16\nMaxSize=256\nType=Scalable\n");
    root.write("icons/Parent/index.theme",
               "[Icon Theme]\nDirectories=64x64/apps\n[64x64/apps]\nSize=64\nType=Fixed\n");
    root.write("icons/Fixture/48x48/apps/red-app.png", text(PngProbe::solid(48, 48, kRed)));
    root.write("icons/Fixture/scalable/apps/blue-app.svg", svg("#0000ff"));
    root.write("icons/Parent/64x64/apps/green-app.png", text(PngProbe::solid(64, 64, kGreen)));
    root.write("icons/Fixture/48x48/apps/application-x-executable.png",
               text(PngProbe::solid(48, 48, kYellow)));
    // Same colour as red-app but a file of its own, because a test deletes it halfway through.
    root.write("icons/Fixture/48x48/apps/vanishing.png", text(PngProbe::solid(8, 8, kRed)));
    root.write("elsewhere/white.png", text(PngProbe::solid(20, 20, kWhite)));
    // Needs the "elsewhere" folder, which writing white.png has just created. A failed assertion
    // in SetUp keeps the test body from running.
    ASSERT_EQ(::mkfifo((root / "elsewhere/fifo.png").c_str(), 0600), 0);
    // Each desktop file is named after its icon. The one for missing-app is written too, although
    // no image of that name exists.
    for (const char* icon : {"red-app", "blue-app", "green-app", "missing-app", "vanishing"}) {
      desktop(icon, std::string("Icon=") + icon + "\n");
    }
    desktop("absolute", "Icon=" + (root / "elsewhere/white.png").string() + "\n");
    desktop("fifo", "Icon=" + (root / "elsewhere/fifo.png").string() + "\n");
    desktop("no-icon", "");
  }

  void desktop(const std::string& name, const std::string& lines) const {
    root.write("applications/" + name + ".desktop",
               "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=true\n" + lines);
  }

  // Each call returns a new painter with its own theme object. Nothing is ever written to the
  // pixmaps folder, so no icon can come from there.
  AppIconPainter painter() const {
    return AppIconPainter(IconTheme("Fixture", {root / "icons"}, root / "pixmaps"));
  }

  test::TempFolder root{"app-icon-painter"};
};

TEST_F(AppIconPainterTest, DrawsTheIconThatTheFileStandsFor) {
  auto drawing = painter();
  struct Case {
    fs::path path;
    Pixel centre;
  };
  for (const Case& c : std::vector<Case>{
           {root / "applications/red-app.desktop", kRed},
           {root / "applications/blue-app.desktop", kBlue},
           {root / "applications/green-app.desktop", kGreen},
           {root / "applications/absolute.desktop", kWhite},
           // An executable, or any path that is no desktop entry, draws the executable icon.
           {"/usr/bin/some-tool", kYellow},
           {root / "applications/missing.desktop", kYellow},
       }) {
    // 128 is larger than each PNG here (48, 64 and 20 pixels) and lies within the 16 to 256 range
    // of the scalable folder, so the size checks below also prove that images are scaled up.
    const auto png = drawing.draw(c.path, 128);
    ASSERT_TRUE(png.has_value()) << c.path;
    const auto probe = PngProbe::decode(*png);
    ASSERT_TRUE(probe.has_value()) << c.path;
    EXPECT_EQ(probe->width, 128) << c.path;
    EXPECT_EQ(probe->height, 128) << c.path;
    EXPECT_TRUE(probe->hasAlpha) << c.path;
    // The centre of a 128 pixel square, well away from edges that scaling could blend.
    EXPECT_EQ(probe->at(64, 64), c.centre) << c.path;
  }
}

TEST_F(AppIconPainterTest, WhatCannotBeFoundOrDrawnGivesOurGenericIcon) {
  const auto generic = IconRenderer::drawGeneric(128);
  // Without this, a failed generic drawing would be an empty optional, and the comparisons below
  // would pass for other failed drawings.
  ASSERT_TRUE(generic.has_value());
  // One painter is kept for the whole sequence, so the same object is asked for the vanishing icon
  // before and after its file is removed.
  auto drawing = painter();
  // Looked up once, so the file is known to the theme before it goes.
  ASSERT_NE(drawing.draw(root / "applications/vanishing.desktop", 128), generic);
  fs::remove(root / "icons/Fixture/48x48/apps/vanishing.png");
  // A FIFO is never opened: the drawing comes back at once instead of waiting for a writer.
  for (const char* name : {"missing-app", "no-icon", "fifo", "vanishing"}) {
    // These desktop files do exist, so a failing icon leads to the generic one and not to the
    // yellow executable icon that a missing desktop file gets.
    EXPECT_EQ(drawing.draw(root / "applications" / (std::string(name) + ".desktop"), 128), generic)
        << name;
  }
  fs::remove(root / "icons/Fixture/48x48/apps/application-x-executable.png");
  // A new painter, made after the removal. With the executable icon gone from the theme, a plain
  // program also ends at the generic icon.
  EXPECT_EQ(painter().draw("/usr/bin/some-tool", 128), generic);
}

}  // namespace
}  // namespace tessaranth
