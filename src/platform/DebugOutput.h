#pragma once

namespace qelfx::platform {

// Sends a message to the debugger's output window where the platform has one (Windows);
// elsewhere it does nothing. Callers also print to the standard output themselves.
void DebugOutput(const char* message);

}  // namespace qelfx::platform
