// SegVec: a growable array that never copies more than its first segment.
//
// Large graphs would otherwise pay the doubling slack of one huge vector (up to
// half again the live size) and a full copy at every doubling. The first
// segment grows by doubling up to kSegment items; every later segment is
// allocated at kSegment items at once, so the slack stays below one segment.
// Items of later segments never move; items of the first one move only while it
// is still growing. A table read at random places takes HugePageAllocator and a
// `Shift` that makes its segments 2 MiB or more, so that they lie in huge pages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace marrowvine::graph {

namespace seg_vec {

// One segment: the storage and growth of a std::vector (the same requests to the allocator,
// elements moved when their move cannot throw, copied otherwise), with a push that the caller
// has already found room for. A vector's own push keeps its reallocating path, which makes
// every push inlined into a hot loop save and restore registers it never uses.
template <class T, class Alloc>
class Segment {
  using Traits = std::allocator_traits<Alloc>;

 public:
  Segment() noexcept = default;
  Segment(const Segment& o) {
    const std::size_t n = o.size();
    if (n == 0) return;
    b_ = allocate(n);
    try {
      std::uninitialized_copy(o.b_, o.e_, b_);
    } catch (...) {
      deallocate(b_, n);
      b_ = nullptr;
      throw;
    }
    e_ = c_ = b_ + n;
  }
  Segment(Segment&& o) noexcept
      : b_(std::exchange(o.b_, nullptr)), e_(std::exchange(o.e_, nullptr)), c_(std::exchange(o.c_, nullptr)) {}
  Segment& operator=(const Segment& o) {
    if (this == &o) return *this;
    const std::size_t n = o.size();
    if (n > capacity()) {
      Segment t(o);
      swap(t);
    } else if (size() >= n) {
      std::copy(o.b_, o.e_, b_);
      std::destroy(b_ + n, e_);
      e_ = b_ + n;
    } else {
      std::copy(o.b_, o.b_ + size(), b_);
      std::uninitialized_copy(o.b_ + size(), o.e_, e_);
      e_ = b_ + n;
    }
    return *this;
  }
  Segment& operator=(Segment&& o) noexcept {
    if (this != &o) {
      release();
      b_ = std::exchange(o.b_, nullptr);
      e_ = std::exchange(o.e_, nullptr);
      c_ = std::exchange(o.c_, nullptr);
    }
    return *this;
  }
  ~Segment() { release(); }

  void swap(Segment& o) noexcept {
    std::swap(b_, o.b_);
    std::swap(e_, o.e_);
    std::swap(c_, o.c_);
  }

  std::size_t size() const noexcept { return static_cast<std::size_t>(e_ - b_); }
  std::size_t capacity() const noexcept { return static_cast<std::size_t>(c_ - b_); }
  bool empty() const noexcept { return e_ == b_; }
  bool has_room() const noexcept { return e_ != c_; }
  T& operator[](std::size_t i) noexcept { return b_[i]; }
  const T& operator[](std::size_t i) const noexcept { return b_[i]; }
  T& back() noexcept { return e_[-1]; }
  const T* begin() const noexcept { return b_; }
  const T* end() const noexcept { return e_; }

  // Only with room (has_room()).
  template <class... A>
  [[gnu::always_inline]] T& push_in_room(A&&... args) {
    T* at = ::new (static_cast<void*>(e_)) T(std::forward<A>(args)...);
    ++e_;
    return *at;
  }
  void pop_back() noexcept {
    --e_;
    std::destroy_at(e_);
  }
  void clear() noexcept {
    std::destroy(b_, e_);
    e_ = b_;
  }

  void reserve(std::size_t n) {
    if (n <= capacity()) return;
    T* fresh = allocate(n);
    const std::size_t count = size();
    try {
      if constexpr (std::is_nothrow_move_constructible_v<T> || !std::is_copy_constructible_v<T>) {
        std::uninitialized_move(b_, e_, fresh);
      } else {
        std::uninitialized_copy(b_, e_, fresh);
      }
    } catch (...) {
      deallocate(fresh, n);
      throw;
    }
    release();
    b_ = fresh;
    e_ = fresh + count;
    c_ = fresh + n;
  }
  // Exactly as many items' room as it holds (none for none); a failure leaves it as it was.
  void shrink_to_fit() noexcept {
    if (c_ == e_) return;
    try {
      Segment t;
      const std::size_t n = size();
      if (n > 0) {
        t.reserve(n);
        for (T* p = b_; p != e_; ++p) {
          if constexpr (std::is_nothrow_move_constructible_v<T> || !std::is_copy_constructible_v<T>) {
            t.push_in_room(std::move(*p));
          } else {
            t.push_in_room(*p);
          }
        }
      }
      swap(t);
    } catch (...) {
    }
  }

 private:
  static T* allocate(std::size_t n) {
    Alloc a;
    return Traits::allocate(a, n);
  }
  static void deallocate(T* p, std::size_t n) noexcept {
    Alloc a;
    Traits::deallocate(a, p, n);
  }
  void release() noexcept {
    if (b_ == nullptr) return;
    std::destroy(b_, e_);
    deallocate(b_, capacity());
  }

  T* b_ = nullptr;
  T* e_ = nullptr;
  T* c_ = nullptr;
};

}  // namespace seg_vec

template <class T, unsigned Shift = 16, class Alloc = std::allocator<T>>
class SegVec {
 public:
  static constexpr unsigned kShift = Shift;
  static constexpr std::size_t kSegment = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kSegment - 1;

  SegVec() = default;
  SegVec(const SegVec&) = default;
  SegVec& operator=(const SegVec&) = default;
  // A moved-from array is empty: its length goes with its segments, so that nothing reads
  // segments it no longer has.
  SegVec(SegVec&& o) noexcept : segs_(std::move(o.segs_)), size_(std::exchange(o.size_, 0)) {}
  SegVec& operator=(SegVec&& o) noexcept {
    if (this != &o) {
      segs_ = std::move(o.segs_);
      o.segs_.clear();
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ~SegVec() = default;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  T& operator[](std::size_t i) noexcept { return segs_[i >> kShift][i & kMask]; }
  const T& operator[](std::size_t i) const noexcept { return segs_[i >> kShift][i & kMask]; }
  T& back() noexcept { return (*this)[size_ - 1]; }

  template <class... A>
  [[gnu::always_inline]] T& emplace_back(A&&... args) {
    // Nearly every push finds room in the last segment: one test, then the segment's own push.
    if (!segs_.empty()) [[likely]] {
      Segment& seg = segs_.back();
      if (seg.has_room()) [[likely]] {
        T& item = seg.push_in_room(std::forward<A>(args)...);
        ++size_;
        return item;
      }
    }
    return emplace_back_growing(std::forward<A>(args)...);
  }
  [[gnu::always_inline]] void push_back(T v) { emplace_back(std::move(v)); }

 private:
  // A segment's room is at most kSegment items: the last segment is full, or the first still grows.
  template <class... A>
  [[gnu::noinline]] T& emplace_back_growing(A&&... args) {
    if (segs_.empty() || segs_.back().size() == kSegment) {
      segs_.emplace_back();
      if (segs_.size() > 1) segs_.back().reserve(kSegment);
    }
    Segment& seg = segs_.back();
    if (seg.size() == seg.capacity()) {
      std::size_t cap = seg.capacity() < 4 ? 4 : seg.capacity() * 2;
      seg.reserve(cap < kSegment ? cap : kSegment);
    }
    T& item = seg.push_in_room(std::forward<A>(args)...);
    ++size_;
    return item;
  }

 public:
  void pop_back() {
    segs_.back().pop_back();
    --size_;
    if (segs_.back().empty() && segs_.size() > 1) segs_.pop_back();
  }

  // Items that fit before the next allocation.
  std::size_t capacity() const noexcept {
    std::size_t c = 0;
    for (const auto& s : segs_) c += s.capacity();
    return c;
  }

  void clear() noexcept {
    segs_.clear();
    size_ = 0;
  }

  // Empties the array, keeping the first segment's room when it holds at most `max_room`
  // items: an array filled and emptied over and over then neither reallocates nor moves
  // its items while it fills up to that size again.
  void clear_keeping_room(std::size_t max_room) noexcept {
    if (!segs_.empty() && segs_.front().capacity() <= max_room) {
      segs_.erase(segs_.begin() + 1, segs_.end());
      segs_.front().clear();
    } else {
      segs_.clear();
    }
    size_ = 0;
  }

  // Releases the room left in the last segment.
  void shrink_to_fit() {
    if (segs_.empty()) return;
    if (segs_.back().empty()) {
      segs_.pop_back();
    } else {
      segs_.back().shrink_to_fit();
    }
    segs_.shrink_to_fit();
  }

  template <class F>
  void for_each(F&& f) const {
    for (const auto& s : segs_)
      for (const T& v : s) f(v);
  }

 private:
  using Segment = seg_vec::Segment<T, Alloc>;
  std::vector<Segment> segs_;
  std::size_t size_ = 0;
};

}  // namespace marrowvine::graph
