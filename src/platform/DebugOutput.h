#pragma once

#include <string>

namespace qelfx::platform {

// Sends a message to the debugger's output window where the platform has one (Windows);
// elsewhere it does nothing.
void DebugOutput(const char* message);

// A report for people: to the debugger output (which hosts on Windows show) and the standard
// output (which everything else, and the tests, read), flushed.
void Report(const std::string& message);

}  // namespace qelfx::platform
