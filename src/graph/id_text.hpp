// IdText: the 8-byte text of an element id as a slot stores it.
//
// Ids are stored once per element and there can be tens of millions of them, so
// the slot keeps texts of up to 7 bytes in place (every auto id below ten
// million) and points to a heap block for longer ones.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace marrowvine::graph {

class IdText {
 public:
  static constexpr std::size_t kInline = 7;

  IdText() noexcept { std::memset(b_, 0, sizeof b_); }
  explicit IdText(std::string_view s) {
    std::memset(b_, 0, sizeof b_);
    if (s.size() <= kInline) {
      copy_short(s.data(), s.size());
      b_[7] = static_cast<unsigned char>(s.size());
      return;
    }
    auto* blk = static_cast<unsigned char*>(::operator new(sizeof(std::size_t) + s.size()));
    std::size_t n = s.size();
    std::memcpy(blk, &n, sizeof n);
    std::memcpy(blk + sizeof n, s.data(), s.size());
    auto p = reinterpret_cast<std::uintptr_t>(blk);
    std::memcpy(b_, &p, 7);
    b_[7] = kHeapTag;
  }
  // A short text is its eight bytes: copied as they are.
  IdText(const IdText& o) {
    if (o.b_[7] != kHeapTag) {
      std::memcpy(b_, o.b_, sizeof b_);
      return;
    }
    ::new (this) IdText(o.view());
  }
  IdText(IdText&& o) noexcept {
    std::memcpy(b_, o.b_, sizeof b_);
    std::memset(o.b_, 0, sizeof o.b_);
  }
  IdText& operator=(const IdText& o) {
    if (this != &o) *this = IdText(o.view());
    return *this;
  }
  IdText& operator=(IdText&& o) noexcept {
    if (this != &o) {
      release();
      std::memcpy(b_, o.b_, sizeof b_);
      std::memset(o.b_, 0, sizeof o.b_);
    }
    return *this;
  }
  ~IdText() { release(); }

  std::string_view view() const noexcept {
    if (b_[7] != kHeapTag) return {reinterpret_cast<const char*>(b_), b_[7]};
    const unsigned char* blk = block();
    std::size_t n;
    std::memcpy(&n, blk, sizeof n);
    return {reinterpret_cast<const char*>(blk + sizeof n), n};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT: reads as text everywhere
  std::size_t size() const noexcept { return view().size(); }

 private:
  static constexpr unsigned char kHeapTag = 0x80;
  // The n <= 7 bytes in place by two fixed-size copies that may overlap, instead of a call
  // to copy a size not known until run time: every element insert makes one of these.
  void copy_short(const char* p, std::size_t n) noexcept {
    if (n >= 4) {
      std::memcpy(b_, p, 4);
      std::memcpy(b_ + n - 4, p + n - 4, 4);
    } else if (n > 0) {
      b_[0] = static_cast<unsigned char>(p[0]);
      b_[n / 2] = static_cast<unsigned char>(p[n / 2]);
      b_[n - 1] = static_cast<unsigned char>(p[n - 1]);
    }
  }
  const unsigned char* block() const noexcept {
    std::uintptr_t p = 0;
    std::memcpy(&p, b_, 7);
    return reinterpret_cast<const unsigned char*>(p);
  }
  void release() noexcept {
    if (b_[7] == kHeapTag) ::operator delete(const_cast<unsigned char*>(block()));
  }

  unsigned char b_[8];
};

static_assert(sizeof(IdText) == 8);
static_assert(alignof(IdText) == 1);

// Heap bytes an id or label text counts in the memory estimate: texts of up to
// 24 bytes count as held in place.
constexpr std::uint64_t text_heap_bytes(std::size_t len) noexcept { return len > 24 ? len : 0; }

}  // namespace marrowvine::graph
