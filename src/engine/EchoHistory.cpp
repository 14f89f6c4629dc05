/*
 * Keeps a ring of downscaled copies of the input and hands them to the main program, newest first.
 * Capture makes the targets, then fills one slot or all of them and records the time of each;
 * BindForMain walks back from the write position and turns those times into ages. Both share
 * `echoNext`, the slot to be written next, and do nothing until every configured slot exists.
 */
#include "engine/EchoHistory.h"

#include <algorithm>

#include "engine/shaders/EchoCopyShader.h"
#include "engine/shaders/PassShaders.h"

namespace qelfx {

void EchoHistory::Configure(int count, float scale, float interval) {
  historyCount = std::clamp(count, 0, kSlots);
  historyScale = scale;
  historyInterval = interval;
}

bool EchoHistory::Compile() { return echoCopyProgram.Compile(kPassVS, "", kEchoCopyFS); }

// A count of zero is not ready, which also keeps the modulo by `historyCount` in Capture and
// BindForMain from dividing by zero.
bool EchoHistory::Ready() const {
  if (historyCount <= 0) return false;
  for (int i = 0; i < historyCount; ++i) {
    if (!echoTargets[i].Exists()) return false;
  }
  return true;
}

void EchoHistory::Capture(const FrameContext& frame, std::optional<float> delay) {
  const Size size = CappedScaledSize(frame.width, frame.height, historyScale);
  bool refill = false;
  for (int i = 0; i < historyCount; ++i) {
    const Ensured made =
        EnsureTarget(echoTargets[i], static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), GL_RGBA8);
    if (made == Ensured::Failed) {
      // One failure drops every slot, so Ready() turns false and Capture returns below; the next
      // frame tries again.
      for (RenderTarget& slot : echoTargets) slot.Release();
      refill = true;
      break;
    }
    // A single newly made target has no picture yet, so all slots are refilled together.
    refill = refill || made == Ensured::Made;
  }
  const double now = frame.hostTime;
  if (echoLastTime < 0.0 || now < echoLastTime || now - echoLastTime > 1.5) refill = true;

  // An echo shorter than 20 ms would be the frame itself.
  const double interval = delay.has_value() ? std::max(0.02f, *delay) : historyInterval;
  if (!Ready()) return;
  if (!refill && now - echoLastTime < interval) return;

  auto capture = [&](int slot) {
    frame.Draw(echoCopyProgram, echoTargets[slot], {{"inputTexture", 0, frame.input}},
               [&](ShaderProgram& p) { p.SetVec2("maxUV", frame.maxU, frame.maxV); });
    echoTimes[slot] = now;
  };
  if (refill) {
    // All slots get the current frame and time, so no echo shows undefined or outdated content.
    for (int i = 0; i < historyCount; ++i) capture(i);
    echoNext = 0;
  } else {
    capture(echoNext);
    echoNext = (echoNext + 1) % historyCount;
  }
  echoLastTime = now;
  frame.RestoreViewport();
}

void EchoHistory::BindForMain(ShaderProgram& program, ScopedPassInputs& inputs, double hostTime) const {
  if (!Ready()) return;
  static const char* const kSamplers[kSlots] = {"echoTex0", "echoTex1", "echoTex2", "echoTex3"};
  float ages[kSlots] = {0, 0, 0, 0};
  for (int i = 0; i < kSlots; ++i) {
    // Fewer echoes than slots: the oldest one fills the rest.
    const int k = std::min(i, historyCount - 1);
    // Adding the count before the second modulo keeps the slot from going negative: with 3 echoes
    // and echoNext 0, k = 0 gives -1, then 2, the slot written last.
    const int slot = ((echoNext - 1 - k) % historyCount + historyCount) % historyCount;
    inputs.Add(program, {kSamplers[i], static_cast<GLuint>(kUnitEcho0 + i), echoTargets[slot].Texture()});
    ages[i] = static_cast<float>(std::max(0.0, hostTime - echoTimes[slot]));
  }
  program.SetVec4("echoAge", ages[0], ages[1], ages[2], ages[3]);
  program.SetInt("echoCount", historyCount);
}

void EchoHistory::Release() {
  for (RenderTarget& slot : echoTargets) slot.Release();
  echoCopyProgram.Release();
  echoNext = 0;
  echoLastTime = -1.0;
}

}  // namespace qelfx
