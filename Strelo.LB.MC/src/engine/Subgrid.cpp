// The engine's setting of the Smagorinsky subgrid model; its rule is WithSmagorinsky in
// NodeRules.inc, which the reference sweep and the fast kernels take when the constant is set.

#include <cmath>
#include <mutex>
#include <stdexcept>
#include <string>

#include "Strelo.LB.MC/LBComputationMCUnsafe.h"

namespace Strelo::LB::MC {

void LBComputationMCUnsafe::SetSmagorinsky(double cs) {
    if (!(std::isfinite(cs) && cs >= 0.0 && cs <= MaxSmagorinsky)) {
        throw std::invalid_argument("SetSmagorinsky: the constant " + std::to_string(cs) +
                                    " is not a finite number from 0 to " + std::to_string(MaxSmagorinsky) +
                                    "; expected one (0 for no subgrid model, about 0.1 to 0.2 for one)");
    }
    std::lock_guard<Platform::ReentrantLock> guard(mLock);  // between two steps
    mSmagorinsky = cs;
}

double LBComputationMCUnsafe::Smagorinsky() const {
    std::lock_guard<Platform::ReentrantLock> guard(mLock);
    return mSmagorinsky;
}

}  // namespace Strelo::LB::MC
