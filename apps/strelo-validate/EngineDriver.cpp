// Driving an engine run through the library's run driver with a bounded wait.

#include "EngineDriver.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBRunDriver.h"

namespace strelo_validate {

using Strelo::LB::MC::LBComputationMCUnsafe;
using Strelo::LB::MC::LBRunDriver;

namespace {

long drive(LBComputationMCUnsafe& engine, Collision op, const Strelo::LB::MC::LBState* start, const RunLimits& limits,
           const Observer& observer) {
    if (limits.reportInterval < 1) {
        throw std::invalid_argument("driveRun: report interval " + std::to_string(limits.reportInterval) +
                                    "; expected at least 1 step");
    }
    // Written by the callback on the worker, read here once the run has ended.
    std::string failure;
    LBRunDriver driver(engine);
    driver.Every(limits.reportInterval, [&](LBComputationMCUnsafe& running, std::int64_t step) {
        Next next = Next::Continue;
        try {
            next = observer(static_cast<long>(step), running);
        } catch (const std::exception& e) {
            failure = std::string("the observer failed at step ") + std::to_string(step) + ": " + e.what();
            return LBRunDriver::Next::Finish;
        }
        if (next == Next::Continue && step >= limits.maxSteps) {
            failure = "no result after " + std::to_string(step) + " steps (the limit)";
            return LBRunDriver::Next::Finish;
        }
        return next == Next::Finish ? LBRunDriver::Next::Finish : LBRunDriver::Next::Continue;
    });
    if (start == nullptr) {
        driver.Start(op, LBRunDriver::Begin::Running);
    } else if (driver.StartFrom(op, *start, 0, limits.timeout)) {
        driver.Resume();
    }
    const bool ended = driver.WaitForEnd(limits.timeout);
    // Ends a run that is still going and waits for the worker either way.
    try {
        driver.Stop();
    } catch (...) {
        // Only the data log can fail to close, and this engine keeps none.
    }
    if (!ended) {
        failure = "no result within " + std::to_string(limits.timeout.count()) + " s";
    } else if (driver.GetState() == LBRunDriver::State::Failed) {
        failure = "the engine ended the run by itself after " + std::to_string(driver.Steps()) +
                  " steps (a failure in the run)";
    }
    if (!failure.empty()) throw std::runtime_error(std::string(CollisionName(op)) + " run: " + failure);
    return static_cast<long>(driver.Steps());
}

}  // namespace

long driveRun(LBComputationMCUnsafe& engine, Collision op, const RunLimits& limits, const Observer& observer) {
    return drive(engine, op, nullptr, limits, observer);
}

long driveRunFrom(LBComputationMCUnsafe& engine, Collision op, const Strelo::LB::MC::LBState& start,
                  const RunLimits& limits, const Observer& observer) {
    return drive(engine, op, &start, limits, observer);
}

}  // namespace strelo_validate
