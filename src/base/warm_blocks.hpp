// Large blocks kept warm on a thread between runs: a block of the counting allocator that a
// thread which asked for it releases is kept, still mapped, for the thread's next request of
// a like size, instead of going back to the C allocator, which hands large blocks back to the
// kernel and makes the next run fault its pages in afresh. A kept block counts as released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowvine::base::warm_blocks {

// Blocks below this size are left to the C allocator, which keeps them itself.
inline constexpr std::size_t kMinBytes = std::size_t{1} << 20;
// At most this many bytes and blocks are kept per thread. A run gives up several blocks for each
// vector it grows by doubling (batches, path nodes), each wanted again by the next like run.
inline constexpr std::uint64_t kDefaultCapBytes = std::uint64_t{256} << 20;
inline constexpr int kMaxBlocks = 64;

// Makes the calling thread keep its large released blocks (a worker that runs query after query).
// Without it, and in sanitizer builds, nothing is kept.
void keep_on_this_thread();
// Bounds what the calling thread keeps (a run's memory budget), releasing what lies beyond.
void bound(std::uint64_t bytes);
// Bytes the calling thread keeps now.
std::uint64_t kept_bytes();
// Releases every block the calling thread keeps.
void release_all();

}  // namespace marrowvine::base::warm_blocks
