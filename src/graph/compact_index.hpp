// Insertion-ordered hash maps and sets of the graph store.
//
// CompactIndex is an open-addressing hash index over the positions 0..n-1 of an
// entry list kept by its owner. A bucket is one 32-bit word: the entry position
// in the low bits (as many as the table has index bits) and a fragment of the
// key's hash in the rest, so most probes that miss never touch the entries. The
// id maps of a large graph are the biggest structure after the slots, which is
// why buckets do not store keys or full hashes.
//
// An erase leaves a tombstone where the probe chain goes on past it. Moving the later
// buckets back instead needs each one's home, and so its key's hash: a read of the key
// (a cache miss on a large graph) and its hash per bucket moved, several per erase at
// the table's load. Tombstones count as taken until a rebuild clears them; an insert
// reuses the first one its probe meets.
//
// IdMap and HandleSet follow the store's ordering rule: a new entry goes at the
// end; removing one moves the last entry into the freed position.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "base/fnv1a.hpp"
#include "base/prefetch.hpp"
#include "graph/huge_array.hpp"
#include "graph/seg_vec.hpp"

namespace marrowvine::graph {

// Where part k of `n` items cut into `parts` nearly equal parts starts (the first parts
// take one more when they do not divide evenly); part k ends where part k + 1 starts.
constexpr std::size_t part_begin(std::size_t n, std::size_t parts, std::size_t k) noexcept {
  return n / parts * k + (k < n % parts ? k : n % parts);
}

// 64-bit FNV-1a over the text's bytes followed by one 0xff byte: the hash of every
// id, label and key map of the store.
constexpr std::uint64_t text_hash(std::string_view text) noexcept {
  return base::fnv1a64_extend_byte(base::fnv1a64(text), 0xFF);
}

class CompactIndex {
 public:
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
  // No key's bucket has a fragment of all ones (fragment() never makes it), so neither word
  // matches any lookup. A table of 2^31 positions or more has no fragment bits: it leaves no
  // tombstones.
  static constexpr std::uint32_t kTombstone = 0xFFFFFFFEu;

  // Which positions of the owner's list the index holds; an owner may keep some out of it
  // (and then says how many it holds: `held`). By default it holds them all.
  struct AllKept {
    constexpr bool operator()(std::uint32_t) const noexcept { return true; }
  };

  // Entries the index holds before it must grow.
  std::size_t capacity() const noexcept { return buckets_.size() / 16 * 13; }

  template <class Eq>
  std::uint32_t find(std::uint64_t hash, Eq&& eq) const {
    if (buckets_.empty()) return kEmpty;
    const std::uint32_t frag = encode(hash, 0);
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      const std::uint32_t b = buckets_[i];
      if (b == kEmpty) return kEmpty;
      if ((b & ~pos_mask_) == frag && eq(b & pos_mask_)) return b & pos_mask_;
    }
  }

  // Brings the home bucket of `hash` toward the cache ahead of a lookup or insert.
  void prefetch(std::uint64_t hash) const noexcept {
    if (!buckets_.empty()) base::prefetch(&buckets_[home(hash)]);
  }

  // The position the home bucket of `hash` holds when its fragment matches, else kEmpty.
  std::uint32_t home_position(std::uint64_t hash) const noexcept {
    if (buckets_.empty()) return kEmpty;
    const std::uint32_t b = buckets_[home(hash)];
    if (b == kEmpty || (b & ~pos_mask_) != encode(hash, 0)) return kEmpty;
    return b & pos_mask_;
  }

  // Adds position `pos` (already present in the owner's entry list, which now
  // holds `count` entries). `hash_at(p)` gives the key hash of any position.
  template <class HashAt>
  void insert(std::uint64_t hash, std::uint32_t pos, std::size_t count, HashAt&& hash_at) {
    insert(hash, pos, count, count, hash_at, AllKept{});
  }
  // insert() for an owner that keeps the positions `kept` refuses out of the index; `held`
  // counts the kept positions below `count`, `pos` among them.
  template <class HashAt, class Kept>
  void insert(std::uint64_t hash, std::uint32_t pos, std::size_t count, std::size_t held, HashAt&& hash_at,
              Kept&& kept) {
    if (!fits(held, count)) {
      // The smallest table that fits: doubles it.
      if (pos_bits_ >= 32 || held > 2 * count / 3) {
        rebuild(count, held, hash_at, kept, rebuild_room(held));
        return;
      }
      // An owner keeping most positions out grows the table from the positions it holds: reading
      // the key of every position would cost each growth a pass over all of them.
      std::vector<std::uint32_t> held_now;
      held_now.reserve(held);
      for (const std::uint32_t b : buckets_)
        if (b != kEmpty && b != kTombstone) held_now.push_back(b & pos_mask_);
      size_table(count, held, rebuild_room(held));
      place_stretched([&](auto&& put) {
        for (const std::uint32_t p : held_now) put(p);
      }, hash_at);
    }
    place(hash, pos);
  }

  // Makes room for `room` entries in all (the owner holds `count` now), so inserts up to
  // that many never rebuild the table.
  template <class HashAt>
  void reserve(std::size_t count, std::size_t room, HashAt&& hash_at) {
    reserve(count, count, room, hash_at, AllKept{});
  }
  template <class HashAt, class Kept>
  void reserve(std::size_t count, std::size_t held, std::size_t room, HashAt&& hash_at, Kept&& kept) {
    if (room + tombstones_ <= capacity() && fits(held, room)) return;
    rebuild(count, held, hash_at, kept, room);
  }

  // Builds the table anew over the kept positions below `count` (`held` of them).
  template <class HashAt, class Kept>
  void reindex(std::size_t count, std::size_t held, HashAt&& hash_at, Kept&& kept) {
    rebuild(count, held, hash_at, kept, held);
  }

  // Adds the positions [first, count) at once; the table must already have room for them
  // (reserve). The positions are placed in the order of their home buckets, one stretch of
  // the table at a time, so a bulk load writes the table nearly in sequence rather than at
  // one random place per key.
  template <class HashAt>
  void place_range(std::uint32_t first, std::size_t count, HashAt&& hash_at) {
    place_range(first, count, count, hash_at, AllKept{});
  }
  // place_range() of the kept positions only; the table holds `held` positions after it.
  template <class HashAt, class Kept>
  void place_range(std::uint32_t first, std::size_t count, std::size_t held, HashAt&& hash_at, Kept&& kept) {
    if (count <= first) return;
    if (!fits(held, count)) {
      rebuild(count, held, hash_at, kept, rebuild_room(held));
      return;
    }
    place_stretched([&](auto&& put) {
      for (std::size_t p = first; p < count; ++p)
        if (kept(static_cast<std::uint32_t>(p))) put(static_cast<std::uint32_t>(p));
    }, hash_at, count - first);
  }

  // place_range in `parts` parts that `run(parts, part)` may run at once on several threads
  // (part(k) for each k < parts): slices of the positions hash, then stretches of the table
  // fill, each part its own stretches; a key whose probe runs past its part's stretches is
  // placed after all parts end. The table finds the same keys as place_range leaves it.
  // Kept positions only, as place_range(); `kept` is called from every part at once.
  template <class HashAt, class Kept, class Run>
  void place_range_split(std::uint32_t first, std::size_t count, std::size_t held, HashAt&& hash_at, Kept&& kept,
                         std::size_t parts, Run&& run) {
    if (count <= first) return;
    const std::size_t n = count - first;
    const unsigned bits = table_bits_ > 12 ? (table_bits_ - 12 < 16 ? table_bits_ - 12 : 16) : 0;
    if (parts <= 1 || !fits(held, count) || bits == 0 || n < 4096) {
      place_range(first, count, held, hash_at, kept);
      return;
    }
    const unsigned shift = table_bits_ - bits;
    const std::size_t stretches = std::size_t{1} << bits;
    if (parts > stretches) parts = stretches;
    auto slice = [&](std::size_t k) { return first + part_begin(n, parts, k); };
    // at[k * stretches + s]: where slice k's keys of stretch s go; stretch by stretch, slices in order.
    std::vector<std::uint32_t> at(parts * stretches, 0);
    run(parts, [&](std::size_t k) {
      std::uint32_t* c = &at[k * stretches];
      for (std::size_t p = slice(k); p < slice(k + 1); ++p)
        if (kept(static_cast<std::uint32_t>(p))) ++c[home(hash_at(static_cast<std::uint32_t>(p))) >> shift];
    });
    std::uint32_t sum = 0;
    std::vector<std::uint32_t> stretch_start(stretches + 1, 0);
    for (std::size_t s = 0; s < stretches; ++s) {
      stretch_start[s] = sum;
      for (std::size_t k = 0; k < parts; ++k) {
        const std::uint32_t c = at[k * stretches + s];
        at[k * stretches + s] = sum;
        sum += c;
      }
    }
    stretch_start[stretches] = sum;
    std::vector<std::uint64_t> order(sum);
    run(parts, [&](std::size_t k) {
      std::uint32_t* c = &at[k * stretches];
      for (std::size_t p = slice(k); p < slice(k + 1); ++p) {
        if (!kept(static_cast<std::uint32_t>(p))) continue;
        const std::uint64_t h = hash_at(static_cast<std::uint32_t>(p));
        const std::size_t i = home(h);
        order[c[i >> shift]++] = (std::uint64_t{static_cast<std::uint32_t>(i)} << 32) | encode(h, static_cast<std::uint32_t>(p));
      }
    });
    std::vector<std::vector<std::uint64_t>> late(parts);
    run(parts, [&](std::size_t k) {
      const std::size_t s0 = part_begin(stretches, parts, k);
      const std::size_t s1 = part_begin(stretches, parts, k + 1);
      const std::size_t stop = s1 << shift;
      for (std::size_t o = stretch_start[s0]; o < stretch_start[s1]; ++o) {
        const std::uint64_t it = order[o];
        std::size_t i = static_cast<std::size_t>(it >> 32);
        while (i < stop && buckets_[i] != kEmpty) ++i;
        if (i == stop)
          late[k].push_back(it);
        else
          buckets_[i] = static_cast<std::uint32_t>(it);
      }
    });
    for (const auto& list : late)
      for (const std::uint64_t it : list) {
        std::size_t i = static_cast<std::size_t>(it >> 32);
        while (buckets_[i] != kEmpty) i = (i + 1) & mask_;
        buckets_[i] = static_cast<std::uint32_t>(it);
      }
  }

  // Removes the bucket of position `pos` (whose key hashes to `hash`). Where the next bucket
  // is empty no probe goes on past this one, nor past the tombstones just before it: all
  // of them become empty.
  template <class HashAt>
  void erase(std::uint64_t hash, std::uint32_t pos, HashAt&& hash_at) {
    std::size_t i = slot_of(hash, pos);
    if (i == npos) return;
    if (pos_bits_ >= 32) {
      erase_moving_back(i, hash_at);
      return;
    }
    if (buckets_[(i + 1) & mask_] != kEmpty) {
      buckets_[i] = kTombstone;
      ++tombstones_;
      return;
    }
    buckets_[i] = kEmpty;
    for (i = (i - 1) & mask_; buckets_[i] == kTombstone; i = (i - 1) & mask_) {
      buckets_[i] = kEmpty;
      --tombstones_;
    }
  }

  // Tombstones the table holds (taken buckets that hold no entry).
  std::size_t tombstones() const noexcept { return tombstones_; }

  // The entry at position `from` (key hash `hash`) now lives at `to`.
  void relocate(std::uint64_t hash, std::uint32_t from, std::uint32_t to) {
    std::size_t i = slot_of(hash, from);
    if (i != npos) buckets_[i] = encode(hash, to);
  }

  template <class HashAt>
  void shrink_to_fit(std::size_t count, HashAt&& hash_at) {
    shrink_to_fit(count, count, hash_at, AllKept{});
  }
  template <class HashAt, class Kept>
  void shrink_to_fit(std::size_t count, std::size_t held, HashAt&& hash_at, Kept&& kept) {
    if (held == 0) {
      buckets_ = {};
      tombstones_ = 0;
      mask_ = pos_mask_ = 0;
      table_bits_ = pos_bits_ = 0;
      return;
    }
    if (table_size_for(held) < buckets_.size()) rebuild(count, held, hash_at, kept, held);
    buckets_.shrink_to_fit();
  }

  void clear() noexcept {
    buckets_ = {};
    tombstones_ = 0;
    mask_ = pos_mask_ = 0;
    table_bits_ = pos_bits_ = 0;
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // Whether the table holds `held` entries whose positions lie below `count` without growing.
  bool fits(std::size_t held, std::size_t count) const noexcept {
    return held + tombstones_ <= capacity() && (pos_bits_ >= 32 || count <= (std::size_t{1} << pos_bits_));
  }
  // The room a rebuild of `held` entries makes. One that clears tombstones leaves an eighth
  // more free, so that erases and inserts in turn on a full table rebuild it only after
  // that many of them, not at every insert.
  std::size_t rebuild_room(std::size_t held) const noexcept { return tombstones_ > 0 ? held + held / 8 + 1 : held; }

  static std::size_t table_size_for(std::size_t count) {
    std::size_t n = 8;
    while (n / 16 * 13 < count) n *= 2;
    return n;
  }

  // Places the positions `each(put)` names (put(p) for each) in a table with room for them.
  // `n` bounds how many there are.
  template <class Each, class HashAt>
  void place_stretched(Each&& each, HashAt& hash_at, std::size_t n = 0) {
    // Stretches of about 16 KiB of buckets (a few thousand), at most 2^16 of them.
    const unsigned bits = table_bits_ > 12 ? (table_bits_ - 12 < 16 ? table_bits_ - 12 : 16) : 0;
    if (n == 0) each([&](std::uint32_t) { ++n; });
    if (bits == 0 || n < 4096) {
      each([&](std::uint32_t p) { place(hash_at(p), p); });
      return;
    }
    const unsigned shift = table_bits_ - bits;
    std::vector<std::uint32_t> starts((std::size_t{1} << bits) + 1, 0);
    // (home, bucket word) of each position, grouped by stretch: one pass counts, a second
    // (hashing again, cheaper than keeping the hashes) fills.
    each([&](std::uint32_t p) { ++starts[(home(hash_at(p)) >> shift) + 1]; });
    for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
    std::vector<std::uint64_t> order(starts.back());
    each([&](std::uint32_t p) {
      const std::uint64_t h = hash_at(p);
      const std::size_t at = home(h);
      order[starts[at >> shift]++] = (std::uint64_t{static_cast<std::uint32_t>(at)} << 32) | encode(h, p);
    });
    for (const std::uint64_t it : order) {
      std::size_t i = static_cast<std::size_t>(it >> 32);
      while (buckets_[i] != kEmpty) i = (i + 1) & mask_;
      buckets_[i] = static_cast<std::uint32_t>(it);
    }
  }

  template <class HashAt, class Kept>
  void rebuild(std::size_t count, std::size_t held, HashAt&& hash_at, Kept&& kept, std::size_t room) {
    size_table(count, held, room);
    // In stretches of the new table rather than one random bucket per key: a large table
    // that grows is otherwise rebuilt at the pace of cache misses.
    place_range(0, count, held, hash_at, kept);
  }

  // An empty table for `held` entries (room for `room`) whose positions lie below `count`.
  void size_table(std::size_t count, std::size_t held, std::size_t room) {
    const std::size_t n = table_size_for(room > held ? room : held);
    buckets_.assign(n, kEmpty);
    tombstones_ = 0;
    mask_ = n - 1;
    table_bits_ = static_cast<unsigned>(std::countr_zero(n));
    // Positions the owner keeps out of the index still count: every position below `count`
    // must fit beside the fragment, and twice as many, so that a table holding few of them
    // is not rebuilt at every new bit. A table holding every position has room for them anyway.
    const std::size_t positions = count > room ? count : room;
    pos_bits_ = table_bits_;
    if (positions >= n) pos_bits_ = static_cast<unsigned>(std::bit_width(positions)) + 1;
    if (pos_bits_ > 32) pos_bits_ = 32;
    pos_mask_ = pos_bits_ >= 32 ? 0xFFFFFFFFu : ((std::uint32_t{1} << pos_bits_) - 1);
  }

  std::size_t home(std::uint64_t hash) const noexcept {
    return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> (64 - table_bits_));
  }
  // Never all ones: that fragment is kEmpty's and kTombstone's.
  std::uint32_t fragment(std::uint64_t hash) const noexcept {
    if (pos_bits_ >= 32) return 0;
    const std::uint32_t all = 0xFFFFFFFFu >> pos_bits_;
    const std::uint32_t f = static_cast<std::uint32_t>(hash) & all;
    return f - (f == all);
  }
  std::uint32_t encode(std::uint64_t hash, std::uint32_t pos) const noexcept {
    if (pos_bits_ >= 32) return pos;
    return (fragment(hash) << pos_bits_) | pos;
  }
  // Takes the first free bucket of the probe, a tombstone too: the key is not in the table.
  void place(std::uint64_t hash, std::uint32_t pos) {
    std::size_t i = home(hash);
    while (buckets_[i] != kEmpty && buckets_[i] != kTombstone) i = (i + 1) & mask_;
    if (buckets_[i] == kTombstone) --tombstones_;
    buckets_[i] = encode(hash, pos);
  }
  std::size_t slot_of(std::uint64_t hash, std::uint32_t pos) const noexcept {
    if (buckets_.empty()) return npos;
    const std::uint32_t want = encode(hash, pos);
    for (std::size_t i = home(hash);; i = (i + 1) & mask_) {
      const std::uint32_t b = buckets_[i];
      if (b == kEmpty) return npos;
      if (b == want) return i;
    }
  }
  // erase() of the bucket at `i` by moving later buckets of its probe chain back into the hole.
  template <class HashAt>
  void erase_moving_back(std::size_t i, HashAt& hash_at) {
    std::size_t j = i;
    for (;;) {
      j = (j + 1) & mask_;
      const std::uint32_t b = buckets_[j];
      if (b == kEmpty) break;
      const std::size_t h = home(hash_at(b & pos_mask_));
      // The entry at j may fill the hole at i unless its home lies cyclically in (i, j].
      const bool stays = (i <= j) ? (h > i && h <= j) : (h > i || h <= j);
      if (!stays) {
        buckets_[i] = b;
        i = j;
      }
    }
    buckets_[i] = kEmpty;
  }

  // Probed at random places: huge pages once the table is large.
  std::vector<std::uint32_t, HugePageAllocator<std::uint32_t>> buckets_;
  std::size_t mask_ = 0;
  std::uint32_t pos_mask_ = 0;
  unsigned table_bits_ = 0;  // log2 of the table size
  unsigned pos_bits_ = 0;    // the bucket bits that hold a position: table_bits_ or more
  std::size_t tombstones_ = 0;
};

// The number a decimal id of at most 18 digits writes (no sign, no leading zero), else none.
// Inlined: out of line, its optional comes back through memory, a store-forwarding stall on
// every lookup of a batch.
// Up to 8 digits (every id of a graph below 10^8 vertices) are read as one word: the bytes
// right-aligned behind '0' padding, checked and combined without a branch per digit, since a
// batch of lookups of mixed lengths mispredicts the per-byte loop's exit on most ids.
[[gnu::always_inline]] inline std::optional<std::uint64_t> numbered_id(std::string_view id) noexcept {
  const std::size_t size = id.size();
  if (size == 0 || size > 18 || (id[0] == '0' && size > 1)) return std::nullopt;
  if (size <= 8) {
    const char* p = id.data();
    std::uint64_t x;
    if (size >= 4) {
      // Two 4-byte reads that overlap when the id is shorter than 8: only its bytes are read.
      std::uint32_t lo, hi;
      std::memcpy(&lo, p, 4);
      std::memcpy(&hi, p + size - 4, 4);
      x = std::uint64_t(lo) | (std::uint64_t(hi) << (8 * (size - 4)));
    } else {
      x = std::uint64_t(std::uint8_t(p[0])) | (std::uint64_t(std::uint8_t(p[size / 2])) << (8 * (size / 2))) |
          (std::uint64_t(std::uint8_t(p[size - 1])) << (8 * (size - 1)));
    }
    constexpr std::uint64_t kZeros = 0x3030303030303030ull;
    // The first byte lowest (the order in memory); shifted up, '0's fill the bytes below.
    x = (x << (8 * (8 - size))) | (size < 8 ? kZeros >> (8 * size) : 0);
    // Every byte 0x30..0x39: its high nibble 3, and adding 6 leaves that nibble 3.
    constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ull;
    if (((x & kHigh) | (((x + 0x0606060606060606ull) & kHigh) >> 4)) != 0x3333333333333333ull) return std::nullopt;
    x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
  }
  std::uint64_t n = 0;
  for (const char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Whether two texts are the same, for labels and ids, which are short: compared inline rather
// than by a call, as two words that overlap when the text is shorter than both (only the
// texts' own bytes are read), so a batch of ids of mixed lengths takes no branch per byte.
[[gnu::always_inline]] inline bool same_short_text(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return a == b;
  const char* p = a.data();
  const char* q = b.data();
  const auto word = [](const char* at, auto w) {
    std::memcpy(&w, at, sizeof w);
    return w;
  };
  if (n >= 8)
    return word(p, std::uint64_t{}) == word(q, std::uint64_t{}) &&
           word(p + n - 8, std::uint64_t{}) == word(q + n - 8, std::uint64_t{});
  if (n >= 4)
    return word(p, std::uint32_t{}) == word(q, std::uint32_t{}) &&
           word(p + n - 4, std::uint32_t{}) == word(q + n - 4, std::uint32_t{});
  if (n == 0) return true;
  return p[0] == q[0] && p[n / 2] == q[n / 2] && p[n - 1] == q[n - 1];
}

// Insertion-ordered map from id text to slot index. The texts live in the slots;
// every operation takes `key_of(slot)` to read them.
//
// While every entry's position equals its slot (a graph that only grows, or loses
// only its newest elements, as a rolled-back unit does: freed slots are reused last
// freed first), a lookup takes the slot straight from the bucket and skips reading
// the entry list, one dependent cache miss fewer on a large graph. The entry list is
// kept either way, so the order the map keeps does not depend on it.
//
// An entry whose id is the number of the first entry's id plus its position
// ("numbered": automatic ids, and ids counted up from the first one, come so) is found
// from its number alone and stays out of the hash index. A graph of numbered ids keeps a
// small index or none, and an insert of one neither probes nor grows it. A removal moves
// one entry off its numbered position, and only that one goes into the index: hashing
// every numbered entry there would cost a read of each key at the first removal (10M of
// them on a graph of 10M edges) and the index's whole memory from then on.
// The index holds exactly the entries that are not numbered at their positions.
class IdMap {
 public:
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The slot at a position of the map's order.
  std::uint32_t at(std::size_t pos) const noexcept {
    return identity_ ? static_cast<std::uint32_t>(pos) : entries_[pos];
  }
  std::size_t capacity() const noexcept {
    std::size_t a = entries_.capacity(), b = index_.capacity() + unhashed_;
    return a < b ? a : b;
  }
  // Whether every entry's position is its slot (lookups then skip the entry list).
  bool positions_are_slots() const noexcept { return identity_; }
  // Entries found by their number and left out of the hash index.
  std::size_t numbered_entries() const noexcept { return unhashed_; }
  // Whether a lookup of a numbered id never reads the hash index: a hint not to fetch it.
  bool finds_numbers_unhashed() const noexcept { return unhashed_ > 0 && !hashed_numbers_; }

  template <class KeyOf>
  std::optional<std::uint32_t> get(std::string_view id, KeyOf&& key_of) const {
    return get_hashed(id, text_hash(id), key_of);
  }
  // get() with the id's text_hash already worked out.
  template <class KeyOf>
  std::optional<std::uint32_t> get_hashed(std::string_view id, std::uint64_t hash, KeyOf&& key_of) const {
    return get_hashed(id, hash, key_of, [](std::uint32_t) {});
  }
  // get_hashed() that calls `found(slot)` as soon as a candidate slot is known, before
  // its key is compared (to fetch what the caller reads next alongside the key).
  template <class KeyOf, class Found>
  std::optional<std::uint32_t> get_hashed(std::string_view id, std::uint64_t hash, KeyOf&& key_of,
                                          Found&& found) const {
    return get_numbered(id, unhashed_ > 0 ? numbered_id(id) : std::nullopt, hash, key_of, found);
  }
  // get_hashed() of an id whose number (numbered_id(id)) the caller knows already.
  template <class KeyOf>
  std::optional<std::uint32_t> get_numbered(std::string_view id, std::optional<std::uint64_t> number,
                                            std::uint64_t hash, KeyOf&& key_of) const {
    return get_numbered(id, number, hash, key_of, [](std::uint32_t) {});
  }
  template <class KeyOf, class Found>
  std::optional<std::uint32_t> get_numbered(std::string_view id, std::optional<std::uint64_t> number,
                                            std::uint64_t hash, KeyOf&& key_of, Found&& found) const {
    if (unhashed_ > 0) {
      if (number) {
        if (const auto pos = numbered_position(*number)) {
          const std::uint32_t slot = at(*pos);
          found(slot);
          if (key_of(slot) == id) return slot;
        }
        if (!hashed_numbers_) return std::nullopt;  // no number is in the index
      }
    }
    const std::uint32_t pos = identity_ ? index_.find(hash,
                                                      [&](std::uint32_t p) {
                                                        found(p);
                                                        return key_of(p) == id;
                                                      })
                                        : index_.find(hash, [&](std::uint32_t p) {
                                            const std::uint32_t slot = entries_[p];
                                            found(slot);
                                            return key_of(slot) == id;
                                          });
    if (pos == CompactIndex::kEmpty) return std::nullopt;
    return at(pos);
  }

  // Whether an id of `number` (numbered_id() of it) that is not in the map, inserted next (at
  // any slot), is numbered there: its lookup then ends at its number and its insert leaves it
  // out of the hash index, so neither reads the id's text_hash.
  [[gnu::always_inline]] bool takes_numbered(std::optional<std::uint64_t> number,
                                             std::uint32_t /*slot*/) const noexcept {
    return number && unhashed_ > 0 && !hashed_numbers_ && !has_unindexed() && numbered(number, entries_.size());
  }

  // A batch of lookups fetches ahead in stages, each some ids before the next:
  // the id's home bucket, then the entry that bucket names, then (the caller)
  // the slot that entry holds. Only hints: a miss or a collision costs nothing.
  void prefetch(std::string_view id) const noexcept { index_.prefetch(text_hash(id)); }
  void prefetch_hashed(std::uint64_t hash) const noexcept { index_.prefetch(hash); }
  // The entry and the slot stages read the numbered position of an id that has one, since
  // its lookup reads that first; `number` is numbered_id() of the id.
  void prefetch_entry(std::string_view id) const noexcept { prefetch_entry_hashed(numbered_id(id), text_hash(id)); }
  void prefetch_entry_hashed(std::optional<std::uint64_t> number, std::uint64_t hash) const noexcept {
    if (identity_) return;
    if (const auto pos = first_position(number, hash)) base::prefetch(&entries_[*pos]);
  }
  std::optional<std::uint32_t> home_slot(std::string_view id) const noexcept {
    return home_slot_hashed(numbered_id(id), text_hash(id));
  }
  std::optional<std::uint32_t> home_slot_hashed(std::optional<std::uint64_t> number, std::uint64_t hash) const noexcept {
    if (const auto pos = first_position(number, hash)) return at(*pos);
    return std::nullopt;
  }

  // Appends an id that is not in the map; `key_of(slot)` must already read it.
  template <class KeyOf>
  void insert(std::string_view id, std::uint32_t slot, KeyOf&& key_of) {
    insert_hashed(text_hash(id), slot, key_of);
  }
  // insert() with the id's text_hash already worked out.
  template <class KeyOf>
  void insert_hashed(std::uint64_t hash, std::uint32_t slot, KeyOf&& key_of) {
    insert_numbered(hash, numbered_id(key_of(slot)), slot, key_of);
  }
  // insert_hashed() with numbered_id() of the id known too.
  template <class KeyOf>
  void insert_numbered(std::uint64_t hash, std::optional<std::uint64_t> number, std::uint32_t slot, KeyOf&& key_of) {
    if (has_unindexed()) index_appended(key_of);
    append(slot);
    const std::size_t n = entries_.size();
    const auto pos = static_cast<std::uint32_t>(n - 1);
    if (pos == 0) base_ = number;
    indexed_ = n;
    if (numbered(number, pos)) {
      ++unhashed_;
      return;
    }
    if (number) hashed_numbers_ = true;
    index_.insert(hash, pos, n, n - unhashed_, hash_at(key_of), kept(key_of));
  }

  // insert_numbered() of an id that takes_numbered() said the map takes by its number at
  // `slot`, with nothing inserted or removed since: it only joins the numbered entries.
  void insert_taken_numbered(std::uint32_t slot) {
    append(slot);
    indexed_ = entries_.size();
    ++unhashed_;
  }

  // Appends an id that is not in the map, leaving it out of the hash index until
  // index_appended(): lookups miss it until then. For bulk loads, which index all their
  // ids at once.
  void append_unindexed(std::uint32_t slot) { append(slot); }
  // Whether ids appended unindexed still wait for index_appended().
  bool has_unindexed() const noexcept { return indexed_ < entries_.size(); }
  // Indexes every id appended since the index last caught up.
  template <class KeyOf>
  void index_appended(KeyOf&& key_of) {
    index_appended_split(key_of, 1, [](std::size_t parts, auto&& part) {
      for (std::size_t k = 0; k < parts; ++k) part(k);
    });
  }

  // index_appended() with the work in parts; see CompactIndex::place_range_split.
  template <class KeyOf, class Run>
  void index_appended_split(KeyOf&& key_of, std::size_t parts, Run&& run) {
    if (!has_unindexed()) return;
    const std::size_t first = indexed_, count = entries_.size();
    if (first == 0) base_ = numbered_id(key_of(at(0)));
    std::size_t fresh = 0;  // numbered entries among the new
    if (base_) {
      // Which of the new entries are numbered, and whether any other is a number, part by part.
      if (parts < 1) parts = 1;
      const std::size_t n = count - first;
      if (parts > n) parts = n;
      std::vector<std::pair<std::size_t, bool>> found(parts, {0, false});
      run(parts, [&](std::size_t k) {
        auto& [c, other] = found[k];
        for (std::size_t p = first + part_begin(n, parts, k), end = first + part_begin(n, parts, k + 1); p < end;
             ++p) {
          const auto number = numbered_id(key_of(at(p)));
          if (numbered(number, p)) {
            ++c;
          } else if (number) {
            other = true;
          }
        }
      });
      for (const auto& [c, other] : found) {
        fresh += c;
        hashed_numbers_ = hashed_numbers_ || other;
      }
    }
    const std::size_t held = count - unhashed_ - fresh;
    unhashed_ += fresh;
    index_.place_range_split(static_cast<std::uint32_t>(first), count, held, hash_at(key_of), kept(key_of), parts,
                             run);
    indexed_ = count;
  }

  // Room for `room` ids in all without rebuilding the index.
  template <class KeyOf>
  void reserve(std::size_t room, KeyOf&& key_of) {
    if (has_unindexed()) index_appended(key_of);
    const std::size_t n = entries_.size();
    index_.reserve(n, n - unhashed_, room > unhashed_ ? room - unhashed_ : 0, hash_at(key_of), kept(key_of));
  }

  // Removes an id; the last entry takes its position. Returns whether it was there.
  template <class KeyOf>
  bool remove(std::string_view id, KeyOf&& key_of) {
    if (has_unindexed()) index_appended(key_of);
    if (unhashed_ > 0) {
      if (const auto number = numbered_id(id)) {
        if (const auto pos = numbered_position(*number); pos && key_of(at(*pos)) == id) {
          --unhashed_;
          fill_gap(*pos, key_of);
          return true;
        }
        if (!hashed_numbers_) return false;
      }
    }
    const std::uint64_t h = text_hash(id);
    const std::uint32_t pos = index_.find(h, [&](std::uint32_t p) { return key_of(at(p)) == id; });
    if (pos == CompactIndex::kEmpty) return false;
    index_.erase(h, pos, hash_at(key_of));
    fill_gap(pos, key_of);
    return true;
  }

  template <class KeyOf>
  void shrink_to_fit(KeyOf&& key_of) {
    if (has_unindexed()) index_appended(key_of);
    entries_.shrink_to_fit();
    const std::size_t n = entries_.size();
    index_.shrink_to_fit(n, n - unhashed_, hash_at(key_of), kept(key_of));
  }

  void clear() noexcept {
    entries_.clear();
    index_.clear();
    indexed_ = 0;
    identity_ = true;
    base_.reset();
    unhashed_ = 0;
    hashed_numbers_ = false;
  }

 private:
  void append(std::uint32_t slot) {
    if (entries_.empty()) identity_ = true;  // an emptied map starts afresh
    if (slot != entries_.size()) identity_ = false;
    entries_.push_back(slot);
  }

  // The last entry moves into `pos`, whose entry is gone (from the index too). It joins the
  // index when it was numbered at its old position, and leaves it when it is numbered at the
  // new one; every other entry keeps its position and its place.
  template <class KeyOf>
  void fill_gap(std::uint32_t pos, KeyOf& key_of) {
    const auto last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (pos == last) {
      pop_last();
      return;
    }
    const std::uint32_t slot = entries_[last];
    const std::string_view moved = key_of(slot);
    const auto number = numbered_id(moved);
    const bool was_numbered = numbered(number, last);
    entries_[pos] = slot;
    identity_ = false;  // the moved entry's slot is not its new position
    pop_last();
    const std::uint64_t h = text_hash(moved);
    if (was_numbered) {
      --unhashed_;
      hashed_numbers_ = true;
      const std::size_t n = entries_.size();
      index_.insert(h, pos, n, n - unhashed_, hash_at(key_of), kept(key_of));
    } else if (numbered(number, pos)) {
      index_.erase(h, last, hash_at(key_of));
      ++unhashed_;
    } else {
      index_.relocate(h, last, pos);
    }
  }

  void pop_last() {
    entries_.pop_back();
    indexed_ = entries_.size();
    if (entries_.empty()) {
      base_.reset();
      unhashed_ = 0;
      hashed_numbers_ = false;
    }
  }

  // The position a lookup reads first: the numbered one, else the home bucket's.
  std::optional<std::uint32_t> first_position(std::optional<std::uint64_t> number, std::uint64_t hash) const noexcept {
    if (number && unhashed_ > 0)
      if (const auto pos = numbered_position(*number)) return pos;
    const std::uint32_t pos = index_.home_position(hash);
    if (pos == CompactIndex::kEmpty || pos >= entries_.size()) return std::nullopt;
    return pos;
  }

  // The position a numbered entry of `number` has, if the numbering reaches one there.
  std::optional<std::uint32_t> numbered_position(std::uint64_t number) const noexcept {
    if (!base_ || number < *base_ || number - *base_ >= indexed_) return std::nullopt;
    return static_cast<std::uint32_t>(number - *base_);
  }

  template <class KeyOf>
  auto hash_at(KeyOf& key_of) const {
    return [this, &key_of](std::uint32_t p) { return text_hash(key_of(at(p))); };
  }
  // Whether an id of `number` at position `pos` is numbered there.
  bool numbered(std::optional<std::uint64_t> number, std::size_t pos) const noexcept {
    return number && base_ && *number >= *base_ && *number - *base_ == pos;
  }
  // The positions the index holds: all but the numbered entries (none to read while none is).
  template <class KeyOf>
  auto kept(KeyOf& key_of) const {
    return [this, &key_of](std::uint32_t p) {
      return unhashed_ == 0 || !numbered(numbered_id(key_of(at(p))), p);
    };
  }

  SegVec<std::uint32_t> entries_;
  CompactIndex index_;
  std::size_t indexed_ = 0;  // entries_ before this position are in index_, or numbered
  bool identity_ = true;     // entries_[p] == p for every position p
  // The number of the first entry's id, while it is one: entry p is numbered when its id
  // is the number base_ + p and positions are slots. Numbered entries lie below indexed_.
  std::optional<std::uint64_t> base_;
  std::size_t unhashed_ = 0;     // numbered entries, none of them in index_
  bool hashed_numbers_ = false;  // whether index_ may hold an id that is a number
};

// Insertion-ordered set of handles: the members of one label.
template <class H>
class HandleSet {
 public:
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  const H& operator[](std::size_t pos) const noexcept { return entries_[pos]; }
  std::size_t capacity() const noexcept {
    std::size_t a = entries_.capacity(), b = index_.capacity();
    return a < b ? a : b;
  }

  // Brings the index bucket that a lookup or insert of `h` reads first toward the cache.
  void prefetch(const H& h) const noexcept { index_.prefetch(member_hash(h)); }

  bool contains(const H& h) const { return contains_hashed(h, member_hash(h)); }

  // Adds at the end unless already a member; returns whether it was added.
  bool insert(const H& h) {
    if (has_unindexed()) index_appended();
    const std::uint64_t hh = member_hash(h);
    if (contains_hashed(h, hh)) return false;
    entries_.push_back(h);
    const auto n = entries_.size();
    index_.insert(hh, static_cast<std::uint32_t>(n - 1), n, hash_at());
    indexed_ = n;
    return true;
  }

  // Appends a handle that is not a member, leaving it out of the hash index until
  // index_appended(): contains() misses it until then. For bulk loads.
  void append_unindexed(const H& h) { entries_.push_back(h); }
  bool has_unindexed() const noexcept { return indexed_ < entries_.size(); }
  void index_appended() {
    index_.place_range(static_cast<std::uint32_t>(indexed_), entries_.size(), hash_at());
    indexed_ = entries_.size();
  }

  // Removes a member; the last member takes its position.
  bool remove(const H& h) {
    if (has_unindexed()) index_appended();
    const std::uint64_t hh = member_hash(h);
    const std::uint32_t pos = index_.find(hh, [&](std::uint32_t p) { return entries_[p] == h; });
    if (pos == CompactIndex::kEmpty) return false;
    index_.erase(hh, pos, hash_at());
    const std::uint32_t last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (pos != last) {
      index_.relocate(member_hash(entries_[last]), last, pos);
      entries_[pos] = entries_[last];
    }
    entries_.pop_back();
    indexed_ = entries_.size();
    return true;
  }

  void shrink_to_fit() {
    if (has_unindexed()) index_appended();
    entries_.shrink_to_fit();
    index_.shrink_to_fit(entries_.size(), hash_at());
  }

  class Iterator {
   public:
    using value_type = H;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const HandleSet* s, std::size_t i) : s_(s), i_(i) {}
    H operator*() const { return (*s_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator t = *this;
      ++i_;
      return t;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.i_ == b.i_; }

   private:
    const HandleSet* s_ = nullptr;
    std::size_t i_ = 0;
  };
  Iterator begin() const { return Iterator(this, 0); }
  Iterator end() const { return Iterator(this, entries_.size()); }

 private:
  // The index's own hash of a handle: a two-multiply mix of its two words. Only the index
  // reads it (where members land in the table, never their order), and a set that grows is
  // rehashed whole at every doubling, so it costs less than the handle's byte-wise hash.
  static std::uint64_t member_hash(const H& h) noexcept {
    std::uint64_t x = (std::uint64_t{h.generation} << 32) | h.index;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }
  bool contains_hashed(const H& h, std::uint64_t hh) const {
    return index_.find(hh, [&](std::uint32_t p) { return entries_[p] == h; }) != CompactIndex::kEmpty;
  }
  auto hash_at() const {
    return [this](std::uint32_t p) { return member_hash(entries_[p]); };
  }

  SegVec<H> entries_;
  CompactIndex index_;
  std::size_t indexed_ = 0;  // entries_ before this position are in index_
};

// Insertion-ordered set of slot numbers: the members of one edge label. An edge
// has one label and sits in its set only while it lives, so the slot alone names
// the member (its handle comes from the slot's current generation), and one
// position list by slot, shared by all the sets of a kind, replaces a hash index.
class SlotSet {
 public:
  using Positions = SegVec<std::uint32_t>;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  std::uint32_t operator[](std::size_t pos) const noexcept { return entries_[pos]; }
  std::size_t capacity() const noexcept { return entries_.capacity(); }

  bool contains(std::uint32_t slot, const Positions& positions) const {
    if (slot >= positions.size()) return false;
    const std::uint32_t p = positions[slot];
    return p < entries_.size() && entries_[p] == slot;
  }

  // Adds at the end unless already a member; returns whether it was added.
  [[gnu::always_inline]] bool insert(std::uint32_t slot, Positions& positions) {
    // A slot past the position list (a new edge's, as a rule) is no member of any set.
    if (slot == positions.size()) [[likely]] {
      positions.push_back(static_cast<std::uint32_t>(entries_.size()));
      entries_.push_back(slot);
      return true;
    }
    return insert_listed(slot, positions);
  }

 private:
  // insert() of a slot the position list already reaches.
  bool insert_listed(std::uint32_t slot, Positions& positions) {
    if (contains(slot, positions)) return false;
    while (positions.size() <= slot) positions.push_back(0xFFFFFFFFu);
    positions[slot] = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back(slot);
    return true;
  }

 public:
  // Removes a member; the last member takes its position.
  bool remove(std::uint32_t slot, Positions& positions) {
    if (!contains(slot, positions)) return false;
    const std::uint32_t p = positions[slot];
    const std::uint32_t last = static_cast<std::uint32_t>(entries_.size() - 1);
    if (p != last) {
      entries_[p] = entries_[last];
      positions[entries_[p]] = p;
    }
    entries_.pop_back();
    positions[slot] = 0xFFFFFFFFu;
    return true;
  }

  void shrink_to_fit() { entries_.shrink_to_fit(); }

 private:
  SegVec<std::uint32_t> entries_;
};

}  // namespace marrowvine::graph
