#include "graph/vertex_columns.hpp"

#include <limits>
#include <new>
#include <string_view>

#include <absl/container/flat_hash_map.h>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {
namespace {

std::shared_ptr<const VertexColumn> make_column(const TraversalGraph& graph, value::KeyId key, std::uint64_t stamp) {
  auto column = std::make_shared<VertexColumn>();
  column->stamp = stamp;
  column->key = key;
  const std::uint32_t n = graph.vertex_slot_count();
  column->labels.assign(n, VertexColumn::kVacant);
  column->kinds.assign(n, VertexColumn::kAbsent);
  column->values.assign(n, VertexColumn::kNotHeld);
  const TraversalGraph::Slots& slots = graph.slots();
  const value::ResolvedKey resolved(std::string_view(), key);
  // The codes of the texts met so far, keyed by the slots' own texts, which stay
  // put while the column is made.
  absl::flat_hash_map<std::string_view, std::uint16_t> codes;
  bool too_many_texts = false;
  bool held_by_all = true;
  constexpr std::uint32_t kAhead = 16;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (n - i > 2 * kAhead) slots.prefetch_vertex_slot(i + 2 * kAhead);
    if (n - i > kAhead && graph.vertex_slot_occupied(i + kAhead)) {
      if (const auto* p = slots.vertex(i + kAhead).properties.get()) base::prefetch(p);
    }
    if (!graph.vertex_slot_occupied(i)) continue;
    const VertexData& data = slots.vertex(i);
    if (data.labels.empty()) {
      column->labels[i] = VertexColumn::kUnlabelled;
    } else {
      column->labels[i] = data.labels[0] < VertexColumn::kWideLabel ? static_cast<std::uint16_t>(data.labels[0])
                                                                    : VertexColumn::kWideLabel;
    }
    const value::ElementProperty* stored = data.properties ? data.properties->get(resolved) : nullptr;
    if (!stored) {
      held_by_all = false;
      continue;
    }
    const value::Number* number = stored->number_if();
    if (number && number->is_int() && number->as_int() > VertexColumn::kNotHeld &&
        number->as_int() <= std::numeric_limits<std::int32_t>::max()) {
      column->kinds[i] = VertexColumn::kSmallInt;
      column->values[i] = static_cast<std::int32_t>(number->as_int());
    } else if (number && number->is_float()) {
      if (column->floats.empty()) column->floats.assign(n, std::bit_cast<double>(VertexColumn::kNoFloat));
      column->kinds[i] = VertexColumn::kFloat;
      column->floats[i] = number->as_float();
    } else if (stored->is_string() && !too_many_texts) {
      const std::string_view text = stored->str().view();
      auto found = codes.find(text);
      if (found == codes.end()) {
        if (codes.size() == VertexColumn::kMaxTexts) {
          too_many_texts = true;
          column->kinds[i] = VertexColumn::kOther;
          continue;
        }
        found = codes.emplace(text, static_cast<std::uint16_t>(codes.size())).first;
        column->texts.push_back(*stored);
      }
      if (column->codes.empty()) column->codes.assign(n, 0);
      column->kinds[i] = VertexColumn::kText;
      column->codes[i] = found->second;
    } else {
      column->kinds[i] = VertexColumn::kOther;
    }
  }
  if (too_many_texts) {
    // Every text is read from its slot: the table would be about as large as the texts.
    for (std::uint32_t i = 0; i < n; ++i) {
      if (column->kinds[i] == VertexColumn::kText) column->kinds[i] = VertexColumn::kOther;
    }
    std::vector<std::uint16_t>().swap(column->codes);
    std::vector<value::ElementProperty>().swap(column->texts);
  }
  // Floats alone, none of them the stand-in for "none": a read of a float needs no kind.
  bool floats_only = !column->floats.empty() && column->codes.empty();
  for (std::uint32_t i = 0; i < n && floats_only; ++i) {
    const std::uint8_t kind = column->kinds[i];
    floats_only = kind == VertexColumn::kAbsent || (kind == VertexColumn::kFloat && !column->no_float_at(i));
  }
  column->floats_only = floats_only;
  column->held_by_all = held_by_all;
  bool narrow = true;
  for (std::uint32_t i = 0; i < n && narrow; ++i) {
    const std::int32_t v = column->values[i];
    narrow = v == VertexColumn::kNotHeld || (v > VertexColumn::kNotHeldByte && v <= INT8_MAX);
  }
  if (narrow) {
    column->bytes.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::int32_t v = column->values[i];
      column->bytes[i] = v == VertexColumn::kNotHeld ? VertexColumn::kNotHeldByte : static_cast<std::int8_t>(v);
    }
    std::vector<std::int32_t>().swap(column->values);
  }
  return column;
}

}  // namespace

std::size_t VertexColumn::footprint() const noexcept {
  std::size_t bytes = sizeof(*this) + labels.capacity() * sizeof(labels[0]) + kinds.capacity() +
                      this->bytes.capacity() + values.capacity() * sizeof(values[0]) +
                      floats.capacity() * sizeof(floats[0]) + codes.capacity() * sizeof(codes[0]) +
                      texts.capacity() * sizeof(texts[0]);
  for (const value::ElementProperty& t : texts) {
    if (t.is_string()) bytes += t.str().size();
  }
  return bytes;
}

std::shared_ptr<const VertexColumn> VertexColumns::get(const TraversalGraph& graph, value::KeyId key) {
  if (key == value::kNoKeyId) return nullptr;
  const std::uint64_t stamp = graph.slots().key_stamp(key);
  std::lock_guard<std::mutex> lock(mutex_);
  Entry* entry = nullptr;
  for (Entry& e : entries_) {
    if (e.key == key) entry = &e;
  }
  if (!entry) {
    if (entries_.size() >= kKeys) entries_.erase(entries_.begin());
    entries_.push_back(Entry{key, stamp, nullptr});
    return nullptr;
  }
  // The stamp alone tells the state; the size check keeps a reader from ever
  // indexing past the slots should the two disagree.
  if (entry->column && entry->column->stamp == stamp && entry->column->size() == graph.vertex_slot_count()) {
    return entry->column;
  }
  entry->column.reset();
  if (entry->asked != stamp) {
    entry->asked = stamp;
    return nullptr;
  }
  try {
    entry->column = make_column(graph, key, stamp);
  } catch (const std::bad_alloc&) {
    // The scan then reads the slots, as without a column.
    return nullptr;
  }
  return entry->column;
}

std::shared_ptr<const VertexColumn> VertexColumns::kept(const TraversalGraph& graph, value::KeyId key) {
  if (key == value::kNoKeyId) return nullptr;
  const std::uint64_t stamp = graph.slots().key_stamp(key);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Entry& e : entries_) {
    if (e.key == key && e.column && e.column->stamp == stamp && e.column->size() == graph.vertex_slot_count()) {
      return e.column;
    }
  }
  return nullptr;
}

}  // namespace marrowvine::graph
