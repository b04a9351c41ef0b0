#include "traversal/step/support/stored_key.hpp"

#include "traversal/step/support/column_held.hpp"

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"

namespace marrowvine::traversal::step::support {

using graph::VertexColumn;

StoredKey::StoredKey(const graph::TraversalGraph& store, std::string_view key) : store_(store), key_(key) {}

StoredKey::~StoredKey() = default;

void StoredKey::take_column(std::uint64_t reads) {
    // Asking twice in one state of the graph makes a column, a pass over every slot:
    // worth it only for a read of a good share of them.
    constexpr std::uint64_t kShare = 16;
    if (key_.id() == value::kNoKeyId || reads * kShare < store_.vertex_slot_count()) return;
    column_ = store_.vertex_column(key_.id());
}

void StoredKey::prefetch_held(std::uint32_t slot) const {
    if (!column_ || slot >= column_->size()) return;
    store_.prefetch_vertex_generation(slot);
    base::prefetch(&column_->kinds[slot]);
    base::prefetch(column_->value_address(slot));
    if (!column_->floats.empty()) base::prefetch(&column_->floats[slot]);
    if (!column_->codes.empty()) base::prefetch(&column_->codes[slot]);
}

HeldKey StoredKey::from_map(const value::PropertyMap* props) const {
    HeldKey held;
    const value::ElementProperty* stored = props ? props->get(key_) : nullptr;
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

HeldKey StoredKey::read(graph::VertexHandle h) const {
    if (!column_) return from_map(store_.vertex_properties(h));
    const HeldKey held = column_held(store_, *column_, h);
    if (held.kind == HeldKey::kOther && !held.stored) return from_map(store_.vertex_properties(h));
    return held;
}

}  // namespace marrowvine::traversal::step::support
