// The counting allocator. Every operator new/delete of the module is replaced here, with hidden visibility
// so that other libraries in the process keep their own allocator and are not counted. Blocks served through
// operator new are measured with malloc_usable_size on allocation and on release, so a block released with an
// unsized delete (or allocated by the C++ runtime's own operator new and released here) is subtracted by the
// same measure it was added with.
#include "base/alloc_tracking.hpp"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace marrowvine::base {

namespace {
constinit std::atomic<std::int64_t> g_live{0};
constinit thread_local std::int64_t t_live = 0;
constinit thread_local std::uint64_t t_allocated = 0;
constinit thread_local std::uint64_t t_count = 0;

// The C allocator guarantees 16-byte alignment on x86-64 Linux.
constexpr std::size_t kMallocAlignment = 16;

bool small_alignment(std::size_t size, std::size_t alignment) {
  return alignment <= kMallocAlignment && alignment <= size;
}

void count_allocation(std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  t_allocated += size;
  t_live += n;
  t_count += 1;
  g_live.fetch_add(n, std::memory_order_seq_cst);
}

void count_release(std::size_t size) {
  const auto n = static_cast<std::int64_t>(size);
  t_live -= n;
  g_live.fetch_sub(n, std::memory_order_seq_cst);
}

void* aligned_block(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  if (posix_memalign(&block, std::max<std::size_t>(alignment, sizeof(void*)), size) != 0) return nullptr;
  return block;
}

void* raw_alloc(std::size_t size, std::size_t alignment) {
  return small_alignment(size, alignment) ? std::malloc(size) : aligned_block(size, alignment);
}

// operator new: retries through the new-handler as the standard asks; counts only a block it obtained.
void* counted_new(std::size_t size, std::size_t alignment) {
  if (size == 0) size = 1;
  while (true) {
    void* block = alignment <= kMallocAlignment ? std::malloc(size) : aligned_block(size, alignment);
    if (block != nullptr) {
      count_allocation(malloc_usable_size(block));
      return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

[[maybe_unused]] void* counted_new_nothrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return counted_new(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

[[maybe_unused]] void counted_delete(void* block) noexcept {
  if (block == nullptr) return;
  count_release(malloc_usable_size(block));
  std::free(block);
}
}  // namespace

void* tracking_alloc(std::size_t size, std::size_t alignment) {
  void* block = raw_alloc(size, alignment);
  if (block != nullptr) count_allocation(size);
  return block;
}

void* tracking_alloc_zeroed(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  if (small_alignment(size, alignment)) {
    block = std::calloc(size, 1);
  } else {
    block = aligned_block(size, alignment);
    if (block != nullptr) std::memset(block, 0, size);
  }
  if (block != nullptr) count_allocation(size);
  return block;
}

void tracking_dealloc(void* block, std::size_t size, std::size_t /*alignment*/) {
  count_release(size);
  std::free(block);
}

void* tracking_realloc(void* block, std::size_t old_size, std::size_t alignment, std::size_t new_size) {
  void* grown = nullptr;
  if (small_alignment(new_size, alignment)) {
    grown = std::realloc(block, new_size);
  } else {
    grown = aligned_block(new_size, alignment);
    if (grown != nullptr) {
      std::memcpy(grown, block, std::min(old_size, new_size));
      std::free(block);
    }
  }
  if (grown == nullptr) return nullptr;  // the old block stays valid and counted as it was
  if (new_size > old_size) {
    const std::size_t diff = new_size - old_size;
    t_allocated += diff;
    t_live += static_cast<std::int64_t>(diff);
    t_count += 1;
    g_live.fetch_add(static_cast<std::int64_t>(diff), std::memory_order_seq_cst);
  } else if (new_size < old_size) {
    count_release(old_size - new_size);
  }
  return grown;
}

namespace alloc_tracking {

void count_mapped(std::size_t bytes) { count_allocation(bytes); }
void count_unmapped(std::size_t bytes) { count_release(bytes); }

std::uint64_t global_live_bytes() {
  const std::int64_t live = g_live.load(std::memory_order_seq_cst);
  return live > 0 ? static_cast<std::uint64_t>(live) : 0;
}

std::int64_t thread_live_bytes() { return t_live; }
std::uint64_t thread_allocated_bytes() { return t_allocated; }
std::uint64_t thread_alloc_count() { return t_count; }

}  // namespace alloc_tracking
}  // namespace marrowvine::base

#if MV_COUNTS_OPERATOR_NEW
// The replaced global allocation functions, kept out of the module's dynamic symbol table.
asm(".hidden _Znwm");
asm(".hidden _Znam");
asm(".hidden _ZnwmRKSt9nothrow_t");
asm(".hidden _ZnamRKSt9nothrow_t");
asm(".hidden _ZnwmSt11align_val_t");
asm(".hidden _ZnamSt11align_val_t");
asm(".hidden _ZnwmSt11align_val_tRKSt9nothrow_t");
asm(".hidden _ZnamSt11align_val_tRKSt9nothrow_t");
asm(".hidden _ZdlPv");
asm(".hidden _ZdaPv");
asm(".hidden _ZdlPvm");
asm(".hidden _ZdaPvm");
asm(".hidden _ZdlPvRKSt9nothrow_t");
asm(".hidden _ZdaPvRKSt9nothrow_t");
asm(".hidden _ZdlPvSt11align_val_t");
asm(".hidden _ZdaPvSt11align_val_t");
asm(".hidden _ZdlPvmSt11align_val_t");
asm(".hidden _ZdaPvmSt11align_val_t");
asm(".hidden _ZdlPvSt11align_val_tRKSt9nothrow_t");
asm(".hidden _ZdaPvSt11align_val_tRKSt9nothrow_t");

namespace mve = marrowvine::base;

void* operator new(std::size_t size) { return mve::counted_new(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__); }
void* operator new[](std::size_t size) { return mve::counted_new(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return mve::counted_new_nothrow(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return mve::counted_new_nothrow(size, __STDCPP_DEFAULT_NEW_ALIGNMENT__);
}
void* operator new(std::size_t size, std::align_val_t al) {
  return mve::counted_new(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al) {
  return mve::counted_new(size, static_cast<std::size_t>(al));
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return mve::counted_new_nothrow(size, static_cast<std::size_t>(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
  return mve::counted_new_nothrow(size, static_cast<std::size_t>(al));
}

void operator delete(void* p) noexcept { mve::counted_delete(p); }
void operator delete[](void* p) noexcept { mve::counted_delete(p); }
void operator delete(void* p, std::size_t) noexcept { mve::counted_delete(p); }
void operator delete[](void* p, std::size_t) noexcept { mve::counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { mve::counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { mve::counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { mve::counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { mve::counted_delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { mve::counted_delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { mve::counted_delete(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { mve::counted_delete(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { mve::counted_delete(p); }
#endif  // MV_COUNTS_OPERATOR_NEW
