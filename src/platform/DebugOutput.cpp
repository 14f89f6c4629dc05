#include "platform/DebugOutput.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qelfx::platform {

void DebugOutput(const char* message) {
#ifdef _WIN32
  OutputDebugStringA(message);
#else
  (void)message;
#endif
}

}  // namespace qelfx::platform
