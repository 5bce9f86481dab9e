/*
 * Splits the columns of a grid into contiguous slabs, one per rank, ascending from column 0 and
 * without gaps. The factory refuses impossible sizes before it builds a block, and the lookup of a
 * column's owner relies on that order and coverage.
 */
#include "Strelo.LB.Dist/Decomposition.h"

#include <stdexcept>
#include <utility>

namespace Strelo::LB::Dist {

Decomposition Decomposition::XSlabs(int nx, int ny, int ranks, int minWidth) {
    if (ranks < 1) {
        throw std::invalid_argument("Decomposition: " + std::to_string(ranks) + " ranks; expected at least 1");
    }
    if (nx < 1 || ny < 1) {
        throw std::invalid_argument("Decomposition: a grid of " + std::to_string(nx) + " x " + std::to_string(ny) +
                                    " nodes; expected at least one node on each axis");
    }
    if (nx / ranks < minWidth) {
        throw std::invalid_argument("Decomposition: " + std::to_string(nx) + " columns cannot be shared out to " +
                                    std::to_string(ranks) + " ranks of at least " + std::to_string(minWidth) +
                                    " columns each (the halo's depth); expected at least " +
                                    std::to_string(ranks * minWidth) + " columns or fewer ranks");
    }
    std::vector<Block> blocks;
    blocks.reserve(static_cast<std::size_t>(ranks));
    const int base = nx / ranks;
    // The remainder goes one column each to the first ranks: 119 columns over 3 ranks give base 39
    // and wider 2, so the blocks are [0, 40), [40, 80) and [80, 119).
    const int wider = nx % ranks;
    int x = 0;
    for (int r = 0; r < ranks; ++r) {
        const int width = base + (r < wider ? 1 : 0);
        blocks.push_back(Block{x, x + width, 0, ny});
        x += width;
    }
    return Decomposition(nx, ny, std::move(blocks));
}

int Decomposition::OwnerOfColumn(int x) const {
    if (x < 0 || x >= mNx) {
        throw std::out_of_range("Decomposition: column " + std::to_string(x) + " lies outside 0 to " +
                                std::to_string(mNx - 1));
    }
    // The blocks ascend, so the first one that ends beyond x holds it: with ends 40, 80 and 119,
    // column 40 belongs to rank 1.
    for (int r = 0; r < Ranks(); ++r) {
        if (x < mBlocks[static_cast<std::size_t>(r)].x1) return r;
    }
    return Ranks() - 1;  // not reached: the blocks cover every column
}

std::string Decomposition::Describe() const {
    std::string widths;
    for (const Block& b : mBlocks) widths += (widths.empty() ? "" : "+") + std::to_string(b.Width());
    return "x-slabs " + widths + " of " + std::to_string(mNx) + " x " + std::to_string(mNy);
}

}  // namespace Strelo::LB::Dist
