#pragma once
// Allocation failure on demand, for the fault-injection tests: while armed on a thread, the
// n-th allocation that thread makes through operator new (0: the next one) fails as the
// standard says an allocation fails, with std::bad_alloc (nullptr for the nothrow forms);
// every other allocation goes through. One failure per arming.
//
// The seam is a replacement of the global operator new and delete in AllocationFault.cpp,
// linked only into the test programs that use it: the library itself has no hook, so a
// release build allocates exactly as before.

#include <cstddef>

namespace strelo_test {

// Arms the calling thread: its allocation number `n` from now on (0: the next one) fails.
void ArmAllocationFailure(std::size_t n);
// Disarms the calling thread; true when the failure was injected since it was armed.
bool DisarmAllocationFailure();

// The same for one scope of the calling thread.
class AllocationFault {
public:
    // Arms the calling thread; its allocation number `n` from now on fails.
    explicit AllocationFault(std::size_t n);
    // Disarms the calling thread (it must be the one that armed).
    ~AllocationFault();
    AllocationFault(const AllocationFault&) = delete;
    AllocationFault& operator=(const AllocationFault&) = delete;

    // True once the failure has been injected.
    bool Fired() const;
    // Allocations the thread made while armed, the failed one included.
    std::size_t Counted() const;
    // Disarms early: later allocations of the thread all succeed.
    void Disarm();
};

}  // namespace strelo_test
