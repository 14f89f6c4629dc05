#pragma once

// The whole-body tracking around the pose networks on the CPU, in doubles, step by step as the
// models' runtime takes them: a list of detections sorted and blended, rectangles turned and
// scaled, pictures sampled pixel by pixel. The reference the GPU passes (segment/person/PoseRegion.h)
// are held to; it shares no code with them.

#include <vector>

#include "support/SegmentReference.h"

namespace qeltest {

struct RefAnchor {
  double x, y, w, h;
};
// The detector's anchors from its layer options (five layers, strides 8, 16, 32, 32, 32 over a
// 224 input, scales 0.1484375 to 0.75, one aspect ratio and the interpolated one, fixed size).
std::vector<RefAnchor> PoseAnchorsReference();

struct RefDetection {
  double xmin, ymin, xmax, ymax;  // in 0..1 of the detector's input
  double kp[4][2];
  double score;
};
// Every anchor's detection that counts: regressors 12 per anchor, anchor after anchor; logits
// one per anchor.
std::vector<RefDetection> DecodePoseDetections(const std::vector<float>& regressors, const std::vector<float>& logits);
// Weighted non-maximum suppression: by falling score, each detection left takes every one left
// that overlaps it by more than 0.3 (intersection over union) and becomes their score-weighted
// mean, keeping its own score.
std::vector<RefDetection> WeightedNms(const std::vector<RefDetection>& detections);

struct RefRegion {
  double cx = 0, cy = 0, w = 0, h = 0;  // 0..1 of the frame, y down
  double angle = 0;
  bool valid = false, fromLandmarks = false;
  double score = 0;
};
// The square region around two points in 0..1 of the frame (centre, and the point that gives
// size and direction).
RefRegion RegionFromPoints(double x0, double y0, double x1, double y1, int frameWidth, int frameHeight);
// Detector outputs to the region of the first detection left after suppression, out of the
// letterbox of a frame of that size; not valid when there is none.
RefRegion DetectionRegionReference(const std::vector<float>& regressors, const std::vector<float>& logits,
                                   int frameWidth, int frameHeight);
// The regions of the first `count` detections left after suppression, best first; those past
// the last one not valid.
std::vector<RefRegion> DetectionRegionsReference(const std::vector<float>& regressors, const std::vector<float>& logits,
                                                 int frameWidth, int frameHeight, int count);
// The next frame's region: from landmarks (195 values) found in `previous` when it is valid and
// `presence` is above 0.5, else `detection`.
RefRegion TrackedRegionReference(const std::vector<float>& landmarks, const RefRegion& previous, float presence,
                                 const RefRegion& detection, int frameWidth, int frameHeight);

// A point in 0..1 of the region (upright, top left 0, 0) in 0..1 of the frame.
void RegionToFrame(const RefRegion& r, double u, double v, double* x, double* y);

// The frame (RGB, top row first) sampled bilinearly at a position in pixels (pixel centres at
// integers), the position clamped to the picture.
void SampleClamped(const FloatMap& frame, double x, double y, float rgb[3]);
// The landmark network's input: size x size x 3, RGB in 0..1, the edge repeated; 0 when the
// region is not valid.
FloatMap CropReference(const FloatMap& frame, const RefRegion& region, int size);
// The detector's input: the frame fitted in size x size keeping its aspect, black bars, RGB in
// -1..1.
FloatMap LetterboxReference(const FloatMap& frame, int size);

// The landmarks (195 values) with the x and y of each of the 39 points moved to the
// confidence-weighted mean cell index (over 64, in 0..1, back to pixels of 256) of the 7 x 7
// heatmap cells around the cell it falls in, where one of them reaches 0.5; `heatmaps` 64 x 64
// x 39 logits. Points a cell or more left of or above the heatmap, or right of it, stay (the
// cell is the position truncated toward zero); below it, the rows within reach count.
std::vector<float> RefineReference(const std::vector<float>& landmarks, const FloatMap& heatmaps);

struct RefLandmark {
  double x, y, z, visibility;
};
// The 33 body points of 195 landmark values in the frame.
std::vector<RefLandmark> ProjectLandmarksReference(const std::vector<float>& landmarks, const RefRegion& region);

// The region's segmentation (logits, top row first) over an outW x outH grid of the frame, top
// row first: each texel centre's probability sampled bilinearly, 0 past the region's edge; all 0
// unless the region is valid and presence above 0.5.
FloatMap MaskReference(const FloatMap& logits, const RefRegion& region, float presence, int outW, int outH,
                       int frameWidth, int frameHeight);

}  // namespace qeltest
