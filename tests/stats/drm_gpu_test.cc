// The "gpu" section over fixture DRM trees.
#include "stats/drm_gpu.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace tessaranth {
namespace {

using test::TempFolder;

TEST(DrmGpuTest, TheFirstCardWithALoadFigure) {
  TempFolder sys("drm");
  sys.write("drm/card0/device/vendor", "0x8086\n");  // a driver without a load figure
  sys.write("drm/card0-DP-1/status", "connected\n");
  // The busy figure is what selects a card: card0 has only a vendor file and card0-DP-1 only a
  // status, so both are passed over. card1 answers first, and card2's 99 must not replace its 37.
  sys.write("drm/card1/device/gpu_busy_percent", "37\n");
  sys.write("drm/card1/device/mem_info_gtt_used", "123456789\n");
  sys.write("drm/card2/device/gpu_busy_percent", "99\n");
  EXPECT_EQ(DrmGpu(sys / "drm").read(), (JsonValue{{"usage", 37.0}, {"memory", 123456789}}));
}

TEST(DrmGpuTest, MemoryOnlyWhenInUse) {
  TempFolder sys("drm");
  // A load of 0 is still a figure and stays in the section, while 0 bytes of GTT memory leave the
  // memory key out.
  sys.write("drm/card0/device/gpu_busy_percent", "0\n");
  sys.write("drm/card0/device/mem_info_gtt_used", "0\n");
  EXPECT_EQ(DrmGpu(sys / "drm").read(), (JsonValue{{"usage", 0.0}}));
}

TEST(DrmGpuTest, NoLoadFigureNoSection) {
  TempFolder sys("drm");
  sys.write("drm/card0/device/vendor", "0x10de\n");
  // Text that is not a number counts as no load figure.
  sys.write("drm/card1/device/gpu_busy_percent", "busy\n");
  EXPECT_EQ(DrmGpu(sys / "drm").read(), std::nullopt);
  EXPECT_EQ(DrmGpu(sys / "missing").read(), std::nullopt);
}

}  // namespace
}  // namespace tessaranth
