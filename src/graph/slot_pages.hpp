// SlotPages: an optional heap object per slot index, in pages made on first use.
//
// Most edges of a large graph carry no properties. Keeping their maps here
// rather than an index in every edge slot means a graph whose edges have none
// pays one null page pointer per 4096 slots, and one with properties pays a
// pointer per slot and no free list.
//
// The objects come from a pool of fixed-size cells carved from large blocks:
// a bulk load makes tens of millions of them, and one allocator call per
// object cost more than the rest of an edge insert.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/prefetch.hpp"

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
      : pages_(std::move(o.pages_)), blocks_(std::move(o.blocks_)), free_(std::exchange(o.free_, nullptr)),
        used_(std::exchange(o.used_, kBlock)) {}
  SlotPages& operator=(SlotPages&& o) noexcept {
    if (this != &o) {
      clear();
      pages_ = std::move(o.pages_);
      blocks_ = std::move(o.blocks_);
      free_ = std::exchange(o.free_, nullptr);
      used_ = std::exchange(o.used_, kBlock);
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
    blocks_.clear();
    free_ = nullptr;
    used_ = kBlock;
  }

 private:
  union Cell {
    Cell* next;
    alignas(T) unsigned char bytes[sizeof(T)];
  };
  static constexpr std::size_t kBlock = 1024;

  // The slot's cell pointer, its page made first.
  T*& cell_at(std::uint32_t slot) {
    const std::size_t p = slot >> kShift;
    if (p >= pages_.size()) pages_.resize(p + 1);
    if (!pages_[p]) pages_[p] = std::make_unique<T*[]>(kPage);
    return pages_[p][slot & (kPage - 1)];
  }

  void* take_cell() {
    if (free_ != nullptr) {
      Cell* c = free_;
      free_ = c->next;
      return c;
    }
    if (used_ == kBlock) {
      blocks_.push_back(std::unique_ptr<Cell[]>(new Cell[kBlock]));
      used_ = 0;
    }
    return &blocks_.back()[used_++];
  }
  void give_cell(void* at) noexcept {
    Cell* c = static_cast<Cell*>(at);
    c->next = free_;
    free_ = c;
  }

  std::vector<std::unique_ptr<T*[]>> pages_;
  std::vector<std::unique_ptr<Cell[]>> blocks_;
  Cell* free_ = nullptr;
  std::size_t used_ = kBlock;
};

}  // namespace marrowvine::graph
