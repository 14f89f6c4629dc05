#pragma once

// The whole-body tracking around the two pose networks, all as fragment passes: nothing is read
// back, so no frame waits for the GPU. A frame, in this order (the landmark network's outputs
// of the previous frame are still in its tensors until it runs again):
//
//   BeginDetection(RefinedLandmarks(), presence)   the rest up to EndDetection() only when the
//                                                  landmarks will not give the region
//     DetectorInput(frame)                         224 x 224 x 3, -1..1
//     the detector network
//     Detect(regressors, scores)                   to DetectionRegion()
//   EndDetection()
//   Track(RefinedLandmarks(), presence)            the frame's Region()
//   BeginLandmarks(Region())                       the rest up to EndLandmarks() only when the
//                                                  region is valid (somebody was found)
//     LandmarkInput(frame, Region())               256 x 256 x 3, 0..1
//     the landmark network
//     Refine(landmarks, heatmaps)                  to RefinedLandmarks()
//   EndLandmarks()
//   Landmarks(RefinedLandmarks(), Region())        the 33 body points
//   Mask(segmentation, presence, Region())         the mask over a frame-sized grid
//   SmoothMask(mask, previous, Region(), presence) blended with the last frame's where unsure
//
// Tensors are in the packed layout of segment/net/GpuNetwork.h. What the passes read:
//   regressors    1 x 2254 x 12  per anchor: box centre x, y, width, height, then keypoints
//                                0..3 x, y; pixels of the 224 input, relative to the anchor
//   scores        1 x 2254 x 1   the score logit of each anchor
//   landmarks     1 x 1 x 195    39 points x (x, y, z in pixels of the 256 input, visibility
//                                logit, presence logit); 33 and 34 give the next region (the
//                                same layout for RefinedLandmarks())
//   presence      1 x 1 x 1      the person-present score, compared as it is with 0.5 (the
//                                network's last operator on that output is its sigmoid)
//   segmentation  256 x 256 x 1  logits over the region
//   heatmaps      64 x 64 x 39   logits, one channel a point
//
// DetectionRegion() is 3 x kPosePeople, a detection a row, best first: texels 0 and 1 a region,
// texel 2 the box of the anchor it was found around (xmin, ymin, xmax, ymax in 0..1 of the
// detector's square; zeros when the row found nobody).
// A region is a 2 x 1 RGBA32F texture: texel 0 (centre x, centre y, width, height) in 0..1 of
// the frame, y down from the top (width * frame width == height * frame height: a square in
// pixels), texel 1 (angle in radians, valid 0/1, 1 when it came from landmarks, score).
// Landmarks() is 33 x 1 RGBA32F: x, y in 0..1 of the frame (y down; points outside the frame
// fall outside 0..1), z at the scale of x, visibility in 0..1.

#include <cstddef>
#include <string>
#include <vector>

#include "engine/gpu/GlObjects.h"
#include "engine/gpu/GpuQueries.h"
#include "engine/gpu/RenderTarget.h"
#include "engine/gpu/ScreenQuad.h"
#include "engine/gpu/ShaderProgram.h"
#include "segment/net/GpuNetwork.h"

namespace qelfx::segment {

// The detector's anchors: 28 x 28 cells of 2, 14 x 14 of 2 and 7 x 7 of 6 (strides 8, 16, 32,
// 32, 32 over the 224 input), row by row, each cell's anchors together; all of size 1.
constexpr int kPoseAnchorCount = 2254;
constexpr int kPoseDetectorSize = 224;
constexpr int kPoseLandmarkSize = 256;
constexpr int kPoseLandmarkPoints = 39;
constexpr int kPoseBodyPoints = 33;
// The people the detection keeps apart, best first: a band of three or four on a stage, a DJ duo
// or a small crew. Each one tracked costs a landmark network run a frame, so more would cost
// more than a band needs; the detection's rounds cost four passes each.
constexpr int kPosePeople = 4;

struct PoseAnchor {
  float x, y, w, h;  // centre and size in 0..1 of the detector's input
};
std::vector<PoseAnchor> MakePoseAnchors();

// The frame fitted into the detector's square keeping its aspect: the padding left, top, right
// and bottom in 0..1 of the square.
struct LetterboxPadding {
  float left, top, right, bottom;
};
LetterboxPadding LetterboxOf(int frameWidth, int frameHeight);

// The numbers the models' own runtime uses with this pair of networks.
struct PoseOptions {
  float minDetectionScore = 0.5f;   // a detection counts from this score on
  float scoreClip = 100.0f;         // logits are clipped to +-this before the sigmoid
  float minOverlap = 0.3f;          // detections overlapping the best more than this are blended
  float regionMargin = 1.25f;       // the region's side: twice centre -> scale point, times this
  float minPresence = 0.5f;         // landmarks count when the presence score is above this
  int heatmapKernel = 7;            // the heatmap cells around a point that refine it
  float minHeatmapConfidence = 0.5f;
  float maskSmoothing = 0.7f;       // the share of the last frame's mask a wholly unsure texel keeps
};

class PosePasses {
 public:
  PosePasses() = default;
  ~PosePasses() { Release(); }
  PosePasses(const PosePasses&) = delete;
  PosePasses& operator=(const PosePasses&) = delete;

  // Compiles the programs, uploads the anchors and makes the small targets; the first Region()
  // is not valid. False with the reason when something cannot be made.
  bool Build(std::string* error);
  // The same a piece at a time: each call compiles one program, the last makes the targets
  // (*done then).
  bool BuildNext(bool* done, std::string* error);
  void Release();
  bool Ready() const { return ready_; }

  // The detector's input from the frame (uv scaled by maxUV is the picture, bottom row first);
  // `out` is made 224 x 224 x 3.
  bool DetectorInput(GLuint frame, float maxU, float maxV, int frameWidth, int frameHeight, GpuTensor& out,
                     GLenum format = GL_RGBA32F);
  // The detector's outputs to DetectionRegion(): the runtime's weighted suppression repeated
  // for kPosePeople rounds, each around the best anchor that no round before it took (by
  // Options().minOverlap), its cluster blended, out of the letterbox, as a square region in its
  // row (not valid when no anchor is left that reaches the score). 4 + 4 * kPosePeople passes.
  void Detect(const GpuTensor& regressors, const GpuTensor& scores, int frameWidth, int frameHeight);
  // Moves to the next frame: Region() becomes the one from the landmarks and presence that the
  // landmark network gave in the current Region() (when they were present), else
  // DetectionRegion() as it is now.
  void Track(const GpuTensor& landmarks, const GpuTensor& presence, int frameWidth, int frameHeight);
  // Forgets the tracked region: the next Track() takes the detector's.
  void ResetTracking();

  // The detector runs only in frames whose region it gives. Between BeginDetection() and
  // EndDetection() (the letterbox, the detector network, Detect()), the GPU skips every draw when
  // the next Track(), given these landmarks and presence, will take the landmarks: a draw of
  // one fragment counted by an occlusion query decides, and the draws after it are rendered on
  // its condition, so the CPU never waits for the answer. Pairs must not nest.
  void BeginDetection(const GpuTensor& landmarks, const GpuTensor& presence);
  void EndDetection();
  // The same for the landmark network's passes: between BeginLandmarks() and EndLandmarks() the
  // GPU skips every draw when `region` (the frame's Region()) is not valid, so a frame without
  // anybody costs no landmark network. What those passes would have drawn keeps the last
  // frame's values then (the presence too): the passes after read them only in a valid region.
  // Pairs must not nest, nor overlap a detection pair.
  void BeginLandmarks(GLuint region);
  void EndLandmarks();

  // The landmark network's input cut from the frame in `region`; `out` is made 256 x 256 x 3.
  bool LandmarkInput(GLuint frame, float maxU, float maxV, GLuint region, GpuTensor& out, GLenum format = GL_RGBA32F);
  // The landmarks with each point moved to the middle of its heatmap where that is sure (7 x 7
  // cells around it, a cell reaching 0.5), to RefinedLandmarks().
  void Refine(const GpuTensor& landmarks, const GpuTensor& heatmaps);
  const GpuTensor& RefinedLandmarks() const { return refined_; }
  // The body points of `landmarks`, found in `region`, to Landmarks().
  void Landmarks(const GpuTensor& landmarks, GLuint region);
  // The segmentation found in `region` over all of `out` (a frame-sized grid, bottom row first,
  // P(person) in red), 0 outside the region, everywhere 0 unless present. With `maxWith` (a
  // texture of out's size that is not out's, such as the selfie network's mask), the larger of
  // the two in each texel.
  void Mask(const GpuTensor& segmentation, const GpuTensor& presence, GLuint region, int frameWidth, int frameHeight,
            const RenderTarget& out, GLuint maxWith = 0);
  // The temporal smoothing of a body mask (Mask()'s output without a base, red) on its grid:
  // each texel blended with `previous` (this pass's output of the last frame, a target of out's
  // size) by Options().maskSmoothing times its uncertainty, while the body stays tracked in
  // `region` with `presence`; a frame where it is not starts afresh. `out` (RGBA32F, not
  // `previous`) gets (the larger of that and maxWith's red, or that alone without maxWith; the
  // smoothed body; 1 when tracked; 0).
  void SmoothMask(const RenderTarget& mask, const RenderTarget& previous, GLuint region, const GpuTensor& presence,
                  const RenderTarget& out, GLuint maxWith = 0);

  const RenderTarget& Region() const { return regions_[current_]; }
  const RenderTarget& DetectionRegion() const { return detection_; }
  const RenderTarget& LandmarkTarget() const { return landmarks_; }

  PoseOptions& Options() { return options_; }
  int PassCount() const { return passes_; }
  // The bytes of its targets and the anchors' buffer.
  size_t GpuBytes() const;

 private:
  static constexpr int kFanIn = 16;

  ShaderProgram decode_, best_, cluster_, sum_, detectionRegion_, track_, gate_, crop_, letterbox_, refine_,
      landmarkPoints_, mask_, regionGate_, smoothMask_;
  ScreenQuad quad_;
  FloatBufferTexture anchors_;
  RenderTarget decoded_;             // kPoseAnchorCount x 3
  std::vector<RenderTarget> bests_;  // (score, index), each level kFanIn times narrower, to 1 x 1
  std::vector<RenderTarget> sums_;   // the blend's three rows and the next top's, the same widths
  RenderTarget detection_;           // 3 x kPosePeople
  RenderTarget regions_[2];
  int current_ = 0;
  RenderTarget landmarks_;
  GpuTensor refined_;
  RenderTarget gateTarget_;  // 1 x 1, only its samples counted
  // The gate open now, if any (gates never nest, so they share one query).
  enum class Gate { None, Detection, Landmarks };
  template <typename DrawGate>
  void OpenGate(Gate gate, DrawGate drawGate);
  void CloseGate(Gate gate);
  GpuQueries gateQuery_{1};
  Gate open_ = Gate::None;
  PoseOptions options_;
  bool ready_ = false;
  int passes_ = 0;
};

}  // namespace qelfx::segment
