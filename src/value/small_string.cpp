#include "value/small_string.hpp"

#include <new>

namespace marrowvine::value {

SmallString::SmallString(std::string_view text) {
  if (text.size() <= kInlineCapacity) {
    len_ = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(payload_, text.data(), text.size());
    return;
  }
  void* raw = ::operator new(sizeof(Heap) + text.size());
  Heap* h = new (raw) Heap{{1}, text.size()};
  std::memcpy(h->data(), text.data(), text.size());
  set_heap(h);
  len_ = kHeap;
}

SmallString::SmallString(const SmallString& other) noexcept : len_(other.len_) {
  std::memcpy(payload_, other.payload_, kInlineCapacity);
  if (len_ == kHeap) heap()->refs.fetch_add(1, std::memory_order_relaxed);
}

SmallString::SmallString(SmallString&& other) noexcept : len_(other.len_) {
  std::memcpy(payload_, other.payload_, kInlineCapacity);
  other.len_ = 0;
}

SmallString& SmallString::operator=(const SmallString& other) noexcept {
  if (this == &other) return *this;
  if (other.len_ == kHeap) other.heap()->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  std::memcpy(payload_, other.payload_, kInlineCapacity);
  len_ = other.len_;
  return *this;
}

SmallString& SmallString::operator=(SmallString&& other) noexcept {
  if (this == &other) return *this;
  release();
  std::memcpy(payload_, other.payload_, kInlineCapacity);
  len_ = other.len_;
  other.len_ = 0;
  return *this;
}

void SmallString::release() noexcept {
  if (len_ != kHeap) return;
  Heap* h = heap();
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~Heap();
    ::operator delete(h);
  }
  len_ = 0;
}

}  // namespace marrowvine::value
