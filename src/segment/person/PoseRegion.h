#pragma once

// The whole-body tracking around the two pose networks, all as fragment passes: nothing is read
// back, so no frame waits for the GPU. It follows up to kPosePeople people, each in a slot of its
// own. A frame, in this order (the slots' landmarks and presence of the previous frame are in
// RefinedLandmarks() and PresenceStack() until their slot's landmark network runs again):
//
//   BeginDetection(RefinedLandmarks(), PresenceStack())   the rest up to EndDetection() only when
//                                                  the tracking will take new detections
//     DetectorInput(frame, without)                224 x 224 x 3, -1..1, the people followed
//                                                  painted out
//     the detector network
//     Detect(regressors, scores)                   to DetectionRegion()
//   EndDetection()
//   Track(RefinedLandmarks(), PresenceStack())     the frame's Region(), a slot a row
//   for each slot b:
//     BeginLandmarks(Region(), b)                  the rest up to EndLandmarks() only when the
//                                                  slot's region is valid (somebody is there)
//       LandmarkInput(frame, Region(), b)          256 x 256 x 3, 0..1
//       the landmark network
//       Refine(landmarks, heatmaps, b)             to row b of RefinedLandmarks()
//       KeepSlotOutputs(presence, segmentation, b) to slot b of PresenceStack(), SegmentationStack()
//     EndLandmarks()
//   Landmarks(RefinedLandmarks(), Region(), PresenceStack())   the 33 body points of each slot
//   Mask(SegmentationStack(), PresenceStack(), Region(), ..., slots)   each slot's mask over a grid
//   SmoothMask(mask, previous, Region(), PresenceStack(), ..., slots)  each blended with its last
//   Combine(smoothed, slots, selfie mask)          the slots' masks laid over each other
//
// Tensors are in the packed layout of segment/net/GpuNetwork.h; a stack holds one a slot, slot b
// in texture rows b * h .. b * h + h - 1 (the layout of a network run at batch kPosePeople). What
// the passes read:
//   regressors    1 x 2254 x 12  per anchor: box centre x, y, width, height, then keypoints
//                                0..3 x, y; pixels of the 224 input, relative to the anchor
//   scores        1 x 2254 x 1   the score logit of each anchor
//   landmarks     1 x 1 x 195    39 points x (x, y, z in pixels of the 256 input, visibility
//                                logit, presence logit); 33 and 34 give the next region
//                                (RefinedLandmarks() stacks them, 49 x kPosePeople texels)
//   presence      1 x 1 x 1      the person-present score, compared as it is with 0.5 (the
//                                network's last operator on that output is its sigmoid);
//                                PresenceStack() 1 x kPosePeople
//   segmentation  256 x 256 x 1  logits over the region; SegmentationStack() 256 x 256 kPosePeople
//   heatmaps      64 x 64 x 39   logits, one channel a point
//
// DetectionRegion() is 3 x kPosePeople, a detection a row, best first: texels 0 and 1 a region,
// texel 2 the box of the anchor it was found around (xmin, ymin, xmax, ymax in 0..1 of the
// detector's square; zeros when the row found nobody).
// A region is two RGBA32F texels: texel 0 (centre x, centre y, width, height) in 0..1 of the
// frame, y down from the top (width * frame width == height * frame height: a square in pixels),
// texel 1 (angle in radians, valid 0/1, 1 when it came from landmarks, score). Region() holds a
// slot a row (2 x kPosePeople).
// Landmarks() is 33 x kPosePeople RGBA32F, a slot a row: x, y in 0..1 of the frame (y down;
// points outside the frame fall outside 0..1), z at the scale of x, visibility in 0..1; an empty
// slot's row (0, 0, 0, -1) at every point.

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

// The numbers the models' own runtime uses with this pair of networks, and (the last two) the
// slots' own.
struct PoseOptions {
  float minDetectionScore = 0.5f;   // a detection counts from this score on
  float scoreClip = 100.0f;         // logits are clipped to +-this before the sigmoid
  float minOverlap = 0.3f;          // detections overlapping the best more than this are blended,
                                    // and bodies this much are one person's
  float regionMargin = 1.25f;       // the region's side: twice centre -> scale point, times this
  float minPresence = 0.5f;         // landmarks count when the presence score is above this
  int heatmapKernel = 7;            // the heatmap cells around a point that refine it
  float minHeatmapConfidence = 0.5f;
  float maskSmoothing = 0.7f;       // the share of the last frame's mask a wholly unsure texel keeps
  // While somebody is followed and a slot is free, the detector runs in one frame of this many
  // (the first after the tracking is reset, then every searchInterval-th): a newcomer joins
  // within that many frames, and one person followed costs a detector run only now and then.
  // While nobody is followed it runs every frame.
  int searchInterval = 8;
  // Two followed slots whose landmarks (nose, shoulders, wrists, hips, ankles) lie on average
  // within this share of the smaller region's side of each other follow one person.
  float sameBody = 0.1f;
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
  // `out` is made 224 x 224 x 3. With `without` (a grid over the frame, bottom row first, such as
  // the last frame's Combine() output), black where its green is above one half: the people
  // followed painted out, so that the detector sees the others as it sees a person alone (on a
  // band's frame its scores for the others often stay under the threshold beside the surest one).
  bool DetectorInput(GLuint frame, float maxU, float maxV, int frameWidth, int frameHeight, GpuTensor& out,
                     GLenum format = GL_RGBA32F, GLuint without = 0);
  // The detector's outputs to DetectionRegion(): the runtime's weighted suppression repeated
  // for kPosePeople rounds, each around the best anchor that no round before it took (by
  // Options().minOverlap), its cluster blended, out of the letterbox, as a square region in its
  // row (not valid when no anchor is left that reaches the score). 4 + 4 * kPosePeople passes.
  void Detect(const GpuTensor& regressors, const GpuTensor& scores, int frameWidth, int frameHeight);
  // Moves to the next frame, a slot at a time: a slot whose landmarks (stacked, a slot a row)
  // were present in its current region follows them; of two such slots on one person (their
  // landmarks agreeing, Options().sameBody) the less present one is freed; in a searching frame
  // (Options().searchInterval) the free slots take the rows of DetectionRegion() as it is now
  // whose body is no followed slot's (a followed person found again: the middle halves of their
  // squares overlap by more than Options().minOverlap), the first free slot the best such
  // detection; other slots are not valid. The middle half, not the whole square: squares some
  // 1.25 times a body high overlap by 0.3 once two people side by side have their hips two
  // thirds of a body apart (with whole squares a person passed by a walker was not taken back).
  void Track(const GpuTensor& landmarks, const GpuTensor& presence, int frameWidth, int frameHeight);
  // Forgets the tracked regions: the next Track() takes the detector's.
  void ResetTracking();

  // The detector runs only in frames whose detections are taken. Between BeginDetection() and
  // EndDetection() (the letterbox, the detector network, Detect()), the GPU skips every draw
  // unless the next Track(), given these landmarks and presences, will search (a slot free, and
  // nobody followed or a search frame): a draw of one fragment counted by an occlusion query
  // decides, and the draws after it are rendered on its condition, so the CPU never waits for
  // the answer. A band that fills every slot costs no detector. Pairs must not nest.
  void BeginDetection(const GpuTensor& landmarks, const GpuTensor& presence, int frameWidth, int frameHeight);
  void EndDetection();
  // The same for one slot's landmark network passes: between BeginLandmarks() and EndLandmarks()
  // the GPU skips every draw when row `slot` of `region` (the frame's Region()) is not valid, so
  // an empty slot costs no landmark network. What those passes would have drawn keeps the last
  // frame's values then (the presence too): the passes after read them only in a valid region.
  // Pairs must not nest, nor overlap a detection pair.
  void BeginLandmarks(GLuint region, int slot = 0);
  void EndLandmarks();

  // The landmark network's input cut from the frame in row `slot` of `region`; `out` is made
  // 256 x 256 x 3.
  bool LandmarkInput(GLuint frame, float maxU, float maxV, GLuint region, GpuTensor& out, GLenum format = GL_RGBA32F,
                     int slot = 0);
  // The landmarks with each point moved to the middle of its heatmap where that is sure (7 x 7
  // cells around it, a cell reaching 0.5), to row `slot` of RefinedLandmarks().
  void Refine(const GpuTensor& landmarks, const GpuTensor& heatmaps, int slot = 0);
  const GpuTensor& RefinedLandmarks() const { return refined_; }
  // A slot's run of the landmark network: its presence and segmentation copied into their
  // stacks (until the network runs all slots at once in the stacked layout).
  void KeepSlotOutputs(const GpuTensor& presence, const GpuTensor& segmentation, int slot);
  const GpuTensor& PresenceStack() const { return presences_; }
  const GpuTensor& SegmentationStack() const { return segmentations_; }
  // The body points of `landmarks` (a slot a row), found in `region`'s rows, to Landmarks(); with
  // `presence` (stacked) the rows of slots without a valid region or a present person are empty.
  void Landmarks(const GpuTensor& landmarks, GLuint region, const GpuTensor* presence = nullptr);
  // The segmentation found in `region` over all of `out` (a frame-sized grid, bottom row first,
  // P(person) in red), 0 outside the region, everywhere 0 unless present. With `maxWith` (a
  // texture of out's size that is not out's, such as the selfie network's mask), the larger of
  // the two in each texel. With several slots `out` holds a grid a slot stacked, each from its
  // own rows of the stacks and of `region`.
  void Mask(const GpuTensor& segmentation, const GpuTensor& presence, GLuint region, int frameWidth, int frameHeight,
            const RenderTarget& out, GLuint maxWith = 0, int slots = 1);
  // The temporal smoothing of a body mask (Mask()'s output without a base, red) on its grid:
  // each texel blended with `previous` (this pass's output of the last frame, a target of out's
  // size) by Options().maskSmoothing times its uncertainty, while the body stays tracked in
  // `region` with `presence`; a frame where it is not starts afresh. `out` (RGBA32F, not
  // `previous`) gets (the larger of that and maxWith's red, or that alone without maxWith; the
  // smoothed body; 1 when tracked; 0). With several slots, stacked grids (as Mask()'s), each
  // smoothed by its own slot's tracking.
  void SmoothMask(const RenderTarget& mask, const RenderTarget& previous, GLuint region, const GpuTensor& presence,
                  const RenderTarget& out, GLuint maxWith = 0, int slots = 1);
  // The slots' smoothed bodies (SmoothMask()'s stacked output without a base) laid over each
  // other and over the red of `base` (out's size, such as the selfie network's mask): `out`
  // (RGBA32F) gets (the largest of them, the largest body alone, 1 when any slot is tracked, 0).
  void Combine(const RenderTarget& bodies, int slots, GLuint base, const RenderTarget& out);

  const RenderTarget& Region() const { return regions_[current_]; }
  const RenderTarget& DetectionRegion() const { return detection_; }
  const RenderTarget& LandmarkTarget() const { return landmarks_; }

  PoseOptions& Options() { return options_; }
  int PassCount() const { return passes_; }
  // The bytes of its targets and the anchors' buffer.
  size_t GpuBytes() const;

 private:
  static constexpr int kFanIn = 16;
  // The uniforms of the slots' tracking that the detection's gate and Track() share.
  void SetSlotUniforms(ShaderProgram& p, int frameWidth, int frameHeight) const;

  ShaderProgram decode_, best_, cluster_, sum_, detectionRegion_, track_, gate_, crop_, letterbox_, refine_,
      landmarkPoints_, mask_, regionGate_, smoothMask_, copyRows_, combine_;
  ScreenQuad quad_;
  FloatBufferTexture anchors_;
  RenderTarget decoded_;             // kPoseAnchorCount x 3
  std::vector<RenderTarget> bests_;  // (score, index), each level kFanIn times narrower, to 1 x 1
  std::vector<RenderTarget> sums_;   // the blend's three rows and the next top's, the same widths
  RenderTarget detection_;           // 3 x kPosePeople
  RenderTarget regions_[2];
  int current_ = 0;
  int frames_ = 0;  // Track()s since the tracking was reset
  RenderTarget landmarks_;
  GpuTensor refined_, presences_, segmentations_;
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
