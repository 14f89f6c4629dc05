#pragma once

// The person segmentation stage: finds the person in a plain camera picture and hands the
// frame's later stages the picture keyed by it, as if a keyer upstream had cut the person out.
// It runs first in a frame's analysis, and only while the effect asks for it.
//
// It is made when first needed and a piece at a time: per frame one program compiled, or a
// share of the passes run for the first time (a driver may finish a program's code at a draw),
// so switching it on mid-show never freezes a frame; until it is ready Run gives no keyed
// picture and the frame keeps the mask source it had. A part that cannot be
// made fails the stage for good (until Release): the reason is logged once and frames carry on
// with the input's alpha.
//
// Two paths find the person: the selfie network (faces and shoulders near the camera, any number
// of them) and the whole-body path (segment/person/BodyPath.h: one whole body, tracked from frame to
// frame). Their masks are combined, the larger at each texel, before the guided key. The stage keys
// with the selfie network's mask as soon as that network and the key are made; the body path is
// made after, a piece in each of the keyed frames that follow, and its mask joins in the frame
// after it is ready. When it cannot be made the reason is logged once and the selfie network
// carries on alone.

#include <cstddef>
#include <string>

#include "engine/FrameContext.h"
#include "segment/person/BodyPath.h"
#include "segment/net/GpuNetwork.h"
#include "segment/person/GuidedUpsample.h"
#include "segment/model/TfliteModel.h"

namespace qelfx::segment {

class PersonSegmenter {
 public:
  // What it is made from; by default the compiled-in model and the usual program texts.
  struct Sources {
    const unsigned char* model = nullptr;  // null: the compiled-in model
    size_t modelSize = 0;
    const char* keyFragment = nullptr;  // null: the usual key program
    BodyPath::Sources body;             // null: the compiled-in pose models
  };
  void SetSources(const Sources& sources) { sources_ = sources; }

  // This frame's keyed input: `input` (the frame's current input, a texture of inputWidth x
  // inputHeight whose picture covers maxUV of it) times the person mask, a texture of the same
  // size. 0 while it is being made (a piece of it was made this frame) and when it failed; keyed
  // by the selfie network alone while the whole-body path is made (a piece in each such frame).
  // Restores the frame's viewport.
  GLuint Run(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight);
  // Releases every GL object; the next Run starts making it anew (a failure is forgotten).
  void Release();

  // It keys (its whole-body path may still be being made: BodyReady()).
  bool Ready() const { return phase_ == Phase::Ready; }
  bool Failed() const { return phase_ == Phase::Failed; }
  const std::string& FailReason() const { return failReason_; }
  // The network's own mask (256 x 144, bottom row first) of the last frame, and the keyed frame.
  const RenderTarget& NetworkMask() const { return network_.Output(); }
  const RenderTarget& Keyed() const { return upsample_.Keyed(); }
  // The mask the key used in the last frame: the network's and the whole body's, the larger at
  // each texel (the network's own until the bodies' mask joins).
  GLuint KeyMask() const { return body_.Joined() ? body_.Mask().Texture() : network_.Output().Texture(); }
  // The whole-body path: whether it runs, why not, and the 33 body points of each person
  // tracked in the last frame, a row a slot (segment/person/PoseRegion.h's Landmarks() layout;
  // read it, nothing else draws there).
  bool BodyReady() const { return body_.Ready(); }
  bool BodyFailed() const { return bodyFailed_; }
  const RenderTarget& BodyLandmarks() const { return body_.Landmarks(); }
  // Frames spent making it since the last Release (until its first keyed frame), frames that made
  // a piece of the body path (keyed ones), and the bytes of its GPU textures.
  int FramesMaking() const { return framesMaking_; }
  int BodyFramesMaking() const { return bodyFramesMaking_; }
  size_t GpuBytes() const;

 private:
  enum class Phase { Load, BuildNetwork, BuildUpsample, Warm, WarmKey, Ready, Failed };
  // One piece of making it; false when that piece failed.
  bool MakeStep(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight);
  void Fail(const std::string& why);
  BodyPath::Frame BodyFrame(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight) const;
  // One piece of the body path; false when it failed (said once, the body path is then off).
  bool MakeBodyStep(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight);
  // The frame's mask for the key: the network's, with the body's laid over it when it runs; while
  // the body path is made, a piece of it.
  GLuint Mask(const FrameContext& frame, GLuint input, unsigned inputWidth, unsigned inputHeight);

  Sources sources_;
  Phase phase_ = Phase::Load;
  Network model_;
  GpuNetwork network_;
  GuidedUpsample upsample_;
  BodyPath body_;
  bool bodyFailed_ = false;
  int framesMaking_ = 0;
  int bodyFramesMaking_ = 0;
  std::string failReason_;
};

}  // namespace qelfx::segment
