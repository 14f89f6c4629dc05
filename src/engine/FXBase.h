#pragma once

#include <string>

#include "engine/FrameSizing.h"
#include "engine/PassDraw.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/Sampler.h"
#include "engine/gpu/ShaderProgram.h"
#include "engine/gpu/SharedTargetPool.h"
#include "engine/gpu/TargetPair.h"
#include "diag/PerfLog.h"
#include "ffgl/QsPlugin.h"
#include "clocks/BarClock.h"

namespace qelfx {

// The engine base of every effect. An effect's constructor switches on the optional passes
// it wants (EnableState, EnablePre, EnableHistory), registers its own parameters and calls
// SetupEffect last; the engine owns everything else: the common parameters, the assembled
// programs, the analysis and memory passes, their targets and their life.
class FXBase : public ffglqs::Effect {
 public:
  FXBase();
  ~FXBase() override;

  // Engine GL initialisation: compiles the auxiliary programs in a fixed order and fails at
  // the first that does not compile. Targets are made later, by the frames that need them.
  FFResult Init() override;
  FFResult Render(ProcessOpenGLStruct* frame) override;
  // Releases every GL object of the engine and resets the sizes, so the next frame in any
  // context rebuilds them. Harmless when repeated or without an initialisation.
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

  // One frame's facts, formed at its start.
  struct Frame {
    GLint x = 0, y = 0, width = 0, height = 0;  // the viewport the host set
    float renderScale = 1.0f;
    Size render;
    bool inertiaPre = false;
    bool inertiaShift = false;  // the main wrapper shifts the effect: generic inertia, Inertia > 0
    float maxU = 1.0f, maxV = 1.0f;
    GLuint input = 0;  // the input every pass of the frame reads
    float beatClock = 0.0f;
  };

  // What the last completed frame decided (for diagnostics and tests): its facts, where the
  // main pass drew and the stabilisers' least share of a change.
  enum class MainPath { Direct, Scaled, Debris };
  struct FrameReport : Frame {
    MainPath path = MainPath::Direct;
    float amin = 1.0f;
  };
  const FrameReport& LastFrame() const { return lastFrame; }

 protected:
  // Opt-ins, called by an effect's constructor before SetupEffect.
  void EnableState(float scale = 1.0f, int passes = 1);
  void EnablePre(float scale = 0.5f, double pixelBudget = 1036800.0, int cellWidth = 0, int cellHeight = 0);
  void EnableHistory(int count, float scale = 0.5f, float interval = 0.1f);

  // Registers the common parameters after the effect's own and assembles the main, pre and
  // state program texts around the effect's fragment code.
  void SetupEffect(const std::string& effectCode, int with3D, int autoMaterialPreset, int maskPreset);

 private:
  void RegisterMotionParams();
  void RegisterCommonParams(bool with3D, int maskPreset);
  void SetDisplayNames();
  bool CompileAux(ShaderProgram& program, const char* fragment);
  bool CompileVariant(ShaderProgram& program, const std::string& source);

  // The viewport, input mapping and render size of a frame.
  Frame SizeFrame(const FFGLTextureStruct& input) const;
  void RestoreViewport(const Frame& frame) const;
  // `fieldTexel`: one texel of the analysis targets, for every pass that reads them.
  void SetFieldTexel(ShaderProgram& program) const;
  // Analysis targets, all at 480 x fieldHeight; false when any cannot be made.
  bool EnsureFieldGroup(int rows);
  void RunMaskField(const Frame& frame, float maskMode, float lumaKey, float amin);
  // Input stabiliser: returns the texture every later pass reads (the stabilised input, or the
  // host's when the stabiliser does not run or cannot allocate). Runs the motion history too.
  GLuint RunInputStabiliser(const Frame& frame, const FFGLTextureStruct& input, bool revealWanted, bool scopeIsPerson,
                            float edgeSmooth);
  bool EnsureMotionHistory(unsigned width, unsigned height);
  void RunMotionHistory(unsigned width, unsigned height);
  void RunMotionField(const Frame& frame);
  // Frame-rate independent decay of the motion trails: Motion_Decay^(60 * simDt).
  float MotionDecay(float fallback) const;
  // Updates simDt from the host time, then runs both physics stages and the inertia low-pass.
  void RunPhysics(const Frame& frame);
  // Memory passes.
  void CaptureHistory(const Frame& frame);
  void RunPre(const Frame& frame);
  void RunState(const Frame& frame);
  // Binds what the pre, state and main passes all read: the input, the mask field, the motion
  // and physics fields and the bar clock. `physSampler` (0 = none) filters the physics field.
  void BindAnalysis(ShaderProgram& program, ScopedPassInputs& inputs, const Frame& frame, GLuint physSampler = 0);
  void BindMemoryForMain(ShaderProgram& program, ScopedPassInputs& inputs);
  // The main pass and where it draws.
  MainPath ChooseMainTarget(const Frame& frame);
  void RunMainPass(const Frame& frame, MainPath path);
  void Blit(const Frame& frame);

 protected:
  int autoMaterial = 0;
  bool brandKit = false;
  bool engineMotion = false;
  bool stateEnabled = false;
  bool stabActive = false;
  bool revealActive = false;

  ShaderProgram blitProgram;
  SharedTargetRef scaledTarget = nullptr;
  unsigned scaledWidth = 0, scaledHeight = 0;
  PerfLog perfLog;

  int historyCount = 0;
  float historyScale = 0.5f;
  float historyInterval = 0.1f;
  RenderTarget echoTargets[4];
  ShaderProgram echoCopyProgram;
  int echoNext = 0;
  unsigned echoWidth = 0, echoHeight = 0;
  double echoLastTime = -1.0;
  double echoTimes[4] = {0, 0, 0, 0};

  bool preEnabled = false;
  float preScale = 0.5f;
  double prePixelBudget = 1036800.0;
  int preCellWidth = 0;
  int preCellHeight = 0;
  std::string preSource;
  ShaderProgram preProgram;
  RenderTarget preTarget;
  unsigned preWidth = 0, preHeight = 0;

  float stateScale = 1.0f;
  int statePasses = 1;
  std::string stateSource;
  ShaderProgram stateProgram;
  TargetPair statePair;
  unsigned stateWidth = 0, stateHeight = 0;
  double stateLastTime = -1.0;
  float stateDt = 1.0f / 60.0f;

  ShaderProgram motionProgram;
  TargetPair motionPair;
  int motionWarm = 0;

  ShaderProgram physicsProgram;
  TargetPair physPair;
  RenderTarget inertiaTarget;
  ShaderProgram inertiaProgram;
  Sampler displacementSampler;  // mipmap filtering of the physics field for the inertial shift
  bool genericInertia = false;
  TargetPair physVPair;
  int physWarm = 0;
  double physLastTime = -1.0;

  bool debrisFailed = false;
  bool revealFailed = false;
  bool blitFailed = false;

  float simDt = 1.0f / 60.0f;

  ShaderProgram inputStabProgram;
  ShaderProgram fieldStabProgram;
  TargetPair stabInputPair;
  TargetPair maskFieldPair;
  unsigned stabWidth = 0, stabHeight = 0;
  int stabInputWarm = 2;
  int maskFieldWarm = 2;

  ShaderProgram motionHistProgram;
  TargetPair revealPair;
  int revealWarm = 2;

  ShaderProgram fieldProgram;
  ShaderProgram blurProgram;
  RenderTarget fieldTarget;
  RenderTarget blurTarget;

  BarClock barClock;  // bars counted on top of the host's bar phase

  unsigned fieldWidth = 0, fieldHeight = 0;

  FrameReport lastFrame;
};

}  // namespace qelfx
