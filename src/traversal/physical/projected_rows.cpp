#include "traversal/physical/projected_rows.hpp"

#include <algorithm>
#include <atomic>
#include <new>
#include <optional>

#include <absl/container/inlined_vector.h>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/degree_counted_bys.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/physical/walked_ends.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/path_window.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::physical {
namespace {

std::atomic<std::uint64_t> g_rows_made{0};

// How many rows ahead a row's kept degrees are asked for.
constexpr std::size_t kCountsAhead = 16;

// A select() of two keys or more, each the last object labelled so, whose by()s each read a key,
// T.label or T.id: values that are plain for most elements.
const map_steps::StepSelect* row_select(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* select = dynamic_cast<const map_steps::StepSelect*>(&step.map());
    if (!select || select->pop() != value::Pop::last || !select->keys() || select->keys()->size() < 2) return nullptr;
    const auto& bys = select->by_modulators();
    if (!bys || bys->empty() || !std::all_of(bys->begin(), bys->end(), reads_element)) return nullptr;
    return select;
}

// A by() of project() whose value is a number or a text wherever it has one: a key, T.label or
// T.id, or a child ending in count().
bool projects_plain(const By& by) {
    if (reads_element(by)) return true;
    const auto* child = by.as<By::Traversal>();
    return child && !child->level.steps.empty() && child->level.steps.back().is(StepKind::Count);
}

const map_steps::StepProject* row_project(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* project = dynamic_cast<const map_steps::StepProject*>(&step.map());
    if (!project || project->record_keys()->empty() || project->bys().empty()) return nullptr;
    const auto& bys = project->bys();
    return std::all_of(bys.begin(), bys.end(), projects_plain) ? project : nullptr;
}

// The values of one row, as the receiver takes them.
using Row = absl::InlinedVector<direct_run::RowCell, 8>;

// The projections of the positions of one traverser's path after another's, root first: a
// position whose node the traverser before held at that place keeps the projection made then.
class PositionMemo {
 public:
    // The projections of `path`'s positions into `row`; false where one yields nothing (the
    // step drops the traverser), an error where one fails.
    TResult<bool> project(TraverserContext& ctx, const std::vector<By>& bys, PathRef path, Row& row) {
        // The positions below the deepest node the last path held too, leaf first: a node is one
        // place of one path, so the nodes above it are that path's, whose projections are kept.
        refs_.clear();
        std::size_t same = 0;
        for (PathRef ref = path;;) {
            const auto held = std::find(kept_.begin(), kept_.end(), ref);
            if (held != kept_.end()) {
                same = static_cast<std::size_t>(held - kept_.begin()) + 1;
                break;
            }
            const value::PathNode* node = ctx.paths.node_if(ref);
            if (!node) break;
            refs_.push_back(ref);
            ref = node->parent;
        }
        kept_.resize(same);
        values_.resize(same);
        for (std::size_t i = 0; i < same; ++i) {
            if (!values_[i].made()) return false;
        }
        const std::size_t n = bys.size();
        for (std::size_t i = same, k = refs_.size(); k-- > 0; ++i) {
            kept_.push_back(refs_[k]);
            Projection& v = values_.emplace_back();
            if (Status made = projected(ctx, bys[i % n], ctx.paths.node(refs_[k]).value, v); !made) {
                // What is held must be a whole path's: the next traverser takes none of it.
                kept_.clear();
                values_.clear();
                return std::unexpected(std::move(made.error()));
            }
            if (!v.made()) return false;
        }
        // Taken once they are all made: a long path moves the projections as they are added.
        // Each cell set field by field: a cell made whole and copied in is a wide load of two
        // narrow stores just made, which the processor cannot forward.
        row.resize(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) {
            row[i].value = values_[i].value ? &*values_[i].value : nullptr;
            row[i].held = &values_[i].held;
        }
        return true;
    }

 private:
    // One position's projection: a value, or a number or plain text held in a key's column.
    struct Projection {
        // Made as its members say, without zeroing the whole of it first (as a value-initialised
        // aggregate would be): one is made for each new position.
        Projection() {}
        std::optional<TraverserValue> value;
        step::support::HeldKey held;  // where ColumnKeys::plain() takes it
        bool made() const { return value || held.kind != step::support::HeldKey::kMissing; }
    };

    friend class WalkedRows;

    // The projection of one object into `out` (none where it yields nothing): a vertex's key from
    // its column where that holds the value, as the general read takes it first, else the general
    // read, whose failure is the answer.
    static Status projected(TraverserContext& ctx, const By& by, const TraverserValue& object, Projection& out) {
        const auto* key = by.as<By::Property>();
        const auto* vertex = object.as<value::tv::Vertex>();
        if (key && vertex && ctx.column_keys) {
            // Read into its place (no copy of it, whose wide loads would wait on the read's stores).
            ::new (&out.held) step::support::HeldKey(ctx.column_keys->read_held(*vertex, key->key));
            if (ColumnKeys::plain(out.held)) return {};
            out.value = ColumnKeys::value_of(out.held);
            out.held.kind = step::support::HeldKey::kMissing;
            if (out.value) return {};
        }
        value::Fetched v = step::support::project_object(by, false, ctx, object);
        if (!v) return std::unexpected(std::move(v.error()));
        out.value = std::move(*v);
        return {};
    }

    absl::InlinedVector<PathRef, 8> refs_;
    absl::InlinedVector<PathRef, 8> kept_;  // the positions of the last path projected
    absl::InlinedVector<Projection, 8> values_;  // and their projections
};

}  // namespace

DegreeCountedBys::DegreeCountedBys(const TraverserContext& ctx, const std::vector<By>& bys, std::size_t rows) {
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store || rows < kFewestRows || ctx.profiling() || !direct_run::context_allows(ctx)) return;
    std::vector<std::uint8_t> walks(bys.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < bys.size(); ++i) {
        const auto* child = bys[i].as<By::Traversal>();
        // Only where the by() would take the child's direct count: elsewhere its run decides.
        if (!child || !child->level.direct_countable()) continue;
        const auto* walk =
            direct_run::counted_walk(child->level.steps, direct_run::planned_shape(child->level.steps));
        if (!walk || !step::navigation::EdgeLabelTest(*store, *walk).all()) continue;
        walks[i] = static_cast<std::uint8_t>(1 + static_cast<std::uint8_t>(walk->walk()));
        reads_out_ = reads_out_ || walk->walk() != step::navigation::Walk::In;
        reads_in_ = reads_in_ || walk->walk() != step::navigation::Walk::Out;
        any = true;
    }
    if (!any) return;
    auto degrees = store->vertex_degrees();
    if (!degrees || degrees->size() != store->vertex_slot_count()) return;
    store_ = store;
    degrees_ = std::move(degrees);
    walks_ = std::move(walks);
}

std::optional<std::int64_t> DegreeCountedBys::count(TraverserContext& ctx, std::size_t i,
                                                    value::VertexHandle vertex) const {
    using step::navigation::Walk;
    if (i >= walks_.size() || walks_[i] == 0 || vertex.index >= degrees_->size()) return std::nullopt;
    if (!ctx.tick()) return std::nullopt;
    // A vertex that is gone has no edges to cross. Its label byte tells, beside the
    // generation, with no read of its slot: nothing else of it is read here.
    if (!store_->is_live_by_tag(vertex)) return 0;
    const auto walk = static_cast<Walk>(walks_[i] - 1);
    const std::uint64_t out = degrees_->out[vertex.index];
    const std::uint64_t in = degrees_->in[vertex.index];
    return static_cast<std::int64_t>(walk == Walk::Out ? out : walk == Walk::In ? in : out + in);
}

void DegreeCountedBys::prefetch(value::VertexHandle vertex) const {
    if (vertex.index >= degrees_->size()) return;
    store_->prefetch_vertex_generation(vertex.index);
    if (vertex.index < store_->vertex_slot_count()) store_->slots().prefetch_vertex_tag(vertex.index);
    if (reads_out_) base::prefetch(&degrees_->out[vertex.index]);
    if (reads_in_) base::prefetch(&degrees_->in[vertex.index]);
}

const map_steps::StepPath* row_path(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* path = dynamic_cast<const map_steps::StepPath*>(&step.map());
    if (!path || !path->projects_positions() || path->by_needs_path()) return nullptr;
    const auto& bys = path->bys();
    return std::all_of(bys.begin(), bys.end(), reads_element) ? path : nullptr;
}

bool projected_rows_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i >= path_plan.size() || step_after(steps, i) < steps.size() || !path_plan[i].is_none()) return false;
    const GraphStep& step = steps[i];
    // A by() child that writes would write again, one that draws would draw again, where the
    // operator declines after running it.
    if (step.has_effects() || children_draw(step)) return false;
    return row_path(step) || row_select(step) || row_project(step);
}

namespace {

// The step over `batch`, each traverser handed to `make(t, receiver)`, which hands its row on or
// drops it (true), or declines the run (none: a by() failing, a value no row holds); false, the
// receiver emptied, where the run declines. `path_objects`: the step reads the objects of each
// traverser's path, all but the last mostly read for the traverser before.
template <class Make>
bool hand_rows(TraverserContext& ctx, const executor::StepCall& call, const std::vector<Traverser>& batch,
               bool path_objects, Make&& make) {
    direct_run::ValueReceiver* out = ctx.value_offer->claim(call.steps);
    if (!out) return false;
    // The step's deadline samples, one per traverser, as its plain run takes them.
    if (!executor::sample_many(ctx, batch.size())) return false;
    const GraphStep& step = call.step();
    const ColumnKeysScope columns(ctx, step);
    std::optional<property_prefetch::Ahead> ahead;
    if (property_prefetch::fetches_ahead(step)) {
        ahead.emplace(ctx.graph, step, &ctx.paths, columns.covers(step) ? columns.keys() : nullptr);
        if (path_objects) ahead->last_objects_only();
    }
    out->reserve(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (ahead) ahead->at(batch, k);
        auto kept = make(batch[k], *out);
        // A failure is the plain run's error to give, at its place; so is a value no row holds.
        if (!kept) {
            out->clear();
            return false;
        }
    }
    if (ctx.deadline && !ctx.deadline->check()) {
        out->clear();
        return false;
    }
    return true;
}

// The row of `values`, each taken from `held` where that holds it (set field by field, as
// PositionMemo::project() sets its cells).
void cells_of(const std::vector<TraverserValue>& values, const std::vector<step::support::HeldKey>& held, Row& row) {
    row.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        row[i].value = held[i].kind != step::support::HeldKey::kMissing ? nullptr : &values[i];
        row[i].held = &held[i];
    }
}

}  // namespace

bool run_projected_rows(TraverserContext& ctx, const executor::StepCall& call, const std::vector<Traverser>& batch) {
    if (!ctx.value_offer || !allowed(ctx, Operator::ProjectedRows)) return false;
    // Each result is one row: a bulk would make it several, which the plain run's expansion counts.
    if (std::any_of(batch.begin(), batch.end(), [](const Traverser& t) { return t.bulk != 1; })) return false;
    const GraphStep& step = call.step();
    const value::GraphReader& reader = ctx.reader();
    // A decline leaves the deadline's counter as it was: the plain step counts its ticks once.
    TicksBack ticks(ctx);
    // A row read by `got` (a failure, a dropped traverser or a row) and handed on by `take`.
    const auto made = [](const auto& got, const auto& take) -> std::optional<bool> {
        if (!got) return std::nullopt;
        if (!*got) return true;
        if (!take()) return std::nullopt;
        return true;
    };
    bool done = false;
    if (const map_steps::StepPath* path = row_path(step)) {
        if (path->plan_check()) return false;
        const value::SharedLabels list_row;  // a path is a list
        PositionMemo memo;
        Row row;
        done = hand_rows(ctx, call, batch, true, [&](const Traverser& t, direct_run::ValueReceiver& out) {
            return made(memo.project(ctx, path->bys(), t.path, row), [&] { return out.take_row(reader, list_row, row); });
        });
    } else if (const map_steps::StepSelect* select = row_select(step)) {
        if (select->by_error()) return false;
        std::vector<TraverserValue> slots;
        std::vector<step::support::HeldKey> held;
        Row row;
        done = hand_rows(ctx, call, batch, false, [&](const Traverser& t, direct_run::ValueReceiver& out) {
            return made(select->read_keys(ctx, t, slots, &held), [&] {
                cells_of(slots, held, row);
                return out.take_row(reader, select->distinct_keys(), row);
            });
        });
    } else if (const map_steps::StepProject* project = row_project(step)) {
        if (project->by_error()) return false;
        std::vector<TraverserValue> values;
        std::vector<step::support::HeldKey> held;
        std::optional<std::vector<value::SmallString>> kept;
        value::SharedLabels own_keys;
        Row row;
        const DegreeCountedBys counts(ctx, project->bys(), batch.size());
        done = hand_rows(ctx, call, batch, false, [&](const Traverser& t, direct_run::ValueReceiver& out) {
            if (counts.any()) {
                // The degrees of the vertex a few rows on, as the slots are asked for ahead.
                const std::size_t ahead = static_cast<std::size_t>(&t - batch.data()) + kCountsAhead;
                if (ahead < batch.size()) {
                    if (const auto* v = batch[ahead].value.as<value::tv::Vertex>()) counts.prefetch(v->handle);
                }
            }
            const Status got = project->project_into(ctx, t, values, kept, &held, counts.any() ? &counts : nullptr);
            if (!got) return std::optional<bool>();
            cells_of(values, held, row);
            // A key whose by() yields nothing is left out of that record, whose keys are its own.
            if (kept) own_keys = std::make_shared<const std::vector<value::SmallString>>(std::move(*kept));
            if (!out.take_row(reader, kept ? own_keys : project->record_keys(), row)) return std::optional<bool>();
            return std::optional<bool>(true);
        });
    }
    if (!done) return false;
    ticks.keep();
    ctx.value_offer->take();
    g_rows_made.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::uint64_t projected_rows_made() { return g_rows_made.load(std::memory_order_relaxed); }

std::size_t walked_rows_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                           std::size_t j) {
    // From the first walk of the run of walks only.
    if (j == 0 || j >= steps.size() || !walk_to_vertices(steps[j]) || walk_to_vertices(steps[j - 1]) || passes_on(steps[j - 1])) {
        return 0;
    }
    std::size_t i = j;
    for (; i < steps.size() && (walk_to_vertices(steps[i]) || passes_on(steps[i])); ++i) {
        // Whole paths all along: a lazy barrier merges none of them, as the rows merge none.
        if (i >= path_plan.size() || !path_plan[i].is_full()) return 0;
    }
    if (i >= steps.size() || steps[i].is(StepKind::Modulator) || !row_path(steps[i])) return 0;
    return projected_rows_at(steps, path_plan, i) ? i : 0;
}

namespace {

// The rows of a path() of by()s over walks from each start, walked depth first: a walk's
// outputs are the plain run's in its order (each traverser's ends in turn, the traversers in
// turn), so the leaves of the walks from one start, taken depth first, are the path()'s rows in
// order. Each position is projected once, where the walk reaches it; a position that yields
// nothing drops every row through it, and the walks below it are still counted, as the plain
// walks make them. Gives up (false) where the plain run could end otherwise.
class WalkedRows {
 public:
    WalkedRows(TraverserContext& ctx, const graph::TraversalGraph& g, std::span<const GraphStep> steps,
               std::size_t first, std::size_t path_at, const map_steps::StepPath& path,
               direct_run::ValueReceiver& out)
        : ctx_(ctx), g_(g), bys_(path.bys()), out_(out), reader_(ctx.reader()) {
        for (std::size_t k = first; k < path_at; ++k) {
            if (const auto* w = walk_to_vertices(steps[k])) {
                hops_.push_back(Hop{w, step::navigation::EdgeLabelTest(g, *w), property_prefetch::walk_code(*w)});
            }
        }
        ends.assign(hops_.size(), 0);
    }

    // The rows from the start `t`, a vertex; false where the run gives up.
    bool start(const Traverser& t, VertexHandle v) {
        // The start's own positions, root first.
        refs_.clear();
        for (PathRef ref = t.path; !ref.is_none(); ref = ctx_.paths.node(ref).parent) refs_.push_back(ref);
        values_.resize(refs_.size() + hops_.size());
        values_made_ = 0;
        bool kept = true;
        for (std::size_t k = refs_.size(); k-- > 0;) {
            if (!project(ctx_.paths.node(refs_[k]).value)) return false;
            kept &= values_[values_made_ - 1].made();
        }
        base_ = values_made_;
        // A vertex gone since its traverser was made has no edges to walk.
        return from(g_.is_live(v) ? v.index : kNoSlot, 0, kept);
    }

    std::vector<std::uint64_t> ends;  // each walk's whole output

 private:
    using Projection = PositionMemo::Projection;
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    struct Hop {
        const step::navigation::VertexWalkStep* walk;
        step::navigation::EdgeLabelTest labels;
        std::uint8_t code;  // the walk's arrays, as property_prefetch names them
    };

    bool project(const TraverserValue& object) {
        Projection& p = values_[values_made_++];
        p.value.reset();
        p.held.kind = step::support::HeldKey::kMissing;
        return PositionMemo::projected(ctx_, bys_[(values_made_ - 1) % bys_.size()], object, p).has_value();
    }

    // The walks of hop `h` on from the vertex in `slot`; `kept` while every position so far
    // yields a value.
    bool from(std::uint32_t slot, std::size_t h, bool kept) {
        if (h == hops_.size()) return !kept || row();
        if (slot == kNoSlot) return true;
        Hop& hop = hops_[h];
        const auto walk = hop.walk->walk();
        // What an end is read for is asked for ahead: its slot, generation and key columns, and
        // where a walk goes on from it, its arrays once the slot has come in.
        const std::uint8_t next = h + 1 < hops_.size() ? hops_[h + 1].code : 0;
        const auto each = [&](graph::AdjRange range) {
            return each_end_ahead(g_, ctx_.column_keys, range, next, [&](const graph::AdjEntry& e) {
                if (!hop.labels.all() && !hop.labels.pass(e)) return true;
                if (++ends[h] > ctx_.options.max_traversers) return false;
                values_made_ = base_ + h;
                if (!project(TraverserValue::vertex(g_.vertex_handle_at(e.other)))) return false;
                return from(e.other, h + 1, kept && values_[base_ + h].made());
            });
        };
        if (hop.labels.none()) return true;
        if (walk != step::navigation::Walk::In && !each(g_.out_edges_at(slot))) return false;
        if (walk != step::navigation::Walk::Out && !each(g_.in_edges_at(slot))) return false;
        return true;
    }

    bool row() {
        row_.resize(values_made_);
        for (std::size_t k = 0; k < values_made_; ++k) {
            row_[k].value = values_[k].value ? &*values_[k].value : nullptr;
            row_[k].held = &values_[k].held;
        }
        return out_.take_row(reader_, list_row_, row_);
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    const std::vector<By>& bys_;
    direct_run::ValueReceiver& out_;
    const value::GraphReader& reader_;
    const value::SharedLabels list_row_;  // a path is a list
    absl::InlinedVector<Hop, 4> hops_;
    absl::InlinedVector<PathRef, 8> refs_;
    absl::InlinedVector<Projection, 8> values_;  // the positions of the path walked to
    std::size_t values_made_ = 0;
    std::size_t base_ = 0;  // the start's own positions
    Row row_;
};

}  // namespace

bool run_walked_rows(TraverserContext& ctx, const executor::StepCall& call, std::span<const PathRequirement> path_plan,
                     const std::vector<Traverser>& batch) {
    if (!ctx.value_offer || !allowed(ctx, Operator::ProjectedRows)) return false;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return false;
    const std::size_t path_at = walked_rows_at(call.steps, path_plan, call.list_index);
    if (path_at == 0) return false;
    const GraphStep& step = call.steps[path_at];
    const auto& path = *row_path(step);
    if (path.plan_check()) return false;
    // Each result is one row, and each walk output a traverser of bulk one.
    if (std::any_of(batch.begin(), batch.end(), [](const Traverser& t) { return t.bulk != 1; })) return false;
    direct_run::ValueReceiver* out = ctx.value_offer->claim(call.steps);
    if (!out) return false;
    TicksBack ticks(ctx);
    const ColumnKeysScope columns(ctx, step);
    WalkedRows rows(ctx, *store, call.steps, call.list_index, path_at, path, *out);
    const auto declined = [&] {
        out->clear();
        return false;
    };
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const auto* v = batch[k].value.as<value::tv::Vertex>();
        // Another start is the plain walk's to take, or to fail on.
        if (!v || !rows.start(batch[k], v->handle)) return declined();
        if (ctx.deadline && k % 64 == 63 && !ctx.deadline->check()) return declined();
    }
    // Each walk's whole output as the plain run checks it, a path node per output, and the
    // deadline samples of the walks' inputs and outputs and of the path()'s.
    std::uint64_t nodes = 0;
    std::uint64_t sampled = batch.size();
    for (const std::uint64_t n : rows.ends) {
        if (!executor::memory_check(ctx, n)) return declined();
        nodes += n;
        sampled += 2 * n;
    }
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return declined();
    if (!executor::sample_many(ctx, sampled) || (ctx.deadline && !ctx.deadline->check())) return declined();
    ticks.keep();
    ctx.paths.add_bytes(nodes * value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0})));
    ctx.value_offer->take();
    g_rows_made.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace marrowvine::traversal::physical
