#include "segment/model/EmbeddedModel.h"

namespace qelfx::segment {

EmbeddedFile PoseDetectorModel() { return {kPoseDetectorModelData, kPoseDetectorModelSize}; }

EmbeddedFile PoseLandmarkModel() { return {kPoseLandmarkModelData, kPoseLandmarkModelSize}; }

bool LoadEmbeddedNetwork(Network* out, std::string* error) {
  return LoadNetwork(kLandscapeModelData, kLandscapeModelSize, out, error);
}

}  // namespace qelfx::segment
