// The two symbols a plugin binary exports. Everything else is hidden.

#include "ffgl/Dispatch.h"

#ifdef _WIN32
#define QEL_EXPORT extern "C" __declspec(dllexport)
#else
#define QEL_EXPORT extern "C" __attribute__((visibility("default")))
#endif

QEL_EXPORT FFMixed plugMain(uint32_t functionCode, FFMixed input, FFInstanceID instance) {
  return ffgl::Dispatch(functionCode, input, instance);
}

QEL_EXPORT void SetLogCallback(LogCallbackFunc callback) { ffgl::StoreLogCallback(callback); }
