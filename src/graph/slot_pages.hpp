// SlotPages: an optional heap object per slot index, in pages made on first use.
//
// Most edges of a large graph carry no properties. Keeping their maps here
// rather than an index in every edge slot means a graph whose edges have none
// pays one null page pointer per 4096 slots, and one with properties pays a
// pointer per slot and no free list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace marrowvine::graph {

template <class T>
class SlotPages {
 public:
  static constexpr unsigned kShift = 12;
  static constexpr std::size_t kPage = std::size_t{1} << kShift;

  // Null when the slot holds nothing.
  T* get(std::uint32_t slot) const noexcept {
    const std::size_t p = slot >> kShift;
    if (p >= pages_.size() || !pages_[p]) return nullptr;
    return pages_[p][slot & (kPage - 1)].get();
  }

  // The slot's object, made empty first when it has none.
  T& ensure(std::uint32_t slot) {
    const std::size_t p = slot >> kShift;
    if (p >= pages_.size()) pages_.resize(p + 1);
    if (!pages_[p]) pages_[p] = std::make_unique<std::unique_ptr<T>[]>(kPage);
    std::unique_ptr<T>& cell = pages_[p][slot & (kPage - 1)];
    if (!cell) cell = std::make_unique<T>();
    return *cell;
  }

  void erase(std::uint32_t slot) noexcept {
    const std::size_t p = slot >> kShift;
    if (p < pages_.size() && pages_[p]) pages_[p][slot & (kPage - 1)].reset();
  }

  void clear() noexcept { pages_.clear(); }

 private:
  std::vector<std::unique_ptr<std::unique_ptr<T>[]>> pages_;
};

}  // namespace marrowvine::graph
