#pragma once
// The bench's one friend of the engine: the steps it times, called on the bench's thread with
// no worker running, so that no lock, handler or thread hand-off enters the figures. It reaches
// only what the figures need: a start from rest, one reference step and one fast pass.

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

class LBComputationBenchAccess {
public:
    using Engine = LBComputationMCUnsafe;

    // Every node back to rest, at the engine's density.
    static void initDistributions(Engine& e) { e.initDistributions(); }

    // One time step of the reference path: the scalar sweep of the chosen operator, then the
    // propagation.
    static void stepReference(Engine& e, Collision collision) {
        e.collide(collision);
        e.propagate();
    }

    // One pass of the fast stepper of up to `steps` steps, at the engine's thread count;
    // returns how many steps it took.
    static int stepFastOnce(Engine& e, Collision collision, int steps) { return e.stepFast(collision, steps); }
};

}  // namespace Strelo::LB::MC
