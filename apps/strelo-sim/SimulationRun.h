#pragma once
// The run itself: the engine on its worker, steered from the main thread, which draws and
// writes every picture and applies every geometry change between two time steps.

#include "RunPlan.h"

namespace strelo_sim {

// Exit statuses of a run.
inline constexpr int ExitDone = 0;
inline constexpr int ExitFailed = 1;
inline constexpr int ExitInterrupted = 130;

// Creates the output folder, runs the plan and returns the exit status: ExitDone, ExitFailed
// (divergence, the engine's failure path, a file that cannot be written) or ExitInterrupted
// (Ctrl-C). Throws UsageError when the output folder cannot be used, before anything is
// written.
int runSimulation(const RunPlan& plan);

// The reporting interval the engine raises its event at: the largest that lands on every
// picture step, the last step, every steering step and every check of the fields (and on a
// progress quantum, if any).
int engineInterval(const RunPlan& plan, long long progressQuantum);

}  // namespace strelo_sim
