// Which debris material row the Material option and the Debris amount select.

#include <gtest/gtest.h>

#include "debris/DebrisLayer.h"

namespace qelfx {
namespace {

TEST(DebrisActivation, MaterialAndAmountSelectARowOrSwitchTheLayerOff) {
  struct Case {
    float material, amount;
    int autoMaterial;
    int row;
  };
  const Case cases[] = {
      {0, 1, 2, -1},         // "None"
      {0.49f, 1, 2, -1},     // still "None"
      {0.5f, 1, 2, 2},       // halves round away from zero: "Auto"
      {1, 1, 7, 7},          // "Auto" stands for the effect's own choice
      {2, 1, 2, 0},          // "Fragment"
      {11, 1, 2, 9},         // "Digital"
      {14, 1, 2, 9},         // beyond the table: its last row
      {3, 0.001f, 2, -1},    // the amount must be strictly above 0.001
      {3, 0.0011f, 2, 1},
      {3, 0, 2, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DebrisLayer::WantedRow(c.material, c.amount, c.autoMaterial), c.row)
        << "material " << c.material << " amount " << c.amount;
  }
}

}  // namespace
}  // namespace qelfx
