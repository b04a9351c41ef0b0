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
#include <new>
#include <type_traits>
#include <utility>

#include "base/alloc_tracking.hpp"

namespace marrowvine::graph {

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
