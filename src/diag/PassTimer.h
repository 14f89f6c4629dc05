#pragma once

// Per-pass GPU timing, a developer switch: when "FX_PASS_TIMES" is set as the library loads,
// the eight groups of passes of every frame are wrapped in GL time-elapsed queries, and every 30
// reported frames one line with the average GPU milliseconds per frame of each group goes to
// the standard error stream:
//   "passes ms: stab %.3f fields %.3f hist %.3f pre %.3f state %.3f main %.3f blit %.3f debris %.3f"
// One timer serves the whole process. Reading the results waits for the GPU, so timing slows
// the frame rate; with the switch off every call costs one test of a flag.

#include <cstdio>

namespace qelfx {

// The groups, in the order their markers are passed in a frame; each one's value is its place
// in the printed line.
enum class PassGroup { Stab, Fields, Hist, Pre, State, Main, Blit, Debris };
constexpr int kPassGroupCount = 8;

// Ends the running group's query (if any) and starts timing `group`.
void PassTimerMark(PassGroup group);
// Called once at the end of every completed frame: ends the running query, adds every
// group's result (waiting for it) and prints the line every 30 reports.
void PassTimerReport();

// Whether the timer's query names exist.
bool PassTimerCreated();

// Test hook: sets the switch as if decided at load, sends the line to `out` (stderr when null)
// and starts over: ends a running query, deletes the query names (in the current context),
// forgets the timer's context, clears the sums and the report count.
void PassTimerResetForTesting(bool enabled, std::FILE* out);

}  // namespace qelfx
