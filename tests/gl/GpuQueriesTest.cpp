// The owner of GL query names on a real context: who holds the names after a move, and that
// every way of letting go of them (release, destruction, move-assignment over them) deletes
// them, except abandoning, which must not call GL at all.

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "engine/gpu/GpuQueries.h"
#include "support/GlObjects.h"
#include "support/SharedGl.h"

namespace qelfx {
namespace {

using qeltest::GlErrors;
using qeltest::LiveGlObjects;
using qeltest::NewGlObjects;

class GpuQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
    ASSERT_EQ(GlErrors(), "");
    before_ = LiveGlObjects();
  }
  void TearDown() override {
    EXPECT_EQ(GlErrors(), "");
    EXPECT_EQ(NewGlObjects(before_, LiveGlObjects()), "");
  }

  qeltest::GlObjects before_;
};

std::vector<GLuint> Names(const GpuQueries& q) {
  std::vector<GLuint> names;
  if (!q.Created()) return names;
  for (int i = 0; i < q.Count(); ++i) names.push_back(q[i]);
  return names;
}

// Makes the names and records a timestamp on each: GL counts a name as a query object only
// once it has been used.
std::vector<GLuint> MakeAndUse(GpuQueries& q) {
  q.Create();
  for (int i = 0; q.Created() && i < q.Count(); ++i) glQueryCounter(q[i], GL_TIMESTAMP);
  return Names(q);
}

// How many of `names` are query objects now.
int LiveCount(const std::vector<GLuint>& names) {
  int live = 0;
  for (GLuint name : names) live += glIsQuery(name) ? 1 : 0;
  return live;
}

TEST_F(GpuQueriesTest, MovingTransfersTheNames) {
  GpuQueries a(3);
  EXPECT_FALSE(a.Created());
  const std::vector<GLuint> names = MakeAndUse(a);
  ASSERT_EQ(names.size(), 3u);
  ASSERT_EQ(LiveCount(names), 3);
  a.Create();  // already there: no second set of names
  EXPECT_EQ(Names(a), names);

  GpuQueries b(std::move(a));
  EXPECT_FALSE(a.Created());
  EXPECT_EQ(Names(b), names);
  EXPECT_EQ(LiveCount(names), 3);

  GpuQueries c(2);
  const std::vector<GLuint> replaced = MakeAndUse(c);
  ASSERT_EQ(LiveCount(replaced), 2);
  c = std::move(b);  // c's own names are deleted, b's move over
  EXPECT_FALSE(b.Created());
  EXPECT_EQ(Names(c), names);
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(LiveCount(replaced), 0);
  EXPECT_EQ(LiveCount(names), 3);

  a.Release();  // moved-from owners hold nothing to delete
  b.Release();
  EXPECT_EQ(LiveCount(names), 3);
}

TEST_F(GpuQueriesTest, ReleaseAndDestructionDeleteTheNamesAbandonLeavesThem) {
  GpuQueries released(4);
  const std::vector<GLuint> first = MakeAndUse(released);
  ASSERT_EQ(LiveCount(first), 4);
  released.Release();
  EXPECT_FALSE(released.Created());
  EXPECT_EQ(LiveCount(first), 0);
  released.Release();  // harmless when repeated
  const std::vector<GLuint> again = MakeAndUse(released);  // made again on demand
  EXPECT_EQ(LiveCount(again), 4);
  released.Release();

  std::vector<GLuint> destroyed;
  {
    GpuQueries scoped(2);
    destroyed = MakeAndUse(scoped);
    ASSERT_EQ(LiveCount(destroyed), 2);
  }
  EXPECT_EQ(LiveCount(destroyed), 0);

  std::vector<GLuint> abandoned;
  {
    GpuQueries forgotten(2);
    abandoned = MakeAndUse(forgotten);
    forgotten.Abandon();
    EXPECT_FALSE(forgotten.Created());
  }
  EXPECT_EQ(LiveCount(abandoned), 2);  // neither Abandon nor the destructor touched them
  glDeleteQueries(static_cast<GLsizei>(abandoned.size()), abandoned.data());
}

}  // namespace
}  // namespace qelfx
