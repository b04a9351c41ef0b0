// HugeArray: a fixed-size, zero-filled array of trivial items in memory of its own,
// asked for in 2 MiB pages where the system grants them.
//
// Bulk loads write tens of millions of items at random places of arrays of many
// megabytes (edge arrays, per-vertex counters); with 4 KiB pages nearly every such
// write also misses the address translation cache.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/alloc_tracking.hpp"

namespace marrowvine::graph {

namespace huge_pages {

inline constexpr std::size_t kPage = 4096;
inline constexpr std::size_t kHuge = std::size_t{2} << 20;

// Maps `bytes` (a multiple of kPage) at a 2 MiB boundary and asks for huge pages there;
// null when the system refuses. Counted like an allocation of that size.
inline void* map_aligned(std::size_t bytes) noexcept {
  if (bytes > SIZE_MAX - kHuge) return nullptr;
  // Over-ask by one huge page and keep the aligned part, so that every whole huge page can be one.
  void* p = ::mmap(nullptr, bytes + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t aligned = (at + kHuge - 1) / kHuge * kHuge;
  if (aligned > at) ::munmap(p, aligned - at);
  const std::size_t tail = (at + bytes + kHuge) - (aligned + bytes);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  base::alloc_tracking::count_mapped(bytes);
  ::madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint: without it the pages are small
  return reinterpret_cast<void*>(aligned);
}

inline void unmap(void* p, std::size_t bytes) noexcept {
  ::munmap(p, bytes);
  base::alloc_tracking::count_unmapped(bytes);
}

inline std::size_t mapped_bytes(std::size_t bytes) noexcept { return (bytes + kPage - 1) / kPage * kPage; }

// Asks for huge pages over the whole 2 MiB pages inside a block of `bytes` at `p` that is not
// yet written: a batch of millions of traversers, faulted in afresh by every run, otherwise
// takes a fault per 4 KiB. Smaller blocks are left as they are.
inline void advise_huge(const void* p, std::size_t bytes) noexcept {
  if (bytes < 4 * kHuge) return;
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (at + kHuge - 1) / kHuge * kHuge;
  const std::uintptr_t last = (at + bytes) / kHuge * kHuge;
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace huge_pages

// The standard allocator, except that blocks of 2 MiB and more are mapped in huge pages
// where the system grants them: for tables that are read at random places (hash tables,
// slots found by id), where with small pages nearly every read also misses the address
// translation cache.
template <class T>
struct HugePageAllocator {
  using value_type = T;
  HugePageAllocator() noexcept = default;
  template <class U>
  HugePageAllocator(const HugePageAllocator<U>&) noexcept {}  // NOLINT: rebinding converts implicitly

  T* allocate(std::size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    if (bytes < huge_pages::kHuge || alignof(T) > huge_pages::kPage) return std::allocator<T>().allocate(n);
    void* p = huge_pages::map_aligned(huge_pages::mapped_bytes(bytes));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    const std::size_t bytes = n * sizeof(T);
    if (bytes < huge_pages::kHuge || alignof(T) > huge_pages::kPage) return std::allocator<T>().deallocate(p, n);
    huge_pages::unmap(p, huge_pages::mapped_bytes(bytes));
  }
  template <class U>
  friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
    return true;
  }
};

template <class T>
class HugeArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  HugeArray() = default;
  explicit HugeArray(std::size_t n) : size_(n) {
    if (n == 0) return;
    if (n > (SIZE_MAX - 2 * kHuge) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = (n * sizeof(T) + kPage - 1) / kPage * kPage;
    if (bytes < kHuge) {
      // Too small for a huge page: an ordinary zeroed block.
      base_ = base::tracking_alloc_zeroed(n * sizeof(T), alignof(T));
      if (base_ == nullptr) throw std::bad_alloc();
      return;
    }
    // Over-ask by one huge page and keep the aligned part, so that every whole huge page can be one.
    map(bytes + kHuge);
    const auto at = reinterpret_cast<std::uintptr_t>(base_);
    const std::uintptr_t aligned = (at + kHuge - 1) / kHuge * kHuge;
    if (aligned > at) ::munmap(base_, aligned - at);
    const std::size_t tail = (at + bytes + kHuge) - (aligned + bytes);
    if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    base_ = reinterpret_cast<void*>(aligned);
    mapped_ = bytes;
    // Counted like any allocation, so memory budgets and footprints see it.
    base::alloc_tracking::count_mapped(mapped_);
    ::madvise(base_, mapped_, MADV_HUGEPAGE);  // a hint: without it the pages are small
  }
  HugeArray(const HugeArray&) = delete;
  HugeArray& operator=(const HugeArray&) = delete;
  HugeArray(HugeArray&& o) noexcept
      : base_(std::exchange(o.base_, nullptr)), mapped_(std::exchange(o.mapped_, 0)), size_(std::exchange(o.size_, 0)) {}
  HugeArray& operator=(HugeArray&& o) noexcept {
    if (this != &o) {
      release();
      base_ = std::exchange(o.base_, nullptr);
      mapped_ = std::exchange(o.mapped_, 0);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~HugeArray() { release(); }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  T* data() noexcept { return static_cast<T*>(base_); }
  const T* data() const noexcept { return static_cast<const T*>(base_); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }

 private:
  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  void map(std::size_t bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = p;
    mapped_ = bytes;
  }
  void release() noexcept {
    if (mapped_ != 0) {
      ::munmap(base_, mapped_);
      base::alloc_tracking::count_unmapped(mapped_);
    } else if (base_ != nullptr) {
      base::tracking_dealloc(base_, size_ * sizeof(T), alignof(T));
    }
    base_ = nullptr;
    mapped_ = size_ = 0;
  }

  void* base_ = nullptr;
  std::size_t mapped_ = 0;  // bytes mapped at base_; 0 for a block from the counting allocator
  std::size_t size_ = 0;
};

}  // namespace marrowvine::graph
