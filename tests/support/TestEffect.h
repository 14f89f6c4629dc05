#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/FXBase.h"

namespace qeltest {

// An effect on the engine with whatever configuration a test needs. Its stages are read through
// the engine's accessors (Mask(), Physics(), ...).
class TestEffect : public qelfx::FXBase {
 public:
  struct Options {
    std::string code = "void main() { fragColor = vec4( 0.0 ); }\n";
    int with3D = 1;
    int autoMaterial = 2;
    int maskPreset = 0;
    bool state = false;
    int statePasses = 1;
    bool pre = false;
    int history = 0;
    bool ownMotionSens = false;
    int preCellWidth = 0, preCellHeight = 0;
    // Extra ranged parameters of the effect's own (name, default), registered first.
    std::vector<std::pair<std::string, float>> ranges;
  };

  explicit TestEffect(const Options& options) {
    if (options.state) EnableState(1.0f, options.statePasses);
    if (options.pre) EnablePre(0.5f, 1036800.0, options.preCellWidth, options.preCellHeight);
    if (options.history > 0) EnableHistory(options.history);
    for (const auto& [name, value] : options.ranges) {
      AddParam(ffglqs::ParamRange::Create(name, value, {0.0f, 100.0f}));
    }
    if (options.ownMotionSens) AddParam(ffglqs::ParamRange::Create("Motion_Sens", 0.5f, {0.0f, 1.0f}));
    qelfx::EffectSetup setup;
    setup.with3D = options.with3D != 0;
    setup.autoMaterial = static_cast<qelfx::DebrisMaterial>(options.autoMaterial);
    setup.maskPreset = static_cast<qelfx::MaskPreset>(options.maskPreset);
    SetupEffect(options.code, setup);
  }

  using FXBase::MutableDebris;
  using FXBase::MutableHistory;
  using FXBase::mainShader;
  using FXBase::quad;
};

// An effect that draws its own sampling position over the visible picture: the output shows
// by how much the main wrapper shifted it.
inline TestEffect::Options DrawsItsPosition() {
  TestEffect::Options o;
  o.code = "void main() { fragColor = vec4( i_uv / maxUV, 0.0, 1.0 ); }\n";
  return o;
}

}  // namespace qeltest
