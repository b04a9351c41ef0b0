/*
 * Moves either the keys or the values out of a keyed value and gives an error for a value that has
 * neither. process() first obtains a value it owns, either converted from the stored property
 * behind a reference or cloned from the traverser, and hands it to pick_from_map(). That function
 * takes the value apart by kind, or returns it with `picked` false so that process() can name the
 * type it met in the cast error.
 */
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::map_steps {
namespace {

namespace tv = value::tv;

// `actual` is the type name found. Records and paths are accepted too, although the expected type
// reads "map or entry" in every case.
BoxedError select_column_error(std::string actual) {
    return boxed(TraverserError::cast_exception_target("map or entry", std::move(actual), std::nullopt, std::nullopt));
}

// Consumes the map and keeps the order of its entries: {a: 1, b: 2} gives [a, b] or [1, 2].
TraverserValue pick_object(Column column, value::StreamMap map) {
    auto entries = std::move(map).into_entries();
    std::vector<TraverserValue> out;
    out.reserve(entries.size());
    for (auto& e : entries) out.push_back(std::move(column == Column::keys ? e.key : e.value));
    return TraverserValue::array(std::move(out));
}

}  // namespace

// Takes `value` apart by moving from it, so a caller that still needs the original passes a clone.
StepSelectColumn::Pick StepSelectColumn::pick_from_map(Column column, TraverserValue value) {
    const bool keys = column == Column::keys;
    switch (value.kind()) {
        case value::TvKind::Object: return {true, pick_object(column, std::move(value.object_map_mut()))};
        case value::TvKind::Record: {
            auto& r = *value.as<tv::Record>();
            std::vector<TraverserValue> out;
            if (keys) {
                // A record without a key table gives an empty list of keys.
                if (r.keys) {
                    out.reserve(r.keys->size());
                    for (const auto& k : *r.keys) out.push_back(TraverserValue::computed_string(k.view()));
                }
            } else {
                out = std::move(r.values);
            }
            return {true, TraverserValue::array(std::move(out))};
        }
        case value::TvKind::Entry: {
            auto& e = *value.as<tv::Entry>();
            // An entry gives its key or value bare, not in a list: a=1 gives a or 1.
            return {true, std::move(keys ? e.pair->key : e.pair->value)};
        }
        case value::TvKind::Path: {
            auto& steps = value.as<tv::Path>()->path.steps;
            if (keys) return {true, TraverserValue::path_labels(steps)};
            std::vector<TraverserValue> out;
            out.reserve(steps.size());
            for (auto& s : steps) out.push_back(std::move(s.held));
            return {true, TraverserValue::array(std::move(out))};
        }
        case value::TvKind::Computed: {
            const auto& p = value.as<tv::Computed>()->value;
            // A stored map is converted first and then goes through the switch again; `p` refers
            // to the moved value and must not be read after that.
            if (p.kind() == value::PropertyKind::PropertyMap || p.is_value_map()) {
                TraverserValue converted = TraverserValue::from(std::move(value.as<tv::Computed>()->value));
                return pick_from_map(column, std::move(converted));
            }
            return {false, std::move(value)};
        }
        default: return {false, std::move(value)};
    }
}

void StepSelectColumn::fmt(std::string& out) const {
    out += "select(";
    out += value::column::token_literal(column_);
    out += ')';
}

TResult<TraverserValue> StepSelectColumn::process(TraverserContext& ctx, const Traverser& t) const {
    TraverserValue v;
    if (t.value.kind() == value::TvKind::VertexProperty || t.value.kind() == value::TvKind::EdgeProperty) {
        const value::ElementProperty* stored = step::support::local_scope::stored_value(ctx.reader(), t.value);
        if (!stored) return std::unexpected(select_column_error("null"));
        // Checked before the conversion, so that the error can name the stored property's own
        // type.
        if (stored->kind() != value::PropertyKind::PropertyMap && !stored->is_value_map()) {
            return std::unexpected(select_column_error(value_type_name(*stored)));
        }
        v = TraverserValue::from(*stored);
    } else {
        // The traverser is const and picking moves parts out, hence the clone.
        v = t.value.clone();
    }
    Pick pick = pick_from_map(column_, std::move(v));
    if (pick.picked) return std::move(pick.value);
    // A computed value names its inner property type; other kinds index a name table by enum
    // value, so that table must keep the order of TvKind.
    if (const auto* c = pick.value.as<tv::Computed>()) return std::unexpected(select_column_error(value_type_name(c->value)));
    return std::unexpected(select_column_error(std::string(error::kValueKindNames[static_cast<std::size_t>(pick.value.kind())])));
}

}  // namespace marrowvine::traversal::map_steps
