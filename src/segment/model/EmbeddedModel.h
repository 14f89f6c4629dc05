#pragma once

// The neural network models compiled into the plugin, written into sources of the build folder
// by cmake/EmbedFile.cmake from the files scripts/fetch-model.sh fetched and CMake checked
// against their pinned checksums (all Apache-2.0; see NOTICE):
//   - the person segmentation, selfie_segmentation_landscape.tflite from the npm package
//     @mediapipe/selfie_segmentation;
//   - the whole-body detector, pose_detection.tflite, and landmark network,
//     pose_landmark_lite.tflite, from the npm package @mediapipe/pose.

#include <cstddef>
#include <cstdint>
#include <string>

#include "segment/model/TfliteModel.h"

namespace qelfx::segment {

extern const unsigned char kLandscapeModelData[];
extern const std::size_t kLandscapeModelSize;
extern const unsigned char kPoseDetectorModelData[];
extern const std::size_t kPoseDetectorModelSize;
extern const unsigned char kPoseLandmarkModelData[];
extern const std::size_t kPoseLandmarkModelSize;

// The bytes of one compiled-in model file, as it is in its package.
struct EmbeddedFile {
  const uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The whole-body detector: a 224 x 224 picture in, boxes and keypoints for 2254 anchors out.
EmbeddedFile PoseDetectorModel();
// The landmark network: a 256 x 256 region in, 33 body landmarks and the region's segmentation out.
EmbeddedFile PoseLandmarkModel();

// LoadNetwork on the compiled-in person segmentation model.
bool LoadEmbeddedNetwork(Network* out, std::string* error);

}  // namespace qelfx::segment
