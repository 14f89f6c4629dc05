#include "segment/person/BodyPath.h"

#include <vector>

#include "clocks/WorkPace.h"
#include "segment/model/EmbeddedModel.h"
#include "segment/person/GuidedUpsample.h"

namespace qelfx::segment {

namespace {

// Full floats between the layers, as the selfie network (PersonSegmenter.cpp says why).
constexpr GLenum kTensorFormat = GL_RGBA32F;
// A frame's share of a network's first passes while it is made (see PersonSegmenter.cpp).
constexpr double kWarmBudgetMs = 25.0;

struct Shape {
  int h, w, c;
};
// The landmark network's outputs that the passes read, found by shape.
constexpr Shape kPointsShape{1, 1, kPoseLandmarkPoints * 5};
constexpr Shape kPresenceShape{1, 1, 1};
constexpr Shape kSegmentationShape{kPoseLandmarkSize, kPoseLandmarkSize, 1};
constexpr Shape kHeatmapsShape{64, 64, kPoseLandmarkPoints};
constexpr Shape kLandmarkOutputs[] = {kPointsShape, kPresenceShape, kSegmentationShape, kHeatmapsShape};

bool HasShape(const Shape& shape, int h, int w, int c) { return shape.h == h && shape.w == w && shape.c == c; }

// The output of `net` of this shape; -1 when it has none.
int OutputOfShape(const GpuNetwork& net, const Shape& shape) {
  for (int i = 0; i < net.OutputCount(); ++i) {
    const GpuTensor& t = net.OutputTensor(i);
    if (HasShape(shape, t.h, t.w, t.c)) return i;
  }
  return -1;
}

bool IsLandmarkOutput(const TensorInfo& t) {
  for (const Shape& shape : kLandmarkOutputs) {
    if (HasShape(shape, t.h, t.w, t.c)) return true;
  }
  return false;
}

bool Load(const unsigned char* data, size_t size, EmbeddedFile embedded, const char* what, Network* out,
          std::string* error) {
  if (data == nullptr) {
    data = embedded.data;
    size = embedded.size;
  }
  if (LoadNetwork(data, size, out, error)) return true;
  *error = std::string("the ") + what + " does not load: " + *error;
  return false;
}

}  // namespace

bool BodyPath::MakeStep(const Frame& frame, const Sources& sources, std::string* error) {
  bool ok = true;
  switch (phase_) {
    case Phase::LoadDetector:
      ok = Load(sources.detector, sources.detectorSize, PoseDetectorModel(), "pose detector", &detectorModel_, error);
      if (ok) phase_ = Phase::LoadLandmark;
      break;
    case Phase::LoadLandmark:
      ok = Load(sources.landmark, sources.landmarkSize, PoseLandmarkModel(), "pose landmark network", &landmarkModel_,
                error);
      if (ok) {
        // Only what the tracking and the mask read (kLandmarkOutputs); the world coordinates'
        // head is left out.
        std::vector<int> used;
        for (size_t i = 0; i < landmarkModel_.outputs.size(); ++i) {
          const TensorInfo& t = landmarkModel_.tensors[static_cast<size_t>(landmarkModel_.outputs[i])];
          if (IsLandmarkOutput(t)) used.push_back(static_cast<int>(i));
        }
        landmark_.UseOutputs(used);
        phase_ = Phase::BuildDetector;
      }
      break;
    case Phase::BuildDetector:
      ok = detector_.BuildStep(detectorModel_, kTensorFormat, error, Feed::Tensor);
      if (ok && detector_.Ready()) {
        detectorModel_ = Network{};  // the weights live on the GPU now
        phase_ = Phase::BuildLandmark;
      }
      break;
    case Phase::BuildLandmark:
      ok = landmark_.BuildStep(landmarkModel_, kTensorFormat, error, Feed::Tensor);
      if (ok && landmark_.Ready()) {
        landmarkModel_ = Network{};
        phase_ = Phase::BuildPasses;
      }
      break;
    case Phase::BuildPasses: {
      bool done = false;
      ok = FindOutputs(error) && pose_.BuildNext(&done, error);
      if (ok && done) {
        constexpr unsigned w = GuidedUpsample::kGuideWidth, h = GuidedUpsample::kGuideHeight;
        constexpr unsigned stacked = h * kPosePeople;
        if (!bodyMask_.Create(w, stacked, GL_R32F) || !grids_[0].Create(w, stacked, GL_RGBA32F) ||
            !grids_[1].Create(w, stacked, GL_RGBA32F) || !mask_.Create(w, h, GL_RGBA32F)) {
          *error = "the whole-body mask's targets could not be made";
          ok = false;
        } else {
          // Nothing tracked before: the first frame's mask is its own.
          ClearTarget(grids_[0]);
          ClearTarget(grids_[1]);
          ClearTarget(mask_);
          current_ = 0;
        }
      }
      if (ok && done) phase_ = Phase::WarmInput;
      break;
    }
    // The first draws of each program, on this frame, spread over frames: the inputs' cuts, the
    // detector's passes, the detection's and tracking's, the landmark network's, and the rest.
    // Each leaves what the next reads, so the tracking starts from this frame's detection.
    case Phase::WarmInput:
      ok = pose_.DetectorInput(frame.texture, frame.maxU, frame.maxV, frame.width, frame.height,
                               detector_.InputTensor(), kTensorFormat);
      if (!ok) *error = "the whole-body detector's input could not be made";
      if (ok) phase_ = Phase::WarmDetector;
      break;
    case Phase::WarmDetector:
      if (detector_.WarmStep(PacedBudgetMs(kWarmBudgetMs))) phase_ = Phase::WarmRegion;
      break;
    case Phase::WarmRegion: {
      const GpuTensor& points = pose_.RefinedLandmarks();
      const GpuTensor& presence = pose_.PresenceStack();
      pose_.BeginDetection(points, presence, frame.width, frame.height);
      pose_.EndDetection();
      pose_.Detect(detector_.OutputTensor(regressors_), detector_.OutputTensor(scores_), frame.width, frame.height);
      pose_.Track(points, presence, frame.width, frame.height);
      // The landmarks' gate drawn once (its program's first draw) with nothing behind it.
      pose_.BeginLandmarks(pose_.Region().Texture());
      pose_.EndLandmarks();
      ok = pose_.LandmarkInput(frame.texture, frame.maxU, frame.maxV, pose_.Region().Texture(),
                               landmark_.InputTensor(), kTensorFormat);
      if (!ok) *error = "the whole-body landmark network's input could not be made";
      if (ok) phase_ = Phase::WarmLandmark;
      break;
    }
    case Phase::WarmLandmark:
      if (landmark_.WarmStep(PacedBudgetMs(kWarmBudgetMs))) phase_ = Phase::WarmMask;
      break;
    case Phase::WarmMask:
      pose_.Refine(landmark_.OutputTensor(points_), landmark_.OutputTensor(heatmaps_));
      pose_.KeepSlotOutputs(landmark_.OutputTensor(presence_), landmark_.OutputTensor(segmentation_), 0);
      pose_.Landmarks(pose_.RefinedLandmarks(), pose_.Region().Texture(), &pose_.PresenceStack());
      MaskPasses(frame, pose_.Region().Texture());
      // Those passes drew the landmark network's outputs of an earlier frame (the one its input
      // was cut from): the tracking goes on from them, but the mask keeps nothing of them, so the
      // body's mask joins in the next frame that runs, from that frame's own segmentation.
      ClearTarget(grids_[0]);
      ClearTarget(grids_[1]);
      ClearTarget(mask_);
      joined_ = false;
      phase_ = Phase::Ready;
      break;
    case Phase::Ready: break;
  }
  if (!ok) Release();
  return ok;
}

bool BodyPath::FindOutputs(std::string* error) {
  regressors_ = OutputOfShape(detector_, {1, kPoseAnchorCount, 12});
  scores_ = OutputOfShape(detector_, {1, kPoseAnchorCount, 1});
  points_ = OutputOfShape(landmark_, kPointsShape);
  presence_ = OutputOfShape(landmark_, kPresenceShape);
  segmentation_ = OutputOfShape(landmark_, kSegmentationShape);
  heatmaps_ = OutputOfShape(landmark_, kHeatmapsShape);
  if (regressors_ < 0 || scores_ < 0) {
    *error = "the pose detector gives no boxes and scores for 2254 anchors";
    return false;
  }
  if (points_ < 0 || presence_ < 0 || segmentation_ < 0 || heatmaps_ < 0) {
    *error = "the pose landmark network lacks its points, presence, segmentation or heatmaps";
    return false;
  }
  return true;
}

GLuint BodyPath::Run(const Frame& frame) {
  if (phase_ != Phase::Ready) return 0;
  DetectorPasses(frame);
  LandmarkPasses(frame);
  joined_ = true;
  return Mask().Texture();
}

void BodyPath::DetectorPasses(const Frame& frame) {
  // Drawn only when the tracking takes new detections this frame (a slot is free); the people
  // followed in the last frame's mask are painted out of the detector's input.
  const GpuTensor& presence = pose_.PresenceStack();
  pose_.BeginDetection(pose_.RefinedLandmarks(), presence, frame.width, frame.height);
  pose_.DetectorInput(frame.texture, frame.maxU, frame.maxV, frame.width, frame.height, detector_.InputTensor(),
                      kTensorFormat, mask_.Texture());
  detector_.Run();
  pose_.Detect(detector_.OutputTensor(regressors_), detector_.OutputTensor(scores_), frame.width, frame.height);
  pose_.EndDetection();
  pose_.Track(pose_.RefinedLandmarks(), presence, frame.width, frame.height);
}

void BodyPath::LandmarkPasses(const Frame& frame) {
  // The network at batch 1 once a slot, each run drawn only when its slot's region is valid
  // (somebody is there): with nobody, the mask passes give the selfie mask alone.
  const GLuint region = pose_.Region().Texture();
  for (int slot = 0; slot < kPosePeople; ++slot) {
    pose_.BeginLandmarks(region, slot);
    pose_.LandmarkInput(frame.texture, frame.maxU, frame.maxV, region, landmark_.InputTensor(), kTensorFormat, slot);
    landmark_.Run();
    pose_.Refine(landmark_.OutputTensor(points_), landmark_.OutputTensor(heatmaps_), slot);
    pose_.KeepSlotOutputs(landmark_.OutputTensor(presence_), landmark_.OutputTensor(segmentation_), slot);
    pose_.EndLandmarks();
  }
  pose_.Landmarks(pose_.RefinedLandmarks(), region, &pose_.PresenceStack());
  MaskPasses(frame, region);
}

void BodyPath::MaskPasses(const Frame& frame, GLuint region) {
  const GpuTensor& presence = pose_.PresenceStack();
  pose_.Mask(pose_.SegmentationStack(), presence, region, frame.width, frame.height, bodyMask_, 0, kPosePeople);
  const int next = 1 - current_;
  pose_.SmoothMask(bodyMask_, grids_[current_], region, presence, grids_[next], 0, kPosePeople);
  pose_.Combine(grids_[next], kPosePeople, frame.selfieMask, mask_);
  current_ = next;
}

void BodyPath::Release() {
  detector_.Release();
  landmark_.Release();
  pose_.Release();
  bodyMask_.Release();
  grids_[0].Release();
  grids_[1].Release();
  mask_.Release();
  current_ = 0;
  joined_ = false;
  detectorModel_ = Network{};
  landmarkModel_ = Network{};
  regressors_ = scores_ = points_ = presence_ = segmentation_ = heatmaps_ = -1;
  phase_ = Phase::LoadDetector;
}

size_t BodyPath::GpuBytes() const {
  return detector_.GpuBytes() + landmark_.GpuBytes() + pose_.GpuBytes() + TargetBytes(bodyMask_) + TargetBytes(grids_[0]) +
         TargetBytes(grids_[1]) + TargetBytes(mask_);
}

}  // namespace qelfx::segment
