// EdgeMaps: heap objects in numbered cells, for the property maps of edges, whose slots hold
// their maps' numbers.
//
// A write or read of an edge's property reads the edge's slot anyway (its liveness, its id for
// an undo record): with the cell's number in the slot, the map is the next read, and no table
// of cells by slot lies between (a line fetched at random per edge). The number costs 4 bytes
// per edge slot, where a table of pointers by slot cost 8 for every slot of a page that held one.
//
// The cells come from blocks that never move, carved as maps are made: the first two of 1024
// cells, each later one twice the one before up to kLargest cells, then blocks of that size;
// the large ones lie in huge pages, as a walk's writes reach the maps of edges made anywhere
// in the store's history. A freed cell is taken again first. A bit per cell says which hold
// an object, for the passes over them all.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "base/prefetch.hpp"
#include "graph/huge_array.hpp"

namespace marrowvine::graph {

// The number of no cell: an edge without a property map.
inline constexpr std::uint32_t kNoEdgeMap = 0xFFFFFFFFu;

template <class T>
class EdgeMaps {
 public:
  static constexpr std::uint32_t kFirst = 1024;
  static constexpr std::uint32_t kLargest = 32768;

  EdgeMaps() = default;
  EdgeMaps(const EdgeMaps&) = delete;
  EdgeMaps& operator=(const EdgeMaps&) = delete;
  EdgeMaps(EdgeMaps&& o) noexcept { take(o); }
  EdgeMaps& operator=(EdgeMaps&& o) noexcept {
    if (this != &o) {
      clear();
      take(o);
    }
    return *this;
  }
  ~EdgeMaps() { clear(); }

  // No cell has held an object since the last clear (false says nothing about now).
  bool never_held() const noexcept { return blocks_.empty(); }

  // The object of a cell that holds one.
  T& at(std::uint32_t n) const noexcept { return *std::launder(reinterpret_cast<T*>(cell(n).bytes)); }
  void prefetch(std::uint32_t n) const noexcept { base::prefetch(&cell(n)); }

  // A new object made from `args` in a free cell: its number.
  template <class... Args>
  std::uint32_t make(Args&&... args) {
    const std::uint32_t n = take_cell();
    try {
      ::new (static_cast<void*>(cell(n).bytes)) T(std::forward<Args>(args)...);
    } catch (...) {
      give_cell(n);
      throw;
    }
    held_[n >> 6] |= std::uint64_t{1} << (n & 63);
    return n;
  }

  void erase(std::uint32_t n) noexcept {
    at(n).~T();
    held_[n >> 6] &= ~(std::uint64_t{1} << (n & 63));
    give_cell(n);
  }

  // `visit(object)` for every cell that holds one, in cell order.
  template <class Visit>
  void each(Visit&& visit) const {
    for (std::size_t w = 0; w < held_.size(); ++w) {
      for (std::uint64_t bits = held_[w]; bits != 0; bits &= bits - 1) {
        visit(std::as_const(at(static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits)))));
      }
    }
  }

  void clear() noexcept {
    for (std::size_t w = 0; w < held_.size(); ++w) {
      for (std::uint64_t bits = held_[w]; bits != 0; bits &= bits - 1) {
        at(static_cast<std::uint32_t>(w * 64 + std::countr_zero(bits))).~T();
      }
    }
    blocks_.clear();
    starts_.clear();
    held_.clear();
    free_ = kNoEdgeMap;
    made_ = 0;
  }

 private:
  union Cell {
    std::uint32_t next;  // the next free cell's number, while free
    alignas(T) unsigned char bytes[sizeof(T)];
  };

  // Block b's first cell number and size: two of kFirst, then doubling up to kLargest, then kLargest each.
  static constexpr std::uint32_t kDoubled = 7;  // blocks 0..6 hold kFirst, kFirst, ..., kLargest cells
  static constexpr std::uint32_t kDoubledCells = 2 * kLargest;
  static_assert(kLargest == kFirst << (kDoubled - 2));
  static constexpr std::uint32_t block_size(std::size_t b) noexcept {
    return b == 0 ? kFirst : b < kDoubled ? kFirst << (b - 1) : kLargest;
  }
  static std::uint32_t block_of(std::uint32_t n) noexcept {
    if (n >= kDoubledCells) return kDoubled + (n - kDoubledCells) / kLargest;
    return n < kFirst ? 0 : static_cast<std::uint32_t>(std::bit_width(n / kFirst));
  }
  static std::uint32_t block_start(std::uint32_t b) noexcept {
    if (b >= kDoubled) return kDoubledCells + (b - kDoubled) * kLargest;
    return b == 0 ? 0 : kFirst << (b - 1);
  }

  Cell& cell(std::uint32_t n) const noexcept {
    const std::uint32_t b = block_of(n);
    return starts_[b][n - block_start(b)];
  }

  std::uint32_t take_cell() {
    if (free_ != kNoEdgeMap) {
      const std::uint32_t n = free_;
      free_ = cell(n).next;
      return n;
    }
    if (made_ == kNoEdgeMap) throw std::bad_alloc();
    if (made_ == (blocks_.empty() ? 0 : block_start(static_cast<std::uint32_t>(blocks_.size())))) {
      const std::uint32_t size = block_size(blocks_.size());
      starts_.reserve(blocks_.size() + 1);
      held_.reserve((std::size_t{made_} + size + 63) / 64);
      blocks_.emplace_back(size);
      starts_.push_back(blocks_.back().data());
      held_.resize((std::size_t{made_} + size + 63) / 64, 0);
    }
    return made_++;
  }
  void give_cell(std::uint32_t n) noexcept {
    cell(n).next = free_;
    free_ = n;
  }
  void take(EdgeMaps& o) noexcept {
    blocks_ = std::move(o.blocks_);
    starts_ = std::move(o.starts_);
    held_ = std::move(o.held_);
    free_ = std::exchange(o.free_, kNoEdgeMap);
    made_ = std::exchange(o.made_, 0);
    o.blocks_.clear();
    o.starts_.clear();
    o.held_.clear();
  }

  std::vector<HugeArray<Cell>> blocks_;
  std::vector<Cell*> starts_;  // each block's first cell
  std::vector<std::uint64_t> held_;  // a bit per cell made: it holds an object
  std::uint32_t free_ = kNoEdgeMap;  // the cell freed last
  std::uint32_t made_ = 0;  // cells handed out of the blocks
};

}  // namespace marrowvine::graph
