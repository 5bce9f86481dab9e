#pragma once
// The memory bandwidth of this machine, measured STREAM-like, for judging the lattice figures.

namespace strelo_bench {

// Bytes per second of the triad a[i] = b[i] + s * c[i] over arrays far larger than the
// caches, counting 24 bytes per element (two reads, one write); the best of a few passes.
// Measured once per process.
double triadBytesPerSecond();

// The bytes a time step moves per node at the least: the collision reads and writes the nine
// populations and writes density and velocity (176 bytes with the code it reads), and the
// in-place streaming, a second sweep, reads and writes eight populations again (256 bytes).
inline constexpr double BytesPerNodeUpdate = 176.0 + 256.0;

}  // namespace strelo_bench
