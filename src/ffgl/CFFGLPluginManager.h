#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ffgl/Params.h"

using FFResult = uint32_t;

// Root of every plugin instance: the list of published parameters (in the order they were
// added, which is their host index) and the input counts.
class CFFGLPluginManager {
 public:
  CFFGLPluginManager() = default;
  virtual ~CFFGLPluginManager();
  CFFGLPluginManager(const CFFGLPluginManager&) = delete;
  CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

  unsigned GetNumParams() const { return static_cast<unsigned>(params_.size()); }
  // Null for an index the plugin does not have.
  ffglqs::Param* GetParam(unsigned index) const;
  // The first parameter with exactly this name, in index order, or null.
  ffglqs::Param* FindParam(const std::string& name) const;
  // The value of the named parameter, or the caller's fallback when there is none.
  float ParamValue(const std::string& name, float fallback) const;

  unsigned GetMinInputs() const { return minInputs_; }
  unsigned GetMaxInputs() const { return maxInputs_; }

 protected:
  void AddParamObject(std::shared_ptr<ffglqs::Param> param) { params_.push_back(std::move(param)); }
  void SetMinInputs(unsigned count) { minInputs_ = count; }
  void SetMaxInputs(unsigned count) { maxInputs_ = count; }

 private:
  std::vector<std::shared_ptr<ffglqs::Param>> params_;
  unsigned minInputs_ = 1;
  unsigned maxInputs_ = 1;
};
