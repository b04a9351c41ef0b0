// LabelNumbers: the label numbers of one vertex in eight bytes, primary label first.
//
// Nearly every vertex has one label, so that one is held in place; two or more live in
// a heap block that carries its own size and capacity. Eight bytes rather than a small
// vector's 24 keep a vertex slot within one cache line.
//
// Layout: two 32-bit words w_[0], w_[1].
//   empty       w_[0] == 0 and w_[1] == 0 (a null block pointer)
//   one label   w_[0] == kInlineTag, w_[1] == the label
//   heap block  the two words hold a block pointer (copied in and out with memcpy); the
//               block is {size, capacity, numbers...} and is at least 8-byte aligned, so
//               its low word is never kInlineTag. After reserve() a block may hold fewer
//               than two; a list shrunk to one goes back in place.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <utility>

namespace marrowvine::graph {

class LabelNumbers {
 public:
  using value_type = std::uint32_t;
  using size_type = std::size_t;
  using iterator = std::uint32_t*;
  using const_iterator = const std::uint32_t*;

  LabelNumbers() noexcept = default;
  LabelNumbers(std::initializer_list<std::uint32_t> init) { assign(init.begin(), init.end()); }
  LabelNumbers(const LabelNumbers& o) { assign(o.begin(), o.end()); }
  LabelNumbers(LabelNumbers&& o) noexcept : w_{o.w_[0], o.w_[1]} { o.w_[0] = o.w_[1] = 0; }
  LabelNumbers& operator=(const LabelNumbers& o) {
    if (this != &o) assign(o.begin(), o.end());
    return *this;
  }
  LabelNumbers& operator=(LabelNumbers&& o) noexcept {
    if (this != &o) {
      release();
      w_[0] = std::exchange(o.w_[0], 0);
      w_[1] = std::exchange(o.w_[1], 0);
    }
    return *this;
  }
  ~LabelNumbers() { release(); }

  bool empty() const noexcept { return size() == 0; }
  std::size_t size() const noexcept {
    if (w_[0] == kInlineTag) return 1;
    const std::uint32_t* b = block();
    return b == nullptr ? 0 : b[kSize];
  }
  // The numbers held without allocating again: one in place, else the block's capacity.
  std::size_t capacity() const noexcept {
    const std::uint32_t* b = on_heap() ? block() : nullptr;
    return b == nullptr ? 1 : b[kCapacity];
  }
  // Bytes of the heap block, zero while the numbers are held in place.
  std::size_t heap_bytes() const noexcept {
    const std::uint32_t* b = on_heap() ? block() : nullptr;
    return b == nullptr ? 0 : (kHeader + b[kCapacity]) * sizeof(std::uint32_t);
  }

  std::uint32_t* data() noexcept {
    if (w_[0] == kInlineTag) return &w_[1];
    std::uint32_t* b = block();
    return b == nullptr ? &w_[1] : b + kHeader;
  }
  const std::uint32_t* data() const noexcept { return const_cast<LabelNumbers*>(this)->data(); }
  iterator begin() noexcept { return data(); }
  iterator end() noexcept { return data() + size(); }
  const_iterator begin() const noexcept { return data(); }
  const_iterator end() const noexcept { return data() + size(); }
  std::uint32_t& operator[](std::size_t i) noexcept { return data()[i]; }
  std::uint32_t operator[](std::size_t i) const noexcept { return data()[i]; }
  std::uint32_t front() const noexcept { return data()[0]; }
  std::uint32_t back() const noexcept { return data()[size() - 1]; }

  void reserve(std::size_t n) {
    if (n > capacity()) grow_to(n);
  }

  void push_back(std::uint32_t label) {
    if (is_null()) {
      w_[0] = kInlineTag;
      w_[1] = label;
      return;
    }
    const std::size_t n = size();
    if (n == capacity()) grow_to(n * 2 < 4 ? 4 : n * 2);
    std::uint32_t* b = block();
    b[kHeader + n] = label;
    b[kSize] = static_cast<std::uint32_t>(n + 1);
  }

  iterator insert(const_iterator pos, std::uint32_t label) {
    const std::size_t at = static_cast<std::size_t>(pos - begin());
    push_back(label);
    std::uint32_t* d = data();
    std::rotate(d + at, d + size() - 1, d + size());
    return d + at;
  }

  iterator erase(const_iterator pos) {
    const std::size_t at = static_cast<std::size_t>(pos - begin());
    const std::size_t n = size();
    std::uint32_t* d = data();
    std::copy(d + at + 1, d + n, d + at);
    shrink_by_one(n);
    return data() + at;
  }

  void pop_back() noexcept { shrink_by_one(size()); }

  // Empties the list and releases its block.
  void clear() noexcept {
    release();
    w_[0] = w_[1] = 0;
  }

  template <class It>
  void assign(It first, It last) {
    clear();
    reserve(static_cast<std::size_t>(std::distance(first, last)));
    for (; first != last; ++first) push_back(*first);
  }

  friend bool operator==(const LabelNumbers& a, const LabelNumbers& b) noexcept {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  static constexpr std::uint32_t kInlineTag = 1;
  static constexpr std::size_t kSize = 0;
  static constexpr std::size_t kCapacity = 1;
  static constexpr std::size_t kHeader = 2;
  static_assert(sizeof(std::uint32_t*) == 8 && std::endian::native == std::endian::little,
                "the tag shares the low word of a block pointer");

  bool is_null() const noexcept { return w_[0] == 0 && w_[1] == 0; }
  bool on_heap() const noexcept { return w_[0] != kInlineTag && !is_null(); }
  std::uint32_t* block() const noexcept {
    std::uint32_t* b;
    std::memcpy(&b, w_, sizeof b);
    return b;
  }
  void set_block(std::uint32_t* b) noexcept { std::memcpy(w_, &b, sizeof b); }
  void release() noexcept {
    if (on_heap()) delete[] block();
  }

  // Moves the numbers into a block with room for `cap` (at least two).
  void grow_to(std::size_t cap) {
    if (cap > UINT32_MAX - kHeader) throw std::bad_alloc();
    const std::size_t n = size();
    std::uint32_t* b = new std::uint32_t[kHeader + cap];
    std::copy(data(), data() + n, b + kHeader);
    b[kSize] = static_cast<std::uint32_t>(n);
    b[kCapacity] = static_cast<std::uint32_t>(cap);
    release();
    set_block(b);
  }

  // Drops the last of `n` numbers; a list left with one goes back in place.
  void shrink_by_one(std::size_t n) noexcept {
    if (n <= 1) {
      clear();
      return;
    }
    std::uint32_t* b = block();
    if (n == 2) {
      const std::uint32_t first = b[kHeader];
      delete[] b;
      w_[0] = kInlineTag;
      w_[1] = first;
      return;
    }
    b[kSize] = static_cast<std::uint32_t>(n - 1);
  }

  alignas(8) std::uint32_t w_[2] = {0, 0};
};

static_assert(sizeof(LabelNumbers) == 8);

}  // namespace marrowvine::graph
