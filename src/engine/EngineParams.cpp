/*
 * Looks up each handle's parameter by name; two handles may share one name, such as Motion_Sens,
 * and differ only in their fallback.
 */
#include "engine/EngineParams.h"

namespace qelfx {

void EngineParams::Bind(const CFFGLPluginManager& plugin) {
  for (ParamHandle* handle : {&maskSource, &lumaKey, &edgeSmooth, &motionMode, &motion, &motionSensField,
                              &motionDecayField, &motionSensHistory, &motionDecayHistory, &inertia, &debris, &material, &collide, &ground}) {
    handle->Bind(plugin);
  }
  for (OptionalParamHandle* handle : {&scope, &renderScale, &delay}) handle->Bind(plugin);
}

}  // namespace qelfx
