// The work-area fit and the minimum size, as pure arithmetic.

#include <gtest/gtest.h>

#include <climits>

#include "window_geometry.h"

namespace {

// One table row: a label for failures, the work area, the remembered rectangle and the rectangle
// FitRectInside must return.
struct FitCase {
  const char* what;
  RECT work;
  RECT stored;
  RECT expected;
};

// Each case is fitted independently. "entirely off screen" keeps its 1280×720 size and lands flush
// with the bottom-right corner, giving 1920−1280 = 640 and 1040−720 = 320. "left monitor,
// overlapping" slides its 1200-wide rectangle right, from −1900 to −1600.
TEST(FitRectInsideTest, FitsIntoTheWorkArea) {
  const RECT screen = {0, 0, 1920, 1040};
  const RECT left_monitor = {-1600, 0, 0, 860};
  const FitCase cases[] = {
      {"inside stays", screen, {100, 100, 1380, 820}, {100, 100, 1380, 820}},
      {"larger than the work area", screen, {-50, -30, 2500, 1500}, {0, 0, 1920, 1040}},
      {"entirely off screen", screen, {5000, 5000, 6280, 5720}, {640, 320, 1920, 1040}},
      {"partly off the bottom right", screen, {1500, 900, 2780, 1620}, {640, 320, 1920, 1040}},
      {"left monitor, inside", left_monitor, {-1500, 100, -300, 800}, {-1500, 100, -300, 800}},
      {"left monitor, overlapping", left_monitor, {-1900, 100, -700, 800}, {-1600, 100, -400, 800}},
      {"work area below the minimum", {0, 0, 800, 400}, {100, 100, 1380, 820}, {0, 0, 800, 400}},
      {"raised to the minimum", screen, {10, 10, 110, 110}, {10, 10, 650, 490}},
      {"exactly the minimum", screen, {0, 0, 640, 480}, {0, 0, 640, 480}},
      // Edited files: edges so far apart that the size overflows 32 bits.
      {"widest possible", screen, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {0, 0, 1920, 1040}},
      {"far right, far down",
       screen,
       {INT_MAX - 700, INT_MAX - 500, INT_MAX, INT_MAX},
       {1220, 540, 1920, 1040}},
      {"inverted", screen, {INT_MAX, INT_MAX, INT_MIN, INT_MIN}, {1280, 560, 1920, 1040}},
  };
  for (const FitCase& c : cases) {
    // Tags any failing expectation below with the case label, so a failure names its row.
    SCOPED_TRACE(c.what);
    RECT fitted = FitRectInside(c.stored, c.work);
    EXPECT_EQ(fitted.left, c.expected.left);
    EXPECT_EQ(fitted.top, c.expected.top);
    EXPECT_EQ(fitted.right, c.expected.right);
    EXPECT_EQ(fitted.bottom, c.expected.bottom);
  }
}

// The gate is inclusive at 640×480, and a shortfall in either dimension alone fails it.
TEST(IsAtLeastMinimumSizeTest, GatesOnWidthAndHeightWithoutOverflow) {
  EXPECT_TRUE(IsAtLeastMinimumSize({0, 0, 640, 480}));
  EXPECT_FALSE(IsAtLeastMinimumSize({0, 0, 639, 480}));
  EXPECT_FALSE(IsAtLeastMinimumSize({0, 0, 640, 479}));
  // A width of 500 and a height of 400 are both short of the minimum.
  EXPECT_FALSE(IsAtLeastMinimumSize({100, 100, 600, 500}));
  // The true width here is 2^32 − 1, which wraps to −1 in 32 bits, so true is expected only if the
  // size is computed wider than the edges.
  EXPECT_TRUE(IsAtLeastMinimumSize({INT_MIN, INT_MIN, INT_MAX, INT_MAX}));
  // Wrapped 32-bit differences would call these large.
  EXPECT_FALSE(IsAtLeastMinimumSize({INT_MAX, 0, INT_MIN, 480}));
  EXPECT_FALSE(IsAtLeastMinimumSize({0, INT_MAX, 640, INT_MIN}));
}

}  // namespace
