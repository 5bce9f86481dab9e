// The probe file's header and lines. Numbers are the shortest text that reads back as the
// same double (appendShortest), with a '.' whatever the locale.

#include "apps/host/Probes.h"

#include "apps/host/OutputFiles.h"

namespace strelo_sim {

std::string probeHeader(const std::vector<NodeIndex>& probes) {
    std::string text = "step,time";
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Appended, not a literal plus a string: g++ 12 warns falsely (-Wrestrict) on that at -O3.
        std::string where = "_";
        where.append(std::to_string(i + 1)).append("(").append(std::to_string(probes[i].x)).append(";");
        where.append(std::to_string(probes[i].y)).append(")");
        text.append(",ux").append(where).append(",uy").append(where).append(",rho").append(where);
    }
    return text + "\n";
}

std::string probeLine(long long step, double time, const std::vector<NodeIndex>& probes, int nx, int ny,
                      double* const* ux, double* const* uy, double* const* rho) {
    std::string text = std::to_string(step) + ",";
    appendShortest(text, time);
    for (const NodeIndex& p : probes) {
        if (p.x >= nx || p.y >= ny) {
            text += ",,,";
            continue;
        }
        for (double* const* grid : {ux, uy, rho}) {
            text += ',';
            appendShortest(text, grid[p.x][p.y]);
        }
    }
    return text + "\n";
}

}  // namespace strelo_sim
