#pragma once
// How a grid is shared out among the ranks of a distributed run: each rank owns one block of
// nodes. Today's blocks are x-slabs (every block spans all rows); the block keeps its rows so
// that two-dimensional blocks fit in later without changing the callers.

#include <string>
#include <vector>

namespace Strelo::LB::Dist {

// The nodes [x0, x1) x [y0, y1) of the grid.
struct Block {
    int x0 = 0;
    int x1 = 0;
    int y0 = 0;
    int y1 = 0;
    int Width() const { return x1 - x0; }
    int Height() const { return y1 - y0; }
    bool operator==(const Block&) const = default;
};

class Decomposition {
public:
    // nx columns shared out as evenly as they go among `ranks` slabs, the first nx % ranks
    // slabs one column wider; every slab at least `minWidth` columns wide. Throws
    // std::invalid_argument, naming the sizes, for fewer than one rank or a grid too narrow.
    static Decomposition XSlabs(int nx, int ny, int ranks, int minWidth = 1);

    int Ranks() const { return static_cast<int>(mBlocks.size()); }
    int SizeX() const { return mNx; }
    int SizeY() const { return mNy; }
    const Block& Of(int rank) const { return mBlocks.at(static_cast<std::size_t>(rank)); }
    // The rank owning column x (0 <= x < SizeX).
    int OwnerOfColumn(int x) const;
    // "x-slabs 40+40+39 of 119 x 30": for run.json and the bench.
    std::string Describe() const;

private:
    Decomposition(int nx, int ny, std::vector<Block> blocks) : mNx(nx), mNy(ny), mBlocks(std::move(blocks)) {}
    int mNx;
    int mNy;
    std::vector<Block> mBlocks;
};

}  // namespace Strelo::LB::Dist
