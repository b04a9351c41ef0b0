// Tests that read exact changes of the module's live bytes. The process-wide total reads a
// momentary negative as 0, and another thread's change may sit unpublished (up to 64 KiB a
// thread, by design): a block a worker thread took and this thread gave back can leave the
// total below what this thread freed of it. Where little else is counted (the sanitizer
// builds count only the explicit tracking calls), such a test first holds this counted
// block, so that the totals it compares stay clear of that floor.
#pragma once

#include <cstddef>

#include "base/alloc_tracking.hpp"

class LiveBytesFloor {
 public:
  LiveBytesFloor() : block_(marrowvine::base::tracking_alloc(kBytes, alignof(std::max_align_t))) {}
  ~LiveBytesFloor() { marrowvine::base::tracking_dealloc(block_, kBytes, alignof(std::max_align_t)); }
  LiveBytesFloor(const LiveBytesFloor&) = delete;
  LiveBytesFloor& operator=(const LiveBytesFloor&) = delete;

 private:
  static constexpr std::size_t kBytes = std::size_t{16} << 20;
  void* block_;
};
