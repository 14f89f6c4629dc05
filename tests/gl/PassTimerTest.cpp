// The per-pass GPU timer on a real GL context, switched on through its test hook and printing
// into a temporary file instead of the standard error stream.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "diag/PassTimer.h"
#include "ffglhost/GlContext.h"
#include "support/DiagGl.h"
#include "support/GlObjects.h"
#include "support/SharedGl.h"

namespace qelfx {
namespace {

using qeltest::GlErrors;
using qeltest::HeavyDraw;
using qeltest::LiveQueryNames;

const char* const kPassLine =
    "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n";

class PassTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
    ASSERT_EQ(GlErrors(), "");
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
  }
  void TearDown() override {
    PassTimerResetForTesting(false, nullptr);
    std::fclose(out_);
    EXPECT_EQ(GlErrors(), "");
  }

  // One frame as the pipeline runs it: the eight markers in order, then the report.
  // `work(k)` runs inside group k.
  template <typename Work>
  void Frame(Work work) {
    for (int k = 0; k < kPassGroupCount; ++k) {
      PassTimerMark(static_cast<PassGroup>(k));
      work(k);
    }
    PassTimerReport();
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Frame([](int) {});
  }

  // Everything printed so far, split into lines.
  std::vector<std::string> Printed() {
    std::fflush(out_);
    std::rewind(out_);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(out_)) != EOF;) {
      line += static_cast<char>(c);
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      }
    }
    if (!line.empty()) lines.push_back(line);
    std::fseek(out_, 0, SEEK_END);
    return lines;
  }

  std::FILE* out_ = nullptr;
};

// The eight figures of a pass-timing line, checked to be printed with exactly its format.
std::vector<double> Figures(const std::string& line) {
  double f[8];
  if (std::sscanf(line.c_str(), "passes ms: stab %lf fields %lf hist %lf pre %lf state %lf main %lf blit %lf debris %lf",
                  &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]) != 8) {
    return {};
  }
  char again[512];
  std::snprintf(again, sizeof(again), kPassLine, f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]);
  if (line != again) return {};
  return std::vector<double>(f, f + 8);
}

TEST_F(PassTimerTest, OffCreatesNoQueryAndPrintsNothing) {
  PassTimerResetForTesting(false, out_);
  const std::set<GLuint> before = LiveQueryNames();
  Frames(60);
  EXPECT_FALSE(PassTimerCreated());
  EXPECT_EQ(LiveQueryNames(), before);
  EXPECT_TRUE(Printed().empty());
}

TEST_F(PassTimerTest, PrintsOneLineEveryThirtyReports) {
  PassTimerResetForTesting(true, out_);
  const std::set<GLuint> before = LiveQueryNames();
  Frames(29);
  EXPECT_TRUE(PassTimerCreated());
  EXPECT_EQ(LiveQueryNames().size(), before.size() + kPassGroupCount);
  EXPECT_TRUE(Printed().empty());
  Frames(1);
  std::vector<std::string> lines = Printed();
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<double> figures = Figures(lines[0]);
  ASSERT_EQ(figures.size(), 8u) << lines[0];
  for (double f : figures) EXPECT_GE(f, 0.0) << lines[0];
  Frames(30);
  lines = Printed();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Figures(lines[1]).size(), 8u) << lines[1];
}

TEST_F(PassTimerTest, GroupWithGpuWorkMeasuresMoreThanEmptyGroups) {
  HeavyDraw heavy;
  ASSERT_TRUE(heavy.Ready());
  const int fields = static_cast<int>(PassGroup::Fields);
  PassTimerResetForTesting(true, out_);
  for (int i = 0; i < 30; ++i) {
    Frame([&](int k) {
      if (k == fields) heavy.Draw();
    });
  }
  const std::vector<std::string> lines = Printed();
  ASSERT_EQ(lines.size(), 1u);
  const std::vector<double> figures = Figures(lines[0]);
  ASSERT_EQ(figures.size(), 8u) << lines[0];
  // On a CPU rasteriser the intervals of the queries overlap: an empty group issued after heavy
  // work can end only when that work has been rasterised, so it measures part of it (seen: 20 ms
  // for every empty group next to 62 ms for the heavy one). The heavy group must still stand out:
  // the largest of all, and well above the typical empty group.
  std::vector<double> empty;
  for (int k = 0; k < kPassGroupCount; ++k) {
    if (k != fields) empty.push_back(figures[k]);
  }
  std::sort(empty.begin(), empty.end());
  EXPECT_GT(figures[fields], empty.back()) << lines[0];
  EXPECT_GT(figures[fields], 1.5 * empty[empty.size() / 2]) << lines[0];
  EXPECT_GT(figures[fields], 0.0);
}

TEST_F(PassTimerTest, FrameThatEndsEarlyLeavesItsQueryToTheNextMarker) {
  PassTimerResetForTesting(true, out_);
  // The frame fails after "main" started.
  for (int k = 0; k <= static_cast<int>(PassGroup::Main); ++k) PassTimerMark(static_cast<PassGroup>(k));
  EXPECT_EQ(GlErrors(), "");
  Frames(29);
  EXPECT_EQ(GlErrors(), "");  // no query begun while another was running
  EXPECT_TRUE(Printed().empty());  // the unfinished frame is not a report
  Frames(1);
  ASSERT_EQ(Printed().size(), 1u);
}

TEST_F(PassTimerTest, OtherContextsAreNeitherTimedNorCounted) {
  PassTimerResetForTesting(true, out_);
  Frames(10);  // the names now belong to the shared context
  {
    std::string error;
    std::unique_ptr<ffglhost::GlContext> other = ffglhost::GlContext::Create(4, 1, &error);
    ASSERT_NE(other, nullptr) << error;
    ffglhost::CurrentContextRestorer restore;
    ASSERT_TRUE(other->MakeCurrent());
    const std::set<GLuint> before = LiveQueryNames();
    Frames(30);
    EXPECT_EQ(LiveQueryNames(), before);
    EXPECT_EQ(GlErrors(), "");
  }
  ASSERT_TRUE(qeltest::SharedGl().IsCurrent());
  EXPECT_TRUE(Printed().empty());
  Frames(19);
  EXPECT_TRUE(Printed().empty());
  Frames(1);
  EXPECT_EQ(Printed().size(), 1u);
}

}  // namespace
}  // namespace qelfx
