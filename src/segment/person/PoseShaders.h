#pragma once

// The program texts of the whole-body tracking passes (segment/person/PoseRegion.h). Their vertex stage
// is the engine's pass vertex shader (kPassVS): each fragment finds its texel from gl_FragCoord.

// The slots the tracking passes follow, as program text (PoseRegion.h's kPosePeople).
#define QEL_POSE_SLOTS_TEXT "4"

namespace qelfx::segment {

// The detector's outputs decoded per anchor, the best anchor, the weighted cluster around it
// summed in a tree of passes, and the region that the cluster's keypoints give.
extern const char kPoseDecodeFS[];
extern const char kPoseBestFS[];
extern const char kPoseClusterFS[];
extern const char kPoseSumFS[];
extern const char kPoseDetectionRegionFS[];
// The frame's regions, a slot a row: each from its own previous landmarks while they were
// present, the free slots from the detections of people not followed yet.
extern const char kPoseTrackFS[];
// One fragment, drawn only when the frame's tracking takes new detections: the detector's
// passes are rendered on the condition that it was.
extern const char kPoseGateFS[];
// The networks' inputs cut from the frame.
extern const char kPoseCropFS[];
extern const char kPoseLetterboxFS[];
// The landmark network's points moved to the weighted middle of their heatmaps where sure.
extern const char kPoseRefineFS[];
// The landmark network's outputs back over the frame.
extern const char kPoseLandmarksFS[];
extern const char kPoseMaskFS[];
// One fragment, drawn only when the frame's region is valid: the landmark network's passes are
// rendered on the condition that it was.
extern const char kPoseRegionGateFS[];
// The body's mask blended with the last frame's where it is unsure, then laid over a base mask.
extern const char kPoseSmoothMaskFS[];
// Rows of a texture copied into rows of another (a slot's network outputs into their stack).
extern const char kPoseCopyRowsFS[];
// The slots' bodies laid over each other and over a base mask.
extern const char kPoseCombineFS[];

}  // namespace qelfx::segment
