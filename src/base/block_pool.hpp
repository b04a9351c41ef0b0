// Small blocks carved from memory mapped in huge pages: edge arrays, property maps and
// their entries.
//
// A load grows millions of short edge arrays at random places, and writes inside walks
// touch the property maps of elements anywhere in the store; from the C allocator's heap
// (small pages) nearly every such access also missed the address translation cache and
// paid a page walk. Blocks of up to kMaxBytes come from 2 MiB chunks instead, one free
// list per size. The pool is shared by all graphs of the process; blocks count toward the
// module's live bytes exactly as the allocator's blocks of the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>

namespace marrowvine::base::block_pool {

inline constexpr std::size_t kMaxBytes = 512;
// Blocks lie at multiples of this many bytes.
inline constexpr std::size_t kAlignment = 8;

// A block of `bytes` (1..kMaxBytes), counted as allocated; null when no memory can be mapped.
void* take(std::size_t bytes) noexcept;
// Up to `n` blocks of `bytes` into `out` under one take of the pool's lock, none counted as
// allocated (each is counted when handed out, as a kept block is); how many were made.
std::size_t take_uncounted(std::size_t bytes, void** out, std::size_t n) noexcept;
// Gives back a block take() made with the same `bytes`, counted as released.
void give(void* block, std::size_t bytes) noexcept;
// The same for a block already counted as released (one a cache kept).
void give_uncounted(void* block, std::size_t bytes) noexcept;
// Gives back `n` blocks, the i-th as take() made it with `bytes[i]`, counted as released, under
// one take of the lock: a dropped graph gives back millions, and a lock pair each was most of it.
void give(void* const* blocks, const std::uint32_t* bytes, std::size_t n) noexcept;

// What the pool holds: bytes in blocks handed out, and bytes mapped for it.
struct Usage {
    std::size_t live = 0;
    std::size_t mapped = 0;
};
// The same for `n` blocks of `bytes` under one take of the lock.
void give_uncounted(void* const* blocks, std::size_t n, std::size_t bytes) noexcept;

Usage usage() noexcept;

// An allocator whose blocks of up to kMaxBytes come from the pool, larger ones from the heap.
template <class T>
struct Allocator {
    using value_type = T;
    using is_always_equal = std::true_type;
    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly

    static constexpr bool pooled(std::size_t n) noexcept {
        return alignof(T) <= kAlignment && n != 0 && n <= kMaxBytes / sizeof(T);
    }
    T* allocate(std::size_t n) {
        if (!pooled(n)) return std::allocator<T>().allocate(n);
        void* p = take(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (!pooled(n)) return std::allocator<T>().deallocate(p, n);
        give(p, n * sizeof(T));
    }
    template <class U>
    friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
        return true;
    }
};

}  // namespace marrowvine::base::block_pool
