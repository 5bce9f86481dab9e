#pragma once
// How far this machine's CPUs add up, for judging the lattice rows' parallel efficiency: on a
// shared or virtual machine the clocks drop as more cores run, a busy sibling thread of the
// same core or another tenant slows some CPUs, and no parallel code scales past that.

namespace strelo_bench {

// Arithmetic per second of `threads` threads running a loop in registers at once (no memory
// traffic, no synchronisation), each as fast as its CPU lets it for the same wall time, summed:
// the best of a few launches of fresh threads. Divided by threads times the one-thread figure,
// it is the ceiling of a parallel efficiency that shares work by measured pace.
double computeOpsPerSecond(int threads);

}  // namespace strelo_bench
