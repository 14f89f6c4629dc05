#include "segment/EmbeddedModel.h"

namespace qelfx::segment {

bool LoadEmbeddedNetwork(Network* out, std::string* error) {
  return LoadNetwork(kLandscapeModelData, kLandscapeModelSize, out, error);
}

}  // namespace qelfx::segment
