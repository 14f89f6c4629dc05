#pragma once

// File helpers of the diagnostics tests: a private temporary folder and whole-file reads.

#include <string>
#include <vector>

namespace qeltest {

// A fresh empty folder under the system's temporary folder, removed with everything in it
// when the object goes.
class DiagTempDir {
 public:
  DiagTempDir();
  ~DiagTempDir();
  DiagTempDir(const DiagTempDir&) = delete;
  DiagTempDir& operator=(const DiagTempDir&) = delete;

  // The folder's path without a trailing separator.
  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string Sub(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Creates (or truncates) a file with the given text.
void WriteTextFile(const std::string& path, const std::string& text);
// The lines of a text file without their line ends; empty when it cannot be read.
std::vector<std::string> ReadLines(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace qeltest
