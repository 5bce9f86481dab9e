#pragma once
// The whole lattice state of an engine between two time steps: what a checkpoint holds so
// that a run can go on later exactly where it stopped.

#include <vector>

namespace Strelo::LB::MC {

struct LBState {
    int nx = 0;
    int ny = 0;
    std::vector<double> populations;  // nine per node: [(x * ny + y) * 9 + k]
    std::vector<double> codes;        // one per node: [x * ny + y], as the node-code grid holds them
    std::vector<double> rho;
    std::vector<double> ux;
    std::vector<double> uy;
};

}  // namespace Strelo::LB::MC
