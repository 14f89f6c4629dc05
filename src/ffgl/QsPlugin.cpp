#include "ffgl/QsPlugin.h"

#include <algorithm>

#include "ffgl/EffectShaderText.h"
#include "engine/gpu/ScopedBindings.h"

namespace ffglqs {

Plugin::Plugin() : clock_(qelfx::WallClockNanoseconds()) {}

Plugin::~Plugin() = default;

namespace {

bool IsFloatParam(const Param& param) {
  const auto type = param.GetType();
  return type != ffgl::kParamBoolean && type != ffgl::kParamEvent && type != ffgl::kParamBuffer;
}

}  // namespace

std::string Plugin::FragmentPrelude() const { return FragmentPrelude({}); }

std::string Plugin::FragmentPrelude(const std::vector<std::string>& zeroConstants) const {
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
        if (std::find(zeroConstants.begin(), zeroConstants.end(), param->GetName()) != zeroConstants.end()) {
          text += "const float " + param->GetName() + " = 0.0;\n";
        } else {
          text += "uniform float " + param->GetName() + ";\n";
        }
        break;
    }
  }
  return text;
}

std::vector<std::string> Plugin::LeanParams() const {
  std::vector<std::string> names;
  for (const std::string& name : leanWhileZero_) {
    const Param* param = FindParam(name);
    if (param != nullptr && IsFloatParam(*param) &&
        std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

bool Plugin::LeanParamsAtZero() const {
  for (const Param* param : leanParams_) {
    if (param->GetValue() != 0.0f) return false;
  }
  return true;
}

FFResult Plugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return ffgl::kFail;
  if (!mainShader.Compile(kEffectVS, "", FragmentPrelude() + fragmentShader_)) return ffgl::kFail;
  // The lean program only saves time: if it does not build, every frame runs the full one.
  const std::vector<std::string> lean = LeanParams();
  leanParams_.clear();
  for (const std::string& name : lean) leanParams_.push_back(FindParam(name));
  if (!lean.empty()) leanShader_.Compile(kEffectVS, "", FragmentPrelude(lean) + fragmentShader_);
  if (!quad.Build()) return ffgl::kFail;
  if (Init() != ffgl::kSuccess) return ffgl::kFail;
  StoreViewport(*viewport);
  return ffgl::kSuccess;
}

FFResult Plugin::DeInitGL() {
  mainShader.Release();
  leanShader_.Release();
  leanThisFrame_ = false;
  quad.Release();
  Clean();
  return ffgl::kSuccess;
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* frame) {
  clock_.Advance(qelfx::ProcessClockMode(), GetHostTime(), qelfx::WallClockNanoseconds());
  leanThisFrame_ = leanShader_.Ready() && LeanParamsAtZero();
  qelfx::ShaderProgram& main = MainShader();
  ffglex::ScopedShaderBinding bindMain(main.Name());
  SetFrameUniforms(main);
  SetParamUniforms(main);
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
  qelfx::ShaderProgram& main = MainShader();
  ffglex::ScopedShaderBinding bindMain(main.Name());
  ffglex::ScopedUnitTexture bindInput(0, input.Handle);
  main.SetInt("inputTexture", 0);
  main.SetVec2("maxUV", static_cast<float>(input.Width) / static_cast<float>(input.HardwareWidth),
               static_cast<float>(input.Height) / static_cast<float>(input.HardwareHeight));
  quad.Draw();
  return ffgl::kSuccess;
}

}  // namespace ffglqs
