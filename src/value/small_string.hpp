// SmallString: immutable UTF-8 text, inline up to 24 bytes, longer texts on the heap shared by reference count.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::value {

// Copies n <= 32 bytes with a few fixed-size moves (overlapping when n lies between
// their sizes) rather than a call to memcpy: short texts are copied by the million.
inline void copy_short_bytes(char* to, const char* from, std::size_t n) noexcept {
  if (n >= 16) {
    std::memcpy(to, from, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}

// The text type of property keys, labels, ids and string values.
//
// Layout: 24 payload bytes and one length byte, alignment 1, so that an owner can
// place it in a 32-byte value next to its own tag byte. A text of up to 24 bytes
// lives in the payload; a longer one is a pointer to a heap block that copies share
// (the text never changes, so sharing is invisible).
class SmallString {
 public:
  static constexpr std::size_t kInlineCapacity = 24;

  SmallString() noexcept : len_(0) {}
  // Inline here: texts are made and moved by the million on hot paths, and most fit inline.
  SmallString(std::string_view text) {  // NOLINT: implicit by design
    if (text.size() > kInlineCapacity) [[unlikely]] {
      init_heap(text);
      return;
    }
    len_ = static_cast<std::uint8_t>(text.size());
    copy_short_bytes(payload_, text.data(), text.size());
  }
  SmallString(const char* text) : SmallString(std::string_view(text)) {}
  SmallString(const std::string& text) : SmallString(std::string_view(text)) {}
  SmallString(const SmallString& other) noexcept;
  SmallString(SmallString&& other) noexcept : len_(other.len_) {
    take_payload(other);
    other.len_ = 0;
  }
  SmallString& operator=(const SmallString& other) noexcept;
  SmallString& operator=(SmallString&& other) noexcept {
    if (this == &other) return *this;
    release();
    len_ = other.len_;
    take_payload(other);
    other.len_ = 0;
    return *this;
  }
  ~SmallString() { release(); }

  std::string_view view() const noexcept {
    if (len_ != kHeap) return {payload_, len_};
    const Heap* h = heap();
    return {h->data(), h->size};
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT
  const char* data() const noexcept { return view().data(); }
  std::size_t size() const noexcept { return len_ != kHeap ? len_ : heap()->size; }
  bool empty() const noexcept { return size() == 0; }
  std::string str() const { return std::string(view()); }

  // Heap bytes held by this text (0 when inline).
  std::size_t heap_capacity() const noexcept { return len_ == kHeap ? heap()->size : 0; }
  bool is_inline() const noexcept { return len_ != kHeap; }

  friend bool operator==(const SmallString& a, const SmallString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const SmallString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const SmallString& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const SmallString& a, const std::string& b) noexcept { return a.view() == b; }
  friend auto operator<=>(const SmallString& a, const SmallString& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  static constexpr std::uint8_t kHeap = 0xFF;
  struct Heap {
    std::atomic<std::uint32_t> refs;
    std::size_t size;
    char* data() noexcept { return reinterpret_cast<char*>(this + 1); }
    const char* data() const noexcept { return reinterpret_cast<const char*>(this + 1); }
  };
  Heap* heap() const noexcept {
    Heap* h;
    std::memcpy(&h, payload_, sizeof h);
    return h;
  }
  void set_heap(Heap* h) noexcept { std::memcpy(payload_, &h, sizeof h); }
  void init_heap(std::string_view text);
  void release() noexcept {
    if (len_ == kHeap) release_heap();
  }
  void release_heap() noexcept;
  // The payload of `other` for this text's len_: its pointer, or only the bytes its text uses.
  void take_payload(const SmallString& other) noexcept {
    if (len_ == kHeap) {
      std::memcpy(payload_, other.payload_, sizeof(Heap*));
    } else {
      copy_short_bytes(payload_, other.payload_, len_);
    }
  }
  char payload_[kInlineCapacity];
  std::uint8_t len_;
};

static_assert(sizeof(SmallString) == 25);
static_assert(alignof(SmallString) == 1);

// A shared, immutable list of step labels or record keys.
using SharedLabels = std::shared_ptr<const std::vector<SmallString>>;

}  // namespace marrowvine::value

template <>
struct std::hash<marrowvine::value::SmallString> {
  std::size_t operator()(const marrowvine::value::SmallString& s) const noexcept {
    return std::hash<std::string_view>{}(s.view());
  }
};
