// The counting allocator. Every operator new/delete of the module is replaced here, with hidden visibility
// so that other libraries in the process keep their own allocator and are not counted. Blocks served through
// operator new are measured with malloc_usable_size on allocation and on release, so a block released with an
// unsized delete is subtracted by the same measure it was added with. A block another library made with the C++
// runtime's own operator new must not be released here: it would be subtracted without ever having been added.
#include "base/alloc_tracking.hpp"
#include "base/warm_blocks.hpp"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace marrowvine::base {

namespace {
constinit std::atomic<std::int64_t> g_live{0};
// The highest total g_live has reached since the last reset; kept on the
// publishing path only, so it costs the common path nothing.
constinit std::atomic<std::int64_t> g_peak{0};

void add_live(std::int64_t n) noexcept {
  const std::int64_t now = g_live.fetch_add(n, std::memory_order_seq_cst) + n;
  if (n <= 0) return;
  std::int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}

// The process-wide count is shared by every thread, and one atomic add per allocation
// cost a measurable share of small writes. Each thread therefore keeps the change it has
// not yet published and adds it to the shared count once it reaches kPublishBytes either
// way. A reading on a thread adds that thread's own unpublished change, so the thread
// that runs a unit of work sees its own allocations exactly; another thread's reading
// may lag by less than kPublishBytes for each other thread that allocates.
constexpr std::int64_t kPublishBytes = 64 * 1024;
// While a thread is not publishing in steps (before its first change, and once it is
// exiting), its pending count carries this offset, so the one range check of the common
// path also sends those changes to the slow path; no separate state test is needed there.
constexpr std::int64_t kUnregistered = std::int64_t{1} << 62;
// The calling thread's counters in one place: the module is a shared library, so each
// thread-local variable costs a lookup of the thread's block on every access. The
// thread's live bytes are what it has published plus what is pending, so the common path
// updates one signed count instead of two.
struct ThreadCounters {
  std::int64_t pending = kUnregistered;  // not yet added to g_live (plus the offset above)
  std::uint64_t allocated = 0;
  std::uint64_t count = 0;
  std::int64_t published = 0;  // this thread's changes already added to g_live
  // 0: the thread has not allocated yet; 1: its exit publishes what is pending; 2: it is exiting.
  int state = 0;
};
constinit thread_local ThreadCounters t_counters{};

// The calling thread's counters. The address is hidden from the optimiser so that it is
// looked up once per call and kept, rather than looked up again at each use.
[[gnu::always_inline]] inline ThreadCounters* thread_counters() noexcept {
  ThreadCounters* t = &t_counters;
  asm("" : "+r"(t));
  return t;
}

void publish(ThreadCounters& t) noexcept {
  const std::int64_t n = t.pending;
  t.pending = 0;
  t.published += n;
  if (n != 0) add_live(n);
}

// The change not yet published; outside publishing in steps the pending count holds only its offset.
std::int64_t pending_bytes(const ThreadCounters& t) noexcept { return t.state == 1 ? t.pending : 0; }

// Publishes what a thread has pending when it exits; later changes of that thread
// (other thread-local destructors) go straight to the shared count.
struct ExitPublisher {
  ~ExitPublisher() {
    ThreadCounters& t = *thread_counters();
    publish(t);
    t.state = 2;
    t.pending = kUnregistered;
  }
};

// A change took the pending count out of the publishing step, or the thread is not
// publishing in steps: publishes, or registers the thread on its first change.
[[gnu::noinline]] void pending_out_of_step(ThreadCounters& t) noexcept {
  if (t.state == 1) {
    publish(t);
    return;
  }
  const std::int64_t n = t.pending - kUnregistered;
  if (t.state == 2) {
    t.pending = kUnregistered;
    t.published += n;
    if (n != 0) add_live(n);
    return;
  }
  t.state = 1;
  t.pending = n;
  static thread_local ExitPublisher publisher;
  (void)&publisher;
  if (n >= kPublishBytes || n <= -kPublishBytes) publish(t);
}

[[gnu::always_inline]] inline void change_live(ThreadCounters& t, std::int64_t n) noexcept {
  const std::int64_t pending = t.pending + n;
  t.pending = pending;
  // One unsigned comparison for -kPublishBytes < pending < kPublishBytes.
  if (static_cast<std::uint64_t>(pending + (kPublishBytes - 1)) > 2 * (kPublishBytes - 1)) [[unlikely]] {
    pending_out_of_step(t);
  }
}

[[gnu::always_inline]] inline void count_allocation(ThreadCounters& t, std::size_t size) noexcept {
  const auto n = static_cast<std::int64_t>(size);
  t.allocated += size;
  t.count += 1;
  change_live(t, n);
}

[[gnu::always_inline]] inline void count_release(ThreadCounters& t, std::size_t size) noexcept {
  change_live(t, -static_cast<std::int64_t>(size));
}

void count_allocation(std::size_t size) noexcept { count_allocation(*thread_counters(), size); }
void count_release(std::size_t size) noexcept { count_release(*thread_counters(), size); }

// The C allocator guarantees 16-byte alignment on x86-64 Linux.
constexpr std::size_t kMallocAlignment = 16;

bool small_alignment(std::size_t size, std::size_t alignment) {
  return alignment <= kMallocAlignment && alignment <= size;
}

void* aligned_block(std::size_t size, std::size_t alignment) {
  void* block = nullptr;
  if (posix_memalign(&block, std::max<std::size_t>(alignment, sizeof(void*)), size) != 0) return nullptr;
  return block;
}

void* raw_alloc(std::size_t size, std::size_t alignment) {
  return small_alignment(size, alignment) ? std::malloc(size) : aligned_block(size, alignment);
}

void* new_block(std::size_t size, std::size_t alignment) {
  return alignment <= kMallocAlignment ? std::malloc(size) : aligned_block(size, alignment);
}

// The calling thread's kept blocks (base/warm_blocks.hpp), smallest first. Reached only for large
// blocks, so its lookup stays off the common path.
struct WarmBlocks {
  void* block[warm_blocks::kMaxBlocks] = {};
  std::size_t size[warm_blocks::kMaxBlocks] = {};
  int count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t cap = 0;  // 0: the thread keeps nothing

  WarmBlocks() = default;
  WarmBlocks(const WarmBlocks&) = delete;
  WarmBlocks& operator=(const WarmBlocks&) = delete;
  ~WarmBlocks() {
    trim(0);
    cap = 0;  // releases after this, by later thread-exit destructors, go to the C allocator
  }

  // Releases the largest blocks until at most `limit` bytes are kept.
  void trim(std::uint64_t limit) noexcept {
    while (count > 0 && bytes > limit) {
      --count;
      bytes -= size[count];
      std::free(block[count]);
    }
  }
  // Keeps a released block when it fits under the cap; its count is already released.
  bool keep(void* b, std::size_t usable) noexcept {
    if (cap == 0 || usable > cap) return false;
    if (count == warm_blocks::kMaxBlocks || bytes + usable > cap) {
      if (count == 0 || size[count - 1] <= usable) return false;  // keep the smaller blocks
      trim(bytes - size[count - 1]);
      if (bytes + usable > cap) return false;
    }
    int at = count;
    while (at > 0 && size[at - 1] > usable) {
      block[at] = block[at - 1];
      size[at] = size[at - 1];
      --at;
    }
    block[at] = b;
    size[at] = usable;
    ++count;
    bytes += usable;
    return true;
  }
  // The smallest kept block of at least `want` bytes and at most twice that, taken out; null when none fits.
  void* take(std::size_t want, std::size_t& usable) noexcept {
    for (int i = 0; i < count; ++i) {
      if (size[i] < want) continue;
      if (size[i] / 2 > want) return nullptr;
      void* b = block[i];
      usable = size[i];
      for (int j = i + 1; j < count; ++j) {
        block[j - 1] = block[j];
        size[j - 1] = size[j];
      }
      --count;
      bytes -= usable;
      return b;
    }
    return nullptr;
  }
};
thread_local WarmBlocks t_warm;

[[gnu::noinline]] void* warm_take(std::size_t size) noexcept {
  if (t_warm.count == 0) return nullptr;
  std::size_t usable = 0;
  void* block = t_warm.take(size, usable);
  if (block != nullptr) count_allocation(usable);
  return block;
}

// False when the block is not kept: the caller releases it as usual.
[[gnu::noinline]] bool warm_keep(void* block, std::size_t usable) noexcept {
  if (!t_warm.keep(block, usable)) return false;
  count_release(usable);
  return true;
}

// operator new when the first request failed: retries through the new-handler as the standard asks.
[[gnu::noinline, gnu::cold]] void* counted_new_retry(std::size_t size, std::size_t alignment) {
  while (true) {
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
    void* block = new_block(size, alignment);
    if (block != nullptr) {
      count_allocation(malloc_usable_size(block));
      return block;
    }
  }
}

// operator new: counts only a block it obtained. Inlined into each operator so that an allocation
// makes a single lookup of the thread's counters.
[[gnu::always_inline]] inline void* counted_new(std::size_t size, std::size_t alignment) {
  if (size == 0) [[unlikely]] size = 1;
  if (size >= warm_blocks::kMinBytes && alignment <= kMallocAlignment) [[unlikely]] {
    if (void* warm = warm_take(size)) return warm;
  }
  void* block = new_block(size, alignment);
  if (block == nullptr) [[unlikely]] return counted_new_retry(size, alignment);
  count_allocation(*thread_counters(), malloc_usable_size(block));
  return block;
}

[[maybe_unused]] void* counted_new_nothrow(std::size_t size, std::size_t alignment) noexcept {
  try {
    return counted_new(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

[[gnu::always_inline]] inline void counted_delete(void* block) noexcept {
  if (block == nullptr) return;
  const std::size_t usable = malloc_usable_size(block);
  if (usable >= warm_blocks::kMinBytes) [[unlikely]] {
    if (warm_keep(block, usable)) return;
  }
  count_release(*thread_counters(), usable);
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
    count_allocation(diff);
  } else if (new_size < old_size) {
    count_release(old_size - new_size);
  }
  return grown;
}

namespace warm_blocks {

void keep_on_this_thread() {
  if (MV_COUNTS_OPERATOR_NEW) t_warm.cap = kDefaultCapBytes;
}
void bound(std::uint64_t bytes) {
  if (t_warm.cap == 0) return;
  t_warm.cap = std::min(kDefaultCapBytes, std::max<std::uint64_t>(bytes, 1));
  t_warm.trim(t_warm.cap);
}
std::uint64_t kept_bytes() { return t_warm.bytes; }
void release_all() { t_warm.trim(0); }

}  // namespace warm_blocks

namespace alloc_tracking {

void count_mapped(std::size_t bytes) { count_allocation(bytes); }
void count_unmapped(std::size_t bytes) { count_release(bytes); }
void count_kept(std::size_t bytes) { count_release(bytes); }
void count_reused(std::size_t bytes) { count_allocation(bytes); }
void count_swapped(std::size_t reused, std::size_t kept) {
  ThreadCounters& t = *thread_counters();
  count_allocation(t, reused);
  count_release(t, kept);
}

std::uint64_t global_live_bytes() {
  const ThreadCounters& t = *thread_counters();
  const std::int64_t live = g_live.load(std::memory_order_seq_cst) + pending_bytes(t);
  return live > 0 ? static_cast<std::uint64_t>(live) : 0;
}

std::uint64_t global_peak_bytes() {
  const ThreadCounters& t = *thread_counters();
  const std::int64_t live = g_live.load(std::memory_order_seq_cst) + pending_bytes(t);
  const std::int64_t peak = std::max(g_peak.load(std::memory_order_relaxed), live);
  return peak > 0 ? static_cast<std::uint64_t>(peak) : 0;
}

void reset_global_peak() {
  ThreadCounters& t = *thread_counters();
  if (t.state == 1) publish(t);
  g_peak.store(g_live.load(std::memory_order_seq_cst), std::memory_order_relaxed);
}

std::int64_t thread_live_bytes() {
  const ThreadCounters& t = *thread_counters();
  return t.published + pending_bytes(t);
}
std::uint64_t thread_allocated_bytes() { return t_counters.allocated; }
std::uint64_t thread_alloc_count() { return t_counters.count; }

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

// The one function of the shared fmt library that hands the module a block of its own making: the
// text every fmt::format() returns. Made there, it came from the C++ runtime's operator new, which
// counts nothing, and its release here took its size off the count; the module's own copy makes it
// with the counting allocator. Kept out of the dynamic symbol table like the operators above.
static_assert(FMT_VERSION / 10000 == 9, "the hidden name below is that of fmt 9's vformat");
asm(".hidden _ZN3fmt2v97vformatB5cxx11ENS0_17basic_string_viewIcEENS0_17basic_format_argsINS0_20basic_format_contextINS0_8appenderEcEEEE");

FMT_BEGIN_NAMESPACE
auto vformat(string_view fmt, format_args args) -> std::string {
  auto buffer = memory_buffer();
  detail::vformat_to(buffer, fmt, args);
  return to_string(buffer);
}
FMT_END_NAMESPACE
#endif  // MV_COUNTS_OPERATOR_NEW
