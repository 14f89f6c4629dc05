#include "diag/PassTimer.h"

#include <cstdlib>

#include "platform/ContextKey.h"
#include "platform/GL.h"

namespace qelfx {

namespace {

constexpr int kReportEvery = 30;

// The one timer of the process. The query names belong to the GL context in which the first
// marker was passed; GL names are not shared between unrelated contexts, so markers and
// reports in any other context do nothing at all (they are neither timed nor counted). An
// instance rendering in a second context therefore goes untimed, which keeps the sums
// meaningful and never touches a name that does not exist there.
struct PassTimer {
  bool enabled = std::getenv("FX_PASS_TIMES") != nullptr;  // decided at load, any value
  std::FILE* out = nullptr;                                // null: stderr
  bool created = false;
  void* context = nullptr;  // the context that owns the names
  GLuint queries[kPassGroupCount] = {};
  bool pending[kPassGroupCount] = {};
  int current = -1;
  double sums[kPassGroupCount] = {};
  int frames = 0;
};

PassTimer gTimer;

// True when the timer may issue GL calls in the current context.
bool InOwnContext() { return gTimer.created && platform::CurrentContextKey() == gTimer.context; }

void EndRunning() {
  if (gTimer.current >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    gTimer.current = -1;
  }
}

}  // namespace

void PassTimerMark(int group) {
  if (!gTimer.enabled || group < 0 || group >= kPassGroupCount) return;
  if (!gTimer.created) {
    glGenQueries(kPassGroupCount, gTimer.queries);
    gTimer.created = true;
    gTimer.context = platform::CurrentContextKey();
  } else if (!InOwnContext()) {
    return;
  }
  EndRunning();
  glBeginQuery(GL_TIME_ELAPSED, gTimer.queries[group]);
  gTimer.pending[group] = true;
  gTimer.current = group;
}

void PassTimerReport() {
  if (!gTimer.enabled || (gTimer.created && !InOwnContext())) return;
  EndRunning();
  for (int k = 0; k < kPassGroupCount; ++k) {
    if (!gTimer.pending[k]) continue;
    GLuint64 ns = 0;
    glGetQueryObjectui64v(gTimer.queries[k], GL_QUERY_RESULT, &ns);  // waits for the GPU
    gTimer.sums[k] += static_cast<double>(ns) / 1000000.0;
    gTimer.pending[k] = false;
  }
  gTimer.frames += 1;
  if (gTimer.frames % kReportEvery != 0) return;
  const double* s = gTimer.sums;
  const double n = kReportEvery;
  std::fprintf(gTimer.out ? gTimer.out : stderr,
               "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f\n",
               s[0] / n, s[1] / n, s[2] / n, s[3] / n, s[4] / n, s[5] / n, s[6] / n, s[7] / n);
  for (double& sum : gTimer.sums) sum = 0.0;
}

bool PassTimerCreated() { return gTimer.created; }

void PassTimerResetForTesting(bool enabled, std::FILE* out) {
  if (InOwnContext()) {
    EndRunning();
    glDeleteQueries(kPassGroupCount, gTimer.queries);
  }
  gTimer = PassTimer{};
  gTimer.enabled = enabled;
  gTimer.out = out;
}

}  // namespace qelfx
