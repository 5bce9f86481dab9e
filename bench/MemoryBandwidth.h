#pragma once
// The memory bandwidth of this machine, measured STREAM-like, for judging the lattice figures.

namespace strelo_bench {

// Bytes per second of the triad a[i] = b[i] + s * c[i] over arrays far larger than the
// caches, swept by `threads` threads at once, each over its own contiguous share that it
// touched first. Counts 24 bytes per element (two reads, one write; the cache's read of the
// written line is not counted, as in STREAM). The best of several passes.
double triadBytesPerSecond(int threads);

// The least traffic per node of one pass of the fast path, counted the same way: the nine
// populations read (72 B) and written back (72 B), density and velocity written (24 B) and
// the one-byte node kind read. A pass of k steps moves this once for k node updates (the
// sweeps between stay in the caches), so one update costs BytesPerNodePass / k. The rings of
// cached columns and the neighbours' saved edge columns are not counted.
inline constexpr double BytesPerNodePass = 72.0 + 72.0 + 24.0 + 1.0;

}  // namespace strelo_bench
