#include "ffgl/Params.h"

#include <cmath>

namespace ffglqs {

const std::vector<std::string>& Param::GetOptions() const {
  static const std::vector<std::string> kNone;
  return kNone;
}

std::shared_ptr<ParamRange> ParamRange::Create(std::string name, float defaultValue, Range range) {
  return std::shared_ptr<ParamRange>(new ParamRange(std::move(name), defaultValue, range));
}

std::shared_ptr<ParamOption> ParamOption::Create(std::string name, std::vector<std::string> options,
                                                 int defaultIndex) {
  return std::shared_ptr<ParamOption>(new ParamOption(std::move(name), std::move(options), defaultIndex));
}

void ParamOption::SetValue(float value) {
  // Stored whole: the shaders and the engine round what they read, and a kept fraction would
  // round them onto another entry than the one the host was told about (or past the last).
  const float whole = std::trunc(value);
  const bool valid = std::isfinite(value) && whole >= 0.0f && whole < static_cast<float>(options_.size());
  Param::SetValue(valid && whole > 0.0f ? whole : 0.0f);  // -0.5 names entry 0, stored as +0
}

float ParamOption::GetMax() const {
  return options_.empty() ? 0.0f : static_cast<float>(options_.size() - 1);
}

}  // namespace ffglqs
