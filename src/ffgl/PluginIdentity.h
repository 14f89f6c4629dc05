#pragma once

#include "ffgl/CFFGLPlugin.h"
#include "ffgl/FFGLTypes.h"

namespace ffgl {

// Makes a new plugin instance; kSuccess with the instance, or kFail.
using FactoryFunc = FFResult (*)(CFFGLPlugin** instance);

// The process-wide identity record of a plugin binary: what get info and extended info
// answer, and the factory for instances. Each plugin binary defines exactly one, as a
// static object, so it exists before the host's first call.
class PluginIdentity {
 public:
  PluginIdentity(FactoryFunc factory, const char* uniqueId, const char* name, uint32_t apiMajor,
                 uint32_t apiMinor, uint32_t pluginMajor, uint32_t pluginMinor, uint32_t type,
                 const char* description, const char* about);

  const PluginInfoStruct* Info() const { return &info_; }
  const PluginExtendedInfoStruct* ExtendedInfo() const { return &extendedInfo_; }
  FactoryFunc Factory() const { return factory_; }

  // The identity the binary defined, or null.
  static const PluginIdentity* Registered();

 private:
  FactoryFunc factory_;
  PluginInfoStruct info_{};
  PluginExtendedInfoStruct extendedInfo_{};
};

}  // namespace ffgl
