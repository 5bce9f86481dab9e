// The column kernels compiled once per instruction set (Highway's dynamic dispatch: this file
// is compiled again for every target it names), and the table of the sets this CPU runs.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Strelo.LB.MC/Lattice.h"
#include "Strelo.LB.MC/src/engine/NodeRules.h"
#include "Strelo.LB.MC/src/engine/fast/StepKernels.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "Strelo.LB.MC/src/engine/fast/StepKernels.cpp"
#include "hwy/foreach_target.h"  // must come before highway.h
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace Strelo::LB::MC::fast::HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// The node rules compiled for this target.
namespace rules {
#include "Strelo.LB.MC/src/engine/NodeRules.inc"
}  // namespace rules

struct Lanes {
    using D = hn::ScalableTag<double>;
    using V = hn::Vec<D>;
    static constexpr int N = static_cast<int>(hn::MaxLanes(D()));
    static V load(const double* p) { return hn::LoadU(D(), p); }
    static V loadStrided9(const double* p) {
        const hn::RebindToSigned<D> di;
        return hn::GatherIndex(D(), p, hn::Mul(hn::Iota(di, 0), hn::Set(di, 9)));
    }
    static void store(V v, double* p) { hn::StoreU(v, D(), p); }
    static V splat(double c) { return hn::Set(D(), c); }
};

#include "Strelo.LB.MC/src/engine/fast/ColumnKernels.inc"

void CollideLBGK(const CollideColumn& c, const StepRates& r) { collideColumn<Operator::LBGK>(c, r); }
void CollideMRT(const CollideColumn& c, const StepRates& r) { collideColumn<Operator::MRT>(c, r); }
void Stream(const StreamColumn& s) { streamColumn(s); }

const KernelTable* Table() {
    static const KernelTable table{hwy::TargetName(HWY_TARGET), Lanes::N, &CollideLBGK, &CollideMRT, &Stream};
    return &table;
}

}  // namespace Strelo::LB::MC::fast::HWY_NAMESPACE
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace Strelo::LB::MC::fast {

// Plain scalar code, one node at a time: the path for every CPU.
namespace scalar {

namespace rules = ::Strelo::LB::MC::rules;

struct Lanes {
    using V = double;
    static constexpr int N = 1;
    static V load(const double* p) { return *p; }
    static V loadStrided9(const double* p) { return *p; }
    static void store(V v, double* p) { *p = v; }
    static V splat(double c) { return c; }
};

#include "Strelo.LB.MC/src/engine/fast/ColumnKernels.inc"

void CollideLBGK(const CollideColumn& c, const StepRates& r) { collideColumn<Operator::LBGK>(c, r); }
void CollideMRT(const CollideColumn& c, const StepRates& r) { collideColumn<Operator::MRT>(c, r); }
void Stream(const StreamColumn& s) { streamColumn(s); }

const KernelTable* Table() {
    static const KernelTable table{"scalar", 1, &CollideLBGK, &CollideMRT, &Stream};
    return &table;
}

}  // namespace scalar

StepRates RatesFor(double tau) {
    const rules::MrtRates<double> m = rules::mrtRates(tau);
    StepRates r{};
    r.omega = m.omega;
    r.c = 1.0 - r.omega;
    r.oneMinusOmega = m.oneMinusOmega;
    r.sq = m.sq;
    r.oneMinusSq = m.oneMinusSq;
    return r;
}

const std::vector<const KernelTable*>& KernelTables() {
    static const std::vector<const KernelTable*> tables = [] {
        std::vector<const KernelTable*> t;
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
        t.push_back(N_EMU128::Table());
#endif
        t.push_back(scalar::Table());
        return t;
    }();
    return tables;
}

const KernelTable* FindKernelTable(std::string_view name) {
    for (const KernelTable* t : KernelTables()) {
        if (name == t->name) return t;
    }
    return nullptr;
}

}  // namespace Strelo::LB::MC::fast
#endif  // HWY_ONCE
