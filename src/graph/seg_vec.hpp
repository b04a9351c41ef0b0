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

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace marrowvine::graph {

template <class T, unsigned Shift = 16, class Alloc = std::allocator<T>>
class SegVec {
 public:
  static constexpr unsigned kShift = Shift;
  static constexpr std::size_t kSegment = std::size_t{1} << kShift;
  static constexpr std::size_t kMask = kSegment - 1;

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
      if (seg.size() < seg.capacity()) [[likely]] {
        seg.emplace_back(std::forward<A>(args)...);
        ++size_;
        return seg.back();
      }
    }
    return emplace_back_growing(std::forward<A>(args)...);
  }
  void push_back(T v) { emplace_back(std::move(v)); }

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
    seg.emplace_back(std::forward<A>(args)...);
    ++size_;
    return seg.back();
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
  using Segment = std::vector<T, Alloc>;
  std::vector<Segment> segs_;
  std::size_t size_ = 0;
};

}  // namespace marrowvine::graph
