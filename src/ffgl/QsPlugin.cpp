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

std::string Plugin::MainText(bool lean) const {
  return lean ? FragmentPrelude(LeanParams()) + fragmentShader_ : FragmentPrelude() + fragmentShader_;
}

std::string Plugin::LeanMainText(const std::string& defines) const {
  return FragmentPrelude(LeanParams()) + defines + fragmentShader_;
}

FFResult Plugin::InitGL(const FFGLViewportStruct* viewport) {
  if (viewport == nullptr) return ffgl::kFail;
  leanParams_.clear();
  for (const std::string& name : LeanParams()) leanParams_.push_back(FindParam(name));
  // One main program now, to fail instantiation on code that does not compile: the lean one
  // where there is one (the parameters' defaults ask for it, and it compiles the same code with
  // constants in place of some uniforms). The other is built when a frame asks for it, or in
  // the background; the lean program only saves time, so the full one stands in if it fails.
  drewFrame_ = false;
  buildTried_[0] = buildTried_[1] = false;
  drawn_[0] = drawn_[1] = false;
  if (!leanParams_.empty()) {
    buildTried_[1] = true;
    leanShader_.Compile(kEffectVS, "", MainText(true));
  }
  if (!leanShader_.Ready()) {
    buildTried_[0] = true;
    if (!mainShader.Compile(kEffectVS, "", MainText(false))) return ffgl::kFail;
  }
  leanThisFrame_ = leanShader_.Ready();  // MainShader() until a frame chooses: the one built
  if (!quad.Build()) return ffgl::kFail;
  if (Init() != ffgl::kSuccess) return ffgl::kFail;
  StoreViewport(*viewport);
  return ffgl::kSuccess;
}

FFResult Plugin::DeInitGL() {
  mainShader.Release();
  leanShader_.Release();
  leanThisFrame_ = false;
  mainStandsIn_ = false;
  drewFrame_ = false;
  buildTried_[0] = buildTried_[1] = false;
  drawn_[0] = drawn_[1] = false;
  quad.Release();
  Clean();
  return ffgl::kSuccess;
}

FFResult Plugin::ProcessOpenGL(ProcessOpenGLStruct* frame) {
  clock_.Advance(qelfx::ProcessClockMode(), GetHostTime(), qelfx::WallClockNanoseconds());
  ChooseMainShader();
  qelfx::ShaderProgram& main = MainShader();
  ffglex::ScopedShaderBinding bindMain(main.Name());
  SetFrameUniforms(main);
  SetParamUniforms(main);
  Update();
  const FFResult result = Render(frame);
  if (result == ffgl::kSuccess) drewFrame_ = true;
  return result;
}

void Plugin::ChooseMainShader() {
  const bool leanWanted = !leanParams_.empty() && LeanParamsAtZero();
  qelfx::ShaderProgram& wanted = leanWanted ? leanShader_ : mainShader;
  qelfx::ShaderProgram& other = leanWanted ? mainShader : leanShader_;
  bool& tried = buildTried_[leanWanted ? 1 : 0];
  if (!wanted.Ready() && !tried && (!drewFrame_ || !other.Ready())) {
    // The first frame draws the full picture of the parameters it starts with.
    tried = true;
    wanted.Compile(kEffectVS, "", MainText(leanWanted));
  }
  // A program is used once a frame or a warm-up has drawn it, or when no other one can be: its
  // first draw may cost a driver's compile. The lean program draws the same picture as the full
  // one while it is asked for; the lean one in place of the full one leaves out what the
  // parameters switch on.
  const auto usable = [this](bool lean) {
    const qelfx::ShaderProgram& program = lean ? leanShader_ : mainShader;
    return program.Ready() && (drawn_[lean ? 1 : 0] || !drewFrame_);
  };
  const bool useWanted = usable(leanWanted) || (wanted.Ready() && !usable(!leanWanted));
  leanThisFrame_ = useWanted ? leanWanted : !leanWanted;
  if (!MainShader().Ready()) leanThisFrame_ = leanShader_.Ready();
  mainStandsIn_ = !leanWanted && leanThisFrame_;
  drawn_[leanThisFrame_ ? 1 : 0] = true;
}

qelfx::ShaderProgram* Plugin::MainToWarm() {
  if (mainShader.Ready() && !drawn_[0]) return &mainShader;
  if (leanShader_.Ready() && !drawn_[1]) return &leanShader_;
  return nullptr;
}

void Plugin::MainWarmed(const qelfx::ShaderProgram& program) { drawn_[&program == &leanShader_ ? 1 : 0] = true; }

qelfx::ShaderProgram* Plugin::MainToBuild() {
  if (leanParams_.empty()) return nullptr;
  const bool leanWanted = LeanParamsAtZero();
  for (const bool lean : {leanWanted, !leanWanted}) {
    qelfx::ShaderProgram& program = lean ? leanShader_ : mainShader;
    bool& tried = buildTried_[lean ? 1 : 0];
    if (program.Ready()) continue;
    if (!tried) {
      tried = true;
      program.StartBuild(kEffectVS, "", MainText(lean));
    }
    if (program.Building()) return &program;
  }
  return nullptr;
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
