#include "clocks/WorkPace.h"

#include <atomic>
#include <limits>

#include "clocks/FrameClock.h"

namespace qelfx {

namespace {

// -1 until set: then the clock mode decides.
std::atomic<int> setPace{-1};

}  // namespace

WorkPace ProcessWorkPace() {
  const int pace = setPace.load(std::memory_order_relaxed);
  if (pace >= 0) return static_cast<WorkPace>(pace);
  return ProcessClockMode() == ClockMode::Demo ? WorkPace::Frames : WorkPace::Time;
}

void SetProcessWorkPace(WorkPace pace) { setPace.store(static_cast<int>(pace), std::memory_order_relaxed); }

double PacedBudgetMs(double wallBudgetMs) {
  return ProcessWorkPace() == WorkPace::Frames ? std::numeric_limits<double>::infinity() : wallBudgetMs;
}

}  // namespace qelfx
