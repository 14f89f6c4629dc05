#pragma once

// Runs a built executable with arguments, its standard output and error captured in files of
// a folder, and waits for it.

#include <string>
#include <vector>

namespace qeltest {

struct ToolRun {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out, err;
};

// Runs `program` with `args`; the captured streams go through files in `dir`.
ToolRun RunTool(const std::string& program, const std::vector<std::string>& args, const std::string& dir);

}  // namespace qeltest
