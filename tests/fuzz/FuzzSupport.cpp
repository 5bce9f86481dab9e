// The failure report shared by every fuzz target.

#include "FuzzInput.h"

#include <cstdio>
#include <cstdlib>

namespace strelo_fuzz {

void fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "\n%s: broken invariant: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace strelo_fuzz
