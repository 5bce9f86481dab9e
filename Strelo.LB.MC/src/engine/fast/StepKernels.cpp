// The column kernels compiled once per instruction set (Highway's dynamic dispatch: this file
// is compiled again for every target it names), and the table of the sets this CPU runs.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"
#include "Strelo.LB.MC/src/engine/fast/StepKernels.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here once for every target but the last, so the path
// must name this very file, as the include directories resolve it.
#define HWY_TARGET_INCLUDE "Strelo.LB.MC/src/engine/fast/StepKernels.cpp"
#include "hwy/foreach_target.h"  // must come before highway.h
#include "hwy/cache_control.h"
#include "hwy/highway.h"

// Between this macro and its closing counterpart, functions are compiled with the current target's
// instructions enabled. The node rules and column kernels are included inside it so that they can
// use those instructions and inline into each other.
HWY_BEFORE_NAMESPACE();
namespace Strelo::LB::MC::fast::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The node rules compiled for this target.
namespace rules {
#include "Strelo.LB.MC/src/engine/NodeRules.inc"
}  // namespace rules

// Four nodes per vector where the target has 256 bits (AVX2, and AVX-512 in its 256-bit
// form), fewer where it has less.
struct Lanes {
    using D = hn::CappedTag<double, 4>;
    using V = hn::Vec<D>;
    // The tag's cap limits this to 4: 256-bit targets give 4 and 128-bit ones 2. It must be a
    // compile-time constant, as it sizes arrays and chooses branches below.
    static constexpr int N = static_cast<int>(hn::MaxLanes(D()));
    // Unaligned, because a slot's rows start one double into their storage and nodes lie nine
    // doubles apart.
    static V load(const double* p) { return hn::LoadU(D(), p); }
    static void store(V v, double* p) { hn::StoreU(v, D(), p); }
    static constexpr std::size_t Alignment = N * sizeof(double);
    // A non-temporal store: p must be a multiple of Alignment bytes, and the write is weakly
    // ordered until Fence runs.
    static void storePastCache(V v, double* p) { hn::Stream(v, D(), p); }
    static V splat(double c) { return hn::Set(D(), c); }
    static V sqrt(V v) { return hn::Sqrt(v); }
    // One 64-bit entry per lane, all ones for yes and all zeros for no; MaskFromVec does not
    // define the result for other bit patterns.
    static V select(const std::int64_t* mask, V yes, V no) {
        const hn::RebindToSigned<D> di;
        return hn::IfThenElse(hn::MaskFromVec(hn::BitCast(D(), hn::LoadU(di, mask))), yes, no);
    }

#if HWY_TARGET != HWY_SCALAR
    // Rows a0..a3 (four doubles each) to columns: out[i] holds a0[i], a1[i], a2[i], a3[i].
    static void transpose4(V a0, V a1, V a2, V a3, V* out) {
        const D d;
        // Interleaving works within 128-bit halves, hence the concatenations after it. For out[0],
        // t0 begins a0[0] a1[0] and t2 begins a2[0] a3[0]; ConcatLowerLower takes its upper half
        // first, so (t2, t0) gives a0[0] a1[0] a2[0] a3[0].
        const V t0 = hn::InterleaveLower(d, a0, a1);  // a0[0] a1[0] | a0[2] a1[2]
        const V t1 = hn::InterleaveUpper(d, a0, a1);  // a0[1] a1[1] | a0[3] a1[3]
        const V t2 = hn::InterleaveLower(d, a2, a3);
        const V t3 = hn::InterleaveUpper(d, a2, a3);
        out[0] = hn::ConcatLowerLower(d, t2, t0);
        out[1] = hn::ConcatLowerLower(d, t3, t1);
        out[2] = hn::ConcatUpperUpper(d, t2, t0);
        out[3] = hn::ConcatUpperUpper(d, t3, t1);
    }
#endif

    // N nodes of nine doubles each to one vector per direction, and back.
    static void loadNodes(const double* in, V* f) {
#if HWY_TARGET != HWY_SCALAR
        if constexpr (N == 4) {
            // Node j starts at in + 9 * j. The two transposes take directions 0 to 3 and 4 to 7,
            // and direction 8 is gathered singly, so nothing past in[35], the end of the fourth
            // node, is read.
            transpose4(load(in), load(in + 9), load(in + 18), load(in + 27), f);
            transpose4(load(in + 4), load(in + 13), load(in + 22), load(in + 31), f + 4);
            alignas(32) const double last[4] = {in[8], in[17], in[26], in[35]};
            f[8] = hn::Load(D(), last);
            return;
        }
#endif
        {
            // Row q begins q * N doubles into the aligned tile, which keeps it aligned for Load.
            // With N = 2, tile[q] holds in[q] and in[9 + q].
            alignas(64) double tile[9][N];
            for (int j = 0; j < N; ++j) {
                for (int q = 0; q < 9; ++q) tile[q][j] = in[9 * j + q];
            }
            for (int q = 0; q < 9; ++q) f[q] = hn::Load(D(), tile[q]);
        }
    }
    static void storeNodes(const V* f, double* out) {
#if HWY_TARGET != HWY_SCALAR
        if constexpr (N == 4) {
            V rows[4];
            // A transpose undoes itself, so the same helper turns directions back into nodes. Each
            // node receives four, four and one doubles, exactly its nine, and the following node
            // is left untouched.
            transpose4(f[0], f[1], f[2], f[3], rows);
            for (int j = 0; j < 4; ++j) store(rows[j], out + 9 * j);
            transpose4(f[4], f[5], f[6], f[7], rows);
            for (int j = 0; j < 4; ++j) store(rows[j], out + 9 * j + 4);
            alignas(32) double last[4];
            hn::Store(f[8], D(), last);
            for (int j = 0; j < 4; ++j) out[9 * j + 8] = last[j];
            return;
        }
#endif
        {
            alignas(64) double tile[9][N];
            for (int q = 0; q < 9; ++q) hn::Store(f[q], D(), tile[q]);
            for (int j = 0; j < N; ++j) {
                for (int q = 0; q < 9; ++q) out[9 * j + q] = tile[q][j];
            }
        }
    }
};

#include "Strelo.LB.MC/src/engine/fast/ColumnKernels.inc"

void Stream(const StreamColumn& s) { streamColumn(s); }
// Orders the streamed writes before whatever later tells other threads that the fields are ready.
void Fence() { hwy::FlushStream(); }

const KernelTable* Table() {
    // Built on the first call, one per target namespace. The initialisers are positional and must
    // follow the member order of KernelTable.
    static const KernelTable table{hwy::TargetName(HWY_TARGET),
                                   Lanes::N,
                                   collideKernels(rules::AllRules{}),
                                   &Stream,
                                   &Fence,
                                   collideForcedKernels(rules::AllRules{}),
                                   collideSubgridKernels(rules::AllRules{}),
                                   collideSubgridForcedKernels(rules::AllRules{})};
    return &table;
}

}  // namespace Strelo::LB::MC::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Strelo::LB::MC::fast {

// Plain scalar code, one node at a time: the path for every CPU.
namespace scalar {

namespace rules = ::Strelo::LB::MC::rules;

// Offers the members of the vector version with a plain double as the vector, so the same column
// kernels compile for one node at a time.
struct Lanes {
    using V = double;
    static constexpr int N = 1;
    static V load(const double* p) { return *p; }
    static void loadNodes(const double* in, V* f) {
        for (int q = 0; q < 9; ++q) f[q] = in[q];
    }
    static void storeNodes(const V* f, double* out) {
        for (int q = 0; q < 9; ++q) out[q] = f[q];
    }
    static void store(V v, double* p) { *p = v; }
    static constexpr std::size_t Alignment = sizeof(double);
    // An ordinary store, which is why this table's Fence has nothing to do.
    static void storePastCache(V v, double* p) { *p = v; }
    static V splat(double c) { return c; }
    static V select(const std::int64_t* mask, V yes, V no) { return *mask != SendsNothing ? yes : no; }
    static V sqrt(V v) { return std::sqrt(v); }
};

#include "Strelo.LB.MC/src/engine/fast/ColumnKernels.inc"

void Stream(const StreamColumn& s) { streamColumn(s); }
void Fence() {}

const KernelTable* Table() {
    static const KernelTable table{"scalar",
                                   1,
                                   collideKernels(rules::AllRules{}),
                                   &Stream,
                                   &Fence,
                                   collideForcedKernels(rules::AllRules{}),
                                   collideSubgridKernels(rules::AllRules{}),
                                   collideSubgridForcedKernels(rules::AllRules{})};
    return &table;
}

}  // namespace scalar

// Compiled only in the last pass over this file, once every target's namespace exists. Each block
// needs its target both compiled in and reported by the CPU. The list is never empty, so front()
// is valid, and its tables live until the program ends, so callers may keep pointers to them.
const std::vector<const KernelTable*>& KernelTables() {
    static const std::vector<const KernelTable*> tables = [] {
        std::vector<const KernelTable*> t;
        // Unused when none of the blocks that test the CPU is compiled in.
        [[maybe_unused]] const std::int64_t supported = hwy::SupportedTargets();
        // Best first.
#if HWY_TARGETS & HWY_AVX3_DL
        if (supported & HWY_AVX3_DL) t.push_back(N_AVX3_DL::Table());
#endif
#if HWY_TARGETS & HWY_AVX3
        if (supported & HWY_AVX3) t.push_back(N_AVX3::Table());
#endif
#if HWY_TARGETS & HWY_AVX2
        if (supported & HWY_AVX2) t.push_back(N_AVX2::Table());
#endif
#if HWY_TARGETS & HWY_SSE4
        if (supported & HWY_SSE4) t.push_back(N_SSE4::Table());
#endif
#if HWY_TARGETS & HWY_SSSE3
        if (supported & HWY_SSSE3) t.push_back(N_SSSE3::Table());
#endif
#if HWY_TARGETS & HWY_NEON
        if (supported & HWY_NEON) t.push_back(N_NEON::Table());
#endif
#if HWY_TARGETS & HWY_EMU128
        // Emulated vectors in portable code, so no CPU test is needed.
        t.push_back(N_EMU128::Table());
#endif
        t.push_back(scalar::Table());
        return t;
    }();
    return tables;
}

// The match is exact and case-sensitive. Null means an unknown name or a set that this build or
// CPU does not offer.
const KernelTable* FindKernelTable(std::string_view name) {
    for (const KernelTable* t : KernelTables()) {
        if (name == t->name) return t;
    }
    return nullptr;
}

}  // namespace Strelo::LB::MC::fast
#endif  // HWY_ONCE
