#pragma once

#include <optional>

#include "engine/FrameContext.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ShaderProgram.h"

namespace qelfx {

// Echo history: up to four past input frames, captured at an interval, which effect code reads
// as `echoTex0` (newest) to `echoTex3` with their ages.
class EchoHistory {
 public:
  static constexpr int kSlots = 4;

  // Called by the effect's constructor: `count` echoes (0..4) at `scale` of the viewport, one
  // captured every `interval` seconds.
  void Configure(int count, float scale, float interval);
  int Count() const { return historyCount; }
  bool Compile();
  // Captures the input into the next slot when the interval has passed, or into every slot when
  // the history is new or stale (the host time jumped). `delay`: the effect's own interval
  // parameter, when it has one.
  void Capture(const FrameContext& frame, std::optional<float> delay);
  // Binds the echoes, newest first, with `echoAge` and `echoCount`, when they exist.
  void BindForMain(ShaderProgram& program, ScopedPassInputs& inputs, double hostTime) const;
  // Releases program and targets and starts the history over.
  void Release();

  // Every echo exists (at the size of the last capture).
  bool Ready() const;
  const RenderTarget& Slot(int i) const { return echoTargets[i]; }
  double CaptureTime(int i) const { return echoTimes[i]; }
  int ReadyPrograms() const { return int(echoCopyProgram.Ready()); }

 private:
  int historyCount = 0;
  float historyScale = 0.5f;
  float historyInterval = 0.1f;
  RenderTarget echoTargets[kSlots];
  ShaderProgram echoCopyProgram;
  int echoNext = 0;
  double echoLastTime = -1.0;
  double echoTimes[kSlots] = {0, 0, 0, 0};
};

}  // namespace qelfx
