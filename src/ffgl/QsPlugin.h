#pragma once

#include <memory>
#include <string>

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
  const qelfx::FrameClock& Clock() const { return clock_; }

 protected:
  void AddParam(std::shared_ptr<Param> param) { AddParamObject(std::move(param)); }
  void SetFragmentShader(std::string text) { fragmentShader_ = std::move(text); }
  // Writes `time`, `deltaTime`, `frame`, `resolution`, `bpm` and `phase`; the program must be bound.
  void SetFrameUniforms(qelfx::ShaderProgram& program);
  // Writes every parameter's value to the float uniform of its name; the program must be bound.
  void SetParamUniforms(qelfx::ShaderProgram& program);

  qelfx::ShaderProgram mainShader;
  qelfx::ScreenQuad quad;

 private:
  std::string fragmentShader_;
  qelfx::FrameClock clock_;
};

// A plugin with one input; by default it draws its main program over the input.
class Effect : public Plugin {
 public:
  Effect();
  FFResult Render(ProcessOpenGLStruct* frame) override;
};

}  // namespace ffglqs
