// The progress bar's text: figures, time left and the width it must keep to.

#include <gtest/gtest.h>

#include <string>

#include "ffglhost/Progress.h"

namespace {

TEST(ProgressTest, LineShowsCountRateAndTimeLeftWithinItsWidth) {
  struct Case {
    int done, total;
    double rate;
    int width;
    const char* figures;
  };
  const Case cases[] = {
      {0, 120, 0.0, 78, " 0/120 frames  0.0/s  --:-- left"},
      {30, 120, 2.0, 78, " 30/120 frames  2.0/s  0:45 left"},
      {60, 120, 0.01, 78, " 60/120 frames  0.0/s  1:40:00 left"},
      {120, 120, 5.0, 78, " 120/120 frames  5.0/s  0:00 left"},
      {5, 10, 1.0, 20, nullptr},  // too narrow for every figure: cut, never wider
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
    const std::string line = ffglhost::Progress::Line(c.done, c.total, c.rate, "frames", c.width);
    EXPECT_LE(static_cast<int>(line.size()), c.width);
    EXPECT_EQ(line.front(), '[');
    if (c.figures) {
      EXPECT_NE(line.find(c.figures), std::string::npos) << line;
      const size_t close = line.find(']');
      ASSERT_NE(close, std::string::npos);
      const size_t hashes = line.find_first_not_of('#', 1) - 1;
      // The filled part is done/total of the bar, rounded down.
      EXPECT_EQ(hashes, (close - 1) * static_cast<size_t>(c.done) / static_cast<size_t>(c.total)) << line;
    }
  }
}

}  // namespace
