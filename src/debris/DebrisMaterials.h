#pragma once

// The debris material presets: how the pieces of each material fly, collide, live and look.

namespace qelfx {

struct DebrisMaterialRow {
  float mG;        // gravity, picture heights per s^2 (below 0.5: a small random one)
  float mTau;      // drag time constant, s
  float mInherit;  // share of the body's velocity a piece takes along
  float mPop;      // speed at which a piece pops off the surface
  float mSpin;
  float mFlutA, mFlutW;  // flutter amplitude and rate
  float mStretch;        // stretch along the travel
  float mExpand;         // growth over the life
  float mTwinkle;
  float mAdditive;  // share that glows instead of covering
  float mLife;      // lifetime, s
  float mSizeMin, mSizeMax;
  float mSpawn;  // spawn rate factor
  float mDrip;   // also drips off slow downward-facing surfaces
  float mQuant;  // snaps to a grid of its own size
  float mTurb;
  int mShape;
  float mSizeBy;  // how violence shifts the size: positive bigger chunks, negative smaller drops
  float mRest;
  float mFric;
  float collideScale;  // times Collide
};

constexpr int kDebrisMaterialCount = 10;
extern const DebrisMaterialRow kDebrisMaterials[kDebrisMaterialCount];

// The row the Material option selects: 0 "None" (no row, -1), 1 "Auto" (`autoMaterial`),
// k >= 2 row k - 2; always within the table.
int DebrisMaterialIndex(int option, int autoMaterial);

}  // namespace qelfx
