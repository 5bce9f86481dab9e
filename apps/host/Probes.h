#pragma once
// Probes: velocity and density of a few nodes, sampled every N steps into one CSV file.

#include <string>
#include <vector>

#include "apps/host/Vocabulary.h"

namespace strelo_sim {

// The probe file inside the output folder.
inline constexpr const char* ProbeFileName = "probes.csv";

// "step,time,ux_1(3;4),uy_1(3;4),rho_1(3;4),...": one column triple per probe, numbered from 1
// and named by its node indices.
std::string probeHeader(const std::vector<NodeIndex>& probes);


// One CSV line (with its newline) of the values at `step`; a probe outside the grid of
// nx x ny nodes (after a resize) leaves its three cells empty. The grids are [x][y].
std::string probeLine(long long step, double time, const std::vector<NodeIndex>& probes, int nx, int ny,
                      double* const* ux, double* const* uy, double* const* rho);

}  // namespace strelo_sim
