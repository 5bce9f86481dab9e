// Runs a fuzz target's entry point over files and folders of inputs, without libFuzzer: the
// corpus as a regression test in builds by any compiler. Fails when it finds no input at all,
// so that a misplaced corpus cannot pass unnoticed, and on an allocation beyond the fuzz runs'
// limit.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

// As libFuzzer's -malloc_limit_mb in tests/fuzz/run.sh: one allocation beyond this is a fault
// of the input's handling (a length taken from the file, say), not a case of little memory.
constexpr std::size_t AllocationLimit = std::size_t{512} << 20;

void* operator new(std::size_t size) {
    if (size > AllocationLimit) {
        std::fprintf(stderr, "an allocation of %zu bytes, beyond the limit of %zu\n", size, AllocationLimit);
        std::abort();
    }
    if (void* p = std::malloc(size != 0 ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

void runFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && in.fail()) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        std::exit(1);
    }
    std::fprintf(stderr, "input %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t count = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg = argv[i];
        if (std::filesystem::is_directory(arg)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& f : files) runFile(f);
            count += files.size();
        } else {
            runFile(arg);
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no input found\n");
        return 1;
    }
    std::fprintf(stderr, "%zu inputs passed\n", count);
    return 0;
}
