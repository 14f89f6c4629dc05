#pragma once

#include <optional>

#include "ffgl/CFFGLPluginManager.h"

namespace qelfx {

// A published parameter the engine reads every frame: found by its name once, when the
// engine's GL initialisation runs (every parameter is registered by then), and read through the
// handle afterwards. `fallback` is the value used when the effect has no parameter of that name.
class ParamHandle {
 public:
  ParamHandle(const char* name, float fallback) : name_(name), fallback_(fallback) {}
  void Bind(const CFFGLPluginManager& plugin) { param_ = plugin.FindParam(name_); }
  float Value() const { return param_ != nullptr ? param_->GetValue() : fallback_; }

 private:
  const char* name_;
  float fallback_;
  const ffglqs::Param* param_ = nullptr;
};

// A parameter that the effect may or may not have registered, and whose absence means
// something else than a value: the caller decides what.
class OptionalParamHandle {
 public:
  explicit OptionalParamHandle(const char* name) : name_(name) {}
  void Bind(const CFFGLPluginManager& plugin) { param_ = plugin.FindParam(name_); }
  // The value, or nothing when the effect has no such parameter.
  std::optional<float> IfRegistered() const {
    return param_ != nullptr ? std::optional<float>(param_->GetValue()) : std::nullopt;
  }

 private:
  const char* name_;
  const ffglqs::Param* param_ = nullptr;
};

// Every parameter the engine's own passes read. The engine registers all of these itself, but an
// effect that brings its own motion controls gets none of the motion block, and an engine built
// without SetupEffect has none at all: the fallbacks keep each pass doing what it did before the
// parameter existed.
struct EngineParams {
  ParamHandle maskSource{"Mask_Source", 0.0f};  // alpha matte
  // Absent: the mask is the person (Mask_Source decides how) and the stabiliser may run.
  OptionalParamHandle scope{"Scope"};
  ParamHandle lumaKey{"Luma_Key", 0.12f};
  // Absent: the automatic render scale.
  OptionalParamHandle renderScale{"Render_Scale"};
  ParamHandle edgeSmooth{"Edge_Smooth", 0.8f};
  ParamHandle motionMode{"Motion_Mode", 0.0f};  // no motion reveal
  ParamHandle motion{"Motion", 1.0f};
  // The motion field (analysis size) and the motion history (input size) were tuned apart and
  // keep their own defaults when an effect has no such parameter: the field reacts a little less
  // and fades a little faster.
  ParamHandle motionSensField{"Motion_Sens", 0.5f};
  ParamHandle motionDecayField{"Motion_Decay", 0.9f};
  ParamHandle motionSensHistory{"Motion_Sens", 0.6f};
  ParamHandle motionDecayHistory{"Motion_Decay", 0.92f};
  ParamHandle inertia{"Inertia", 1.0f};
  ParamHandle debris{"Debris", 0.0f};    // no debris
  ParamHandle material{"Material", 0.0f};  // "None"
  ParamHandle collide{"Collide", 1.0f};
  ParamHandle ground{"Ground", 1.0f};
  // An effect's own echo interval in seconds; absent: the interval the effect asked for.
  OptionalParamHandle delay{"Delay"};

  void Bind(const CFFGLPluginManager& plugin);
};

}  // namespace qelfx
