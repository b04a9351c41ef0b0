// LabelTable: the label texts of one graph, each stored once and named by a
// 32-bit number in the slots. Edges carry their label as that number, so an
// edge slot stays small and label comparisons are integer comparisons.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "graph/handle.hpp"
#include "graph/text_hash.hpp"

namespace marrowvine::graph {

inline constexpr std::uint32_t kNoLabel = kNoIndex;

// Whether a vertex's label list holds `label`.
inline bool has_label(const std::vector<std::string>& labels, std::string_view label) {
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

// A number no other table's contents have had: a table keeps its stamp while it only grows.
std::uint64_t new_label_table_stamp() noexcept;

class LabelTable {
 public:
  LabelTable() = default;
  LabelTable(const LabelTable&) = delete;
  LabelTable& operator=(const LabelTable&) = delete;
  // Moving keeps the strings where they are, so the views in ids_ stay valid. The contents
  // take their stamp along; the emptied table gets a new one.
  LabelTable(LabelTable&& other) noexcept
      : names_(std::move(other.names_)), ids_(std::move(other.ids_)), stamp_(other.stamp_) {
    other.clear();
  }
  LabelTable& operator=(LabelTable&& other) noexcept {
    if (this == &other) return *this;
    names_ = std::move(other.names_);
    ids_ = std::move(other.ids_);
    stamp_ = other.stamp_;
    other.clear();
    return *this;
  }

  std::uint32_t intern(std::string_view label) { return intern(label, TextHash{}(label)); }
  // The same with the label's TextHash already worked out.
  std::uint32_t intern(std::string_view label, std::size_t hash) {
    auto it = ids_.find(label, hash);
    if (it != ids_.end()) return it->second;
    names_.emplace_back(label);
    const auto id = static_cast<std::uint32_t>(names_.size() - 1);
    ids_.emplace(std::string_view(names_.back()), id);
    return id;
  }
  std::optional<std::uint32_t> find(std::string_view label) const {
    auto it = ids_.find(label);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  std::string_view name(std::uint32_t id) const noexcept { return names_[id]; }
  // How many labels the table holds: numbers below it are given and never change.
  std::uint32_t size() const noexcept { return static_cast<std::uint32_t>(names_.size()); }
  // Names these contents: a table changes it only when labels can lose or change their
  // numbers (cleared, moved from), never when it grows, so a number found under a stamp and
  // below the size it was found at keeps its meaning.
  std::uint64_t stamp() const noexcept { return stamp_; }
  void clear() {
    ids_.clear();
    names_.clear();
    stamp_ = new_label_table_stamp();
  }

 private:
  std::deque<std::string> names_;
  absl::flat_hash_map<std::string_view, std::uint32_t, TextHash, TextEq> ids_;
  std::uint64_t stamp_ = new_label_table_stamp();
};

// The labels of one vertex, read as texts in their order.
class VertexLabels {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const std::uint32_t* p, const LabelTable* t) : p_(p), t_(t) {}
    std::string_view operator*() const { return t_->name(*p_); }
    Iterator& operator++() {
      ++p_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator r = *this;
      ++p_;
      return r;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.p_ == b.p_; }

   private:
    const std::uint32_t* p_ = nullptr;
    const LabelTable* t_ = nullptr;
  };

  VertexLabels() = default;
  VertexLabels(const std::uint32_t* ids, std::size_t n, const LabelTable* table) : ids_(ids), n_(n), table_(table) {}
  std::size_t size() const noexcept { return n_; }
  bool empty() const noexcept { return n_ == 0; }
  std::string_view operator[](std::size_t i) const { return table_->name(ids_[i]); }
  // The primary label, or none.
  std::optional<std::string_view> first() const {
    if (n_ == 0) return std::nullopt;
    return (*this)[0];
  }
  bool contains(std::string_view label) const {
    for (std::size_t i = 0; i < n_; ++i)
      if ((*this)[i] == label) return true;
    return false;
  }
  std::vector<std::string> to_vec() const {
    std::vector<std::string> out;
    out.reserve(n_);
    for (std::size_t i = 0; i < n_; ++i) out.emplace_back((*this)[i]);
    return out;
  }
  Iterator begin() const { return Iterator(ids_, table_); }
  Iterator end() const { return Iterator(ids_ + n_, table_); }

 private:
  const std::uint32_t* ids_ = nullptr;
  std::size_t n_ = 0;
  const LabelTable* table_ = nullptr;
};

}  // namespace marrowvine::graph
