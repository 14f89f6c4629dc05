#include "diag/PerfLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "diag/UserDataFolders.h"
#include "ffgl/PluginIdentity.h"

namespace qelfx {

namespace {

constexpr double kCheckInterval = 3.0;  // seconds between re-reads of the switch
constexpr double kWindow = 5.0;         // seconds per logged line

// The switch shared by all instances: on or off, and the folder that receives the log.
struct ProcessSwitch {
  bool perfEnabled = false;
  std::string perfFolder;
  double nextGlobalCheck = 0.0;
};

ProcessSwitch& Switch() {
  static ProcessSwitch state;
  return state;
}

// Instances rendered from several host threads share the switch: it is read and re-read under
// this lock, so a copy of the folder never races its rewrite.
std::mutex& SwitchMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

double SteadySeconds() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(ns.count()) * 1e-9;
}

std::string PluginNameFromField(const char (&field)[16]) {
  const char* end = std::find(field, field + 16, '\0');
  return std::string(field, end);
}

std::string RegisteredPluginName() {
  const ffgl::PluginIdentity* identity = ffgl::PluginIdentity::Registered();
  return identity ? PluginNameFromField(identity->Info()->PluginName) : std::string();
}

PerfLog::PerfLog() : PerfLog(PerfLogSources{}) {}

PerfLog::PerfLog(PerfLogSources s) : sources(std::move(s)) {
  if (!sources.clock) sources.clock = &SteadySeconds;
  if (!sources.folders) sources.folders = [] { return UserDataFolders(); };
  if (!sources.env) sources.env = &platform::ProcessEnv;
  if (!sources.pluginName) sources.pluginName = &RegisteredPluginName;
}

void PerfLog::ResetProcessSwitchForTesting() {
  const std::lock_guard<std::mutex> lock(SwitchMutex());
  Switch() = ProcessSwitch{};
}

void PerfLog::RereadProcessSwitch(double now) {
  // The caller holds SwitchMutex().
  ProcessSwitch& sw = Switch();
  sw.nextGlobalCheck = now + kCheckInterval;
  sw.perfEnabled = sources.env("FX_PERF") != nullptr;  // any value, also an empty one
  sw.perfFolder.clear();
  const std::vector<std::string> candidates = sources.folders();
  for (const std::string& candidate : candidates) {
    if (platform::PathExists(candidate + "perf_on")) {
      sw.perfEnabled = true;
      sw.perfFolder = candidate;
      break;
    }
  }
  if (sw.perfEnabled && sw.perfFolder.empty() && !candidates.empty()) sw.perfFolder = candidates.front();
}

void PerfLog::StartWindow(double now) {
  frames = 0;
  gpuSamples = 0;
  nextLog = now + kWindow;
  windowStart = now;
  cpuSum = cpuMax = gpuSum = gpuMax = 0.0;
}

void PerfLog::FrameBegin() {
  const double now = sources.clock();
  if (now >= nextCheck) {
    nextCheck = now + kCheckInterval;
    bool perfEnabled = false;
    {
      const std::lock_guard<std::mutex> lock(SwitchMutex());
      const ProcessSwitch& sw = Switch();
      // A check time far ahead means the clock went back; re-read rather than wait for it.
      if (now >= sw.nextGlobalCheck || sw.nextGlobalCheck > now + 10.0) RereadProcessSwitch(now);
      perfEnabled = sw.perfEnabled;
      if (perfEnabled) folder = sw.perfFolder;
    }
    if (!perfEnabled) {
      folder.clear();
      enabled = false;
      return;
    }
    if (!enabled) StartWindow(now);
    enabled = true;
  } else if (!enabled) {
    return;
  }

  frameStart = now;
  if (!queries.Created()) {
    queries.Create();
    std::fill(std::begin(pending), std::end(pending), false);
    slot = 0;
  }
  ReadFinishedTimestamps();
  if (!pending[slot]) glQueryCounter(queries[2 * slot], GL_TIMESTAMP);
}

// Takes the GPU span of every earlier frame whose end timestamp has arrived; results that are
// not there yet stay for a later frame, so the CPU never waits for the GPU.
void PerfLog::ReadFinishedTimestamps() {
  for (int i = 0; i < 4; ++i) {
    if (!pending[i]) continue;
    GLint available = 0;
    glGetQueryObjectiv(queries[2 * i + 1], GL_QUERY_RESULT_AVAILABLE, &available);
    if (!available) continue;
    GLuint64 t0 = 0, t1 = 0;
    glGetQueryObjectui64v(queries[2 * i], GL_QUERY_RESULT, &t0);
    glGetQueryObjectui64v(queries[2 * i + 1], GL_QUERY_RESULT, &t1);
    pending[i] = false;
    if (t0 < t1) {
      const double ms = static_cast<double>(t1 - t0) / 1000000.0;
      gpuSamples += 1;
      gpuSum += ms;
      gpuMax = std::max(gpuMax, ms);
    }
  }
}

void PerfLog::FrameEnd(int w, int h, float scale) {
  if (!enabled) return;
  const double now = sources.clock();
  // A pair still in flight from an earlier frame leaves this frame without a GPU time.
  if (!pending[slot]) {
    glQueryCounter(queries[2 * slot + 1], GL_TIMESTAMP);
    pending[slot] = true;
    slot = (slot + 1) % 4;
  }
  const double cpu = (now - frameStart) * 1000.0;
  frames += 1;
  cpuSum += cpu;
  cpuMax = std::max(cpuMax, cpu);
  if (now < nextLog) return;
  WriteLine(now, w, h, scale);
  // A new window whether or not the line could be written.
  StartWindow(now);
}

void PerfLog::WriteLine(double now, int w, int h, float scale) {
  const std::string name = sources.pluginName().substr(0, 16);
  char stamp[32] = {};
  const std::time_t wall = std::time(nullptr);
  if (const std::tm* local = std::localtime(&wall)) std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", local);
  // The log never creates folders and reports nothing: a line that cannot be written is lost.
  std::FILE* file = platform::OpenForAppend(folder + "perf.log");
  if (!file) return;
  std::fprintf(file,
               "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n",
               stamp, name.c_str(), w, h, static_cast<double>(scale) * 100.0,
               frames / std::max(now - windowStart, 0.001), gpuSamples > 0 ? gpuSum / gpuSamples : -1.0, gpuMax,
               cpuSum / std::max(frames, 1), cpuMax);
  std::fclose(file);
}

void PerfLog::ReleaseGL() {
  queries.Release();
  std::fill(std::begin(pending), std::end(pending), false);
}

}  // namespace qelfx
