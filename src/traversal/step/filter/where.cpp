#include "traversal/step/filter/where.hpp"

#include <absl/container/flat_hash_set.h>

#include "traversal/optimizer/path_analysis.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/step/literal_values.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::step::filter {

namespace {

using value::predicate::SideEffectSource;
using value::predicate::SideEffectView;

// One side effect as the predicate's where() lookups read it: a list is read where it lies, the
// whole value made only when a test asks for it.
class HeldSideEffect final : public SideEffectView {
 public:
    explicit HeldSideEffect(const SideEffectValue& se) : se_(se) {
        if (const auto* one = std::get_if<SideEffectValue::SingleValue>(&se.kind)) {
            kind_ = Kind::OneValue;
            one_ = one->value;
        } else if (const auto* list = std::get_if<SideEffectValue::List>(&se.kind)) {
            kind_ = Kind::ValueList;
            items_ = list->values;
        } else if (const auto* set = std::get_if<SideEffectValue::Set>(&se.kind)) {
            kind_ = Kind::ValueList;
            set_items_.assign(set->values.begin(), set->values.end());
            items_ = set_items_;
        } else if (std::holds_alternative<SideEffectValue::Subgraph>(se.kind)) {
            kind_ = Kind::Subgraph;
        } else {
            kind_ = Kind::GroupBucket;
        }
    }
    Kind kind() const override { return kind_; }
    const TraverserValue* one_value() const override { return &one_; }
    std::span<const TraverserValue> value_list() const override { return items_; }
    std::size_t traverser_count() const override { return 0; }
    const TraverserValue& traverser_value(std::size_t) const override { return one_; }
    const value::ElementProperty* property_value() const override { return nullptr; }
    TraverserValue to_traverser_value() const override { return se_.to_traverser_value(); }

 private:
    const SideEffectValue& se_;
    Kind kind_ = Kind::OneValue;
    TraverserValue one_;
    std::span<const TraverserValue> items_;
    std::vector<TraverserValue> set_items_;
};

// The run's side effects for one predicate test; each key is read on first use.
class RunSideEffects final : public SideEffectSource {
 public:
    explicit RunSideEffects(const SideEffectMap& map) : map_(map) {}
    bool empty() const override { return map_.empty(); }
    const SideEffectView* find(std::string_view key) const override {
        for (const auto& [k, v] : held_) {
            if (k == key) return v.get();
        }
        auto it = map_.find(key);
        if (it == map_.end()) return nullptr;
        held_.emplace_back(std::string(key), std::make_unique<HeldSideEffect>(it->second));
        return held_.back().second.get();
    }

 private:
    const SideEffectMap& map_;
    mutable std::vector<std::pair<std::string, std::unique_ptr<HeldSideEffect>>> held_;
};

class WhereProjector final : public value::predicate::ByProjector {
 public:
    WhereProjector(const std::vector<By>& by, const std::vector<value::KeyId>& key_ids, bool with_path,
                   TraverserContext& ctx)
        : by_(by), key_ids_(key_ids), with_path_(with_path), ctx_(ctx) {}
    std::size_t count() const override { return by_.size(); }
    value::Fetched project(std::size_t index, const TraverserValue& v) override {
        // An element's key is read in its map by number, with no traverser made for it.
        const auto* key = by_[index].as<By::Property>();
        if (key && (v.kind() == value::TvKind::Vertex || v.kind() == value::TvKind::Edge)) {
            if (const auto* stored = support::element_key(ctx_, v, key->key, key_ids_[index])) {
                return value::Fetched(std::in_place, TraverserValue::from(stored->to_logical()));
            }
            return std::optional<TraverserValue>();
        }
        return support::project_object(by_[index], with_path_, ctx_, v);
    }

 private:
    const std::vector<By>& by_;
    const std::vector<value::KeyId>& key_ids_;
    bool with_path_;
    TraverserContext& ctx_;
};

}  // namespace

// Which vertices and edges a list side effect holds, read once for the run: a list only grows
// while a run lasts, so each test reads just the values appended since the last one. A list
// met at another address (it grew into a new buffer, or the key now holds another list) is
// read again from its start. A list that holds anything but vertices and edges has no index,
// and its tests pass over it as before.
class SideEffectIndexes {
 public:
    struct Index {
        const TraverserValue* data = nullptr;
        std::size_t read = 0;
        bool elements_only = true;
        absl::flat_hash_set<value::VertexHandle, value::HandleHash> vertices;
        absl::flat_hash_set<value::EdgeHandle, value::HandleHash> edges;

        // Whether the list holds `v`, a vertex or an edge, as a pass comparing it with each value would
        // find: only a vertex equals a vertex, by handle, and likewise an edge.
        bool holds(const TraverserValue& v) const {
            if (const auto* x = v.as<value::tv::Vertex>()) return vertices.contains(x->handle);
            return edges.contains(v.as<value::tv::Edge>()->handle);
        }
    };

    // The index of the list under `key` as it stands; null when the list holds other values.
    const Index* of(std::string_view key, const std::vector<TraverserValue>& list) {
        Index* index = nullptr;
        for (auto& [k, held] : held_) {
            if (k == key) index = &held;
        }
        if (index == nullptr) index = &held_.emplace_back(std::string(key), Index{}).second;
        if (index->data != list.data() || index->read > list.size()) {
            *index = Index{};
            index->data = list.data();
        }
        for (; index->elements_only && index->read < list.size(); ++index->read) {
            const TraverserValue& v = list[index->read];
            if (const auto* x = v.as<value::tv::Vertex>()) {
                index->vertices.insert(x->handle);
            } else if (const auto* e = v.as<value::tv::Edge>()) {
                index->edges.insert(e->handle);
            } else {
                index->elements_only = false;
            }
        }
        return index->elements_only ? index : nullptr;
    }

 private:
    std::vector<std::pair<std::string, Index>> held_;
};

namespace {

// The index of the list side effect under `key`; null where there is none.
const SideEffectIndexes::Index* listed_index(TraverserContext& ctx, std::string_view key) {
    auto it = ctx.side_effects.find(key);
    if (it == ctx.side_effects.end()) return nullptr;
    const auto* list = std::get_if<SideEffectValue::List>(&it->second.kind);
    if (list == nullptr) return nullptr;
    auto& indexes = ctx.scratch().side_effect_indexes;
    if (!indexes) indexes = std::make_shared<SideEffectIndexes>();
    return indexes->of(key, list->values);
}

// The key of a within(key) or without(key), and whether it is within(); none for another predicate.
std::optional<std::pair<std::string_view, bool>> listed_key(const P& p) {
    if ((p.kind() != P::Kind::within && p.kind() != P::Kind::without) || p.operands().size() != 1) return std::nullopt;
    const value::SmallString* key = p.operands().front().as_string();
    if (key == nullptr) return std::nullopt;
    return std::pair<std::string_view, bool>(key->view(), p.kind() == P::Kind::within);
}

// where(P.within(key)) and where(P.without(key)) of a vertex or an edge against a list side effect
// of elements: the verdict by one lookup. None where the general test must decide (another
// predicate, no such side effect, another kind of value or list).
std::optional<bool> listed_in_side_effect(TraverserContext& ctx, const P& p, const TraverserValue& tested) {
    const auto listed = listed_key(p);
    if (!listed || (tested.kind() != value::TvKind::Vertex && tested.kind() != value::TvKind::Edge)) {
        return std::nullopt;
    }
    const SideEffectIndexes::Index* index = listed_index(ctx, listed->first);
    if (index == nullptr) return std::nullopt;
    return index->holds(tested) == listed->second;
}

// What the vertex `v` holds under `key` as where()'s by(key) reads it: from the key's column where
// the column key read is open and the column says, else from the vertex's map.
support::HeldKey held_key(TraverserContext& ctx, const value::tv::Vertex& v, const std::string& key,
                          value::KeyId key_id) {
    if (ctx.column_keys) {
        const support::HeldKey h = ctx.column_keys->read_held(v, key);
        if (h.kind != support::HeldKey::kMissing && (h.kind != support::HeldKey::kOther || h.stored)) return h;
    }
    const value::PropertyMap* props = ctx.reader().vertex_property_map(v.handle);
    return support::held_in_map(props,
                                key_id == value::kNoKeyId ? value::ResolvedKey(key) : value::ResolvedKey(key, key_id));
}

// where(P.eq(label)) and where(P.neq(label)) by one key, of a vertex against the labelled vertex:
// the two keys read in place and compared where both are integers or both plain texts, which the
// predicate compares by value and by bytes; a side without the key drops the traverser, as its
// projection gives no value. None where the general test decides: other objects, other values.
std::optional<bool> keyed_labelled_equality(TraverserContext& ctx, const Traverser& t, std::string_view label, bool eq,
                                            const std::string& key, value::KeyId key_id) {
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v) return std::nullopt;
    const TraverserValue* labelled = value::predicate::find_labelled_ref(&ctx.paths, t.path, label);
    const auto* other = labelled ? labelled->as<value::tv::Vertex>() : nullptr;
    if (!other) return std::nullopt;
    using support::HeldKey;
    const HeldKey a = held_key(ctx, *v, key, key_id);
    if (a.kind == HeldKey::kMissing) return false;
    if (a.kind != HeldKey::kInteger && a.kind != HeldKey::kText) return std::nullopt;
    const HeldKey b = held_key(ctx, *other, key, key_id);
    if (b.kind == HeldKey::kMissing) return false;
    if (a.kind != b.kind) return std::nullopt;
    if (a.kind == HeldKey::kInteger) return (a.integer == b.integer) == eq;
    // Codes of one column are one per distinct text.
    if (a.code >= 0 && b.code >= 0) return (a.code == b.code) == eq;
    return (*a.stored->as_str() == *b.stored->as_str()) == eq;
}

}  // namespace

const absl::flat_hash_set<value::VertexHandle, value::HandleHash>* listed_vertices(TraverserContext& ctx,
                                                                                 std::string_view key) {
    const SideEffectIndexes::Index* index = listed_index(ctx, key);
    return index ? &index->vertices : nullptr;
}

// ---- where(P), where(label, P) ----

void StepWhereP::fmt(std::string& out) const {
    out += "where(";
    if (start_label_) {
        out += literal::script_string(*start_label_);
        out += ", ";
    }
    value::predicate::write_predicate(out, predicate_);
    out += ')';
    for (const auto& by : by_modulators_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

TResult<bool> StepWhereP::process(TraverserContext& ctx, const Traverser& t) const {
    if (auto e = by_check_.check("where")) return fail(std::move(*e));
    std::optional<TraverserValue> labelled;
    if (start_label_) {
        auto v = scope_value(ctx, t, *start_label_);
        if (!v) return std::unexpected(std::move(v.error()));
        if (!*v) return false;
        labelled = std::move(**v);
    }
    const TraverserValue& tested = labelled ? *labelled : t.value;
    if (by_modulators_.empty()) {
        if (auto listed = listed_in_side_effect(ctx, predicate_, tested)) return *listed;
    }
    // Under the column key read (the plan marked the step and the run allows it).
    if (ctx.column_keys && !start_label_ && by_modulators_.size() == 1) {
        const P::Kind kind = predicate_.kind();
        const auto* key = by_modulators_.front().as<By::Property>();
        const value::SmallString* label =
            (kind == P::Kind::eq || kind == P::Kind::neq) && predicate_.operands().size() == 1
                ? predicate_.operands().front().as_string()
                : nullptr;
        if (key && label) {
            if (auto kept =
                    keyed_labelled_equality(ctx, t, label->view(), kind == P::Kind::eq, key->key, by_key_ids_[0])) {
                return *kept;
            }
        }
    }
    RunSideEffects side_effects(ctx.side_effects);
    const value::predicate::EvalContext ectx{ctx.reader(), &ctx.paths, &side_effects};
    if (by_modulators_.empty()) return predicate_.test_where(ectx, tested, t.path);
    WhereProjector projector(by_modulators_, by_key_ids_, by_paths_, ctx);
    auto r = predicate_.test_where_by(ectx, tested, t.path, projector, 0);
    if (!r) return std::unexpected(std::move(r.error()));
    return r->value_or(false);
}

std::optional<std::pair<std::string_view, bool>> StepWhereP::listed_side_effect() const {
    if (start_label_ || by_check_.by_count != 0) return std::nullopt;
    return listed_key(predicate_);
}

std::optional<std::pair<std::string_view, bool>> StepWhereP::labelled_equality() const {
    if (start_label_ || by_check_.by_count != 0) return std::nullopt;
    const P::Kind kind = predicate_.kind();
    if ((kind != P::Kind::eq && kind != P::Kind::neq) || predicate_.operands().size() != 1) return std::nullopt;
    const auto* label = predicate_.operands().front().as_string();
    if (!label) return std::nullopt;
    return std::pair<std::string_view, bool>(label->view(), kind == P::Kind::eq);
}

bool StepWhereP::reads_properties() const {
    for (const auto& by : by_modulators_) {
        if (by.as<By::Property>()) return true;
    }
    return false;
}

bool StepWhereP::push_modulator_by(By by, std::string_view) {
    ++by_check_.by_count;
    if (const char* reason = projection_refusal(by)) by_check_.reject(reason);
    // The path analysis leaves nested steps alone, so a by() child is given
    // the object's one-position path whenever it may read one.
    if (by.as<By::Traversal>()) by_paths_ = true;
    const auto* key = by.as<By::Property>();
    by_key_ids_.push_back(key ? value::key_table::find(key->key) : value::kNoKeyId);
    by_modulators_.push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepWhereP::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : by_modulators_) {
        if (AnonymousTraversal* child = support::by_traversal(by)) out.push_back(child);
    }
    return out;
}

PathRequirement StepWhereP::path_requirement() const {
    PathRequirement need = predicate_requirement(predicate_);
    if (start_label_) {
        need = PathRequirement::union_(need, PathRequirement::with_labels(SmallLabelSet::make({*start_label_})));
    }
    return need;
}

PathRequirement StepWhereP::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : child_traversals_mut()) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    by_paths_ = by_paths_ || !need.is_none();
    return need;
}

// ---- where(traversal) ----

StepWhereT::StepWhereT(AnonymousTraversal child) : child_(std::move(child)) {
    auto extracted = ScopeLabels::extract(child_);
    if (auto* labels = std::get_if<ScopeLabels>(&extracted)) {
        scope_labels_ = std::move(*labels);
    } else {
        scope_error_ = std::get<std::string_view>(extracted);
    }
}

void StepWhereT::fmt(std::string& out) const {
    out += "where(";
    out += scope_labels_.render_child(child_);
    out += ')';
}

TResult<bool> StepWhereT::process(TraverserContext& ctx, const Traverser& t) const {
    return scope_labels_.test(child_, ctx, t);
}

std::optional<BoxedError> StepWhereT::plan_check() const {
    if (!scope_error_) return std::nullopt;
    return where_scope_error("where", *scope_error_);
}

PathRequirement StepWhereT::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    return child_.analyze_paths(analysis, PathRequirement::none());
}

}  // namespace marrowvine::traversal::step::filter
