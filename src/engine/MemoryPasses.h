#pragma once

#include <string>
#include <vector>

#include "engine/FrameContext.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/TargetPair.h"

namespace qelfx {

// The pre pass: the effect's own code, run once per frame at a reduced size before the state
// and main passes, which read it as `preTex`.
class PrePass {
 public:
  // Called by the effect's constructor: the pass is on, at `scale` of the render size within
  // `pixelBudget` pixels, or exactly a fixed cell grid when `cellWidth` > 0.
  void Configure(float scale, double pixelBudget, int cellWidth, int cellHeight);
  bool Enabled() const { return preEnabled; }
  // `fragment`: the complete assembled fragment text.
  bool Compile(const std::string& vertex, const std::string& fragment);
  void Run(const FrameContext& frame);
  // Binds `preTex` and `preTexel` when the target exists.
  void BindForReaders(ShaderProgram& program, ScopedPassInputs& inputs) const;
  void Release();

  const RenderTarget& Target() const { return preTarget; }
  int ReadyPrograms() const { return int(preProgram.Ready()); }

 private:
  bool preEnabled = false;
  float preScale = 0.5f;
  double prePixelBudget = 1036800.0;
  int preCellWidth = 0;
  int preCellHeight = 0;
  ShaderProgram preProgram;
  RenderTarget preTarget;
};

// The state passes: the effect's own code, run `statePasses` times per frame into a ping-pong
// pair that keeps its content between frames; the main pass reads the newest as `stateTex`.
class StatePass {
 public:
  // Called by the effect's constructor: the passes are on, at `scale` of the viewport.
  void Configure(float scale, int passes);
  bool Enabled() const { return stateEnabled; }
  bool Compile(const std::string& vertex, const std::string& fragment);
  // `pre`: read as `preTex` when it exists.
  void Run(const FrameContext& frame, const PrePass& pre);
  // Binds `stateTex` with `stateTexel` and `stateDt` when the pair exists.
  void BindForMain(ShaderProgram& program, ScopedPassInputs& inputs) const;
  // Releases program and targets and starts the state over.
  void Release();

  const TargetPair& Pair() const { return statePair; }
  float StateDt() const { return stateDt; }
  int ReadyPrograms() const;
  // The program pass `i` runs.
  const ShaderProgram& ProgramOfPass(int i) const;

  // Passes up to this many get a program of their own.
  static constexpr int kPassPrograms = 16;

 private:
  ShaderProgram& ProgramOfPass(int i);

  bool stateEnabled = false;
  float stateScale = 1.0f;
  int statePasses = 1;
  // Pass i > 0 runs passPrograms[i], compiled with its pass number as the constant `stateIter`,
  // so the compiler drops what the effect's code does only in other passes (a CPU rasteriser
  // runs both sides of every choice). Pass 0, passes beyond kPassPrograms, and all of them when
  // the text does not declare `stateIter` as expected, run stateProgram with the number as a
  // uniform (passPrograms[0] stays empty).
  std::vector<ShaderProgram> passPrograms;
  ShaderProgram stateProgram;
  TargetPair statePair;
  double stateLastTime = -1.0;
  float stateDt = 1.0f / 60.0f;
};

}  // namespace qelfx
