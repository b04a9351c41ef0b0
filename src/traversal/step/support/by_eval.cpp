#include "traversal/step/support/by_eval.hpp"

#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/end_keys.hpp"
#include "value/json_path/json_path.hpp"
#include "value/modulator.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::support {

namespace {

// The first result of a by() child run from `start`.
value::Fetched child_value(TraverserContext& ctx, const Traverser& start, const By::Traversal& k) {
    const AnonymousTraversal& level = k.level;
    // A counted child's count is taken as it is, with no traverser made to hold it.
    if (start.bulk == 1 || !level.has_side_effects) {
        if (auto counted = level.direct_count_value(ctx, start)) return std::optional<TraverserValue>(std::move(*counted));
    }
    // An edge's end then one key of it: the end's reference read with no child run.
    if (level.level_runs & physical::kEndKeyRun) {
        if (auto read = physical::end_key_first(ctx, level, start)) return std::move(*read);
    }
    auto first = level.first(ctx, start);
    if (!first) return std::unexpected(std::move(first.error()));
    if (!*first) return std::optional<TraverserValue>();
    return std::optional<TraverserValue>(std::move((*first)->value));
}

// fetch_by() of a traverser with `value`, or of `value` alone (`t` null) for a by() that runs no child.
value::Fetched fetch_by_of(TraverserContext& ctx, const TraverserValue& value, const Traverser* t, const By& by) {
    using value::ByForm;
    // A child runs straight away: the general read below would only hand the run back to it.
    if (const auto* k = by.as<By::Traversal>(); k && t) return child_value(ctx, *t, *k);
    if (ctx.column_keys) {
        // A vertex's key from its column where that holds the value; else the plain read below.
        const auto* key = by.as<By::Property>();
        const auto* vertex = value.as<value::tv::Vertex>();
        if (key && vertex) {
            if (auto v = ctx.column_keys->read(*vertex, key->key)) return std::optional<TraverserValue>(std::move(*v));
        }
    }
    if (by.as<By::Id>() || by.as<By::Label>()) {
        // T.id and T.label of an element, read as the general read below reads them, without
        // the view of the by() it makes for any form.
        const value::TvKind kind = value.kind();
        if (kind == value::TvKind::Vertex || kind == value::TvKind::Edge) {
            auto text = by.as<By::Id>() ? TraverserValue::fetch_id(ctx.reader(), value)
                                        : TraverserValue::fetch_label(ctx.reader(), value);
            if (!text) return std::unexpected(std::move(text.error()));
            if (!*text) return std::optional<TraverserValue>();
            return std::optional<TraverserValue>(TraverserValue::computed_string((*text)->get()));
        }
    }
    value::ByView view;
    std::optional<value::json_path::JsonPath> path;
    std::vector<value::SmallString> labels;
    // What a child run needs, behind one pointer: the call then fits inside the std::function.
    struct ChildRun {
        TraverserContext& ctx;
        const Traverser* t;
        const By::Traversal* k = nullptr;
    } child{ctx, t};
    std::visit(
        [&](const auto& k) {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, By::Property>) {
                view.form = ByForm::PropertyKey;
                view.key = k.key;
            } else if constexpr (std::is_same_v<K, By::Traversal>) {
                view.form = ByForm::Traversal;
                child.k = &k;
                view.run_child = [&child]() -> value::Fetched { return child_value(child.ctx, *child.t, *child.k); };
            } else if constexpr (std::is_same_v<K, By::OrderBy>) {
                view.form = ByForm::Order;
            } else if constexpr (std::is_same_v<K, By::Label>) {
                view.form = ByForm::TLabel;
            } else if constexpr (std::is_same_v<K, By::Id>) {
                view.form = ByForm::TId;
            } else if constexpr (std::is_same_v<K, By::Value>) {
                view.form = ByForm::TValue;
            } else if constexpr (std::is_same_v<K, By::Identity>) {
                view.form = ByForm::Identity;
            } else if constexpr (std::is_same_v<K, By::Key>) {
                view.form = ByForm::TKey;
            } else if constexpr (std::is_same_v<K, By::Count>) {
                view.form = ByForm::Count;
            } else if constexpr (std::is_same_v<K, By::JsonPath>) {
                view.form = ByForm::JsonPath;
                if (auto p = value::json_path::JsonPath::from_str(k.path_text)) path = std::move(*p);
            } else if constexpr (std::is_same_v<K, By::VertexLabels>) {
                view.form = ByForm::VertexLabels;
                for (const auto& l : k.labels) labels.emplace_back(l);
            } else if constexpr (std::is_same_v<K, By::ColumnBy>) {
                view.form = ByForm::Column;
                view.column = k.column;
            }
        },
        by.kind());
    if (path) view.path = &*path;
    view.labels = labels;
    return value::fetch_traverser_value_by(ctx.reader(), value, view);
}

}  // namespace

value::Fetched fetch_by(TraverserContext& ctx, const Traverser& t, const By& by) {
    return fetch_by_of(ctx, t.value, &t, by);
}

value::Fetched fetch_by_value(TraverserContext& ctx, const TraverserValue& value, const By& by) {
    if (by.as<By::Traversal>()) {
        // The child reads its own copy: `value` may lie where the child's path pushes move things.
        const Traverser t(value, PathRef::none(), 1, ctx.initial_sack);
        return fetch_by_of(ctx, t.value, &t, by);
    }
    return fetch_by_of(ctx, value, nullptr, by);
}

const value::ElementProperty* element_key(TraverserContext& ctx, const TraverserValue& element,
                                          const std::string& key, value::KeyId key_id) {
    const value::ResolvedKey resolved =
        key_id == value::kNoKeyId ? value::ResolvedKey(key) : value::ResolvedKey(key, key_id);
    const value::PropertyMap* props = nullptr;
    if (const auto* v = element.as<value::tv::Vertex>()) {
        props = ctx.reader().vertex_property_map(v->handle);
    } else if (const auto m = ctx.reader().edge_property_map(element.as<value::tv::Edge>()->handle)) {
        props = *m;
    }
    return props ? props->get(resolved) : nullptr;
}

void set_stored(TraverserValue& into, const value::ElementProperty& stored) {
    using value::PropertyKind;
    switch (stored.kind()) {
        case PropertyKind::Compressed:
        case PropertyKind::Array:
        case PropertyKind::PropertyMap:
        case PropertyKind::VertexRef:
        case PropertyKind::EdgeRef:
        case PropertyKind::ValueMap: into = TraverserValue::from(stored.to_logical()); return;
        default: break;
    }
    if (stored.holds_compressed_within(0)) {
        into = TraverserValue::from(stored.to_logical());
        return;
    }
    into.variant().emplace<value::tv::Computed>(stored, value::VertexHandle{});
}

AnonymousTraversal* by_traversal(By& by) {
    if (auto* k = by.as<By::Traversal>()) return &k->level;
    return nullptr;
}

}  // namespace marrowvine::traversal::step::support
