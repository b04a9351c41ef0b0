#include "traversal/physical/column_keys.hpp"

#include <algorithm>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/physical/end_keys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/traverser_context.hpp"
#include "value/key_table.hpp"

namespace marrowvine::traversal::physical {
// Reads of one key in a run before the store is asked for its column: a column
// costs a pass over every slot, so a run reading a small share of them reads
// their maps instead. Whatever the graph's size, a few thousand reads first.
std::uint64_t reads_before_ask(const graph::TraversalGraph& store) {
    return std::max<std::uint64_t>(4096, store.vertex_slot_count() / 128);
}

bool column_stands(const graph::TraversalGraph& store, const graph::VertexColumn& column) {
    return column.stamp == store.slots().key_stamp(column.key) && column.size() == store.vertex_slot_count();
}

// The by()s of a step column_keys_at() accepts.
std::vector<const By*> step_bys(const GraphStep& step) {
    std::vector<const By*> out;
    const auto add = [&out](const std::vector<By>& bys) {
        for (const By& by : bys) out.push_back(&by);
    };
    if (step.is(StepKind::Map)) {
        const GraphStepMap& m = step.map();
        if (const auto* p = dynamic_cast<const map_steps::StepProject*>(&m)) add(p->bys());
        if (const auto* p = dynamic_cast<const map_steps::StepPath*>(&m)) add(p->bys());
        // select() of the last labelled objects applies its by()s to those objects of the path.
        if (const auto* p = dynamic_cast<const map_steps::StepSelect*>(&m); p && p->pop() == value::Pop::last) {
            if (p->by_modulators()) add(*p->by_modulators());
        }
    } else if (step.is(StepKind::FlatMap)) {
        const auto* s = dynamic_cast<const step_sack_value::StepSackValue*>(&step.flat_map());
        if (s && s->by()) out.push_back(&*s->by());
    } else if (step.is(StepKind::Filter)) {
        // where(P) of labelled objects compares them by its by()s (step/filter/where.cpp).
        if (const auto* w = dynamic_cast<const step::filter::StepWhereP*>(&step.filter())) add(w->by_modulators());
    }
    return out;
}

// A dedup() keyed by one by(key) alone or by the value itself (the values values() refers to),
// or an order() with a by(key) among its clauses or sorting values by themselves: the step
// reads the key of each vertex itself
// (step/support/stored_key.hpp).
bool barrier_reads_keys(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier)) return false;
    const GraphStepFlatBarrier& b = step.flat_barrier();
    if (const auto* d = dynamic_cast<const step_dedup::StepDedup*>(&b)) {
        // Keyed by the value itself, it reads the stored values values() refers to.
        if (d->keys_by_value()) return true;
        return d->labels().empty() && d->bys().size() == 1 && d->bys().front().as<By::Property>();
    }
    if (const auto* o = dynamic_cast<const step_order::StepOrder*>(&b)) {
        // Sorting values by themselves, it reads the stored values values() refers to.
        if (o->sorts_values_by_number().has_value()) return true;
        // A by() of one end's key (__.in_v().values(k)) reads it as the end key read does: from
        // the key's column where the scope is open.
        const auto& clauses = o->clauses().clauses;
        return std::any_of(clauses.begin(), clauses.end(), [](const step::support::OrderClause& c) {
            if (!c.projection) return false;
            const auto* child = c.projection->as<By::Traversal>();
            return c.projection->as<By::Property>() != nullptr || (child && end_key_shape(child->level));
        });
    }
    return false;
}

// A group_count() (or a counting group()) keyed by the values themselves: it reads the stored
// values the references values() yields stand for (step_group.cpp).
bool counts_values(const GraphStep& step) {
    if (!step.is(StepKind::Barrier)) return false;
    const auto* group = step.barrier().as_group();
    return group && group->key_by().as<By::Identity>() && group->accepted_form() == step_group::GroupForm::Counting;
}

// A group_count() (or a counting group()) keyed by a child reading one key of an edge's end: it
// reads that key of the ends (physical/end_keys.hpp).
bool counts_end_keys(const GraphStep& step) {
    if (!step.is(StepKind::Barrier)) return false;
    const auto* group = step.barrier().as_group();
    const auto* child = group ? group->key_by().as<By::Traversal>() : nullptr;
    return child && end_key_shape(child->level) && group->accepted_form() == step_group::GroupForm::Counting;
}

std::optional<std::string_view> held_key_read(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const auto* values = dynamic_cast<const step_values::StepValues*>(&step.flat_map());
    if (!values || !values->keys() || values->keys()->size() != 1) return std::nullopt;
    return std::string_view(values->keys()->front());
}

bool held_keys_at(std::span<const GraphStep> steps, std::size_t i) {
    if (!held_key_read(steps[i])) return false;
    const std::size_t next = step_after(steps, i);
    if (next < steps.size() && counts_values(steps[next])) return true;
    if (next >= steps.size() || !steps[next].is(StepKind::FlatBarrier)) return false;
    const GraphStepFlatBarrier& b = steps[next].flat_barrier();
    if (const auto* o = dynamic_cast<const step_order::StepOrder*>(&b)) return o->sorts_values_by_number().has_value();
    const auto* d = dynamic_cast<const step_dedup::StepDedup*>(&b);
    return d && d->keys_by_value();
}

bool column_keys_at(const GraphStep& step) {
    if (barrier_reads_keys(step) || counts_values(step) || counts_end_keys(step)) return true;
    const std::vector<const By*> bys = step_bys(step);
    return std::any_of(bys.begin(), bys.end(), [](const By* by) { return by->as<By::Property>() != nullptr; });
}

ColumnKeys::Held* ColumnKeys::held(std::string_view key) {
    for (std::size_t i = 0; i < used_; ++i) {
        if (held_[i].key == key) return &held_[i];
    }
    Held& h = held_[used_ < kKeys ? used_++ : next_++ % kKeys];
    h.key.assign(key);
    h.id = value::key_table::find(key);
    // A column some earlier run had made serves from the first read; none is made here.
    h.column = h.id == value::kNoKeyId ? nullptr : store_.kept_vertex_column(h.id);
    h.since_ask = 0;
    return &h;
}

bool ColumnKeys::current(const Held& h) const {
    return h.column && column_stands(store_, *h.column);
}

void ColumnKeys::prefetch(std::uint32_t slot) const {
    for (std::size_t i = 0; i < used_; ++i) {
        const graph::VertexColumn* c = held_[i].column.get();
        if (!c || slot >= c->size()) continue;
        step::support::prefetch_column_held(*c, slot);
    }
}

std::shared_ptr<const graph::VertexColumn> ColumnKeys::held_column(std::string_view key) const {
    for (std::size_t i = 0; i < used_; ++i) {
        if (held_[i].key == key) return held_[i].column;
    }
    return nullptr;
}

bool ColumnKeys::covers(const GraphStep& step) {
    if (const auto key = held_key_read(step)) return current(*held(*key));
    bool any = false;
    for (const By* by : step_bys(step)) {
        const auto* key = by->as<By::Property>();
        if (!key) continue;
        if (!current(*held(key->key))) return false;
        any = true;
    }
    return any;
}

const graph::VertexColumn* ColumnKeys::column_of(std::string_view key) {
    Held* h = held(key);
    // A key with no number is held by no vertex the plain read would not also miss.
    if (h->id == value::kNoKeyId) return nullptr;
    if (!current(*h)) {
        h->column.reset();
        if (++h->since_ask < reads_before_ask(store_)) return nullptr;
        h->since_ask = 0;
        h->column = store_.vertex_column(h->id);
        if (!current(*h)) {
            h->column.reset();
            return nullptr;
        }
    }
    return h->column.get();
}

step::support::HeldKey ColumnKeys::read_held(const value::tv::Vertex& v, std::string_view key) {
    const graph::VertexColumn* column = column_of(key);
    if (!column) return step::support::HeldKey{};
    // What the column does not hold of this very vertex is the plain read's to answer, which
    // keeps its results and errors: a handle of an earlier occupant, a vacant slot, a value
    // held in the slot alone.
    return step::support::column_held(store_, *column, v.handle);
}

std::optional<bool> ColumnKeys::holds(const value::tv::Vertex& v, std::string_view key) {
    const graph::VertexColumn* column = column_of(key);
    if (!column || v.handle.index >= column->size()) return std::nullopt;
    // A handle of an earlier occupant reads as missing, as its map does: it has none.
    return step::support::column_held(store_, *column, v.handle).kind != step::support::HeldKey::kMissing;
}

std::optional<TraverserValue> ColumnKeys::read(const value::tv::Vertex& v, std::string_view key) {
    return value_of(read_held(v, key));
}

bool ColumnKeys::plain(const step::support::HeldKey& held) {
    using step::support::HeldKey;
    return held.kind == HeldKey::kInteger || held.kind == HeldKey::kFloat ||
           (held.kind == HeldKey::kText && held.stored->is_string());
}

std::optional<TraverserValue> ColumnKeys::value_of(const step::support::HeldKey& held) {
    using step::support::HeldKey;
    switch (held.kind) {
        // A number is built in place: the general conversion's kind switch is paid on every read.
        case HeldKey::kInteger: return TraverserValue::computed(value::ElementProperty::integer(held.integer));
        case HeldKey::kFloat: return TraverserValue::computed(value::ElementProperty::floating(held.floating));
        case HeldKey::kText: return TraverserValue::from(*held.stored);
        default: return std::nullopt;
    }
}

ColumnKeysScope::ColumnKeysScope(TraverserContext& ctx, const GraphStep& step)
    : ctx_(ctx), saved_(ctx.column_keys) {
    ctx.column_keys = nullptr;
    if (!(step.loop_mark().starts & kColumnKeysAt) || !allowed(ctx, Operator::ColumnKeyRead)) return;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return;
    auto& kept = ctx.scratch().column_keys_kept;
    if (!kept) kept = std::make_shared<ColumnKeys>(*store);
    ctx.column_keys = kept.get();
}

ColumnKeysScope::~ColumnKeysScope() { ctx_.column_keys = saved_; }

}  // namespace marrowvine::traversal::physical
