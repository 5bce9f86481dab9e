#pragma once
// Going on from a checkpoint: the run takes the command line of the run that wrote it, and
// the checkpoint must agree with the geometry, viscosity and operator that command line gives
// at its step, so that the later outputs are those of a run that never stopped.

#include "RunPlan.h"

namespace strelo_sim {

// The checkpoint file inside the output folder.
inline constexpr const char* CheckpointFileName = "checkpoint.bin";

// With --restart: reads the checkpoint into `plan` (startStep, startGeometry), after checking
// it against the plan. Throws UsageError naming the file and what does not match.
void planRestart(const Options& options, RunPlan& plan);

}  // namespace strelo_sim
