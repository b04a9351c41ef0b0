// Allocation accounting: the counting allocator's entry points and the per-thread and process-wide
// counters the memory budget and profiling read.
#pragma once

#include <cstddef>
#include <cstdint>

// AddressSanitizer brings its own operator new/delete; replacing them again
// would pair its allocations with our releases, so sanitizer builds count only
// the explicit tracking_* calls.
#if defined(__SANITIZE_ADDRESS__)
#define MV_COUNTS_OPERATOR_NEW 0
#else
#define MV_COUNTS_OPERATOR_NEW 1
#endif

namespace marrowvine::base {

// The counting allocator. Sizes are the sizes the caller asks for; a failed request leaves no count behind.
// A block from tracking_alloc must be released with tracking_dealloc and the same size.
void* tracking_alloc(std::size_t size, std::size_t alignment);
void* tracking_alloc_zeroed(std::size_t size, std::size_t alignment);
void tracking_dealloc(void* block, std::size_t size, std::size_t alignment);
void* tracking_realloc(void* block, std::size_t old_size, std::size_t alignment, std::size_t new_size);

namespace alloc_tracking {

// Memory the module maps itself, outside the allocator, counts like an allocation of that size.
void count_mapped(std::size_t bytes);
void count_unmapped(std::size_t bytes);
// A block the module keeps for its own reuse rather than releasing it counts as released while it is
// kept, and as a fresh allocation of its size when it is taken again.
void count_kept(std::size_t bytes);
void count_reused(std::size_t bytes);
// count_reused(reused) and count_kept(kept) at once: a block taken for one given up.
void count_swapped(std::size_t reused, std::size_t kept);

// Bytes currently allocated by the module on all threads; a negative momentary total reads as 0.
// Exact for the calling thread's own allocations; each other thread's count may lag by less than
// 64 KiB, since threads publish their changes to the shared count in steps of that size.
std::uint64_t global_live_bytes();
// The highest process-wide live total since the last reset, seen whenever a thread publishes its
// changes: a thread's own peak is exact to within 64 KiB, another thread's may be missed by as much.
std::uint64_t global_peak_bytes();
// Starts the peak afresh from the live total now.
void reset_global_peak();
// Bytes allocated minus bytes released on the calling thread; negative when it released others' memory.
std::int64_t thread_live_bytes();
// Bytes ever requested on the calling thread (growth of reallocations included).
std::uint64_t thread_allocated_bytes();
// Allocations made on the calling thread (fresh, zeroed and growing reallocations).
std::uint64_t thread_alloc_count();

}  // namespace alloc_tracking
}  // namespace marrowvine::base
