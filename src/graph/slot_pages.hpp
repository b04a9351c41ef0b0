// SlotPages: an optional heap object per slot index, in pages made on first use.
//
// Most edges of a large graph carry no properties. Keeping their maps here
// rather than an index in every edge slot means a graph whose edges have none
// pays one null page pointer per 4096 slots, and one with properties pays a
// pointer per slot and no free list.
//
// The objects come from a pool of fixed-size cells carved from large blocks:
// a bulk load makes tens of millions of them, and one allocator call per
// object cost more than the rest of an edge insert. The pages and the blocks
// grow to 2 MiB and lie in huge pages then: a walk's writes and reads reach
// the slots of edges made anywhere in the store's history.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/prefetch.hpp"
#include "graph/huge_array.hpp"

namespace marrowvine::graph {

template <class T>
class SlotPages {
 public:
  static constexpr unsigned kShift = 12;
  static constexpr std::size_t kPage = std::size_t{1} << kShift;

  SlotPages() = default;
  SlotPages(const SlotPages&) = delete;
  SlotPages& operator=(const SlotPages&) = delete;
  SlotPages(SlotPages&& o) noexcept
      : pages_(std::move(o.pages_)), page_chunks_(std::move(o.page_chunks_)), page_room_(std::exchange(o.page_room_, 0)),
        blocks_(std::move(o.blocks_)), free_(std::exchange(o.free_, nullptr)), used_(std::exchange(o.used_, 0)) {}
  SlotPages& operator=(SlotPages&& o) noexcept {
    if (this != &o) {
      clear();
      pages_ = std::move(o.pages_);
      page_chunks_ = std::move(o.page_chunks_);
      page_room_ = std::exchange(o.page_room_, 0);
      blocks_ = std::move(o.blocks_);
      free_ = std::exchange(o.free_, nullptr);
      used_ = std::exchange(o.used_, 0);
    }
    return *this;
  }
  ~SlotPages() { clear(); }

  // No slot has held an object since the last clear (false says nothing about now).
  bool never_held() const noexcept { return pages_.empty(); }

  // Null when the slot holds nothing.
  T* get(std::uint32_t slot) const noexcept {
    const std::size_t p = slot >> kShift;
    if (p >= pages_.size() || !pages_[p]) return nullptr;
    return pages_[p][slot & (kPage - 1)];
  }

  // `visit(object)` for every slot that holds one, in slot order.
  template <class Visit>
  void each(Visit&& visit) const {
    for (T** page : pages_) {
      if (!page) continue;
      for (std::size_t i = 0; i < kPage; ++i)
        if (page[i] != nullptr) visit(std::as_const(*page[i]));
    }
  }

  // Asks for the slot's cell (get() reads it), where its page exists.
  void prefetch_cell(std::uint32_t slot) const noexcept {
    const std::size_t p = slot >> kShift;
    if (p < pages_.size() && pages_[p]) base::prefetch(&pages_[p][slot & (kPage - 1)]);
  }

  // The slot's object, made empty first when it has none.
  T& ensure(std::uint32_t slot) {
    T*& cell = cell_at(slot);
    if (cell == nullptr) {
      void* at = take_cell();
      try {
        cell = ::new (at) T();
      } catch (...) {
        give_cell(at);
        throw;
      }
    }
    return *cell;
  }

  // Moves `value` into the slot, which must hold nothing yet.
  T& put(std::uint32_t slot, T&& value) {
    T*& cell = cell_at(slot);
    if (cell != nullptr) return *cell = std::move(value);
    void* at = take_cell();
    cell = ::new (at) T(std::move(value));
    return *cell;
  }

  void erase(std::uint32_t slot) noexcept {
    const std::size_t p = slot >> kShift;
    if (p >= pages_.size() || !pages_[p]) return;
    T*& cell = pages_[p][slot & (kPage - 1)];
    if (cell == nullptr) return;
    cell->~T();
    give_cell(cell);
    cell = nullptr;
  }

  void clear() noexcept {
    for (auto& page : pages_) {
      if (!page) continue;
      for (std::size_t i = 0; i < kPage; ++i)
        if (page[i] != nullptr) page[i]->~T();
    }
    pages_.clear();
    page_chunks_.clear();
    page_room_ = 0;
    blocks_.clear();
    free_ = nullptr;
    used_ = 0;
  }

 private:
  union Cell {
    Cell* next;
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  // The first block's cells and the first chunk's pages; each later one doubles, up to 2 MiB,
  // so that a graph with few maps keeps little.
  static constexpr std::size_t kFirstBlock = 1024;
  static constexpr std::size_t kLargestBlock = (std::size_t{2} << 20) / sizeof(Cell);
  static constexpr std::size_t kLargestPageChunk = (std::size_t{2} << 20) / (kPage * sizeof(T*));

  // The slot's cell pointer, its page made first.
  T*& cell_at(std::uint32_t slot) {
    const std::size_t p = slot >> kShift;
    if (p >= pages_.size()) pages_.resize(p + 1, nullptr);
    if (!pages_[p]) pages_[p] = take_page();
    return pages_[p][slot & (kPage - 1)];
  }

  // A zero-filled page of cell pointers, carved from the newest chunk.
  T** take_page() {
    if (page_room_ == 0) {
      const std::size_t pages =
          page_chunks_.empty() ? 1 : std::min(kLargestPageChunk, 2 * page_chunks_.back().size() / kPage);
      page_chunks_.emplace_back(pages * kPage);
      page_room_ = pages;
    }
    HugeArray<T*>& chunk = page_chunks_.back();
    return chunk.data() + (chunk.size() - kPage * page_room_--);
  }

  void* take_cell() {
    if (free_ != nullptr) {
      Cell* c = free_;
      free_ = c->next;
      return c;
    }
    if (blocks_.empty() || used_ == blocks_.back().size()) {
      blocks_.emplace_back(blocks_.empty() ? kFirstBlock : std::min(kLargestBlock, 2 * blocks_.back().size()));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  void give_cell(void* at) noexcept {
    Cell* c = static_cast<Cell*>(at);
    c->next = free_;
    free_ = c;
  }

  std::vector<T**> pages_;  // into page_chunks_
  std::vector<HugeArray<T*>> page_chunks_;
  std::size_t page_room_ = 0;  // pages not yet handed out of the newest chunk
  std::vector<HugeArray<Cell>> blocks_;
  Cell* free_ = nullptr;
  std::size_t used_ = 0;  // cells handed out of the newest block
};

}  // namespace marrowvine::graph
