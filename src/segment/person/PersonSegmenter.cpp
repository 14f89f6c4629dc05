#include "segment/person/PersonSegmenter.h"

#include <cmath>

#include "clocks/WorkPace.h"
#include "platform/DebugOutput.h"
#include "segment/model/EmbeddedModel.h"

namespace qelfx::segment {

namespace {

// Full floats between the layers: as exact as the CPU (half floats are off by up to 0.0007 on
// average and 0.15 at the person's edge), and faster to read on a CPU rasteriser.
constexpr GLenum kTensorFormat = GL_RGBA32F;
// The network's passes run while it is being made, a frame's share: a driver that finishes a
// program's code for each new state at a draw (Mesa's llvmpipe does, tens of milliseconds
// apiece) spreads that work over frames. On the Frames pace (clocks/WorkPace.h) a frame's share
// ends at the first draw of a program only, so that it is the same on every machine.
constexpr double kWarmBudgetMs = 25.0;

}  // namespace

GLuint PersonSegmenter::Run(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight) {
  if (phase_ == Phase::Failed) return 0;
  if (phase_ != Phase::Ready) {
    ++framesMaking_;
    if (!MakeStep(frame, input, inputWidth, inputHeight)) Fail(failReason_);
    frame.RestoreViewport();
    return 0;
  }
  std::string why;
  if (!upsample_.Ensure(inputWidth, inputHeight, &why)) {
    Fail(why);
    frame.RestoreViewport();
    return 0;
  }
  network_.Run(input, frame.maxU, frame.maxV);
  upsample_.Run(*frame.quad, input, frame.maxU, frame.maxV, Mask(frame, input, inputWidth, inputHeight));
  frame.RestoreViewport();
  return upsample_.Keyed().Texture();
}

bool PersonSegmenter::MakeStep(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight) {
  switch (phase_) {
    case Phase::Load: {
      const bool loaded = sources_.model != nullptr
                              ? LoadNetwork(sources_.model, sources_.modelSize, &model_, &failReason_)
                              : LoadEmbeddedNetwork(&model_, &failReason_);
      if (!loaded) {
        failReason_ = "the person segmentation model does not load: " + failReason_;
        return false;
      }
      phase_ = Phase::BuildNetwork;
      return true;
    }
    case Phase::BuildNetwork:
      if (!network_.BuildStep(model_, kTensorFormat, &failReason_)) return false;
      if (network_.Ready()) {
        model_ = Network{};  // the weights live on the GPU now
        phase_ = Phase::BuildUpsample;
      }
      return true;
    case Phase::BuildUpsample: {
      bool done = false;
      if (!upsample_.CompileNext(&done, &failReason_, sources_.keyFragment)) return false;
      if (done) phase_ = Phase::Warm;
      return true;
    }
    case Phase::Warm:
      // The real passes on this frame, a share of them a frame.
      if (network_.WarmStep(input, frame.maxU, frame.maxV, PacedBudgetMs(kWarmBudgetMs))) phase_ = Phase::WarmKey;
      return true;
    case Phase::WarmKey:
      if (!upsample_.Ensure(inputWidth, inputHeight, &failReason_)) return false;
      if (upsample_.Run(*frame.quad, input, frame.maxU, frame.maxV, network_.Output().Texture(), true)) {
        phase_ = Phase::Ready;
      }
      return true;
    case Phase::Ready:
    case Phase::Failed: break;
  }
  return true;
}

BodyPath::Frame PersonSegmenter::BodyFrame(const FrameContext& frame, GLuint input, unsigned inputWidth,
                                           unsigned inputHeight) const {
  BodyPath::Frame body;
  body.texture = input;
  body.maxU = frame.maxU;
  body.maxV = frame.maxV;
  body.width = static_cast<int>(std::lround(inputWidth * frame.maxU));
  body.height = static_cast<int>(std::lround(inputHeight * frame.maxV));
  body.selfieMask = network_.Output().Texture();
  return body;
}

bool PersonSegmenter::MakeBodyStep(const FrameContext& frame, GLuint input, unsigned inputWidth,
                                   unsigned inputHeight) {
  std::string why;
  if (!body_.MakeStep(BodyFrame(frame, input, inputWidth, inputHeight), sources_.body, &why)) {
    // The selfie network carries on alone.
    bodyFailed_ = true;
    platform::Report("Person (AI) finds no whole bodies, only faces near the camera: " + why + "\n");
    return false;
  }
  return true;
}

GLuint PersonSegmenter::Mask(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight) {
  if (bodyFailed_) return network_.Output().Texture();
  if (!body_.Ready()) {
    // A piece of the body path a frame, after this frame's selfie network; the frame of its last
    // piece is keyed by the selfie network alone (that piece draws an earlier frame's body) and
    // the body joins in the next.
    ++bodyFramesMaking_;
    MakeBodyStep(frame, input, inputWidth, inputHeight);
    return network_.Output().Texture();
  }
  return body_.Run(BodyFrame(frame, input, inputWidth, inputHeight));
}

void PersonSegmenter::Fail(const std::string& why) {
  network_.Release();
  body_.Release();
  upsample_.Release();
  model_ = Network{};
  phase_ = Phase::Failed;
  failReason_ = why;
  platform::Report("Person (AI) is off, the input's alpha is used instead: " + why + "\n");
}

void PersonSegmenter::Release() {
  network_.Release();
  upsample_.Release();
  body_.Release();
  bodyFailed_ = false;
  model_ = Network{};
  phase_ = Phase::Load;
  framesMaking_ = 0;
  bodyFramesMaking_ = 0;
  failReason_.clear();
}

size_t PersonSegmenter::GpuBytes() const { return network_.GpuBytes() + upsample_.GpuBytes() + body_.GpuBytes(); }

}  // namespace qelfx::segment
