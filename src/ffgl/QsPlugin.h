#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"
#include "ffgl/CFFGLPlugin.h"
#include "ffgl/Params.h"
#include "clocks/FrameClock.h"

namespace ffglqs {

// A plugin with one main fragment program: it publishes parameters that become float
// uniforms of the same name, compiles the main program at GL initialisation, and per frame
// advances the frame clock and uploads the per-frame and parameter uniforms before Render.
class Plugin : public CFFGLPlugin {
 public:
  Plugin();
  ~Plugin() override;

  FFResult InitGL(const FFGLViewportStruct* viewport) override;
  FFResult DeInitGL() override;
  FFResult ProcessOpenGL(ProcessOpenGLStruct* frame) override;

  // Own GL set-up after the main program and the quad exist; failure fails instantiation.
  virtual FFResult Init();
  // Called every frame right before Render.
  virtual void Update();
  // Draws one frame into the framebuffer bound by the host.
  virtual FFResult Render(ProcessOpenGLStruct* frame);
  // Own GL release, called by DeInitGL after the main program and the quad are gone.
  virtual void Clean();

  // The fragment text handed to the main program (without header and parameter uniforms).
  const std::string& GetFragmentShader() const { return fragmentShader_; }
  // Header and parameter uniform declarations that open every fragment program of the plugin.
  std::string FragmentPrelude() const;
  // The same, with the named float parameters declared as the constant 0 instead.
  std::string FragmentPrelude(const std::vector<std::string>& zeroConstants) const;
  // The main program of this frame: the lean one while every parameter given to
  // LeanWhileZero is exactly 0, else the full one.
  qelfx::ShaderProgram& MainShader() { return leanThisFrame_ ? leanShader_ : mainShader; }
  bool LeanThisFrame() const { return leanThisFrame_; }
  // The main program this frame does not run: the full one while the lean one runs and the
  // other way round; null when there is no lean program or the other one is not built.
  qelfx::ShaderProgram* IdleMainShader() {
    qelfx::ShaderProgram& idle = leanThisFrame_ ? mainShader : leanShader_;
    return leanParams_.empty() || !idle.Ready() ? nullptr : &idle;
  }
  // Whether the frame runs another main program than its parameters ask for, because that one
  // is not built yet (the full one while the lean one stands in: the picture without the code
  // the parameters switch on).
  bool MainStandsIn() const { return mainStandsIn_; }
  // The main program to build next in the background, its build started: the one the
  // parameters ask for, else the idle one; null when both are built or have failed. Each
  // ShaderProgram::StepBuild on it advances its build.
  qelfx::ShaderProgram* MainToBuild();
  // A main program that is built and was never drawn, to be drawn once before a frame uses it
  // (see qelfx::ProgramWarmUp); null when there is none. MainWarmed after that draw.
  qelfx::ShaderProgram* MainToWarm();
  void MainWarmed(const qelfx::ShaderProgram& program);
  // Whether a frame was drawn since GL initialisation (the first builds what it draws at once).
  bool DrewFrame() const { return drewFrame_; }
  // Whether the plugin has a lean main program (a parameter was given to LeanWhileZero).
  bool HasLeanMain() const { return !leanParams_.empty(); }
  // The lean main program's text with `defines` (whole lines) between the prelude and the
  // fragment text.
  std::string LeanMainText(const std::string& defines) const;
  const qelfx::FrameClock& Clock() const { return clock_; }

 protected:
  void AddParam(std::shared_ptr<Param> param) { AddParamObject(std::move(param)); }
  void SetFragmentShader(std::string text) { fragmentShader_ = std::move(text); }
  // A float parameter that switches costly code on when it leaves 0 (a lighting look, a
  // reveal mode). Besides the full main program, GL initialisation then builds a lean one in
  // which all such parameters are the constant 0, so the compiler drops the code they guard;
  // frames in which all of them are exactly 0 run it. A constant equal to the uniform's value
  // changes no result; a CPU rasteriser runs both sides of every choice, so it saves the time
  // of the guarded code. Parameters that are not registered, or not floats, are ignored.
  void LeanWhileZero(const std::string& name) { leanWhileZero_.push_back(name); }
  // Writes `time`, `deltaTime`, `frame`, `resolution`, `bpm` and `phase`; the program must be bound.
  void SetFrameUniforms(qelfx::ShaderProgram& program);
  // Writes every parameter's value to the float uniform of its name; the program must be bound.
  void SetParamUniforms(qelfx::ShaderProgram& program);

  qelfx::ShaderProgram mainShader;
  qelfx::ScreenQuad quad;

 private:
  // The registered float parameters among those given to LeanWhileZero.
  std::vector<std::string> LeanParams() const;
  bool LeanParamsAtZero() const;

  std::string fragmentShader_;
  std::vector<std::string> leanWhileZero_;
  std::vector<const Param*> leanParams_;  // those of LeanParams(), found at GL initialisation
  // Which main program the parameters ask for, and the one that runs: a program not built yet
  // is built at once in the first frame, and in the background in later ones.
  void ChooseMainShader();
  std::string MainText(bool lean) const;

  qelfx::ShaderProgram leanShader_;
  bool leanThisFrame_ = false;
  bool mainStandsIn_ = false;
  bool drewFrame_ = false;
  bool buildTried_[2] = {};  // full, lean: a build was started (a failed one is not retried)
  bool drawn_[2] = {};       // full, lean: drawn once, by a frame or a warm-up
  qelfx::FrameClock clock_;
};

// A plugin with one input; by default it draws its main program over the input.
class Effect : public Plugin {
 public:
  Effect();
  FFResult Render(ProcessOpenGLStruct* frame) override;
};

}  // namespace ffglqs
