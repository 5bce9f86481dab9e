#pragma once
// Drives one engine run through the public API: start, observe at every reporting step, stop.

#include <chrono>
#include <functional>
#include <string>

#include "Strelo.LB.MC/Collision.h"
#include "Strelo.LB.MC/LBComputationMCUnsafe.h"
#include "Strelo.LB.MC/LBState.h"

namespace strelo_validate {

using Strelo::LB::MC::Collision;
using Strelo::LB::MC::CollisionName;

// What the observer wants after looking at a reporting step.
enum class Next { Continue, Finish };

// Called on the engine's worker, with the engine lock held, after every `reportInterval`
// steps; `step` counts the steps of the run. It may copy the fields (CopyFields) or change
// the geometry (UpdateMatrices); it must not wait for another thread.
using Observer = std::function<Next(long step, Strelo::LB::MC::LBComputationMCUnsafe& engine)>;

struct RunLimits {
    int reportInterval = 100;
    // A run that has not finished after this many steps is a failure (no steady state, say).
    long maxSteps = 1'000'000;
    // Wall-clock bound, so that a stuck run fails instead of hanging.
    std::chrono::seconds timeout{600};
};

// Runs `engine` with the operator until the observer answers Finish, and returns the number
// of steps run. Throws std::runtime_error naming the cause when the observer throws, the
// step limit or the timeout is reached, or the engine ends the run by itself (a failure it
// reports through its message box). The engine has stopped, its grids released, either way.
long driveRun(Strelo::LB::MC::LBComputationMCUnsafe& engine, Collision op, const RunLimits& limits,
              const Observer& observer);
// The same from `start` (a state of the engine's grid size) instead of the rest: the engine
// restores it before its first step. Throws std::invalid_argument for a state of another size,
// before the run starts.
long driveRunFrom(Strelo::LB::MC::LBComputationMCUnsafe& engine, Collision op, const Strelo::LB::MC::LBState& start,
                  const RunLimits& limits, const Observer& observer);

}  // namespace strelo_validate
