#pragma once

#include "ffgl/FFGLTypes.h"

namespace ffgl {

// Answers one host call (the body of plugMain). Never throws and never trusts the host:
// unknown instances, null pointers and bad indices get the failure answer.
FFMixed Dispatch(uint32_t code, FFMixed input, FFInstanceID instance);

// Keeps the host's logging function. Messages go to the debugger output and the standard
// output instead; the function is stored but never called.
void StoreLogCallback(LogCallbackFunc callback);

}  // namespace ffgl
