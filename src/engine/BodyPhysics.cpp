#include "engine/BodyPhysics.h"

#include <algorithm>
#include <cmath>

#include "engine/shaders/PassShaders.h"
#include "engine/shaders/PhysicsShaders.h"

namespace qelfx {

bool BodyPhysics::Compile() {
  return flowGradientProgram.Compile(kPassVS, "", kFlowGradientFS) && physicsProgram.Compile(kPassVS, "", kPhysicsFS);
}

Size BodyPhysics::FlowGridSize(Size field) {
  return {2 * (field.width + 2 * kFlowPad), 2 * (field.height + 2 * kFlowPad)};
}

bool BodyPhysics::CompileInertia() {
  return inertiaProgram.Compile(kPassVS, "", kInertiaFS);
}

Size BodyPhysics::InertiaSize(Size field) {
  // A quarter of the analysis size, rounded up: the gather reads 4 x 4 texels per texel.
  return {(field.width + 3) / 4, (field.height + 3) / 4};
}

bool BodyPhysics::Ensure(Size field, bool withInertia) {
  const auto w = static_cast<unsigned>(field.width), h = static_cast<unsigned>(field.height);
  const Size shift = InertiaSize(field);
  const auto sw = static_cast<unsigned>(shift.width), sh = static_cast<unsigned>(shift.height);
  const Ensured velocity = EnsurePair(physPair, w, h, GL_RGBA16F);
  Ensured made = velocity == Ensured::Failed ? velocity : EnsurePair(physVPair, w, h, GL_RGBA16F);
  const Size grid = FlowGridSize(field);
  if (made != Ensured::Failed &&
      EnsureTarget(flowGrid, static_cast<unsigned>(grid.width), static_cast<unsigned>(grid.height), GL_RGBA32F) ==
          Ensured::Failed) {
    made = Ensured::Failed;
  }
  // Full precision throughout: the sums are divided by each other, and a body at rest must not
  // creep by the rounding of half floats. The grid is small.
  for (RenderTarget* target : {&inertiaGather, &inertiaTotal, &inertiaBlur, &inertiaTarget}) {
    if (made == Ensured::Failed || !withInertia) break;
    const bool oneTexel = target == &inertiaTotal;
    const Ensured one = EnsureTarget(*target, oneTexel ? 1u : sw, oneTexel ? 1u : sh, GL_RGBA32F);
    if (one != Ensured::Kept) made = one;
  }
  if (made == Ensured::Failed) return false;
  if (velocity == Ensured::Kept && made == Ensured::Kept && stepTargets[0].Exists() && stepTargets[1].Exists()) {
    return true;
  }
  for (int i = 0; i < 2; ++i) {
    if (!stepTargets[i].Create(physVPair[i], physPair[i])) return false;
  }
  // The physics reads its own previous output: it starts at rest. The shift is read by the
  // main pass even in a frame that does not make it (Inertia 0): never let it hold garbage.
  for (const RenderTarget* target : {&physPair[0], &physPair[1], &physVPair[0], &physVPair[1], &inertiaTarget}) {
    ClearTarget(*target);
  }
  physWarm = 2;
  physLastTime = -1.0;
  return true;
}

void BodyPhysics::Step(const FrameContext& frame, float inertia) {
  // The engine's step follows the host's time: 1/60 s when there is no usable previous step,
  // and never more than 1/15 s, so a pause cannot fling anything.
  const double now = frame.hostTime;
  if (physLastTime < 0.0 || physLastTime >= now) {
    simDt = 1.0f / 60.0f;
  } else {
    simDt = static_cast<float>(std::clamp(now - physLastTime, 1.0 / 240.0, 1.0 / 15.0));
  }
  physLastTime = now;

  const GLuint field = frame.maskField;
  const GLuint velocity = physPair.Current().Texture();
  const GLuint spring = physVPair.Current().Texture();
  DrawPass(flowGradientProgram, flowGrid, *frame.quad, {{"fieldTex", 0, field}, {"physVTex", 1, spring}},
           [&](ShaderProgram& p) {
             frame.SetFieldTexel(p);
             p.SetFloat("dt", simDt);
           });
  // One computation with two outputs, the spring's and the body's, in one draw.
  const Framebuffer& target = stepTargets[1 - physPair.Index()];
  DrawPass(physicsProgram, target.Name(), target.Width(), target.Height(), *frame.quad,
           {{"fieldTex", 0, field}, {"physTex", 1, velocity}, {"physVTex", 2, spring}, {"gradTex", 3, flowGrid.Texture()}},
           [&](ShaderProgram& p) {
             frame.SetFieldTexel(p);
             p.SetFloat("dt", simDt);
             p.SetFloat("warm", physWarm < 1 ? 1.0f : 0.0f);
             p.SetFloat("inertia", inertia);
           });
  physPair.Flip();
  physVPair.Flip();
  if (physWarm > 0) --physWarm;
  if (frame.inertiaShift && inertiaTarget.Exists()) MakeInertialShift(frame);
  frame.RestoreViewport();
}

void BodyPhysics::MakeInertialShift(const FrameContext& frame) {
  // The same Gaussian across and down: the shift's texels are square on screen, as the
  // analysis texels are.
  const float sigma = kNearScale * static_cast<float>(inertiaTarget.Height());
  // Three sigmas hold all but 0.3 % of the weight; very tall pictures are cut at fewer.
  const int radius = std::min(static_cast<int>(std::ceil(3.0f * sigma)), 128);
  auto pass = [&](int stage, const RenderTarget& to, std::initializer_list<PassInput> inputs) {
    frame.Draw(inertiaProgram, to, inputs, [&](ShaderProgram& p) {
      p.SetInt("stage", stage);
      p.SetFloat("sigma", sigma);
      p.SetInt("radius", radius);
    });
  };
  pass(0, inertiaGather, {{"physTex", 0, physPair.Current().Texture()}, {"fieldTex", 1, frame.maskField}});
  pass(1, inertiaTotal, {{"src", 0, inertiaGather.Texture()}});
  pass(2, inertiaBlur, {{"src", 0, inertiaGather.Texture()}});
  pass(3, inertiaTarget, {{"src", 0, inertiaBlur.Texture()}, {"totalTex", 1, inertiaTotal.Texture()}});
}

void BodyPhysics::Release() {
  flowGradientProgram.Release();
  flowGrid.Release();
  physicsProgram.Release();
  inertiaProgram.Release();
  stepTargets[0].Release();
  stepTargets[1].Release();
  physPair.Release();
  physVPair.Release();
  inertiaGather.Release();
  inertiaTotal.Release();
  inertiaBlur.Release();
  inertiaTarget.Release();
}

}  // namespace qelfx
