// The graphics start-up unit: what initsvga leaves the kernel in, with the
// driver file and without it, picture after picture.
#include "svga/svga.h"

#include <filesystem>

#include "platform/kernel/current.h"
#include "platform/kernel/errors.h"
#include "platform/graphics.h"
#include "tests/platform/kernel/fixture.h"

namespace {

using kernel_test::InTempDir;
using plat::GraphError;

TEST(Svga, DetectionAlwaysAnswersMode3) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(DetectVGA256(), 3);
}

TEST(Svga, OpensMode3OfTheRegisteredDriver) {
  InTempDir here;
  here.dir().copy_driver();
  EXPECT_EQ(initsvga(), 0);
  EXPECT_TRUE(plat::graphics_open());
  EXPECT_EQ(graphstatus(), 0);
  closegraph();
  // The unit registered "Svga256" as driver 1 with DetectVGA256: detection
  // writes back that driver and mode 3, whatever the mode held before.
  EXPECT_EQ(installuserdriver("svga256", DetectVGA256), 1);
  for (int16_t before : {int16_t{-1}, int16_t{0}, int16_t{7}, int16_t{32767}}) {
    int16_t gd = 0, gm = before;
    initgraph(&gd, &gm, "");
    EXPECT_EQ(gd, 1);
    EXPECT_EQ(gm, 3);
    closegraph();
  }
}

TEST(Svga, RepeatedStartUpsNeverFillTheDriverTable) {
  InTempDir here;
  here.dir().copy_driver();
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(initsvga(), 0);
    ASSERT_TRUE(plat::graphics_open()) << "picture " << i;
    closegraph();
  }
  EXPECT_EQ(installuserdriver("Svga256", DetectVGA256), 1);
}

TEST(Svga, WithoutTheDriverFileGraphicsStaysClosedAndTheResultIsStill0) {
  InTempDir here;
  EXPECT_EQ(initsvga(), 0);
  EXPECT_FALSE(plat::graphics_open());
  EXPECT_EQ(graphstatus(), static_cast<int16_t>(GraphError::file_not_found));
  // Deleting the file between two pictures makes the second fail.
  here.dir().copy_driver();
  initsvga();
  EXPECT_TRUE(plat::graphics_open());
  closegraph();
  std::filesystem::remove(here.dir().file("Svga256.BGI"));
  initsvga();
  EXPECT_FALSE(plat::graphics_open());
}

}  // namespace
