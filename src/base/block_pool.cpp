#include "base/block_pool.hpp"

#include <pthread.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "base/alloc_tracking.hpp"
#include "base/prefetch.hpp"

namespace marrowvine::base::block_pool {

#if defined(__SANITIZE_ADDRESS__)

// Under the address sanitizer every block is the allocator's, so that it sees each one.
void* take(std::size_t bytes) noexcept { return base::tracking_alloc(bytes, 1); }
void give(void* block, std::size_t bytes) noexcept { base::tracking_dealloc(block, bytes, 1); }
void give_uncounted(void* block, std::size_t) noexcept { std::free(block); }
std::size_t take_uncounted(std::size_t bytes, void** out, std::size_t n) noexcept {
  std::size_t made = 0;
  for (; made < n; ++made) {
    out[made] = std::malloc(bytes);
    if (out[made] == nullptr) break;
  }
  return made;
}
void give_uncounted(void* const* blocks, std::size_t n, std::size_t) noexcept {
  for (std::size_t i = 0; i < n; ++i) std::free(blocks[i]);
}
void give(void* const* blocks, const std::uint32_t* bytes, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) base::tracking_dealloc(blocks[i], bytes[i], 1);
}
Usage usage() noexcept { return {}; }

#else

namespace pool_detail {

constexpr std::size_t kGranule = kAlignment;  // blocks hold a free-list link, and sizes round to this
constexpr std::size_t kClasses = kMaxBytes / kGranule + 1;
constexpr std::size_t kChunk = std::size_t{2} << 20;
constexpr std::size_t kLine = 64;

struct FreeBlock {
    FreeBlock* next;
};
struct Chunk {
    Chunk* before;
};
static_assert(sizeof(Chunk) <= kGranule);

constexpr std::size_t class_of(std::size_t bytes) noexcept { return (bytes + kGranule - 1) / kGranule; }

struct Pool {
    std::mutex lock;
    FreeBlock* free[kClasses] = {};
    char* cur = nullptr;  // the newest chunk's unused part
    char* end = nullptr;
    // The chunks, newest first, each linked to the one before by its first word: the pool
    // allocates nothing but its chunks, so its blocks alone move the live bytes.
    Chunk* newest = nullptr;
    std::size_t chunks = 0;
    std::size_t live = 0;  // bytes handed out, by their classes

    // A fresh chunk at a 2 MiB boundary, asked for in huge pages (a hint).
    bool add_chunk() noexcept {
        void* p = ::mmap(nullptr, kChunk * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) return false;
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        const std::uintptr_t aligned = (at + kChunk - 1) / kChunk * kChunk;
        if (aligned > at) ::munmap(p, aligned - at);
        if (const std::size_t tail = at + kChunk * 2 - (aligned + kChunk); tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + kChunk), tail);
        ::madvise(reinterpret_cast<void*>(aligned), kChunk, MADV_HUGEPAGE);
        auto* c = reinterpret_cast<Chunk*>(aligned);
        c->before = newest;
        newest = c;
        ++chunks;
        start_in(c);
        return true;
    }

    void* take(std::size_t c) noexcept {
        if (FreeBlock* b = free[c]) {
            free[c] = b->next;
            live += c * kGranule;
            return b;
        }
        const std::size_t bytes = c * kGranule;
        char* at = place_for(bytes);
        if (static_cast<std::size_t>(end - at) < bytes) {
            if (!add_chunk()) return nullptr;
            at = place_for(bytes);
        }
        // What lies before an aligned block is a block of its own size, free for reuse.
        if (at > cur) give(cur, class_of(static_cast<std::size_t>(at - cur)), false);
        cur = at + bytes;
        live += bytes;
        return at;
    }

    // Where a block of `bytes` is carved: one of whole cache lines (property entries, longer
    // edge arrays) starts on a line, so that reading one of its items misses once, not twice.
    // Blocks given back keep their place, so a size's free blocks are all aligned alike.
    char* place_for(std::size_t bytes) const noexcept {
        if (bytes % kLine != 0) return cur;
        const auto at = reinterpret_cast<std::uintptr_t>(cur);
        return reinterpret_cast<char*>((at + kLine - 1) / kLine * kLine);
    }

    void give(void* block, std::size_t c, bool taken = true) noexcept {
        auto* b = static_cast<FreeBlock*>(block);
        b->next = free[c];
        free[c] = b;
        if (!taken) return;
        live -= c * kGranule;
        // Once every block is back (a graph's arrays were laid out in one block, or the graphs
        // are gone) the chunks go back to the system, all but one kept for the next arrays.
        if (live == 0 && chunks > 1) release_all_but_one();
    }

    void release_all_but_one() noexcept {
        Chunk* kept = newest;
        for (Chunk* c = kept->before; c != nullptr;) {
            Chunk* before = c->before;
            ::munmap(c, kChunk);
            c = before;
        }
        kept->before = nullptr;
        chunks = 1;
        for (FreeBlock*& f : free) f = nullptr;
        start_in(kept);
    }

    void start_in(Chunk* c) noexcept {
        cur = reinterpret_cast<char*>(c) + kGranule;
        end = reinterpret_cast<char*>(c) + kChunk;
    }
};

// Never destroyed: blocks may come back while the process exits.
Pool& pool() {
    static Pool* const p = [] {
        auto* made = new Pool;
        // A child of fork() has only the forking thread: the lock is taken across the fork.
        ::pthread_atfork([] { pool().lock.lock(); }, [] { pool().lock.unlock(); }, [] { pool().lock.unlock(); });
        return made;
    }();
    return *p;
}

}  // namespace pool_detail

void* take(std::size_t bytes) noexcept {
    pool_detail::Pool& p = pool_detail::pool();
    void* b;
    {
        std::lock_guard guard(p.lock);
        b = p.take(pool_detail::class_of(bytes));
    }
    if (b != nullptr) base::alloc_tracking::count_reused(bytes);
    return b;
}

std::size_t take_uncounted(std::size_t bytes, void** out, std::size_t n) noexcept {
    pool_detail::Pool& p = pool_detail::pool();
    const std::size_t c = pool_detail::class_of(bytes);
    std::lock_guard guard(p.lock);
    std::size_t made = 0;
    for (; made < n; ++made) {
        out[made] = p.take(c);
        if (out[made] == nullptr) break;
    }
    return made;
}

void give(void* block, std::size_t bytes) noexcept {
    give_uncounted(block, bytes);
    base::alloc_tracking::count_kept(bytes);
}

void give_uncounted(void* block, std::size_t bytes) noexcept {
    pool_detail::Pool& p = pool_detail::pool();
    std::lock_guard guard(p.lock);
    p.give(block, pool_detail::class_of(bytes));
}

void give_uncounted(void* const* blocks, std::size_t n, std::size_t bytes) noexcept {
    pool_detail::Pool& p = pool_detail::pool();
    const std::size_t c = pool_detail::class_of(bytes);
    std::lock_guard guard(p.lock);
    for (std::size_t i = 0; i < n; ++i) p.give(blocks[i], c);
}

void give(void* const* blocks, const std::uint32_t* bytes, std::size_t n) noexcept {
    pool_detail::Pool& p = pool_detail::pool();
    std::size_t total = 0;
    {
        // Each give writes its block's first word, a miss of its own: asked for ahead, they overlap.
        constexpr std::size_t kAhead = 8;
        for (std::size_t i = 0; i < n && i < kAhead; ++i) base::prefetch(blocks[i]);
        std::lock_guard guard(p.lock);
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) base::prefetch(blocks[i + kAhead]);
            p.give(blocks[i], pool_detail::class_of(bytes[i]));
            total += bytes[i];
        }
    }
    base::alloc_tracking::count_kept(total);
}

Usage usage() noexcept {
    pool_detail::Pool& p = pool_detail::pool();
    std::lock_guard guard(p.lock);
    return {p.live, p.chunks * pool_detail::kChunk};
}

#endif

}  // namespace marrowvine::base::block_pool
