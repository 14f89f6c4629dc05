#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl/FFGLTypes.h"

namespace ffglqs {

// A published host parameter: its name, kind, default and current value. The display name
// is what the host shows; the name is what shaders and engine code use.
class Param {
 public:
  virtual ~Param() = default;

  const std::string& GetName() const { return name_; }
  const std::string& GetDisplayName() const { return displayName_; }
  void SetDisplayName(std::string displayName) { displayName_ = std::move(displayName); }
  uint32_t GetType() const { return type_; }
  float GetDefault() const { return default_; }
  float GetValue() const { return value_; }
  // Stores a value the host sent, by the rules of the parameter's kind.
  virtual void SetValue(float value) { value_ = value; }
  virtual float GetMin() const { return 0.0f; }
  virtual float GetMax() const { return 1.0f; }
  // Option texts; empty for other kinds.
  virtual const std::vector<std::string>& GetOptions() const;

 protected:
  Param(std::string name, uint32_t type, float defaultValue)
      : name_(std::move(name)), displayName_(name_), type_(type), default_(defaultValue), value_(defaultValue) {}

 private:
  std::string name_;
  std::string displayName_;
  uint32_t type_;
  float default_;
  float value_;
};

// A float in its own units, published with a range; used exactly as received (no clamping:
// hosts that honour the range send values inside it).
class ParamRange : public Param {
 public:
  struct Range {
    float min, max;
  };
  static std::shared_ptr<ParamRange> Create(std::string name, float defaultValue, Range range);

  float GetMin() const override { return range_.min; }
  float GetMax() const override { return range_.max; }

 private:
  ParamRange(std::string name, float defaultValue, Range range)
      : Param(std::move(name), ffgl::kParamStandard, defaultValue), range_(range) {}
  Range range_;
};

// A list of texts; element i stands for the value i. A value is stored as the index its integer
// part names (2.4 selects the third entry and is stored as 2); anything else falls back to 0.
class ParamOption : public Param {
 public:
  static std::shared_ptr<ParamOption> Create(std::string name, std::vector<std::string> options,
                                             int defaultIndex = 0);

  void SetValue(float value) override;
  float GetMin() const override { return 0.0f; }
  float GetMax() const override;
  const std::vector<std::string>& GetOptions() const override { return options_; }

 private:
  ParamOption(std::string name, std::vector<std::string> options, int defaultIndex)
      : Param(std::move(name), ffgl::kParamOption, static_cast<float>(defaultIndex)),
        options_(std::move(options)) {}
  std::vector<std::string> options_;
};

}  // namespace ffglqs
