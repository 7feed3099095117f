/*
 * Sets glibc's allocator thresholds once per process, and separately trims free heap memory after
 * big releases.
 */
#include "support/memory_release.hpp"

#include <malloc.h>

#include <mutex>

namespace quib::support {
namespace {

constexpr int kLargeBlock = 1 << 20;
constexpr std::size_t kWorthTrimming = std::size_t{4} << 20;

}  // namespace

void return_large_blocks_when_freed() {
    static std::once_flag once;
    std::call_once(once, [] {
        ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
        ::mallopt(M_TRIM_THRESHOLD, kLargeBlock);
    });
}

void give_back_memory_after(std::size_t bytes) {
    // Strictly more: exactly 4 MiB (4194304 bytes) skips the trim, one byte more runs it.
    if (bytes > kWorthTrimming) ::malloc_trim(0);
}

}  // namespace quib::support
