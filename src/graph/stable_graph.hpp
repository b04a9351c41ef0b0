// StableGraph: the stable-index slot container under the graph store.
//
// Vertex and edge slots are addressed by 32-bit indices that stay valid for the
// container's lifetime: removing an occupant leaves its slot vacant and moves no
// other slot. Vacant slots of each kind form a last-in first-out free list that
// insertions use before adding slots at the end.
//
// Each vertex keeps its outgoing and its incoming edges as contiguous arrays of
// (edge slot, other endpoint slot, edge label tag) entries, newest last. Walks read
// them from the end, so the newest edge comes first and a walk reads memory
// sequentially: an edge's label test and the step to its other end touch no edge
// slot. Removing an edge closes the gap, keeping the order of the others.
//
// Arrays filled edge by edge lie in heap blocks all over memory; a compaction copies
// them, in slot order, into one block that a walk over the whole graph reads in order.
// The graph asks for one once the arrays have grown by half since the last one, before
// a run that only reads, so that inserts never wait for it.
//
// Beside the slots each vertex has a 4-byte tag (vertex_tag): vacant, no label, its
// one label number, or "read the slot"; and the same in one byte (vertex_label_byte),
// with "read the tag" for a number too wide for it. Walks that test their ends' labels
// read the bytes, an array a quarter the size that stays in a core's cache, instead of
// the vertices' slots.
//
// Beside them each vertex has a 4-byte id key (vertex_id_key): vacant, or what its owner
// makes of the id (the graph: the id's number). An edge insert that finds its endpoints by
// id confirms them from the keys, an array a sixteenth the size of the slots, and reads no slot.
//
// Each edge slot has a label byte too (edge_label_byte): vacant, no label, its label
// number, or "read the slot" for a number too wide. Edges reached at random (a walk's
// edges lie in creation order all over the slots) answer liveness and label from it and
// their generation without a fetch of the slot.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/alloc_tracking.hpp"
#include "base/prefetch.hpp"
#include "base/internal_fault.hpp"
#include "base/block_pool.hpp"
#include "graph/handle.hpp"
#include "graph/huge_array.hpp"
#include "graph/seg_vec.hpp"

namespace marrowvine::graph {

// What an entry's `label` holds: the edge's label number when it is below
// kAdjNoLabel, else one of these two.
inline constexpr std::uint8_t kAdjNoLabel = 0xFE;  // the edge has no label
inline constexpr std::uint8_t kAdjWideLabel = 0xFF;  // a number too wide: the edge slot has it

// The entry tag of an edge label number (kNoIndex for an edge without a label).
constexpr std::uint8_t adj_label_tag(std::uint32_t label) noexcept {
  if (label == kNoIndex) return kAdjNoLabel;
  return label < kAdjNoLabel ? static_cast<std::uint8_t>(label) : kAdjWideLabel;
}

// One entry of a vertex's edge array: the edge's slot, the slot of its other
// endpoint (the target in an outgoing array, the source in an incoming one) and
// the edge's label tag. Packed to 9 bytes: two of them per edge, so each byte counts
// twice in a graph's memory, and graphs rarely hold more labels than a byte tells apart.
struct [[gnu::packed]] AdjEntry {
  std::uint32_t edge;
  std::uint32_t other;
  std::uint8_t label;
};
static_assert(sizeof(AdjEntry) == 9);

// Walks an edge array from its newest entry to its oldest.
class AdjRange {
 public:
  class Iterator {
   public:
    using value_type = AdjEntry;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(const AdjEntry* p) : p_(p) {}
    const AdjEntry& operator*() const { return p_[-1]; }
    const AdjEntry* operator->() const { return p_ - 1; }
    Iterator& operator++() {
      --p_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      --p_;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.p_ == b.p_; }

   private:
    const AdjEntry* p_ = nullptr;
  };

  AdjRange() = default;
  AdjRange(const AdjEntry* data, std::size_t n) : data_(data), n_(n) {}
  Iterator begin() const { return Iterator(data_ + n_); }
  Iterator end() const { return Iterator(data_); }
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  // The i-th newest entry.
  const AdjEntry& operator[](std::size_t i) const noexcept { return data_[n_ - 1 - i]; }
  // Oldest-first raw view.
  const AdjEntry* data() const noexcept { return data_; }

 private:
  const AdjEntry* data_ = nullptr;
  std::size_t n_ = 0;
};

// Blocks of edge arrays a graph released while growing them, kept for arrays that grow
// into their size next. While a load fills the arrays at random, each growth frees a
// block of the size that arrays a step behind are about to need; taking it from here
// skips the shared pool the blocks come from (base::block_pool), and its lock. A bounded number
// of bytes is kept per size; beyond it blocks go back to the pool.
// Kept blocks count as released, so live-byte counts move exactly as without the cache.
class AdjBlockCache {
 public:
  static constexpr std::uint32_t kMaxEntries = base::block_pool::kMaxBytes / sizeof(AdjEntry);  // the pool's blocks
  // A uniform load moves millions of arrays through each size at once: a smaller bound
  // sends most blocks back, and a 10M-edge load ran about a tenth
  // slower with 64 KiB; the blocks still kept at its end cost under a byte per edge.
  static constexpr std::size_t kBytesPerSize = 1024 * 1024;

  AdjBlockCache() = default;
  AdjBlockCache(const AdjBlockCache&) = delete;
  AdjBlockCache& operator=(const AdjBlockCache&) = delete;
  AdjBlockCache(AdjBlockCache&& o) noexcept { steal(o); }
  AdjBlockCache& operator=(AdjBlockCache&& o) noexcept {
    if (this != &o) {
      clear();
      steal(o);
    }
    return *this;
  }
  ~AdjBlockCache() { clear(); }

  // The block the next take of `entries` entries gets when one is kept, else null (a hint).
  const void* next_kept(std::uint64_t entries) const noexcept {
    return entries <= kMaxEntries ? heads_[entries] : nullptr;
  }
  // A block for `entries` entries, counted as allocated; null when none is kept.
  void* take(std::uint32_t entries) noexcept {
    if (entries > kMaxEntries) return nullptr;
    Block* b = heads_[entries];
    if (b == nullptr) return nullptr;
    heads_[entries] = b->next;
    kept_[entries] -= 1;
    base::alloc_tracking::count_reused(std::size_t{entries} * sizeof(AdjEntry));
    return b;
  }
  // A pool block for `entries` (at most kMaxEntries) entries, counted as allocated: a kept
  // one, else one of a batch taken from the pool at once, the rest kept. The pool's lock
  // was taken about once a row by a load; a batch takes it once for kBatch blocks.
  // Null when no memory can be mapped.
  void* take_or_fill(std::uint32_t entries) noexcept {
    void* b = take_or_fill_uncounted(entries);
    if (b != nullptr) base::alloc_tracking::count_reused(std::size_t{entries} * sizeof(AdjEntry));
    return b;
  }
  // A list's move from its pool block of `old_entries` entries (`used` bytes of it in use) to
  // one of `entries`: the new block as take_or_fill() gives it, holding the used bytes, and the
  // old one given up as give() takes it, both counted at once. Null, with the old block kept
  // by the list, when no memory can be mapped.
  void* move_block(void* old, std::uint32_t old_entries, std::size_t used, std::uint32_t entries) noexcept {
    void* b = take_or_fill_uncounted(entries);
    if (b == nullptr) return nullptr;
    if (used > 0) std::memcpy(b, old, used);
    const std::size_t old_bytes = std::size_t{old_entries} * sizeof(AdjEntry);
    give_counted_later(old, old_entries);
    base::alloc_tracking::count_swapped(std::size_t{entries} * sizeof(AdjEntry), old_bytes);
    return b;
  }
  // Keeps a block of `entries` entries (counted as released), or releases it.
  void give(void* block, std::uint32_t entries) noexcept {
    const std::size_t bytes = std::size_t{entries} * sizeof(AdjEntry);
    if (entries > kMaxEntries) {
      base::tracking_dealloc(block, bytes, alignof(AdjEntry));
      return;
    }
    give_counted_later(block, entries);
    base::alloc_tracking::count_kept(bytes);
  }

  // Hands every kept block back to the allocator (already counted as released).
  void clear() noexcept {
    for (std::uint32_t n = 0; n <= kMaxEntries; ++n) {
      while (Block* b = heads_[n]) {
        heads_[n] = b->next;
        base::block_pool::give_uncounted(b, std::size_t{n} * sizeof(AdjEntry));
      }
      kept_[n] = 0;
    }
  }

 private:
  static constexpr std::size_t kBatch = 8;

  // A kept block for `entries` entries, else one of a batch taken from the pool at once,
  // the rest kept; not counted. The pool's lock was taken about once a row by a load; a
  // batch takes it once for kBatch blocks. Null when no memory can be mapped.
  void* take_or_fill_uncounted(std::uint32_t entries) noexcept {
    if (Block* b = heads_[entries]) {
      heads_[entries] = b->next;
      kept_[entries] -= 1;
      return b;
    }
    // None is kept of this size, and a batch is far below the bound on the kept bytes.
    static_assert(kBatch * kMaxEntries * sizeof(AdjEntry) <= kBytesPerSize);
    void* got[kBatch];
    const std::size_t n = base::block_pool::take_uncounted(std::size_t{entries} * sizeof(AdjEntry), got, kBatch);
    if (n == 0) return nullptr;
    for (std::size_t i = 1; i < n; ++i) keep(got[i], entries);
    return got[0];
  }
  // Keeps a pool block of `entries` entries, or sends it back to the pool past the bound,
  // leaving its count as released to the caller.
  void give_counted_later(void* block, std::uint32_t entries) noexcept {
    const std::size_t bytes = std::size_t{entries} * sizeof(AdjEntry);
    if ((std::size_t{kept_[entries]} + 1) * bytes > kBytesPerSize) {
      // Full: this block and a batch of kept ones go back under one take of the lock.
      void* back[kBatch];
      back[0] = block;
      std::size_t n = 1;
      for (; n < kBatch && heads_[entries] != nullptr; ++n) {
        back[n] = heads_[entries];
        heads_[entries] = heads_[entries]->next;
        kept_[entries] -= 1;
      }
      base::block_pool::give_uncounted(back, n, bytes);
      return;
    }
    keep(block, entries);
  }
  struct Block {
    Block* next;
  };
  void keep(void* block, std::uint32_t entries) noexcept {
    auto* b = static_cast<Block*>(block);
    b->next = heads_[entries];
    heads_[entries] = b;
    kept_[entries] += 1;
  }
  void steal(AdjBlockCache& o) noexcept {
    for (std::uint32_t n = 0; n <= kMaxEntries; ++n) {
      heads_[n] = std::exchange(o.heads_[n], nullptr);
      kept_[n] = std::exchange(o.kept_[n], 0);
    }
  }

  Block* heads_[kMaxEntries + 1] = {};
  std::uint32_t kept_[kMaxEntries + 1] = {};
};

// A growable array of AdjEntry with a 32-bit size and capacity (16 bytes). Its
// storage is either its own heap block or a stretch of the container's compacted
// arena (borrowed); a borrowed array that must grow moves to a heap block.
class AdjList {
 public:
  AdjList() = default;
  AdjList(const AdjList&) = delete;
  AdjList& operator=(const AdjList&) = delete;
  AdjList(AdjList&& o) noexcept : data_(o.data_), size_(o.size_), cap_(o.cap_) {
    o.data_ = nullptr;
    o.size_ = o.cap_ = 0;
  }
  AdjList& operator=(AdjList&& o) noexcept {
    if (this != &o) {
      release();
      data_ = o.data_;
      size_ = o.size_;
      cap_ = o.cap_;
      o.data_ = nullptr;
      o.size_ = o.cap_ = 0;
    }
    return *this;
  }
  ~AdjList() { release(); }

  std::uint32_t size() const noexcept { return size_; }
  std::uint32_t capacity() const noexcept { return cap_ & ~kBorrowed; }
  bool borrowed() const noexcept { return (cap_ & kBorrowed) != 0; }
  AdjRange newest_first() const noexcept { return AdjRange(data_, size_); }
  // Where the next push writes (prefetch hint; may be the end of the storage).
  const AdjEntry* tail() const noexcept { return data_ + size_; }
  // Fetches what the next push touches: its place, or, for a full list, every line of the
  // entries it copies and the block `cache` would give it. A load grows about one list per
  // edge; unfetched, each move waited for the old block's later lines and the new block.
  void prefetch_push(const AdjBlockCache& cache) const noexcept {
    if (data_ == nullptr) return;
    if (size_ < capacity()) return base::prefetch(data_ + size_);
    const std::size_t bytes = std::size_t{size_} * sizeof(AdjEntry);
    const char* old = reinterpret_cast<const char*>(data_);
    const char* fresh = static_cast<const char*>(cache.next_kept(grown_capacity(capacity())));
    const std::size_t span = bytes < kFetchedBytes ? bytes : kFetchedBytes;
    fetch_lines(old, span);
    if (fresh != nullptr) fetch_lines(fresh, span);
  }

  void push(AdjEntry e) {
    if (size_ == capacity()) grow(nullptr);
    data_[size_++] = e;
  }
  // The same, moving between blocks kept in `cache` when it grows.
  [[gnu::always_inline]] void push(AdjEntry e, AdjBlockCache& cache) {
    if (size_ == capacity()) grow(&cache);
    data_[size_++] = e;
  }

  // Room for at least `n` entries in one allocation (a bulk load that knows the degree).
  void reserve(std::uint64_t n) {
    if (n <= capacity()) return;
    if (n >= kBorrowed) throw InternalFault("edge list of one vertex is full");
    resize_block(static_cast<std::uint32_t>(n), nullptr);
  }

  // Gives the entry of an edge slot a new label tag.
  void set_label(std::uint32_t edge, std::uint8_t tag) noexcept {
    for (std::uint32_t i = size_; i-- > 0;) {
      if (data_[i].edge == edge) {
        data_[i].label = tag;
        return;
      }
    }
  }

  // Removes the entry of an edge slot, keeping the order of the others.
  bool erase(std::uint32_t edge) noexcept {
    for (std::uint32_t i = size_; i-- > 0;) {
      if (data_[i].edge == edge) {
        std::memmove(data_ + i, data_ + i + 1, (size_ - i - 1) * sizeof(AdjEntry));
        --size_;
        return true;
      }
    }
    return false;
  }

  void reset() noexcept {
    release();
    data_ = nullptr;
    size_ = cap_ = 0;
  }

  // An empty list that fills `cap` entries at `dest` (which it borrows) before it moves to a block of its own.
  void borrow(AdjEntry* dest, std::uint32_t cap) noexcept {
    release();
    size_ = 0;
    data_ = cap > 0 ? dest : nullptr;
    cap_ = cap > 0 ? (cap | kBorrowed) : 0;
  }

  // The storage a bulk load writes entries to directly, then declares with filled().
  AdjEntry* storage() noexcept { return data_; }
  // The first `n` entries of the storage (n <= capacity()) are now the list.
  void filled(std::uint32_t n) noexcept { size_ = n; }

  // A heap block that a list gave up, for its caller to release with release().
  struct OwnBlock {
    void* data = nullptr;
    std::uint32_t capacity = 0;
  };
  // Moves the entries to `dest` (room for size() entries) and borrows it from now on; the
  // list's own heap block, if it had one, goes to the caller.
  OwnBlock adopt_keeping_block(AdjEntry* dest) noexcept {
    if (size_ > 0) std::memcpy(dest, data_, size_ * sizeof(AdjEntry));
    const OwnBlock own = !borrowed() && data_ != nullptr ? OwnBlock{data_, capacity()} : OwnBlock{};
    data_ = size_ > 0 ? dest : nullptr;
    cap_ = size_ > 0 ? (size_ | kBorrowed) : 0;
    return own;
  }
  static void release(OwnBlock b) noexcept {
    if (b.data != nullptr) release_block(b.data, b.capacity);
  }
  // Whether a given-up block goes back to the huge-page pool rather than to the C allocator.
  static bool from_pool(OwnBlock b) noexcept { return pooled(b.capacity); }
  // The list's own heap block, if it has one, for its caller to release; the list is left empty.
  OwnBlock give_up() noexcept {
    const OwnBlock own = !borrowed() && data_ != nullptr ? OwnBlock{data_, capacity()} : OwnBlock{};
    data_ = nullptr;
    size_ = cap_ = 0;
    return own;
  }
  // Releases blocks given up, in their order; the pool's go back a batch under one take of its lock.
  static void release_all(const OwnBlock* blocks, std::size_t n) noexcept {
    constexpr std::size_t kBatch = 256;
    void* batch[kBatch];
    std::uint32_t bytes[kBatch];
    std::size_t held = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (blocks[i].data == nullptr) continue;
      if (!pooled(blocks[i].capacity)) {
        release_block(blocks[i].data, blocks[i].capacity);
        continue;
      }
      batch[held] = blocks[i].data;
      bytes[held] = static_cast<std::uint32_t>(blocks[i].capacity * sizeof(AdjEntry));
      if (++held == kBatch) {
        base::block_pool::give(batch, bytes, held);
        held = 0;
      }
    }
    if (held > 0) base::block_pool::give(batch, bytes, held);
  }

 private:
  static constexpr std::uint32_t kBorrowed = 0x80000000u;

  // Blocks of up to this many entries come from the huge-page pool, larger ones from the allocator.
  static constexpr std::uint32_t kPooledEntries = base::block_pool::kMaxBytes / sizeof(AdjEntry);
  static bool pooled(std::uint32_t cap) noexcept { return cap <= kPooledEntries; }
  static_assert(kPooledEntries == AdjBlockCache::kMaxEntries, "the cache keeps only pool blocks");

  // Edge lists count toward the module's live bytes like every other allocation.
  static void release_block(void* block, std::uint32_t cap) noexcept {
    const std::size_t bytes = std::size_t{cap} * sizeof(AdjEntry);
    if (pooled(cap)) {
      base::block_pool::give(block, bytes);
    } else {
      base::tracking_dealloc(block, bytes, alignof(AdjEntry));
    }
  }
  void release() noexcept {
    if (!borrowed() && data_ != nullptr) release_block(data_, capacity());
  }

  // Lists longer than this move rarely enough that fetching all of one ahead is not worth it.
  static constexpr std::size_t kFetchedBytes = 256;
  // Every cache line of `bytes` (> 0) bytes from `p`.
  static void fetch_lines(const char* p, std::size_t bytes) noexcept {
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63};
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p) + bytes - 1;
    for (std::uintptr_t at = first; at <= last; at += 64) base::prefetch(reinterpret_cast<const void*>(at));
  }

  // The capacity a full list of `old_cap` entries grows to.
  static std::uint64_t grown_capacity(std::uint32_t old_cap) noexcept {
    // The allocator hands out blocks of 16-byte units less an 8-byte header; a list takes
    // all the entries its block holds. Lists grow by half (the shortest by one unit): a
    // load that fills millions of lists at random spent about a tenth of its time moving
    // lists grown a unit or an eighth at a time, each move a block fetched cold. The idle
    // tails cost a few bytes per edge until the next compaction packs the lists.
    const auto block_of = [](std::uint64_t bytes) { return (bytes + 8 + 15) & ~std::uint64_t{15}; };
    const std::uint64_t step = old_cap < 4 ? 16 : block_of((std::uint64_t{old_cap} / 2) * sizeof(AdjEntry));
    std::uint64_t cap = (block_of(std::uint64_t{old_cap} * sizeof(AdjEntry)) + step - 8) / sizeof(AdjEntry);
    if (cap <= old_cap) cap = std::uint64_t{old_cap} + 1;
    return cap >= kBorrowed ? kBorrowed - 1 : cap;
  }

  [[gnu::noinline]] void grow(AdjBlockCache* cache) {
    const std::uint32_t old_cap = capacity();
    const std::uint64_t cap = grown_capacity(old_cap);
    if (cap == old_cap) throw InternalFault("edge list of one vertex is full");
    resize_block(static_cast<std::uint32_t>(cap), cache);
  }

  void resize_block(std::uint32_t cap, AdjBlockCache* cache) {
    const std::size_t bytes = std::size_t{cap} * sizeof(AdjEntry);
    const bool own = !borrowed() && data_ != nullptr;
    void* p;
    if (own && cache != nullptr && pooled(capacity()) && pooled(cap)) {
      // A load's every growth: from one pool block to the next, counted once.
      p = cache->move_block(data_, capacity(), std::size_t{size_} * sizeof(AdjEntry), cap);
    } else if (own && !pooled(capacity()) && !pooled(cap)) {
      p = base::tracking_realloc(data_, std::size_t{capacity()} * sizeof(AdjEntry), alignof(AdjEntry), bytes);
    } else {
      p = nullptr;
      if (pooled(cap)) {
        p = cache != nullptr ? cache->take_or_fill(cap) : base::block_pool::take(bytes);
      } else {
        p = base::tracking_alloc(bytes, alignof(AdjEntry));
      }
      if (p != nullptr && size_ > 0) std::memcpy(p, data_, size_ * sizeof(AdjEntry));
      if (p != nullptr && own) {
        if (cache != nullptr) {
          cache->give(data_, capacity());
        } else {
          release();
        }
      }
    }
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<AdjEntry*>(p);
    cap_ = cap;
  }

  AdjEntry* data_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t cap_ = 0;
};

// A count that writers (holding the graph exclusively) move and that anyone may read
// without the lock, as a hint: relaxed, so a write costs what a plain store costs.
class RelaxedCount {
 public:
  RelaxedCount() = default;
  RelaxedCount(const RelaxedCount& o) noexcept : n_(o.get()) {}
  RelaxedCount& operator=(const RelaxedCount& o) noexcept {
    set(o.get());
    return *this;
  }
  std::uint64_t get() const noexcept { return n_.load(std::memory_order_relaxed); }
  void set(std::uint64_t n) noexcept { n_.store(n, std::memory_order_relaxed); }
  // Only the one writer adds, so a load and a store do.
  void add(std::uint64_t n) noexcept { set(get() + n); }

 private:
  std::atomic<std::uint64_t> n_{0};
};

// The first vertex stamp of each slot container made: far enough apart that no
// container's stamps run into another's, so a stamp names one state of one container.
inline std::uint64_t fresh_vertex_stamp() noexcept {
  static std::atomic<std::uint64_t> made{0};
  return (made.fetch_add(1, std::memory_order_relaxed) + 1) << 40;
}

// A vertex's tag: its one label number, or one of these.
inline constexpr std::uint32_t kTagVacant = 0xFFFFFFFFu;     // no vertex in the slot
inline constexpr std::uint32_t kTagUnlabelled = 0xFFFFFFFEu;  // a vertex without labels
inline constexpr std::uint32_t kTagReadSlot = 0xFFFFFFFDu;    // several labels (or a number this wide): the slot has them

// A vertex's label byte: its tag when below kByteReadTag, else one of these.
inline constexpr std::uint8_t kByteVacant = 0xFF;
inline constexpr std::uint8_t kByteUnlabelled = 0xFE;
inline constexpr std::uint8_t kByteReadTag = 0xFD;  // several labels or a wide number: the tag says

// A vertex slot's id key while the slot is vacant.
inline constexpr std::uint32_t kIdKeyVacant = 0xFFFFFFFFu;

constexpr std::uint8_t label_byte_of(std::uint32_t tag) noexcept {
  if (tag == kTagVacant) return kByteVacant;
  if (tag == kTagUnlabelled) return kByteUnlabelled;
  return tag < kByteReadTag ? static_cast<std::uint8_t>(tag) : kByteReadTag;
}

// An edge's label byte: its label number (kNoIndex for none) as a vertex's tag is put in
// one; kByteReadTag says the slot has the number.
constexpr std::uint8_t edge_label_byte_of(std::uint32_t label) noexcept {
  if (label == kNoIndex) return kByteUnlabelled;
  return label < kByteReadTag ? static_cast<std::uint8_t>(label) : kByteReadTag;
}

// The tag of a vertex with these label numbers.
constexpr std::uint32_t vertex_tag_of(const std::uint32_t* labels, std::size_t n) noexcept {
  if (n == 0) return kTagUnlabelled;
  return n == 1 && labels[0] < kTagReadSlot ? labels[0] : kTagReadSlot;
}

template <class VP, class EP>
class StableGraph {
 public:
  static constexpr std::size_t kCacheLine = 64;
  // The edge arrays' headers come first and the payload (which starts with the id) right
  // after them: a lookup by id and the edge insert that follows it touch the slot's lines
  // in order. A slot of exactly one line (the graph's own, see TraversalGraph) starts on a
  // line wherever its segment does: large segments are page-aligned mappings.
  struct VertexSlot {
    AdjList out;
    AdjList in;
    VP payload{};
    std::uint32_t next_free = kNoIndex;
    bool occupied = false;
  };
  struct EdgeSlot {
    EP payload{};
    std::uint32_t source = kNoIndex;  // kNoIndex marks a vacant slot
    std::uint32_t target = kNoIndex;  // next vacant slot while vacant
  };

  std::uint32_t vertex_slot_count() const noexcept { return static_cast<std::uint32_t>(vertices_.size()); }
  std::uint32_t edge_slot_count() const noexcept { return static_cast<std::uint32_t>(edges_.size()); }
  std::uint64_t vertex_count() const noexcept { return live_vertices_; }
  std::uint64_t edge_count() const noexcept { return live_edges_; }
  std::size_t vertex_capacity() const noexcept { return vertices_.capacity(); }
  std::size_t edge_capacity() const noexcept { return edges_.capacity(); }

  // From the slot, which an edge insert reads anyway; walks that read no slot test the tag.
  [[gnu::always_inline]] bool vertex_occupied(std::uint32_t v) const noexcept {
    return v < vertices_.size() && vertices_[v].occupied;
  }
  // From the label byte, vacant exactly while the slot is: edges are met at random slots.
  [[gnu::always_inline]] bool edge_occupied(std::uint32_t e) const noexcept {
    return e < edge_label_bytes_.size() && edge_label_bytes_[e] != kByteVacant;
  }

  // The same from the slot itself (its source is kNoIndex while vacant): for a write that reads
  // the slot anyway, for the id its undo record takes, and need not wait on the byte as well.
  [[gnu::always_inline]] bool edge_slot_occupied(std::uint32_t e) const noexcept {
    return e < edges_.size() && edges_[e].source != kNoIndex;
  }

  // The index the next vertex (edge) insertion will take.
  std::uint32_t next_vertex_slot() const noexcept {
    return free_vertex_ != kNoIndex ? free_vertex_ : static_cast<std::uint32_t>(vertices_.size());
  }
  std::uint32_t next_edge_slot() const noexcept {
    return free_edge_ != kNoIndex ? free_edge_ : static_cast<std::uint32_t>(edges_.size());
  }

  // Every way to change a vertex slot's occupant (this accessor, adding, removing,
  // clearing) moves the vertex stamp on, so what is read from the vertex slots can be
  // kept while the stamp stays the same.
  VP& vertex(std::uint32_t v) noexcept {
    shape_stamp_ = ++vertex_stamp_;
    return vertices_[v].payload;
  }
  std::uint64_t vertex_stamp() const noexcept { return vertex_stamp_; }
  // vertex() for a change to the values of the key numbered `key` in the vertex's map alone
  // (kNoKeyId or a number past those kept: any change): what is kept of the other keys' values
  // stays as it was.
  [[gnu::always_inline]] VP& vertex_for_key(std::uint32_t v, std::uint32_t key) noexcept {
    if (key >= kKeyStamps) return vertex(v);
    key_stamps_[key] = ++vertex_stamp_;
    return vertices_[v].payload;
  }
  // The stamp of the last change that may have changed what the vertex slots say of the key
  // numbered `key`: their occupants, labels or ids, or a value of that key. What is read of
  // the key's values (and of the slots' labels) can be kept while it stays the same.
  std::uint64_t key_stamp(std::uint32_t key) const noexcept {
    return key < kKeyStamps ? std::max(shape_stamp_, key_stamps_[key]) : shape_stamp_;
  }
  // Moves on with every change to an edge array (or to the number of vertex slots), so that
  // what is read from the arrays can be kept while it stays the same.
  std::uint64_t adjacency_stamp() const noexcept { return adjacency_stamp_; }
  const VP& vertex(std::uint32_t v) const noexcept { return vertices_[v].payload; }
  EP& edge(std::uint32_t e) noexcept { return edges_[e].payload; }
  const EP& edge(std::uint32_t e) const noexcept { return edges_[e].payload; }
  std::uint32_t source(std::uint32_t e) const noexcept { return edges_[e].source; }
  std::uint32_t target(std::uint32_t e) const noexcept { return edges_[e].target; }

  // The vertex's tag (kTagVacant for a vacant slot or one past the end).
  [[gnu::always_inline]] std::uint32_t vertex_tag(std::uint32_t v) const noexcept {
    return v < tags_.size() ? tags_[v] : kTagVacant;
  }
  // The slot's id key as add_vertex() took it (kIdKeyVacant for a vacant slot or one past the end).
  [[gnu::always_inline]] std::uint32_t vertex_id_key(std::uint32_t v) const noexcept {
    return v < id_keys_.size() ? id_keys_[v] : kIdKeyVacant;
  }
  void prefetch_vertex_id_key(std::uint32_t v) const noexcept {
    if (v < id_keys_.size()) base::prefetch(&id_keys_[v]);
  }
  // The tag in one byte (kByteVacant for a vacant slot or one past the end).
  [[gnu::always_inline]] std::uint8_t vertex_label_byte(std::uint32_t v) const noexcept {
    return v < label_bytes_.size() ? label_bytes_[v] : kByteVacant;
  }
  // The tags of slots from `v` on, as one array: slots of one aligned run of tag_run()
  // lie side by side, and every slot has its byte.
  const std::uint8_t* vertex_label_bytes_from(std::uint32_t v) const noexcept { return &label_bytes_[v]; }
  static constexpr std::size_t tag_run() noexcept { return decltype(label_bytes_)::kSegment; }
  // The edge slot's label byte (kByteVacant for a vacant slot or one past the end).
  [[gnu::always_inline]] std::uint8_t edge_label_byte(std::uint32_t e) const noexcept {
    return e < edge_label_bytes_.size() ? edge_label_bytes_[e] : kByteVacant;
  }
  void prefetch_edge_label(std::uint32_t e) const noexcept {
    if (e < edge_label_bytes_.size()) base::prefetch(&edge_label_bytes_[e]);
  }
  // What reading an edge's ends touches of its slot: the occupancy byte and the ends.
  void prefetch_edge_ends(std::uint32_t e) const noexcept {
    if (e >= edges_.size() || e >= edge_label_bytes_.size()) return;
    base::prefetch(&edge_label_bytes_[e]);
    base::prefetch(&edges_[e].source);
  }
  // What edge_slot_occupied() and the slot's id read: the slot, which may span two lines.
  void prefetch_edge_slot_lines(std::uint32_t e) const noexcept {
    if (e >= edges_.size()) return;
    const EdgeSlot& s = edges_[e];
    base::prefetch(&s.payload);
    base::prefetch(&s.source);
  }
  // For an occupied slot whose labels changed.
  void set_vertex_tag(std::uint32_t v, std::uint32_t tag) noexcept { put_tag(v, tag); }
  // What a label test of the vertex reads first: its byte.
  void prefetch_vertex_tag(std::uint32_t v) const noexcept { base::prefetch(&label_bytes_[v]); }

  AdjRange out_edges(std::uint32_t v) const noexcept { return vertices_[v].out.newest_first(); }
  AdjRange in_edges(std::uint32_t v) const noexcept { return vertices_[v].in.newest_first(); }
  const AdjList& out_list(std::uint32_t v) const noexcept { return vertices_[v].out; }
  const AdjList& in_list(std::uint32_t v) const noexcept { return vertices_[v].in; }

  // `tag` is vertex_tag_of() the payload's labels; `id_key` (not kIdKeyVacant) is the owner's
  // key of its id.
  std::uint32_t add_vertex(VP payload, std::uint32_t tag, std::uint32_t id_key) {
    std::uint32_t v;
    if (free_vertex_ != kNoIndex) {
      v = free_vertex_;
      free_vertex_ = vertices_[v].next_free;
    } else {
      if (vertices_.size() >= kNoIndex) throw InternalFault("the graph has no vertex slot left");
      v = static_cast<std::uint32_t>(vertices_.size());
      // The tags first: should the slot's growth fail, the tags still cover every slot.
      tags_.push_back(kTagVacant);
      try {
        label_bytes_.push_back(kByteVacant);
      } catch (...) {
        tags_.pop_back();
        throw;
      }
      try {
        id_keys_.push_back(kIdKeyVacant);
      } catch (...) {
        tags_.pop_back();
        label_bytes_.pop_back();
        throw;
      }
      try {
        vertices_.emplace_back();
      } catch (...) {
        tags_.pop_back();
        label_bytes_.pop_back();
        id_keys_.pop_back();
        throw;
      }
    }
    put_tag(v, tag);
    id_keys_[v] = id_key;
    shape_stamp_ = ++vertex_stamp_;
    ++adjacency_stamp_;
    VertexSlot& s = vertices_[v];
    s.payload = std::move(payload);
    s.next_free = kNoIndex;
    s.occupied = true;
    ++live_vertices_;
    return v;
  }

  // Both endpoints must be occupied; `label` is the payload's label number (kNoIndex for
  // none). Inlined into the graph's one edge insert (and a bulk load's).
  [[gnu::always_inline]] std::uint32_t add_edge(std::uint32_t source, std::uint32_t target, EP&& payload,
                                                std::uint32_t label) {
    const std::uint32_t e = take_edge_slot();
    const std::uint8_t tag = adj_label_tag(label);
    added_entries_.add(2);
    ++adjacency_stamp_;
    // Grow both arrays before the slot is filled, so a failed allocation leaves no half-linked edge.
    vertices_[source].out.push(AdjEntry{e, target, tag}, block_cache_);
    try {
      vertices_[target].in.push(AdjEntry{e, source, tag}, block_cache_);
    } catch (...) {
      vertices_[source].out.erase(e);
      throw;
    }
    return fill_edge_slot(e, source, target, std::move(payload), label);
  }

  // Occupies an edge slot between two occupied vertices without entering it in their
  // edge arrays, which the caller (a bulk load) fills itself; `label` as for add_edge().
  std::uint32_t add_edge_unlinked(std::uint32_t source, std::uint32_t target, EP&& payload, std::uint32_t label) {
    const std::uint32_t e = take_edge_slot();
    ++adjacency_stamp_;
    return fill_edge_slot(e, source, target, std::move(payload), label);
  }
  // An edge whose two entries wait: occupied as add_edge() occupies it, its entries entered
  // later by enter_deferred(), edge after edge in the order added, before anything reads the
  // arrays. Between the two, an insert of this kind reads no edge array and the entering
  // touches nothing else, so the two may run on different threads.
  struct DeferredEdge {
    std::uint32_t edge, source, target;
    std::uint8_t tag;
  };
  DeferredEdge add_edge_deferred(std::uint32_t source, std::uint32_t target, EP&& payload, std::uint32_t label) {
    added_entries_.add(2);
    const std::uint32_t e = add_edge_unlinked(source, target, std::move(payload), label);
    return DeferredEdge{e, source, target, adj_label_tag(label)};
  }
  void enter_deferred(const DeferredEdge& d) {
    vertices_[d.source].out.push(AdjEntry{d.edge, d.target, d.tag}, block_cache_);
    vertices_[d.target].in.push(AdjEntry{d.edge, d.source, d.tag}, block_cache_);
  }
  // What enter_deferred() of `d` touches, fetched ahead in two stages: the endpoints' array
  // headers (`far`), then a few edges later the places the pushes write.
  void prefetch_deferred(const DeferredEdge& d, bool far) const noexcept {
    if (far) return prefetch_endpoints(d.source, d.target);
    prefetch_pushes(d.source, d.target);
  }
  AdjList& out_list_mut(std::uint32_t v) noexcept {
    ++adjacency_stamp_;
    return vertices_[v].out;
  }
  AdjList& in_list_mut(std::uint32_t v) noexcept {
    ++adjacency_stamp_;
    return vertices_[v].in;
  }

  // Hints for bulk loads that know the endpoints of the next edges: first the
  // slots (list headers), a few edges later the places the pushes will write.
  void prefetch_endpoints(std::uint32_t source, std::uint32_t target) const noexcept {
    base::prefetch(&vertices_[source].out);
    base::prefetch(&vertices_[target].in);
  }
  void prefetch_list_tails(std::uint32_t source, std::uint32_t target) const noexcept {
    base::prefetch(vertices_[source].out.tail());
    base::prefetch(vertices_[target].in.tail());
  }
  // Hint for an edge insert between two occupied slots, given as soon as they are known so
  // that the fetches of both edge arrays overlap each other and the work before the insert.
  void prefetch_pushes(std::uint32_t source, std::uint32_t target) const noexcept {
    vertices_[source].out.prefetch_push(block_cache_);
    vertices_[target].in.prefetch_push(block_cache_);
  }
  // Hint for scans over the slots that read each slot far ahead of visiting it.
  void prefetch_vertex_slot(std::uint32_t v) const noexcept {
    const char* p = reinterpret_cast<const char*>(&vertices_[v]);
    base::prefetch(p);
    // A one-line slot spans two lines only in a segment too small to be line-aligned.
    if constexpr (sizeof(VertexSlot) > kCacheLine) {
      base::prefetch(p + sizeof(VertexSlot) - 1);
    } else if (reinterpret_cast<std::uintptr_t>(p) % kCacheLine > kCacheLine - sizeof(VertexSlot)) {
      base::prefetch(p + sizeof(VertexSlot) - 1);
    }
  }

  // Room for `out` more outgoing and `in` more incoming edges of an occupied vertex.
  void reserve_adjacency(std::uint32_t v, std::uint32_t out, std::uint32_t in) {
    VertexSlot& s = vertices_[v];
    if (out > 0) s.out.reserve(std::uint64_t{s.out.size()} + out);
    if (in > 0) s.in.reserve(std::uint64_t{s.in.size()} + in);
  }

  // The label number of an occupied edge slot changed: its two entries and its byte take it.
  void set_edge_label_tag(std::uint32_t e, std::uint32_t label) noexcept {
    const std::uint8_t tag = adj_label_tag(label);
    ++adjacency_stamp_;
    edge_label_bytes_[e] = edge_label_byte_of(label);
    vertices_[edges_[e].source].out.set_label(e, tag);
    vertices_[edges_[e].target].in.set_label(e, tag);
  }

  // Unlinks and vacates an occupied edge slot; returns its payload.
  EP remove_edge(std::uint32_t e) {
    EdgeSlot& s = edges_[e];
    ++adjacency_stamp_;
    vertices_[s.source].out.erase(e);
    vertices_[s.target].in.erase(e);
    EP payload = std::move(s.payload);
    s.payload = EP{};
    s.source = kNoIndex;
    s.target = free_edge_;
    edge_label_bytes_[e] = kByteVacant;
    free_edge_ = e;
    --live_edges_;
    return payload;
  }

  // Vacates an occupied vertex slot whose edges are all removed; returns its payload.
  VP remove_vertex(std::uint32_t v) {
    shape_stamp_ = ++vertex_stamp_;
    ++adjacency_stamp_;
    VertexSlot& s = vertices_[v];
    VP payload = std::move(s.payload);
    // Made afresh in place rather than assigned from a temporary: GCC takes the
    // temporary's unused inline label storage for a read of uninitialised memory.
    std::destroy_at(&s.payload);
    std::construct_at(&s.payload);
    s.out.reset();
    s.in.reset();
    s.occupied = false;
    put_tag(v, kTagVacant);
    id_keys_[v] = kIdKeyVacant;
    s.next_free = free_vertex_;
    free_vertex_ = v;
    --live_vertices_;
    return payload;
  }

  // For a bulk load into vertices that have no edges yet: gives every vertex's edge
  // arrays room for its number of new outgoing and incoming edges in one block, laid out
  // as compact_adjacency() lays them, so that the load fills them in place and its
  // compaction finds nothing to move. False (and nothing done) when a vertex has edges.
  bool lay_out_adjacency(const std::uint32_t* out, const std::uint32_t* in, std::size_t n) {
    std::size_t total = 0;
    const std::size_t nv = vertices_.size();
    for (std::size_t v = 0; v < nv; ++v) {
      if (vertices_[v].out.size() != 0 || vertices_[v].in.size() != 0) return false;
      if (v < n) total += std::size_t{out[v]} + in[v];
    }
    HugeArray<AdjEntry> arena(total);
    ++adjacency_stamp_;
    AdjEntry* p = arena.data();
    for (std::size_t v = 0; v < nv; ++v) {
      VertexSlot& s = vertices_[v];
      const std::uint32_t o = v < n ? out[v] : 0, i = v < n ? in[v] : 0;
      s.out.borrow(p, o);
      p += o;
      s.in.borrow(p, i);
      p += i;
    }
    arena_ = std::move(arena);
    compacted_entries_.set(total);
    added_entries_.set(0);
    return true;
  }

  // Copies every vertex's edge arrays into one block in slot order, outgoing
  // before incoming, so that a walk over all vertices reads memory in order.
  // Bulk loads end with it; arrays that grow later move back to their own blocks.
  void compact_adjacency() {
    block_cache_.clear();  // kept blocks would only take room once the arrays are compacted
    if (adjacency_compact()) {
      note_compacted();
      return;
    }
    const std::size_t total = adjacency_entries();
    HugeArray<AdjEntry> arena(total);
    // The C allocator's blocks given up are released in address order once all are copied: it
    // merges each with its free neighbours, which are then at hand rather than a fetch each.
    // The pool's blocks (nearly all of them) merge with nothing: they go back a batch at a time
    // as they are copied, while the line each give writes is still in the cache, unsorted.
    std::vector<AdjList::OwnBlock> given_up;
    given_up.reserve(std::size_t{2} * vertices_.size());
    constexpr std::size_t kBatch = 256;
    AdjList::OwnBlock pooled[kBatch];
    std::size_t held = 0;
    AdjEntry* p = arena.data();
    const std::size_t n = vertices_.size();
    // A graph filled edge by edge has its arrays scattered over the heap: each is a fetch
    // of its own, asked for a few vertices ahead so that the fetches overlap the copying.
    constexpr std::size_t kAhead = 8;
    for (std::size_t v = 0; v < n; ++v) {
      if (v + kAhead < n) {
        const VertexSlot& a = vertices_[v + kAhead];
        prefetch_entries(a.out);
        prefetch_entries(a.in);
      }
      VertexSlot& s = vertices_[v];
      const std::uint32_t o = s.out.size(), i = s.in.size();
      for (AdjList::OwnBlock b : {s.out.adopt_keeping_block(p), s.in.adopt_keeping_block(p + o)})
        if (b.data != nullptr) {
          if (AdjList::from_pool(b)) {
            pooled[held] = b;
            if (++held == kBatch) AdjList::release_all(pooled, std::exchange(held, 0));
          } else if (given_up.size() == given_up.capacity()) {
            AdjList::release(b);  // no room to keep it: released now
          } else {
            given_up.push_back(b);
          }
        }
      p += std::size_t{o} + i;
    }
    AdjList::release_all(pooled, held);
    arena_ = std::move(arena);
    note_compacted();
    std::sort(given_up.begin(), given_up.end(),
              [](const AdjList::OwnBlock& a, const AdjList::OwnBlock& b) { return a.data < b.data; });
    AdjList::release_all(given_up.data(), given_up.size());
  }

  // Gives back the edge arrays' own blocks in batches, leaving every list empty: a dropped
  // graph's millions of blocks otherwise take the pool's lock once each.
  void release_adjacency() noexcept {
    constexpr std::size_t kBatch = 256;
    AdjList::OwnBlock got[kBatch];
    std::size_t held = 0;
    const std::size_t n = vertices_.size();
    for (std::size_t v = 0; v < n; ++v) {
      VertexSlot& s = vertices_[v];
      for (AdjList* list : {&s.out, &s.in}) {
        got[held] = list->give_up();
        if (got[held].data != nullptr && ++held == kBatch) {
          AdjList::release_all(got, held);
          held = 0;
        }
      }
    }
    AdjList::release_all(got, held);
    ++adjacency_stamp_;
  }

  // Entries in all edge arrays (two per edge).
  std::size_t adjacency_entries() const noexcept { return static_cast<std::size_t>(live_edges_) * 2; }
  // The bytes compact_adjacency() asks for beside what the arrays hold until it ends.
  std::size_t adjacency_compaction_bytes() const noexcept {
    return adjacency_entries() * sizeof(AdjEntry) + std::size_t{2} * vertices_.size() * sizeof(AdjList::OwnBlock);
  }

  // Whether so many entries were added since the arrays were last compacted that a walk over
  // the graph would fetch a good part of them from scattered blocks: half as many as were
  // compacted then, and enough that the walk's fetches cost more than the compaction's scan
  // of the slots. Compacting only then keeps its cost a fixed share of the inserts'.
  // Readable without the lock (a hint: a writer may be moving the counts).
  bool adjacency_compaction_due() const noexcept {
    const std::uint64_t added = added_entries_.get();
    return added >= kMinCompactedEntries && added * 2 >= compacted_entries_.get();
  }
  static constexpr std::uint64_t kMinCompactedEntries = 4096;
  // A compaction that could not be done: asked for again once the arrays have grown as much again.
  void defer_compaction() noexcept { note_compacted(); }

  // Whether every edge array already sits full in the arena, in the order compact_adjacency() gives.
  bool adjacency_compact() const noexcept {
    const AdjEntry* p = arena_.data();
    const std::size_t n = vertices_.size();
    for (std::size_t v = 0; v < n; ++v) {
      const VertexSlot& s = vertices_[v];
      for (const AdjList* l : {&s.out, &s.in}) {
        if (l->size() == 0) {
          if (l->capacity() != 0) return false;
          continue;
        }
        if (!l->borrowed() || l->capacity() != l->size() || l->tail() - l->size() != p) return false;
        p += l->size();
      }
    }
    return p == arena_.data() + arena_.size();
  }

  void clear() {
    vertex_stamp_ = fresh_vertex_stamp();
    shape_stamp_ = vertex_stamp_;
    key_stamps_.fill(0);
    adjacency_stamp_ = fresh_vertex_stamp();
    vertices_.clear();
    tags_.clear();
    label_bytes_.clear();
    id_keys_.clear();
    block_cache_.clear();
    arena_ = {};
    compacted_entries_.set(0);
    added_entries_.set(0);
    edges_.clear();
    edge_label_bytes_.clear();
    free_vertex_ = free_edge_ = kNoIndex;
    live_vertices_ = live_edges_ = 0;
  }

 private:
  void put_tag(std::uint32_t v, std::uint32_t tag) noexcept {
    tags_[v] = tag;
    label_bytes_[v] = label_byte_of(tag);
  }

  // A free edge slot (reused first), not yet filled.
  std::uint32_t take_edge_slot() {
    if (free_edge_ != kNoIndex) {
      const std::uint32_t e = free_edge_;
      free_edge_ = edges_[e].target;
      return e;
    }
    if (edges_.size() >= kNoIndex) throw InternalFault("the graph has no edge slot left");
    // The byte first: should the slot's growth fail, the bytes still cover every slot.
    edge_label_bytes_.push_back(kByteVacant);
    try {
      edges_.emplace_back();
    } catch (...) {
      edge_label_bytes_.pop_back();
      throw;
    }
    return static_cast<std::uint32_t>(edges_.size() - 1);
  }
  void note_compacted() noexcept {
    compacted_entries_.set(adjacency_entries());
    added_entries_.set(0);
  }
  static void prefetch_entries(const AdjList& l) noexcept {
    if (l.size() == 0) return;
    const char* p = reinterpret_cast<const char*>(l.newest_first().data());
    base::prefetch(p);
    base::prefetch(p + std::size_t{l.size()} * sizeof(AdjEntry) - 1);
  }
  std::uint32_t fill_edge_slot(std::uint32_t e, std::uint32_t source, std::uint32_t target, EP&& payload,
                               std::uint32_t label) {
    EdgeSlot& s = edges_[e];
    s.payload = std::move(payload);
    s.source = source;
    s.target = target;
    edge_label_bytes_[e] = edge_label_byte_of(label);
    ++live_edges_;
    return e;
  }

  // Found by id at random places: segments of 5 MiB, in huge pages.
  SegVec<VertexSlot, 16, HugePageAllocator<VertexSlot>> vertices_;
  // One per vertex slot, read at random places by walks: segments of 2 MiB, in huge pages.
  SegVec<std::uint32_t, 19, HugePageAllocator<std::uint32_t>> tags_;
  // The tags in a byte each (label_byte_of), always written with them: segments of 2 MiB.
  SegVec<std::uint8_t, 21, HugePageAllocator<std::uint8_t>> label_bytes_;
  // One per vertex slot, read at random places by edge inserts: segments of 2 MiB.
  SegVec<std::uint32_t, 19, HugePageAllocator<std::uint32_t>> id_keys_;
  // Reached at random places by the writes and reads of a walk's edges (their ids and ends):
  // segments of 2 MiB or more, in huge pages.
  SegVec<EdgeSlot, 17, HugePageAllocator<EdgeSlot>> edges_;
  // One per edge slot (edge_label_byte_of its label, kByteVacant while vacant), always
  // written with the slot: segments of 2 MiB.
  SegVec<std::uint8_t, 21, HugePageAllocator<std::uint8_t>> edge_label_bytes_;
  std::uint32_t free_vertex_ = kNoIndex;
  std::uint32_t free_edge_ = kNoIndex;
  std::uint64_t live_vertices_ = 0;
  std::uint64_t live_edges_ = 0;
  // Storage borrowed by compacted edge arrays (which never free what they borrow).
  HugeArray<AdjEntry> arena_;
  AdjBlockCache block_cache_;
  // Entries the arrays held when last compacted, and entries added to them since.
  RelaxedCount compacted_entries_;
  RelaxedCount added_entries_;
  std::uint64_t vertex_stamp_ = fresh_vertex_stamp();
  // The vertex stamp after the last change other than one key's values (vertex_for_key), and
  // after the last change of each of the first kKeyStamps keys' values.
  std::uint64_t shape_stamp_ = vertex_stamp_;
  static constexpr std::uint32_t kKeyStamps = 128;
  std::array<std::uint64_t, kKeyStamps> key_stamps_{};
  std::uint64_t adjacency_stamp_ = fresh_vertex_stamp();
};

}  // namespace marrowvine::graph
