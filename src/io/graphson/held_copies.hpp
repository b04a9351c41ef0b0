// Edge copies held back until every vertex is in: the copies, their texts in chunks that never
// move, and the label names they share.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "io/graphson/graphson_common.hpp"

namespace marrowvine::io::graphson {

// The texts of the held edge copies (id, other end, encoded properties), each with a varint length,
// in chunks that never move: one small record per copy instead of three strings.
// A size written seven bits per byte, low bits first; advances `p` past it.
inline std::size_t read_size(const char*& p) {
  std::size_t n = 0;
  unsigned shift = 0;
  unsigned char c = 0;
  do {
    c = static_cast<unsigned char>(*p++);
    n |= std::size_t(c & 0x7F) << shift;
    shift += 7;
  } while ((c & 0x80) != 0);
  return n;
}

class TextArena {
 public:
  std::uint64_t put(std::string_view a, std::string_view b, std::string_view c) {
    const std::size_t need = room(a) + room(b) + room(c);
    if (own_ == kNoChunk || size_ - used_ < need) {
      size_ = std::max(kChunk, need);
      own_ = chunks_.size();
      chunks_.push_back(std::make_unique_for_overwrite<char[]>(size_));
      used_ = 0;
    }
    const std::uint64_t handle = (std::uint64_t(own_) << 32) | std::uint64_t(used_);
    char* p = chunks_[own_].get() + used_;
    p = put_one(p, a);
    p = put_one(p, b);
    put_one(p, c);
    used_ += need;
    return handle;
  }

  // Takes over chunks written elsewhere in the same layout (TextChunks); their handles gain the
  // returned base.
  std::uint64_t adopt(std::vector<std::unique_ptr<char[]>>& chunks) {
    const std::uint64_t base = std::uint64_t(chunks_.size()) << 32;
    for (auto& c : chunks) chunks_.push_back(std::move(c));
    chunks.clear();
    return base;
  }

  std::array<std::string_view, 3> get(std::uint64_t handle) const {
    const char* p = chunks_[handle >> 32].get() + (handle & 0xFFFFFFFFu);
    std::array<std::string_view, 3> out;
    for (auto& s : out) {
      const std::size_t n = read_size(p);
      s = std::string_view(p, n);
      p += n;
    }
    return out;
  }

 private:
  static constexpr std::size_t kChunk = std::size_t(1) << 22;
  static constexpr std::size_t kNoChunk = ~std::size_t{0};

 public:
  static std::size_t room(std::string_view s) {
    std::size_t n = 1;
    for (std::size_t v = s.size(); v >= 0x80; v >>= 7) ++n;
    return n + s.size();
  }
  static char* put_one(char* p, std::string_view s) {
    std::size_t v = s.size();
    while (v >= 0x80) {
      *p++ = char((v & 0x7F) | 0x80);
      v >>= 7;
    }
    *p++ = char(v);
    if (!s.empty()) std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }

 private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::size_t own_ = kNoChunk;  // the chunk put() fills
  std::size_t size_ = 0, used_ = 0;
};

// The texts of the copies one batch of lines holds, written where the batch is parsed, in TextArena's
// layout; the arena adopts them whole.
class TextChunks {
 public:
  std::uint64_t put(std::string_view a, std::string_view b, std::string_view c) {
    const std::size_t need = TextArena::room(a) + TextArena::room(b) + TextArena::room(c);
    if (open_.size() + need > kMaxChunk && !open_.empty()) seal();
    const std::uint64_t handle = (std::uint64_t(sealed.size()) << 32) | std::uint64_t(open_.size());
    const std::size_t at = open_.size();
    open_.resize(at + need);
    char* p = open_.data() + at;
    p = TextArena::put_one(p, a);
    p = TextArena::put_one(p, b);
    TextArena::put_one(p, c);
    return handle;
  }
  // Moves the open text into a chunk of its exact size.
  void seal() {
    if (open_.empty()) return;
    auto chunk = std::make_unique_for_overwrite<char[]>(open_.size());
    std::memcpy(chunk.get(), open_.data(), open_.size());
    sealed.push_back(std::move(chunk));
    open_.clear();
  }
  void clear() {
    sealed.clear();
    open_.clear();
  }

  std::vector<std::unique_ptr<char[]>> sealed;

 private:
  static constexpr std::size_t kMaxChunk = std::size_t(1) << 31;
  std::string open_;
};

// The edge labels of the held copies by number. Parsing threads number the labels they meet, so
// numbering takes a lock; a name, once numbered, stays where it is.
class LabelNames {
 public:
  std::uint32_t number(std::string_view label) {
    std::lock_guard lock(mutex_);
    if (auto it = ids_.find(label); it != ids_.end()) return it->second;
    names_.emplace_back(label);
    const auto n = std::uint32_t(names_.size() - 1);
    ids_.emplace(names_.back(), n);
    return n;
  }
  // Only once no thread numbers labels any more.
  const std::string& name(std::uint32_t n) const { return names_[n]; }

 private:
  std::mutex mutex_;
  std::deque<std::string> names_;
  absl::flat_hash_map<std::string_view, std::uint32_t> ids_;
};

// The last label numbered, compared before the table is asked.
struct LabelCache {
  std::string label;
  std::uint32_t number = 0xFFFFFFFFu;
  std::uint32_t get(LabelNames& names, std::string_view l) {
    if (number == 0xFFFFFFFFu || label != l) {
      number = names.number(l);
      label.assign(l);
    }
    return number;
  }
};

// An edge copy held until every vertex is in: the vertex of its record by slot, the other end by id
// text; its properties decoded (general path) or encoded (PropCode) from an object the common-shape
// reader checked.
constexpr std::uint64_t kNoMap = ~std::uint64_t{0};
struct PendingEdge {
  std::uint64_t text = 0;  // id, other end, encoded properties
  std::uint64_t position = 0;
  std::uint64_t props = kNoMap;  // a decoded map: its block (by 2^32), then its index there
  std::uint32_t label = 0;
  std::uint32_t known = 0;
  std::uint32_t other_slot = graph::kNoIndex;  // once resolved
  bool has_id = false;
  bool coded = false;
};

// A list of held copies in reading order, as runs of blocks: the copies a batch of lines made stay
// where that batch's parsing put them, and the general path's go into blocks of their own.
class HeldCopies {
 public:
  using Block = std::vector<PendingEdge>;

  // Copies [begin, end) of `block`, which nothing adds to any more.
  void append(const std::shared_ptr<Block>& block, std::size_t begin, std::size_t end) {
    if (begin == end) return;
    if (!runs_.empty() && runs_.back().block == block && runs_.back().end == begin) {
      runs_.back().end = end;
    } else {
      runs_.push_back(Run{block, begin, end, false});
    }
    size_ += end - begin;
  }
  void push_back(const PendingEdge& e) {
    if (runs_.empty() || !runs_.back().own) runs_.push_back(Run{std::make_shared<Block>(), 0, 0, true});
    Run& r = runs_.back();
    r.block->push_back(e);
    r.end = r.block->size();
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  PendingEdge& front() { return (*runs_.front().block)[runs_.front().begin]; }
  // Lets go of the first copy, and of its block once no run holds it.
  void pop_front() {
    Run& r = runs_.front();
    --size_;
    if (++r.begin == r.end) runs_.pop_front();
  }
  // The copy `k` places after the first, if there is one.
  const PendingEdge* ahead(std::size_t k) const {
    for (const Run& r : runs_) {
      if (k < r.end - r.begin) return &(*r.block)[r.begin + k];
      k -= r.end - r.begin;
    }
    return nullptr;
  }
  // f(i, copy) for the copies i in [begin, end).
  template <class F>
  void for_range(std::size_t begin, std::size_t end, F&& f) {
    std::size_t at = 0;
    for (Run& r : runs_) {
      if (at >= end) break;
      const std::size_t n = r.end - r.begin;
      if (at + n > begin) {
        const std::size_t from = std::max(begin, at) - at, to = std::min(end, at + n) - at;
        for (std::size_t j = from; j < to; ++j) f(at + j, (*r.block)[r.begin + j]);
      }
      at += n;
    }
  }

 private:
  struct Run {
    std::shared_ptr<Block> block;
    std::size_t begin, end;
    bool own;  // a block of the general path's, still filled
  };
  std::deque<Run> runs_;
  std::size_t size_ = 0;
};

}  // namespace marrowvine::io::graphson
