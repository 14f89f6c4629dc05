#include "ffgl/QsPlugin.h"

#include "ffgl/EffectShaderText.h"
#include "engine/gpu/ScopedBindings.h"

namespace ffglqs {

Plugin::Plugin() : clock_(qelfx::WallClockNanoseconds()) {}

Plugin::~Plugin() = default;

std::string Plugin::FragmentPrelude() const {
  std::string text = kFragmentHeader;
  for (unsigned i = 0; i < GetNumParams(); ++i) {
    const Param* param = GetParam(i);
    switch (param->GetType()) {
      case ffgl::kParamBoolean:
      case ffgl::kParamEvent:
        text += "uniform bool " + param->GetName() + ";\n";
        break;
      case ffgl::kParamBuffer:
        break;
      default:
        text += "uniform float " + param->GetName() + ";\n";
        break;
    }
  }
  return text;
}

FFResult Plugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return ffgl::kFail;
  if (!mainShader.Compile(kEffectVS, "", FragmentPrelude() + fragmentShader_)) return ffgl::kFail;
  if (!quad.Build()) return ffgl::kFail;
  if (Init() != ffgl::kSuccess) return ffgl::kFail;
  StoreViewport(*viewport);
  return ffgl::kSuccess;
}

FFResult Plugin::DeInitGL() {
  mainShader.Release();
  quad.Release();
  Clean();
  return ffgl::kSuccess;
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* frame) {
  clock_.Advance(qelfx::ProcessClockMode(), GetHostTime(), qelfx::WallClockNanoseconds());
  ffglex::ScopedShaderBinding bindMain(mainShader.Name());
  SetFrameUniforms(mainShader);
  SetParamUniforms(mainShader);
  Update();
  return Render(frame);
}

FFResult Plugin::Init() { return ffgl::kSuccess; }
void Plugin::Update() {}
FFResult Plugin::Render(ProcessOpenGLStruct*) { return ffgl::kSuccess; }
void Plugin::Clean() {}

void Plugin::SetFrameUniforms(qelfx::ShaderProgram& program) {
  program.SetFloat("time", clock_.Time());
  program.SetFloat("deltaTime", clock_.DeltaTime());
  program.SetInt("frame", clock_.Frame());
  program.SetVec2("resolution", static_cast<float>(GetViewport().width), static_cast<float>(GetViewport().height));
  program.SetFloat("bpm", GetBpm());
  program.SetFloat("phase", GetBarPhase());
}

void Plugin::SetParamUniforms(qelfx::ShaderProgram& program) {
  for (unsigned i = 0; i < GetNumParams(); ++i) {
    const Param* param = GetParam(i);
    program.SetFloat(param->GetName().c_str(), param->GetValue());
  }
}

Effect::Effect() {
  SetMinInputs(1);
  SetMaxInputs(1);
}

FFResult Effect::Render(ProcessOpenGLStruct* frame) {
  if (frame == nullptr || frame->numInputTextures < 1 || frame->inputTextures == nullptr ||
      frame->inputTextures[0] == nullptr) {
    return ffgl::kFail;
  }
  const FFGLTextureStruct& input = *frame->inputTextures[0];
  if (input.HardwareWidth == 0 || input.HardwareHeight == 0) return ffgl::kFail;
  ffglex::ScopedShaderBinding bindMain(mainShader.Name());
  ffglex::ScopedUnitTexture bindInput(0, input.Handle);
  mainShader.SetInt("inputTexture", 0);
  mainShader.SetVec2("maxUV", static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth),
                     static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight));
  quad.Draw();
  return ffgl::kSuccess;
}

}  // namespace ffglqs
