#pragma once
// Giving freed memory back to the system. glibc keeps what a thread freed in that thread's arena, and
// after the first large block it frees it raises its own thresholds so far that an arena keeps tens of
// megabytes for good; an engine output of 50 MB read on a reader thread and parsed on a pool thread
// would otherwise leave that much behind in every arena it passed through.

#include <cstddef>

namespace quib::support {

// Blocks of 1 MiB and more get mappings of their own, returned to the system when freed, and an
// arena hands back free memory at its top once there is more than 1 MiB of it. Fixed thresholds:
// glibc no longer raises them. Process-wide and idempotent; call it before large blocks are made.
void return_large_blocks_when_freed();

// After something of about `bytes` has been freed: when that is more than a few megabytes, the free
// pages inside every arena are handed back (malloc_trim), which the thresholds above do not reach.
void give_back_memory_after(std::size_t bytes);

}  // namespace quib::support
