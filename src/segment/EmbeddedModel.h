#pragma once

// The person segmentation model compiled into the plugin: the bytes of
// selfie_segmentation_landscape.tflite from the npm package @mediapipe/selfie_segmentation
// (Apache-2.0; see NOTICE), written into a source of the build folder by cmake/EmbedFile.cmake
// from the file scripts/fetch-model.sh fetched and CMake checked against its pinned checksum.

#include <cstddef>
#include <string>

#include "segment/TfliteModel.h"

namespace qelfx::segment {

extern const unsigned char kLandscapeModelData[];
extern const std::size_t kLandscapeModelSize;

// LoadNetwork on the compiled-in model.
bool LoadEmbeddedNetwork(Network* out, std::string* error);

}  // namespace qelfx::segment
