#pragma once

namespace qelfx {

// How far the work that an instance spreads over frames (the background build of programs, the
// networks' first passes) goes in a frame. On the wall clock a frame goes on while a time budget
// lasts, so that a host's frame never waits for a slow machine; on the demo clock (FX_DEMO_CLOCK)
// every frame makes a fixed share of the work, so that the same host times and dials give the
// same frames on every machine, with a cold driver cache or a warm one, loaded or idle.
enum class WorkPace { Time, Frames };

// The process's pace: Frames on the demo clock, Time otherwise, unless a program set it.
WorkPace ProcessWorkPace();
// For test programs, before their first frame: frames that repeat without the demo clock.
void SetProcessWorkPace(WorkPace pace);

// A time budget in milliseconds as the pace has it: `wallBudgetMs` on the Time pace, unlimited
// on the Frames pace (the work then stops at its own fixed points only).
double PacedBudgetMs(double wallBudgetMs);

}  // namespace qelfx
