#pragma once

// The whole-body path of the person segmentation: the pose detector and landmark network with
// the tracking passes around them (segment/person/PoseRegion.h), run a frame at a time in that header's
// order. It follows up to kPosePeople whole bodies (a band on a stage), each in a slot of its
// own, each found as far from the camera as the models' own runtime finds one, which depends on
// the picture (on 16:9 test frames the footballer of tests/data/pose down to a quarter of the
// frame's height, the basketball player to some 0.33), where the selfie network finds only faces
// and shoulders near the camera; their masks are laid over the selfie network's grid and the
// largest kept, so the guided key downstream sees one mask.
//
// Until the network runner takes a batch, the landmark network runs once a slot (each run drawn
// only when its slot holds somebody) and its outputs are copied into stacked textures, slot b in
// rows b * h on, that the passes after read in one draw each. A frame submits 507 draws; the GPU
// draws 109 of them with one person tracked (210 in every eighth frame, when the detector looks
// for more while a slot is free) and 406 with four, the detector skipped.
//
// The grid is the selfie network's own 256 x 144 (GuidedUpsample's guide): the guided filter fits
// its model on that grid, so a finer one would be averaged away before the key. Even a body a
// third of the frame high spans 48 rows of it, its limbs two to four texels; the filter puts the
// outline back on the colour edge inside each texel.
//
// Each body's own mask is smoothed over time on that grid before they are combined, as the
// models' runtime smooths its segmentation: where the network is unsure of a texel (near 0.5) it
// keeps much of the last frame's value, where it is sure little (PosePasses::SmoothMask). A frame
// where its slot tracks nobody starts it afresh, and so does the first frame that runs once the
// path is made (the frame that makes its last piece draws an earlier frame's bodies: Joined()).
// An empty slot's landmark network is not drawn at all (the GPU skips it on a query,
// PosePasses::BeginLandmarks); with nobody the mask is the selfie one.
//
// It is made a piece a frame, like the selfie path (PersonSegmenter.h): the two models loaded,
// each network's programs compiled one a frame, its passes run a budget a frame, then the tracking
// passes drawn once each over a few frames, on the real frame.

#include <cstddef>
#include <string>

#include "engine/gpu/RenderTarget.h"
#include "segment/net/GpuNetwork.h"
#include "segment/person/PoseRegion.h"
#include "segment/model/TfliteModel.h"

namespace qelfx::segment {

class BodyPath {
 public:
  // The models' bytes; null: the compiled-in ones.
  struct Sources {
    const unsigned char* detector = nullptr;
    size_t detectorSize = 0;
    const unsigned char* landmark = nullptr;
    size_t landmarkSize = 0;
  };

  // The picture of a frame: a texture whose uv scaled by maxUV is the picture, of width x height
  // pixels, and the selfie network's mask of it (a 256 x 144 R32F texture).
  struct Frame {
    GLuint texture = 0;
    float maxU = 1.0f, maxV = 1.0f;
    int width = 0, height = 0;
    GLuint selfieMask = 0;
  };

  // One piece of making it, on this frame; false with the reason when a piece cannot be made
  // (everything made so far is released).
  bool MakeStep(const Frame& frame, const Sources& sources, std::string* error);
  bool Ready() const { return phase_ == Phase::Ready; }
  // The frame's passes; the combined mask is Mask() (its texture returned, 0 when not ready).
  GLuint Run(const Frame& frame);
  // Whether a frame has run since it became ready: the frame it becomes ready in draws the
  // network's outputs of an earlier frame, so its Mask() is cleared and not to be keyed with.
  bool Joined() const { return joined_; }
  void Release();

  // The selfie mask and the bodies' smoothed segmentations, the largest at each texel, in red
  // (256 x 144, RGBA32F, bottom row first; green the bodies alone, blue 1 while anybody is
  // tracked: PosePasses::Combine).
  const RenderTarget& Mask() const { return mask_; }
  // The 33 body points of each slot in the last frame, a row a slot (PosePasses::LandmarkTarget()).
  const RenderTarget& Landmarks() const { return pose_.LandmarkTarget(); }
  size_t GpuBytes() const;

 private:
  enum class Phase {
    LoadDetector,
    LoadLandmark,
    BuildDetector,
    BuildLandmark,
    BuildPasses,
    WarmInput,
    WarmDetector,
    WarmRegion,
    WarmLandmark,
    WarmMask,
    Ready
  };
  bool FindOutputs(std::string* error);
  void DetectorPasses(const Frame& frame);
  void LandmarkPasses(const Frame& frame);
  // The body's mask over the grid, smoothed, laid over the selfie mask into the next grid.
  void MaskPasses(const Frame& frame, GLuint region);

  Phase phase_ = Phase::LoadDetector;
  Network detectorModel_, landmarkModel_;
  GpuNetwork detector_, landmark_;
  PosePasses pose_;
  RenderTarget bodyMask_;  // this frame's body masks before smoothing, a grid a slot stacked (R32F)
  RenderTarget grids_[2];  // this frame's smoothed body grids and the last frame's, stacked alike
  RenderTarget mask_;      // the combined grid (Mask())
  int current_ = 0;
  bool joined_ = false;
  // The networks' outputs by what they are (OutputTensor indices).
  int regressors_ = -1, scores_ = -1;
  int points_ = -1, presence_ = -1, segmentation_ = -1, heatmaps_ = -1;
};

}  // namespace qelfx::segment
