/*
 * Holds the heap side of SmallString: making the shared block, counting its owners through copies
 * and freeing it with the last one.
 */
#include "value/small_string.hpp"

#include <new>

namespace marrowvine::value {

void SmallString::init_heap(std::string_view text) {
  void* raw = ::operator new(sizeof(Heap) + text.size());
  Heap* h = new (raw) Heap{{1}, text.size()};
  std::memcpy(h->data(), text.data(), text.size());
  set_heap(h);
  len_ = kHeap;
}

SmallString::SmallString(const SmallString& other) noexcept : len_(other.len_) {
  take_payload(other);
  if (len_ == kHeap) heap()->refs.fetch_add(1, std::memory_order_relaxed);
}

SmallString& SmallString::operator=(const SmallString& other) noexcept {
  if (this == &other) return *this;
  // If both texts share a block with count 2, it goes to 3 and release() brings it back to 2.
  if (other.len_ == kHeap) other.heap()->refs.fetch_add(1, std::memory_order_relaxed);
  release();
  len_ = other.len_;
  take_payload(other);
  return *this;
}

void SmallString::release_heap() noexcept {
  Heap* h = heap();
  // fetch_sub gives the count before the subtraction, so 1 means this was the last owner.
  if (h->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    h->~Heap();
    ::operator delete(h);
  }
  len_ = 0;
}

}  // namespace marrowvine::value
