#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clocks/BarClock.h"
#include "debris/DebrisLayer.h"
#include "diag/PerfLog.h"
#include "engine/BodyPhysics.h"
#include "engine/EchoHistory.h"
#include "engine/EngineParams.h"
#include "engine/FrameContext.h"
#include "engine/InputStabiliser.h"
#include "engine/MainPass.h"
#include "engine/MaskField.h"
#include "engine/MemoryPasses.h"
#include "engine/MotionField.h"
#include "engine/MotionHistory.h"
#include "ffgl/QsPlugin.h"
#include "segment/person/PersonSegmenter.h"

namespace qelfx {

// Where the person mask comes from by default (the Scope and Mask_Source defaults).
enum class MaskPreset { PersonAlpha = 0, PersonLuma = 1, FullFrameAlpha = 2 };

// The options of Mask_Source.
enum MaskSourceOption { kMaskFromAlpha = 0, kMaskFromLuma = 1, kMaskFromPersonAi = 2 };

// The debris presets, in the order of the Material option after "None" and "Auto".
enum class DebrisMaterial { Fragment = 0, Solid, LeafPaper, Water, Viscous, GasFire, Light, Sparks, SandDust, Digital };

// An option parameter of the effect (a backdrop, say) that lean main programs can have built in
// as a constant: the effect's code sets the option from FX_FIXED_CHOICE where that is defined, so
// the compiler drops the code of the other options. There the uniform `fxFixedOne` is 1: values
// the option makes constant that later steps round with (an opaque alpha, say) are multiplied by
// it, so that the compiler cannot fold them into those steps. A frame runs the program of the option it
// draws once that one is built and drawn once, the lean program until then; both compute the same
// picture. Used only while the lean main program runs (see ffglqs::Plugin::LeanWhileZero): the
// full one's looks cost far more than an option's code.
struct FixedChoice {
  int options = 0;  // none: no such programs
  // The option the frame with this bar clock draws, -1 when that is not sure (a step of the bars
  // so near that the GPU's rounding may fall on the other side).
  std::function<int(float beatClock)> drawn;
  // The options to build, in order: the one drawn now first, then those the frames will reach.
  std::function<std::vector<int>(float beatClock)> wanted;
};

// What an effect asks of the engine besides its fragment code.
struct EffectSetup {
  bool with3D = true;  // publish Studio_3D and wrap the effect in the 3D studio look
  DebrisMaterial autoMaterial = DebrisMaterial::Fragment;  // what Material "Auto" stands for
  MaskPreset maskPreset = MaskPreset::PersonAlpha;
  // The effect's own parameters that switch costly code on when they leave 0 (besides the
  // engine's Studio_3D and Motion_Mode); see LeanWhileZero.
  std::vector<std::string> leanWhileZero;
  FixedChoice fixedChoice;
};

// The engine base of every effect. An effect's constructor switches on the optional passes
// it wants (EnableState, EnablePre, EnableHistory), registers its own parameters and calls
// SetupEffect last; the engine owns everything else: the common parameters, the assembled
// programs, the stages of the frame, their targets and their life.
//
// A frame is a fixed list of stages (Render): input stabiliser with the motion history, mask
// field, motion field, body physics, echo history, pre pass, state passes, main pass and its
// delivery: a blit when reduced, or the debris layer, which draws its pieces over the effect.
// Each stage is an object that owns its programs, targets and counters; the engine holds their
// order, the frame's context and the parameters.
class FXBase : public ffglqs::Effect {
 public:
  // How long the background build may go on after a frame's own work (one step at least) on
  // the Time pace (clocks/WorkPace.h): a step is a compile, a link or a draw, and the longest
  // (the full main program's) takes several times this on a CPU rasteriser.
  static constexpr std::chrono::milliseconds kBackgroundBuildBudget{150};
  // The steps a frame makes on the Frames pace: one, the least the budget gives, so that a frame
  // on a slow machine pays for one compile at most, as it does there on the Time pace.
  static constexpr int kBackgroundBuildSteps = 1;
  // For tests and comparisons: whether frames may run the lean main program's variants (they are
  // built either way).
  void SetMainVariants(bool on) { mainVariantsOn = on; }
  // For tests: another budget on the Time pace (zero: exactly one step a frame).
  void SetBackgroundBuildBudget(std::chrono::milliseconds budget) { backgroundBudget = budget; }

  FXBase();
  ~FXBase() override;

  // Engine GL initialisation: compiles the auxiliary programs in a fixed order and fails at
  // the first that does not compile. Targets are made later, by the frames that need them.
  FFResult Init() override;
  FFResult Render(ProcessOpenGLStruct* frame) override;
  // Releases every GL object of the engine, stage by stage, so the next frame in any context
  // rebuilds them. Harmless when repeated or without an initialisation.
  void Clean() override;

  // Hooks around the main pass and the analysis.
  virtual void BeforeMainDraw();
  virtual void AfterMainDraw();
  virtual void AfterAnalysis();
  virtual void BindBrand(GLuint mainProgram);
  virtual void UnbindBrand();

  // What SetupEffect decided, and the assembled texts (without header and parameter uniforms).
  bool EngineMotion() const { return engineMotion; }
  bool GenericInertia() const { return genericInertia; }
  int AutoMaterial() const { return autoMaterial; }
  const std::string& PreSource() const { return preSource; }
  const std::string& StateSource() const { return stateSource; }
  // Number of engine programs (beyond the main program) that are compiled right now.
  int ReadyEngineProgramCount() const;

  // What the last completed frame decided (for diagnostics and tests): its facts, where the
  // main pass drew, the stabilisers' least share of a change and the debris material drawn (-1:
  // none).
  struct FrameReport : FrameFacts {
    MainPath path = MainPath::Direct;
    float amin = 1.0f;
    int debrisRow = -1;
    int mainVariant = -1;  // the option whose lean main variant drew (see FixedChoice), -1: none
  };
  const FrameReport& LastFrame() const { return lastFrame; }

  // The stages, read-only (for diagnostics and tests).
  const InputStabiliser& Stabiliser() const { return stabiliser; }
  const MotionHistory& History() const { return motionHistory; }
  const MaskField& Mask() const { return maskField; }
  const MotionField& Motion() const { return motionField; }
  const BodyPhysics& Physics() const { return physics; }
  const EchoHistory& Echoes() const { return echoes; }
  const PrePass& Pre() const { return prePass; }
  const StatePass& State() const { return statePass; }
  const MainPass& Main() const { return mainPass; }
  const DebrisLayer& Debris() const { return debris; }
  const segment::PersonSegmenter& Segmenter() const { return segmenter; }

 protected:
  // Opt-ins, called by an effect's constructor before SetupEffect.
  void EnableState(float scale = 1.0f, int passes = 1);
  void EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int cellWidth = 0, int cellHeight = 0);
  void EnableHistory(int count, float scale = 0.5f, float interval = 0.1f);

  // Registers the common parameters after the effect's own and assembles the main, pre and
  // state program texts around the effect's fragment code.
  void SetupEffect(const std::string& effectCode, const EffectSetup& setup);

  // For tests that need a stage in a state a frame cannot easily produce.
  MotionHistory& MutableHistory() { return motionHistory; }
  DebrisLayer& MutableDebris() { return debris; }
  segment::PersonSegmenter& MutableSegmenter() { return segmenter; }

  int autoMaterial = 0;
  bool brandKit = false;
  bool engineMotion = false;
  bool genericInertia = false;
  std::string preSource;
  std::string stateSource;

 private:
  void RegisterMotionParams();
  void RegisterCommonParams(bool with3D, MaskPreset maskPreset);
  void SetDisplayNames();

  // The stages of a frame, in their order (see Render).
  FrameContext BeginFrame(const FFGLTextureStruct& input);
  bool EnsureFieldGroup(Size field);
  // With "Person (AI)": the input keyed by the person segmentation, and the frame's mask source.
  void SegmentInput(FrameContext& frame, const FFGLTextureStruct& input);
  GLuint StabiliseInput(const FrameContext& frame, const FFGLTextureStruct& input);
  void RunAnalysis(FrameContext& frame, float amin);
  void RunMainPass(const FrameContext& frame, const RenderTarget* target, ShaderProgram& main);
  // Binds what the main program reads this frame besides the analysis (inertia, reveal, pre,
  // state, echoes).
  void BindMainInputs(ShaderProgram& main, ScopedPassInputs& inputs, const FrameContext& frame);
  // After every frame but an instance's first: the programs a dial can bring in are built and
  // drawn once a step at a time (see ShaderProgram::StartBuild and ProgramWarmUp), those the
  // dials ask for now first, while the frame's budget lasts (at least one step a frame), so that
  // neither the first frame nor the one that turns a dial waits for all of them. Until a look's
  // programs are built, frames draw without it (FrameContext::buildNow).
  void BuildInBackground(const FrameContext& frame);
  // The steps of the background build: Idle when there was nothing left to do, else More or,
  // after the last step, Last.
  enum class BuildStep { Idle, More, Last };
  BuildStep MainBuildStep(const FrameContext& frame);
  BuildStep RevealBuildStep(const FrameContext& frame);
  BuildStep BlitBuildStep(const FrameContext& frame);
  BuildStep DebrisBuildStep(const FrameContext& frame);
  BuildStep FixedChoiceBuildStep(const FrameContext& frame);
  // The option of this frame's main program: the lean one's variant for the option the frame
  // draws when that is ready, else -1 (MainShader()).
  int FrameMainVariant(const FrameContext& frame);
  // The size the motion reveal's history has (the stabiliser's, the render size at most).
  Size RevealSize(const FrameContext& frame) const;
  // Draws a main program once as this frame binds it, and with a stand-in reveal field of the
  // given size when the frame has none.
  void WarmUpMainProgram(const FrameContext& frame, ShaderProgram& main, std::optional<Size> reveal);
  // The material row of the debris layer when it runs this frame (prepared), else -1.
  int DebrisRow(const FrameContext& frame);

  EngineParams params;
  InputStabiliser stabiliser;
  MotionHistory motionHistory;
  MaskField maskField;
  MotionField motionField;
  BodyPhysics physics;
  EchoHistory echoes;
  PrePass prePass;
  StatePass statePass;
  MainPass mainPass;
  DebrisLayer debris;
  segment::PersonSegmenter segmenter;
  int keptMaskSource = kMaskFromAlpha;  // the last alpha or luma choice, kept while segmentation is made
  bool maskChosen = false;              // a frame has drawn with alpha or luma
  RenderTarget nobodyInput;             // 1 x 1, transparent: the input while no source is there yet
  ProgramWarmUp warmUp;
  int lastDebrisRow = -1;         // the material the debris layer drew last
  FixedChoice fixedChoice;
  bool mainVariantsOn = true;
  bool warmedRevealMain = false;  // the full main program was drawn as the motion reveal binds it
  std::chrono::milliseconds backgroundBudget = kBackgroundBuildBudget;

  BarClock barClock;  // bars counted on top of the host's bar phase
  PerfLog perfLog;
  FrameReport lastFrame;
};

}  // namespace qelfx
