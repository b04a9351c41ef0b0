#include "traversal/physical/end_order.hpp"

#include <algorithm>

#include "graph/vertex_columns.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal::physical {

namespace {

// Leaves the `keep` first of `keys` by `before` (a total order), in that order: a pass for
// one, a partial sort for a few, else a sort of them all.
template <class Key, class Before>
void select_leading(std::vector<Key>& keys, std::uint64_t keep, Before before) {
    if (keep == 0) {
        keys.clear();
    } else if (keep == 1 && keys.size() > 1) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < keys.size(); ++i) best = before(keys[i], keys[best]) ? i : best;
        std::swap(keys[0], keys[best]);
        keys.resize(1);
    } else if (keep < keys.size()) {
        std::partial_sort(keys.begin(), keys.begin() + std::ptrdiff_t(keep), keys.end(), before);
        keys.resize(std::size_t(keep));
    } else {
        std::sort(keys.begin(), keys.end(), before);
    }
}

}  // namespace

EndOrder::EndOrder(const graph::TraversalGraph::Slots& slots, value::ResolvedKey key,
                   std::shared_ptr<const graph::VertexColumn> column, bool descending)
    : slots_(slots), key_(std::move(key)), column_(std::move(column)), descending_(descending) {}

const value::ElementProperty* EndOrder::stored(std::uint32_t slot) const {
    const value::PropertyMap* props = slots_.vertex(slot).properties.get();
    return props ? props->get(key_) : nullptr;
}

// The keys when every end holding the key holds an integer, the commonest key, compared as
// numbers alone; false at the first other value.
bool EndOrder::integers(const std::vector<std::uint32_t>& ends, std::size_t from) {
    ints_.clear();
    for (std::size_t i = from; i < ends.size(); ++i) {
        const std::uint32_t slot = ends[i];
        const auto at = std::uint32_t(i - from);
        if (column_) {
            // The ends are live occupants of their slots, which the column describes as they stand.
            if (const std::int32_t v = column_->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                ints_.push_back({v, at, slot});
                continue;
            }
            const std::uint8_t kind = column_->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) continue;
            if (kind == graph::VertexColumn::kFloat || kind == graph::VertexColumn::kText) return false;
        }
        const value::ElementProperty* held = stored(slot);
        if (!held) continue;
        const value::Number* num = held->number_if();
        if (!num || !num->is_int()) return false;
        ints_.push_back({num->as_int(), at, slot});
    }
    return true;
}

// The keys as the order step makes them of a vertex's stored value: a number or a plain text
// itself, a compressed text read out; false for any other value.
bool EndOrder::values(const std::vector<std::uint32_t>& ends, std::size_t from) {
    values_.clear();
    for (std::size_t i = from; i < ends.size(); ++i) {
        const std::uint32_t slot = ends[i];
        const auto at = std::uint32_t(i - from);
        if (column_) {
            if (const std::int32_t v = column_->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                values_.push_back({value::ElementProperty::integer(v), at, slot});
                continue;
            }
            switch (column_->kinds[slot]) {
                case graph::VertexColumn::kAbsent: continue;
                case graph::VertexColumn::kFloat:
                    values_.push_back({value::ElementProperty::floating(column_->float_at(slot)), at, slot});
                    continue;
                case graph::VertexColumn::kText: values_.push_back({column_->text_at(slot), at, slot}); continue;
                default: break;
            }
        }
        const value::ElementProperty* held = stored(slot);
        if (!held) continue;
        if (held->is_number()) {
            values_.push_back({*held, at, slot});
        } else if (step::support::keys_as_itself(*held)) {
            values_.push_back({held->to_logical(), at, slot});
        } else {
            return false;
        }
    }
    return true;
}

bool EndOrder::sort(std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep) {
    const bool desc = descending_;
    if (integers(ends, from)) {
        select_leading(ints_, keep, [desc](const IntKey& a, const IntKey& b) {
            if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
            return a.at < b.at;
        });
        ends.resize(from);
        for (const IntKey& k : ints_) ends.push_back(k.slot);
        return true;
    }
    if (!values(ends, from)) return false;
    select_leading(values_, keep, [desc](const ValueKey& a, const ValueKey& b) {
        const auto ord = value::compare_element_property(a.key, b.key);
        if (ord != 0) return desc ? ord > 0 : ord < 0;
        return a.at < b.at;
    });
    ends.resize(from);
    for (const ValueKey& k : values_) ends.push_back(k.slot);
    return true;
}

}  // namespace marrowvine::traversal::physical
