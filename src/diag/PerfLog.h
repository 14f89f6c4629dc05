#pragma once

// The performance log: when switched on from outside (the environment variable "FX_PERF" or a
// marker file "perf_on" in a user data folder), each engine instance appends one line every 5
// seconds to "perf.log" with the frame size, render scale, frame rate and the average and worst
// GPU and CPU time per frame. It never changes the picture and never makes the CPU wait for the
// GPU.

#include <functional>
#include <string>
#include <vector>

#include "engine/gpu/GpuQueries.h"
#include "platform/UserFolders.h"

namespace qelfx {

// Seconds on the steady (monotonic) clock.
double SteadySeconds();

// The plugin's name from its 16-character, NUL-padded name field (at most 16 characters, also
// when the field has no terminator).
std::string PluginNameFromField(const char (&field)[16]);

// The registered plugin's name, or empty when the binary has no identity (test programs).
std::string RegisteredPluginName();

// Where a PerfLog takes its time, its folders, its environment and the name it writes. A member
// left empty takes the real source.
struct PerfLogSources {
  std::function<double()> clock;                      // steady seconds; default SteadySeconds
  std::function<std::vector<std::string>()> folders;  // candidate folders; default UserDataFolders
  platform::EnvLookup env;                            // default the process environment
  std::function<std::string()> pluginName;            // default RegisteredPluginName
};

// One engine instance's log. The frame pipeline calls FrameBegin once per frame (after reading
// the viewport) and FrameEnd at the end of every completed frame; GL de-initialisation calls
// ReleaseGL. Whether logging is on is decided again every 3 seconds per instance, from a
// process-wide switch that is itself re-read (environment and marker files) at most every 3
// seconds.
class PerfLog {
 public:
  PerfLog();
  explicit PerfLog(PerfLogSources sources);

  void FrameBegin();
  void FrameEnd(int w, int h, float scale);
  // Deletes the timestamp queries (with the GL context current) and forgets pending results;
  // the next logged frame creates them again. A log destroyed while it still holds them
  // deletes them then, as every owner of GL names does.
  void ReleaseGL();

  bool Enabled() const { return enabled; }
  // The folder that receives "perf.log" while enabled (ends in a separator, or empty).
  const std::string& Folder() const { return folder; }

  // Test hook: puts the process-wide switch back to its state at load (off, no folder, re-read
  // at the next check of any instance).
  static void ResetProcessSwitchForTesting();

 private:
  void RereadProcessSwitch(double now);
  void StartWindow(double now);
  void ReadFinishedTimestamps();
  void WriteLine(double now, int w, int h, float scale);

  PerfLogSources sources;

  bool enabled = false;
  GpuQueries queries{8};  // pair i: begin 2i, end 2i + 1; made at the first logged frame
  bool pending[4] = {};
  int slot = 0;
  double nextCheck = 0.0;
  double nextLog = 0.0;
  double windowStart = 0.0;
  double frameStart = 0.0;
  double cpuSum = 0.0, cpuMax = 0.0;
  double gpuSum = 0.0, gpuMax = 0.0;
  int frames = 0;
  int gpuSamples = 0;
  std::string folder;
};

}  // namespace qelfx
