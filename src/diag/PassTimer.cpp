#include "diag/PassTimer.h"

#include <cstdlib>

#include "engine/gpu/GpuQueries.h"
#include "platform/ContextKey.h"

namespace qelfx {

namespace {

constexpr int kReportEvery = 30;

// The one timer of the process. The query names belong to the GL context in which the first
// marker was passed; GL names are not shared between unrelated contexts, so markers and
// reports in any other context do nothing at all (they are neither timed nor counted). An
// instance rendering in a second context therefore goes untimed, which keeps the sums
// meaningful and never touches a name that does not exist there.
//
// The names are deleted only by PassTimerResetForTesting, in their own context. The timer lives
// until the process exits, when its context may be gone or not current on this thread, so its
// destructor only forgets the names: they die with their context.
struct PassTimer {
  PassTimer() = default;
  PassTimer(PassTimer&&) = default;
  PassTimer& operator=(PassTimer&&) = default;
  ~PassTimer() { queries.Abandon(); }

  bool enabled = std::getenv("FX_PASS_TIMES") != nullptr;  // decided at load, any value
  std::FILE* out = nullptr;                                // null: stderr
  void* context = nullptr;  // the context that owns the names
  GpuQueries queries{kPassGroupCount};  // one per group
  bool pending[kPassGroupCount] = {};
  int current = -1;
  double sums[kPassGroupCount] = {};
  int frames = 0;
};

PassTimer gTimer;

// True when the timer may issue GL calls in the current context.
bool InOwnContext() { return gTimer.queries.Created() && platform::CurrentContextKey() == gTimer.context; }

void EndRunning() {
  if (gTimer.current >= 0) {
    glEndQuery(GL_TIME_ELAPSED);
    gTimer.current = -1;
  }
}

}  // namespace

void PassTimerMark(PassGroup marked) {
  const int group = static_cast<int>(marked);
  if (!gTimer.enabled || group < 0 || group >= kPassGroupCount) return;
  if (!gTimer.queries.Created()) {
    gTimer.queries.Create();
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
  if (!gTimer.enabled || (gTimer.queries.Created() && !InOwnContext())) return;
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

bool PassTimerCreated() { return gTimer.queries.Created(); }

void PassTimerResetForTesting(bool enabled, std::FILE* out) {
  if (InOwnContext()) {
    EndRunning();
    gTimer.queries.Release();
  } else {
    gTimer.queries.Abandon();  // another context's names: no GL call can reach them from here
  }
  gTimer = PassTimer{};
  gTimer.enabled = enabled;
  gTimer.out = out;
}

}  // namespace qelfx
