// The global operator new and delete of a test program that injects allocation failures
// (AllocationFault.h). Memory comes from malloc, so the sanitizers still see every block.

#include "support/AllocationFault.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread, so that the worker and the pool of an engine allocate undisturbed while the
// host thread sweeps its own allocations (or the other way round).
struct ThreadState {
    bool armed = false;
    bool fired = false;
    // Zero-based index of the allocation to fail, compared with the value of counted before its
    // increment.
    std::size_t failAt = 0;
    std::size_t counted = 0;
};
// The members have constant initialisers, so the first use inside operator new needs no dynamic
// initialisation.
thread_local ThreadState tState;

// True when this allocation is the one to fail.
bool injectFailure() noexcept {
    ThreadState& s = tState;
    if (!s.armed) return false;
    // The count advances before the comparison, so it includes the failing allocation: with failAt
    // 2, indexes 0 and 1 pass, index 2 fails and counted ends at 3.
    const std::size_t index = s.counted++;
    if (index != s.failAt) return false;
    // Disarming here lets the code that handles the failure allocate normally, and it also stops
    // the count.
    s.armed = false;
    s.fired = true;
    return true;
}

// Reports an injected failure and real exhaustion alike as nullptr; the throwing forms turn that
// into an exception in allocateOrThrow.
void* allocate(std::size_t size, std::size_t alignment) noexcept {
    if (injectFailure()) return nullptr;
    // malloc(0) may return null, which callers would take for a failed allocation.
    if (size == 0) size = 1;
    // The plain forms pass alignment 0 and so end up here. Larger alignments are powers of two
    // above that of max_align_t, which meets posix_memalign's demand for a multiple of the pointer
    // size.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* block = nullptr;
    return posix_memalign(&block, alignment, size) == 0 ? block : nullptr;
}

void* allocateOrThrow(std::size_t size, std::size_t alignment) {
    void* block = allocate(size, alignment);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}

}  // namespace

namespace strelo_test {

// Replaces the whole state, so an earlier count and fired flag are lost; arming again restarts the
// numbering at 0.
void ArmAllocationFailure(std::size_t n) { tState = ThreadState{true, false, n, 0}; }

// Leaves fired and counted in place, so both stay readable until the next arming.
bool DisarmAllocationFailure() {
    tState.armed = false;
    return tState.fired;
}

// The object holds no state of its own: a nested scope on the same thread overwrites the outer
// one's arming, and its destructor disarms both.
AllocationFault::AllocationFault(std::size_t n) { ArmAllocationFailure(n); }
AllocationFault::~AllocationFault() { tState.armed = false; }
bool AllocationFault::Fired() const { return tState.fired; }
std::size_t AllocationFault::Counted() const { return tState.counted; }
void AllocationFault::Disarm() { tState.armed = false; }

}  // namespace strelo_test

void* operator new(std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, 0); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, static_cast<std::size_t>(a)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, 0); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(a));
}

// free accepts blocks from both malloc and posix_memalign, so every form of delete can ignore the
// size and alignment it is given.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
