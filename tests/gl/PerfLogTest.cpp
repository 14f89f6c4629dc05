// The performance log on a real GL context, driven by a fake steady clock so that windows of
// 5 seconds and re-checks every 3 seconds pass without waiting.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "diag/PerfLog.h"
#include "support/ColourTarget.h"
#include "support/DiagFiles.h"
#include "support/DiagGl.h"
#include "support/GlObjects.h"
#include "support/SharedGl.h"

namespace qelfx {
namespace {

using qeltest::DiagTempDir;
using qeltest::FileExists;
using qeltest::GlErrors;
using qeltest::ReadLines;
using qeltest::WriteTextFile;

constexpr double kFrame = 1.0 / 60.0;
constexpr double kCpu = 0.004;  // seconds each fake frame spends between begin and end
const char* const kLineFormat =
    "%s  %-16s  %5dx%-5d scale %3.0f%%  %5.1f fps  gpu %6.2f ms (max %6.2f)  cpu %5.2f ms (max %5.2f)\n";

// One line of perf.log taken apart.
struct PerfLine {
  std::string stamp, name;
  int w = 0, h = 0;
  double scale = 0, fps = 0, gpuAvg = 0, gpuMax = 0, cpuAvg = 0, cpuMax = 0;
};

bool ParsePerfLine(const std::string& line, PerfLine* out) {
  static const std::regex kLine(
      R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)  (.{16})  *(\d+)x(\d+) * scale *(\d+)%  *(\S+) fps  gpu *(\S+) ms )"
      R"(\(max *(\S+)\)  cpu *(\S+) ms \(max *(\S+)\)$)");
  std::smatch m;
  if (!std::regex_match(line, m, kLine)) return false;
  out->stamp = m[1];
  out->name = m[2];
  out->w = std::stoi(m[3]);
  out->h = std::stoi(m[4]);
  out->scale = std::stod(m[5]);
  out->fps = std::stod(m[6]);
  out->gpuAvg = std::stod(m[7]);
  out->gpuMax = std::stod(m[8]);
  out->cpuAvg = std::stod(m[9]);
  out->cpuMax = std::stod(m[10]);
  return true;
}

// The parsed values printed again with the log's format: equal to the line only when the line
// has exactly that layout.
std::string Reprint(const PerfLine& p) {
  char buffer[256];
  std::snprintf(buffer, sizeof(buffer), kLineFormat, p.stamp.c_str(), p.name.c_str(), p.w, p.h, p.scale, p.fps,
                p.gpuAvg, p.gpuMax, p.cpuAvg, p.cpuMax);
  std::string text = buffer;
  text.pop_back();  // the line end, which ReadLines strips
  return text;
}

// A fake steady clock, candidate folders and environment shared by the logs of one test.
class PerfLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qeltest::SharedGl().MakeCurrent());
    ASSERT_EQ(GlErrors(), "");
    PerfLog::ResetProcessSwitchForTesting();
    // A small target for the frames' GL work (the context's own drawable is never drawn to).
    target.emplace(64, 64, GL_RGBA8);
    ASSERT_TRUE(target->Complete());
  }
  void TearDown() override {
    for (auto& log : logs) log->ReleaseGL();
    target.reset();
    PerfLog::ResetProcessSwitchForTesting();
    EXPECT_EQ(GlErrors(), "");
  }

  // A log on the fixture's sources; its queries are deleted at the end of the test.
  PerfLog& MakeLog() {
    logs.push_back(std::make_unique<PerfLog>(Sources()));
    return *logs.back();
  }

  PerfLogSources Sources() {
    PerfLogSources s;
    s.clock = [this] { return now; };
    s.folders = [this] { return folders; };
    s.env = [this](const char* name) -> const char* {
      const auto it = env.find(name);
      return it == env.end() ? nullptr : it->second.c_str();
    };
    s.pluginName = [] { return std::string("Qel Florrin"); };
    return s;
  }

  // One frame as the pipeline runs it: begin, some GL work, end; then the rest of the frame
  // period passes. The flush stands for the host's buffer swap.
  void Frame(PerfLog& log, int w = 1280, int h = 720, float scale = 1.0f, double cpu = kCpu) {
    log.FrameBegin();
    glBindFramebuffer(GL_FRAMEBUFFER, target->Framebuffer());
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    now += cpu;
    log.FrameEnd(w, h, scale);
    glFlush();
    now += kFrame - cpu;
  }
  void RunFor(PerfLog& log, double seconds, int w = 1280, int h = 720, float scale = 1.0f) {
    const double end = now + seconds;
    while (now < end) Frame(log, w, h, scale);
  }

  // Two existing candidate folders under a private temporary folder.
  std::string MakeCandidates() {
    for (const char* name : {"a", "b"}) {
      std::filesystem::create_directory(temp.Sub(name));
      folders.push_back(temp.Sub(name) + "/");
    }
    return temp.Path();
  }

  double now = 1000.0;
  std::vector<std::string> folders;
  std::map<std::string, std::string> env;
  DiagTempDir temp;
  std::vector<std::unique_ptr<PerfLog>> logs;
  std::optional<qeltest::ColourTarget> target;
};

TEST_F(PerfLogTest, SwitchAndMarkerChooseTheLogFolder) {
  struct Case {
    const char* what;
    bool fxPerf;
    std::vector<int> markers;  // candidates holding "perf_on"
    int expectedFolder;        // -1: logging stays off
  };
  const std::vector<Case> cases = {
      {"marker in the second candidate only", false, {1}, 1},
      {"FX_PERF without a marker", true, {}, 0},
      {"a marker beats the first candidate", true, {1}, 1},
      {"the first marker wins", false, {0, 1}, 0},
      {"neither", false, {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DiagTempDir root;
    std::vector<std::string> candidates;
    for (const char* name : {"a", "b"}) {
      std::filesystem::create_directory(root.Sub(name));
      candidates.push_back(root.Sub(name) + "/");
    }
    for (int i : c.markers) WriteTextFile(candidates[i] + "perf_on", "");
    folders = candidates;
    env.clear();
    if (c.fxPerf) env["FX_PERF"] = "";  // set, even when empty
    PerfLog::ResetProcessSwitchForTesting();

    PerfLog& log = MakeLog();
    RunFor(log, 5.1);
    EXPECT_EQ(log.Enabled(), c.expectedFolder >= 0);
    EXPECT_EQ(log.Folder(), c.expectedFolder >= 0 ? candidates[c.expectedFolder] : "");
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(ReadLines(candidates[i] + "perf.log").size(), i == c.expectedFolder ? 1u : 0u) << i;
    }
  }
}

TEST_F(PerfLogTest, LineHasTheLogFormatAndSixtyFramesPerSecond) {
  MakeCandidates();
  env["FX_PERF"] = "1";
  PerfLog& log = MakeLog();
  RunFor(log, 10.05, 1280, 720, 0.75f);
  const std::time_t wall = std::time(nullptr);

  const std::vector<std::string> lines = ReadLines(folders[0] + "perf.log");
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    PerfLine p;
    ASSERT_TRUE(ParsePerfLine(line, &p)) << line;
    EXPECT_EQ(Reprint(p), line);
    EXPECT_EQ(p.name, "Qel Florrin     ");
    EXPECT_EQ(p.w, 1280);
    EXPECT_EQ(p.h, 720);
    EXPECT_EQ(p.scale, 75.0);
    // About 300 frames in 5 seconds.
    EXPECT_NEAR(p.fps, 60.0, 0.5);
    EXPECT_EQ(p.cpuAvg, 4.0);
    EXPECT_EQ(p.cpuMax, 4.0);
    // The timestamps of earlier frames arrive while later frames run.
    EXPECT_GE(p.gpuAvg, 0.0);
    EXPECT_GE(p.gpuMax, p.gpuAvg);
    // The stamp is the local wall-clock time of writing.
    std::tm parsed{};
    ASSERT_EQ(std::sscanf(p.stamp.c_str(), "%d-%d-%d %d:%d:%d", &parsed.tm_year, &parsed.tm_mon, &parsed.tm_mday,
                          &parsed.tm_hour, &parsed.tm_min, &parsed.tm_sec),
              6);
    parsed.tm_year -= 1900;
    parsed.tm_mon -= 1;
    parsed.tm_isdst = -1;
    EXPECT_LE(std::fabs(std::difftime(wall, std::mktime(&parsed))), 60.0) << p.stamp;
  }
}

TEST_F(PerfLogTest, WindowWithoutGpuResultsWritesMinusOne) {
  MakeCandidates();
  env["FX_PERF"] = "";
  PerfLog& log = MakeLog();
  // One frame that lasts the whole window: its own timestamps are still in flight when the
  // line is written.
  Frame(log, 640, 360, 0.5f, 5.0);
  const std::vector<std::string> lines = ReadLines(folders[0] + "perf.log");
  ASSERT_EQ(lines.size(), 1u);
  PerfLine p;
  ASSERT_TRUE(ParsePerfLine(lines[0], &p)) << lines[0];
  EXPECT_EQ(Reprint(p), lines[0]);
  EXPECT_EQ(p.gpuAvg, -1.0);
  EXPECT_EQ(p.gpuMax, 0.0);
  EXPECT_EQ(p.cpuAvg, 5000.0);
  EXPECT_EQ(p.scale, 50.0);
  EXPECT_NEAR(p.fps, 0.2, 1e-9);
}

TEST_F(PerfLogTest, MissingFolderDropsTheLineAndRestartsTheWindow) {
  const std::string missing = temp.Sub("missing");
  folders = {missing + "/"};
  env["FX_PERF"] = "";
  PerfLog& log = MakeLog();
  const double start = now;
  RunFor(log, 5.1);  // the first line is due and dropped
  EXPECT_TRUE(log.Enabled());
  EXPECT_FALSE(FileExists(missing));  // the log never creates folders

  std::filesystem::create_directory(missing);
  // Had the window not restarted, every frame from now on would try to write.
  while (now < start + 9.95) Frame(log);
  EXPECT_FALSE(FileExists(missing + "/perf.log"));
  while (now < start + 10.1) Frame(log);
  const std::vector<std::string> lines = ReadLines(missing + "/perf.log");
  ASSERT_EQ(lines.size(), 1u);
  PerfLine p;
  ASSERT_TRUE(ParsePerfLine(lines[0], &p)) << lines[0];
  EXPECT_NEAR(p.fps, 60.0, 0.5);  // the new window's frames only
}

TEST_F(PerfLogTest, EmptyCandidateListLogsIntoTheCurrentFolder) {
  env["FX_PERF"] = "";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(temp.Path());
  PerfLog& log = MakeLog();
  RunFor(log, 5.1);
  std::filesystem::current_path(before);
  EXPECT_TRUE(log.Enabled());
  EXPECT_EQ(log.Folder(), "");
  EXPECT_EQ(ReadLines(temp.Sub("perf.log")).size(), 1u);
}

TEST_F(PerfLogTest, MarkerAppearingAndDisappearingIsNoticedAtTheNextThreeSecondCheck) {
  MakeCandidates();
  const std::string marker = folders[1] + "perf_on";
  const std::string logFile = folders[1] + "perf.log";
  PerfLog& log = MakeLog();
  const double start = now;
  // The switch is read at the first frame and then every 3 seconds: at about 0, 3, 6, ... s.
  while (now < start + 3.05) Frame(log);
  EXPECT_FALSE(log.Enabled());

  // Created just after a check: noticed at the next one, not before.
  WriteTextFile(marker, "");
  const double created = now;
  while (!log.Enabled() && now < created + 10.0) Frame(log);
  const double on = now - kFrame;  // the frame that switched it on
  EXPECT_TRUE(log.Enabled());
  EXPECT_GT(on - created, 2.9);
  EXPECT_LE(on - created, 3.0 + kFrame + 1e-9);
  EXPECT_EQ(log.Folder(), folders[1]);

  // Deleted just after the next check (about 3 s after switching on): off at the one after.
  while (now < on + 3.05) Frame(log);
  EXPECT_TRUE(log.Enabled());
  std::filesystem::remove(marker);
  const double removed = now;
  double firstLine = 0.0;
  while (log.Enabled() && now < removed + 10.0) {
    Frame(log);
    if (firstLine == 0.0 && FileExists(logFile)) firstLine = now - kFrame;
  }
  EXPECT_FALSE(log.Enabled());
  EXPECT_GT(now - kFrame - removed, 2.9);
  EXPECT_LE(now - kFrame - removed, 3.0 + 2 * kFrame);
  EXPECT_EQ(log.Folder(), "");
  // Meanwhile the window that began when logging came on closed after about 5 seconds.
  EXPECT_NEAR(firstLine - on, 5.0, kFrame + 1e-9);

  // Off: nothing more is written, also not on switching off.
  RunFor(log, 10.0);
  EXPECT_EQ(ReadLines(logFile).size(), 1u);
}

TEST_F(PerfLogTest, ProcessWideSwitchIsReadAtMostEveryThreeSeconds) {
  MakeCandidates();
  PerfLog& a = MakeLog();
  PerfLog& b = MakeLog();
  const double start = now;
  // a checks at about 0, 3, 6 s and re-reads the switch each time; b checks at about 1.5 and
  // 4.5 s and takes what a read last.
  const auto runUntil = [&](double t) {
    while (now < start + t) {
      const bool bRuns = now >= start + 1.5;
      a.FrameBegin();
      if (bRuns) b.FrameBegin();
      now += kCpu;
      a.FrameEnd(640, 360, 1.0f);
      if (bRuns) b.FrameEnd(640, 360, 1.0f);
      now += kFrame - kCpu;
    }
  };
  runUntil(1.0);
  WriteTextFile(folders[0] + "perf_on", "");
  runUntil(2.0);
  EXPECT_FALSE(a.Enabled());
  EXPECT_FALSE(b.Enabled());  // checked after the marker appeared, but the switch was not due
  runUntil(3.1);
  EXPECT_TRUE(a.Enabled());
  EXPECT_FALSE(b.Enabled());
  runUntil(4.6);
  EXPECT_TRUE(b.Enabled());
}

TEST_F(PerfLogTest, NeverWaitsForTheGpu) {
  qeltest::HeavyDraw heavy;
  ASSERT_TRUE(heavy.Ready());
  MakeCandidates();
  env["FX_PERF"] = "";
  PerfLog& log = MakeLog();
  log.FrameBegin();
  // Enough work that the GPU (a CPU rasteriser here) is still busy when the next frame starts,
  // even if this thread is held up for a few milliseconds on a loaded machine.
  for (int i = 0; i < 10; ++i) heavy.Draw();
  now += kCpu;
  log.FrameEnd(640, 360, 1.0f);
  glFlush();
  // The next frame starts while the GPU still works on the first: its timestamps are left for
  // later, and the window ends before they are taken.
  now += kFrame;
  log.FrameBegin();
  now += 5.0;
  log.FrameEnd(640, 360, 1.0f);
  glFinish();
  const std::vector<std::string> lines = ReadLines(folders[0] + "perf.log");
  ASSERT_EQ(lines.size(), 1u);
  PerfLine p;
  ASSERT_TRUE(ParsePerfLine(lines[0], &p)) << lines[0];
  EXPECT_EQ(p.gpuAvg, -1.0) << lines[0];
}

TEST_F(PerfLogTest, TwoInstancesWriteAlternateLinesIntoOneFile) {
  MakeCandidates();
  WriteTextFile(folders[0] + "perf_on", "");
  PerfLog& a = MakeLog();
  PerfLog& b = MakeLog();
  const double start = now;
  while (now < start + 21.0) {
    const bool bRuns = now >= start + 2.5;  // b starts half a window later
    a.FrameBegin();
    if (bRuns) b.FrameBegin();
    now += kCpu;
    a.FrameEnd(640, 360, 1.0f);
    if (bRuns) b.FrameEnd(1920, 1080, 0.5f);
    glFlush();
    now += kFrame - kCpu;
  }
  const std::vector<std::string> lines = ReadLines(folders[0] + "perf.log");
  ASSERT_EQ(lines.size(), 7u);  // a at 5, 10, 15, 20 s; b at 7.5, 12.5, 17.5 s
  for (size_t i = 0; i < lines.size(); ++i) {
    PerfLine p;
    ASSERT_TRUE(ParsePerfLine(lines[i], &p)) << lines[i];
    const bool fromA = i % 2 == 0;
    EXPECT_EQ(p.w, fromA ? 640 : 1920) << lines[i];
    EXPECT_EQ(p.scale, fromA ? 100.0 : 50.0) << lines[i];
    EXPECT_NEAR(p.fps, 60.0, 0.5) << lines[i];  // each instance counts its own frames
  }
}

TEST_F(PerfLogTest, ClockGoingBackRereadsTheSwitch) {
  MakeCandidates();
  env["FX_PERF"] = "";
  PerfLog& first = MakeLog();
  Frame(first);  // switch read as on; next process-wide read due 3 s later
  EXPECT_TRUE(first.Enabled());

  env.clear();
  now -= 500.0;  // far before the scheduled read
  PerfLog& second = MakeLog();
  Frame(second);
  EXPECT_FALSE(second.Enabled());
}

TEST_F(PerfLogTest, ReleaseGLDeletesTheQueriesAndTheNextFrameMakesThemAgain) {
  MakeCandidates();
  env["FX_PERF"] = "";
  const std::set<GLuint> before = qeltest::LiveQueryNames();
  PerfLog& log = MakeLog();
  RunFor(log, 1.0);
  EXPECT_EQ(qeltest::LiveQueryNames().size(), before.size() + 8);
  log.ReleaseGL();
  EXPECT_EQ(qeltest::LiveQueryNames(), before);
  log.ReleaseGL();  // harmless when repeated

  RunFor(log, 4.2);  // the window goes on with new queries
  const std::vector<std::string> lines = ReadLines(folders[0] + "perf.log");
  ASSERT_EQ(lines.size(), 1u);
  PerfLine p;
  ASSERT_TRUE(ParsePerfLine(lines[0], &p)) << lines[0];
  EXPECT_GE(p.gpuAvg, 0.0);
  log.ReleaseGL();
  EXPECT_EQ(qeltest::LiveQueryNames(), before);
}

TEST(PerfLogName, TakesAtMostSixteenCharactersOfTheField) {
  const char padded[16] = {'Q', 'e', 'l', ' ', 'F', 'l', 'o', 'r', 'r', 'i', 'n'};
  const char full[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
  const char empty[16] = {};
  EXPECT_EQ(PluginNameFromField(padded), "Qel Florrin");
  EXPECT_EQ(PluginNameFromField(full), "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(PluginNameFromField(empty), "");
  EXPECT_EQ(RegisteredPluginName(), "");  // a test program defines no plugin identity
}

}  // namespace
}  // namespace qelfx
