#include "traversal/step/support/stored_key.hpp"

#include "traversal/step/support/column_held.hpp"

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"

namespace marrowvine::traversal::step::support {

using graph::VertexColumn;

StoredKey::StoredKey(const graph::TraversalGraph& store, std::string_view key) : store_(store), key_(key) {}

StoredKey::~StoredKey() = default;

namespace {
// Asking twice in one state of the graph makes a column, a pass over every slot:
// worth it only for a read of a good share of them.
constexpr std::uint64_t kColumnShare = 16;
}  // namespace

void StoredKey::take_column(std::uint64_t reads) {
    // A column kept already costs nothing more, and beats the slots and maps for a read of any size.
    if (key_.id() == value::kNoKeyId) return;
    column_ = reads * kColumnShare < store_.vertex_slot_count() ? store_.kept_vertex_column(key_.id())
                                                                : store_.vertex_column(key_.id());
}

std::uint64_t StoredKey::asked_at() const {
    return (std::uint64_t{store_.vertex_slot_count()} + kColumnShare - 1) / kColumnShare;
}

void StoredKey::prefetch_held(std::uint32_t slot) const {
    if (!column_ || slot >= column_->size()) return;
    store_.prefetch_vertex_generation(slot);
    prefetch_column_held(*column_, slot);
}

HeldKey held_in_map(const value::PropertyMap* props, const value::ResolvedKey& key) {
    HeldKey held;
    const value::ElementProperty* stored = props ? props->get(key) : nullptr;
    if (!stored) return held;
    held.stored = stored;
    if (const value::Number* n = stored->number_if()) {
        if (n->is_int()) {
            held.kind = HeldKey::kInteger;
            held.integer = n->as_int();
        } else {
            held.kind = HeldKey::kFloat;
            held.floating = n->as_float();
        }
    } else {
        held.kind = stored->is_string() ? HeldKey::kText : HeldKey::kOther;
    }
    return held;
}

HeldKey StoredKey::from_map(const value::PropertyMap* props) const { return held_in_map(props, key_); }

HeldKey StoredKey::read(graph::EdgeHandle h) const {
    // As a property read of an edge: a removed edge, or one that never had a map, has none.
    return from_map(store_.is_live(h) ? store_.edge_properties_at(h.index) : nullptr);
}

void StoredKey::prefetch_edge(std::uint32_t slot) const {
    if (slot >= store_.edge_slot_count()) return;
    store_.slots().prefetch_edge_label(slot);
    store_.prefetch_edge_generation(slot);
    if (const value::PropertyMap* props = store_.edge_properties_at(slot)) base::prefetch(props);
}

namespace {

// What `column` holds of the vertex `h`, its map read where the column cannot say. Made where it
// is returned, field by field (one variable returned, and a call of its own so that it stays so):
// built aside and copied out, its wide loads would wait on the narrow stores just made, a stall on
// every vertex of a column read.
[[gnu::noinline]] HeldKey column_read(const graph::TraversalGraph& store, const VertexColumn& column,
                                      const value::ResolvedKey& key, graph::VertexHandle h) {
    HeldKey held = column_held(store, column, h);
    if (held.kind == HeldKey::kOther && !held.stored) held = held_in_map(store.vertex_properties(h), key);
    return held;
}

}  // namespace

HeldKey StoredKey::read(graph::VertexHandle h) const {
    if (!column_) return from_map(store_.vertex_properties(h));
    return column_read(store_, *column_, key_, h);
}

std::pair<const value::tv::VertexProperty*, std::size_t> ReferencedKey::reference(const value::TraverserValue& v) {
    const auto* p = store_ ? v.as<value::tv::VertexProperty>() : nullptr;
    if (!p || !p->lazy_value || value::is_element_key(p->key.view())) return {};
    for (std::size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i]->key == p->key.view()) return {p, i};
    }
    if (keys_.size() == kKeys) return {};
    keys_.push_back(std::make_unique<Keyed>(*store_, p->key.view()));
    if (columns_) keys_.back()->stored.take_column(reads_);
    return {p, keys_.size() - 1};
}

std::optional<std::pair<HeldKey, std::size_t>> ReferencedKey::read(const value::TraverserValue& v) {
    const auto [p, at] = reference(v);
    if (!p) return std::nullopt;
    return std::make_pair(keys_[at]->stored.read(p->owner), at);
}

void ReferencedKey::prefetch(const value::TraverserValue& v) {
    const auto [p, at] = reference(v);
    if (p && keys_[at]->stored.has_column()) keys_[at]->stored.prefetch_held(p->owner.index);
}

HeldLabel StoredLabel::read(graph::VertexHandle h) const {
    HeldLabel held;
    const auto& slots = store_.slots();
    if (h.index >= slots.vertex_slot_count() || h.index >= store_.vertex_generation_count()) return held;
    // A vacant slot's byte says so: the slot itself is not read to tell a live vertex.
    const std::uint8_t byte = slots.vertex_label_byte(h.index);
    if (byte == graph::kByteVacant || store_.vertex_generation(h.index) != h.generation) return held;
    held.kind = HeldLabel::kNumber;
    if (byte < graph::kByteReadTag) {
        held.number = byte;
        return held;
    }
    if (byte == graph::kByteUnlabelled) {
        held.kind = HeldLabel::kNone;
        return held;
    }
    const std::uint32_t tag = slots.vertex_tag(h.index);
    if (tag == graph::kTagUnlabelled || tag == graph::kTagVacant) {
        held.kind = tag == graph::kTagUnlabelled ? HeldLabel::kNone : HeldLabel::kGone;
        return held;
    }
    if (tag != graph::kTagReadSlot) {
        held.number = tag;
        return held;
    }
    // Several labels: the first is the one a label read gives.
    const auto& labels = slots.vertex(h.index).labels;
    if (labels.empty()) {
        held.kind = HeldLabel::kNone;
        return held;
    }
    held.number = labels[0];
    return held;
}

HeldLabel StoredLabel::read(graph::EdgeHandle h) const {
    HeldLabel held;
    // Liveness and label from the label byte and the generation: no edge slot is read
    // but for a wide number.
    if (!store_.is_live(h)) return held;
    const std::uint32_t label = store_.edge_label_number_at(h.index);
    held.kind = label == graph::kNoLabel ? HeldLabel::kNone : HeldLabel::kNumber;
    held.number = label;
    return held;
}

HeldLabel StoredLabel::read(const value::TraverserValue& v) const {
    if (const auto* vertex = v.as<value::tv::Vertex>()) return read(vertex->handle);
    if (const auto* edge = v.as<value::tv::Edge>()) return read(edge->handle);
    return HeldLabel{};
}

void StoredLabel::prefetch(const value::TraverserValue& v) const {
    if (const auto* vertex = v.as<value::tv::Vertex>()) {
        prefetch_vertex(vertex->handle.index);
    } else if (const auto* edge = v.as<value::tv::Edge>()) {
        prefetch_edge(edge->handle.index);
    }
}

std::string_view StoredLabel::text(std::uint32_t number) const { return store_.label_text(number); }

void StoredLabel::prefetch_vertex(std::uint32_t slot) const {
    if (slot >= store_.slots().vertex_slot_count()) return;
    store_.slots().prefetch_vertex_tag(slot);
    store_.prefetch_vertex_generation(slot);
}

void StoredLabel::prefetch_edge(std::uint32_t slot) const {
    store_.slots().prefetch_edge_label(slot);
    store_.prefetch_edge_generation(slot);
}

}  // namespace marrowvine::traversal::step::support
