#include "traversal/property_prefetch.hpp"

#include <algorithm>
#include <cstddef>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/map_steps/step_key_value.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/path_arena.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::property_prefetch {
namespace {

// The vertex whose properties reading `v` touches.
const value::VertexHandle* vertex_of(const TraverserValue& v) {
    if (const auto* x = v.as<value::tv::Vertex>()) return &x->handle;
    if (const auto* p = v.as<value::tv::VertexProperty>()) return &p->owner;
    return nullptr;
}

}  // namespace

bool reads_properties(const GraphStep& step) {
    if (step.is(StepKind::Filter)) return step.filter().reads_properties();
    if (step.is(StepKind::FlatMap)) return step.flat_map().reads_properties();
    // value() of a property reference reads its owner's map again, and so does math() of one.
    if (step.is(StepKind::Map)) {
        const GraphStepMap& m = step.map();
        if (const auto* math = dynamic_cast<const step_math::StepMath*>(&m)) return !math->child_bys();
        return dynamic_cast<const map_steps::StepValue*>(&m) != nullptr;
    }
    return false;
}

bool writes_properties(const GraphStep& step) {
    return step.is(StepKind::SideEffectMut) &&
           dynamic_cast<const step::mutation::StepProperty*>(&step.side_effect_mut()) != nullptr;
}

std::uint8_t walk_code(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return 0;
    const auto* walk = step.flat_map().as_vertex_walk();
    return walk ? walk_code(*walk) : 0;
}

std::uint8_t walk_code(const step::navigation::VertexWalkStep& walk) {
    switch (walk.walk()) {
        case step::navigation::Walk::Out: return 1;
        case step::navigation::Walk::In: return 2;
        case step::navigation::Walk::Both: return 3;
    }
    return 0;
}

namespace {

bool level_fetches(const AnonymousTraversal& level) {
    if (level.steps.empty()) return false;
    const GraphStep& first = level.steps.front();
    return walk_code(first) != 0 || reads_properties(first);
}

// The child traversals a filter runs from each traverser it tests, or those a one-to-many
// step runs from every traverser it expands: the one child of local(), optional() and
// flat_map(), every child of union(), the first of coalesce(), and the condition of a
// three-argument choose() with its branches where each of them reads the store (one of them
// runs on every traverser). What the other children of coalesce() read, or the branch of a
// choose() that reads nothing, would be asked for in vain for many traversers.
std::vector<AnonymousTraversal*> filter_children(const GraphStep& step) {
    if (step.is(StepKind::Filter)) return const_cast<GraphStep&>(step).child_traversals_mut();
    if (!step.is(StepKind::FlatMap) || step.flat_map().is_batch()) return {};
    const GraphStepFlatMap& f = step.flat_map();
    auto children = const_cast<GraphStep&>(step).child_traversals_mut();
    if (const auto* u = dynamic_cast<const StepUnion*>(&f)) {
        // A union opening the traversal runs its children from nothing.
        return u->opens_traversal() ? std::vector<AnonymousTraversal*>{} : children;
    }
    if (dynamic_cast<const StepCoalesce*>(&f)) {
        if (children.size() > 1) children.resize(1);
        return children;
    }
    if (const auto* b = dynamic_cast<const StepBranch*>(&f); b && b->condition()) {
        // child_traversals_mut() lists the condition first, then the two branches.
        if (!std::all_of(children.begin() + 1, children.end(),
                         [](const AnonymousTraversal* c) { return level_fetches(*c); })) {
            children.resize(1);
        }
        return children;
    }
    if (children.size() != 1) return {};
    return children;
}

// The by()s a projecting map step applies to each traverser (project()) or to
// each object of its path (path(), select(), `over_path`); null for any other step.
const std::vector<By>* projected_bys(const GraphStep& step, bool& over_path) {
    if (!step.is(StepKind::Map)) return nullptr;
    const GraphStepMap& m = step.map();
    if (const auto* p = dynamic_cast<const map_steps::StepProject*>(&m)) {
        over_path = false;
        return &p->bys();
    }
    if (const auto* p = dynamic_cast<const map_steps::StepPath*>(&m)) {
        over_path = true;
        return &p->bys();
    }
    // select() with by()s reads its labelled objects where the path keeps them.
    if (const auto* p = dynamic_cast<const map_steps::StepSelect*>(&m); p && p->by_modulators()) {
        over_path = true;
        return &*p->by_modulators();
    }
    // math() of `_` by children reads what they read of the traverser.
    if (const auto* p = dynamic_cast<const step_math::StepMath*>(&m)) {
        over_path = false;
        return p->child_bys();
    }
    return nullptr;
}

// Whether applying `by` reads the store for the value it is given.
bool by_fetches(const By& by) {
    if (by.as<By::Property>() || by.as<By::Label>()) return true;
    const auto* t = by.as<By::Traversal>();
    return t && level_fetches(t->level);
}

}  // namespace

namespace {

// A map step reading each element's slot (its id or label), not its property map.
bool reads_slots(const GraphStep& step) { return step.is(StepKind::Map) && step.map().reads_slots(); }

}  // namespace

bool reads_edge_ends(const GraphStep& step) {
    return step.is(StepKind::FlatMap) && step.flat_map().as_edge_end() != nullptr;
}

bool fetches_ahead(const GraphStep& step) {
    if (reads_properties(step) || reads_slots(step) || walk_code(step) != 0 || reads_edge_ends(step)) return true;
    for (const AnonymousTraversal* child : filter_children(step)) {
        if (level_fetches(*child)) return true;
    }
    bool over_path = false;
    if (const std::vector<By>* bys = projected_bys(step, over_path)) {
        return std::any_of(bys->begin(), bys->end(), by_fetches);
    }
    return false;
}

void fetch_edges(const graph::TraversalGraph& store, std::uint32_t slot, std::uint8_t walk) {
    // The first lines of the arrays, newest entries first as the walk reads them.
    const auto fetch = [](graph::AdjRange range) {
        constexpr std::size_t kPerLine = 64 / sizeof(graph::AdjEntry);
        for (std::size_t k = 0; k < range.size() && k < 4 * kPerLine; k += kPerLine) base::prefetch(&range[k]);
    };
    if (walk & 1) fetch(store.out_edges_at(slot));
    if (walk & 2) fetch(store.in_edges_at(slot));
}

Ahead::Ahead(const RunGraph& graph) : graph_(graph.reader()), store_(graph.store()) {}

Ahead::Ahead(const RunGraph& graph, bool maps) : Ahead(graph) {
    maps_ = maps;
    slots_ = maps;
}

Ahead::Ahead(const RunGraph& graph, const GraphStep& step, const value::PathArena* paths,
             const physical::ColumnKeys* columns)
    : Ahead(graph) {
    const bool keys_from_columns = columns != nullptr;
    columns_ = columns;
    if (keys_from_columns && (step.is(StepKind::FlatMap) || step.is(StepKind::Filter))) {
        // A sack value step reads its one by(key), a where() its by(key)s, from the columns.
        maps_ = slots_ = false;
        generations_ = store_ != nullptr;
        return;
    }
    if (reads_properties(step)) {
        drops_edges_ = store_ != nullptr && step.is(StepKind::Filter) && step.filter().removes_elements();
        return;
    }
    bool over_path = false;
    if (const std::vector<By>* bys = projected_bys(step, over_path)) {
        maps_ = slots_ = false;
        // Without the store's slots or the run's paths there is nothing to ask for ahead.
        if (!store_ || (over_path && !paths)) return;
        for (const By& by : *bys) {
            if (keys_from_columns && by.as<By::Property>()) {
                generations_ = true;
            } else {
                add_by(by);
            }
        }
        if (over_path) paths_ = paths;
        return;
    }
    if (reads_slots(step)) {
        // The liveness test and the id or label read: the slot and the generation, no map.
        maps_ = false;
        whole_slots_ = true;
        return;
    }
    if (const std::uint8_t code = walk_code(step)) {
        if (!store_) return;
        walk_ = code;
        maps_ = false;
        // Edge handles read each edge's generation, at the edges' places in creation order.
        const auto& walk = *step.flat_map().as_vertex_walk();
        edge_ends_ = !walk.yields_vertices();
        // Without a label test every end asked for is one the walk reads.
        neighbours_askable_ = !edge_ends_ && !walk.label_list();
        return;
    }
    maps_ = slots_ = false;
    if (reads_edge_ends(step)) {
        edge_slots_ = store_ != nullptr;
        using step::navigation::End;
        const End end = step.flat_map().as_edge_end()->end();
        ends_read_ = end == End::Out ? 1 : end == End::In ? 2 : 3;
        return;
    }
    // A step of child traversals: what their first steps read, of the store's slots only.
    if (!store_) return;
    for (const AnonymousTraversal* child : filter_children(step)) add_level(*child);
}

std::optional<Ahead> Ahead::for_by(const RunGraph& graph, const By& key, const By* value,
                                   const AnonymousTraversal* level) {
    Ahead ahead(graph, false);
    if (!ahead.store_) return std::nullopt;
    ahead.add_by(key);
    if (value) ahead.add_by(*value);
    if (level) ahead.add_level(*level);
    if (!ahead.any()) return std::nullopt;
    return ahead;
}

void Ahead::add_level(const AnonymousTraversal& level) {
    if (level.steps.empty()) return;
    const GraphStep& first = level.steps.front();
    if (const std::uint8_t code = walk_code(first)) {
        // A walk without a label test that is only counted is answered from the arrays' lengths.
        const bool counted = level.steps.size() == 1 || (level.steps.size() == 2 && level.steps[1].is(StepKind::Count));
        const auto* walk = first.flat_map().as_vertex_walk();
        if (walk->label_list() || !counted) walk_ |= code;
        neighbours_ = neighbours_ || (!counted && walk->yields_vertices());
        slots_ = whole_slots_ = true;
    } else if (reads_properties(first)) {
        maps_ = slots_ = true;
    } else if (first.is(StepKind::Filter) && first.filter().label_test()) {
        slots_ = true;
    } else if (reads_edge_ends(first) && !any() && store_) {
        // Edges met in creation order lie anywhere in the store, and so do their ends.
        edge_slots_ = true;
        if (level.steps.size() > 1 && reads_properties(level.steps[1])) {
            using step::navigation::End;
            const End end = first.flat_map().as_edge_end()->end();
            end_maps_ = end == End::Out ? 1 : end == End::In ? 2 : end == End::Both ? 3 : 0;
        }
    }
}

void Ahead::add_by(const By& by) {
    if (by.as<By::Property>()) {
        maps_ = slots_ = true;
    } else if (by.as<By::Label>()) {
        slots_ = true;
    } else if (const auto* t = by.as<By::Traversal>()) {
        add_level(t->level);
    }
}

void Ahead::start(std::span<const Traverser> batch) const {
    // The slots first, all at once, so that the map and edge reads below, which
    // wait on a slot each, overlap. A lone traverser is read at once: asking would only cost.
    if (batch.size() < 2) return;
    if (store_) {
        for (std::size_t j = 0; j < std::min(batch.size(), slot_lead()); ++j) slot(batch[j].value);
    }
    if (maps_) {
        for (std::size_t j = 0; j < std::min(batch.size(), 2 * kDistance); ++j) map(batch[j].value);
    }
    for (std::size_t j = 0; j < std::min(batch.size(), kDistance); ++j) {
        if (walk_) edges(batch[j].value);
        if (maps_) entries(batch[j].value);
    }
}

void Ahead::at_values(std::span<const TraverserValue> items, std::size_t i) const {
    const std::size_t n = items.size();
    if (i == 0 && n >= 2) {
        if (store_) {
            for (std::size_t j = 0; j < std::min(n, slot_lead()); ++j) slot(items[j]);
        }
        if (maps_) {
            for (std::size_t j = 0; j < std::min(n, 2 * kDistance); ++j) map(items[j]);
            for (std::size_t j = 0; j < std::min(n, kDistance); ++j) entries(items[j]);
        }
    }
    if (store_ && i + slot_lead() < n) slot(items[i + slot_lead()]);
    if (maps_ && i + 2 * kDistance < n) map(items[i + 2 * kDistance]);
    if (maps_ && i + kDistance < n) entries(items[i + kDistance]);
}

const value::PropertyMap* Ahead::map_of(const TraverserValue& v) const {
    if (const value::VertexHandle* h = vertex_of(v)) {
        // From the store's slot in place: the reader's call (a virtual one, then one to the store)
        // was as much of each fetch as the fetch itself.
        if (!store_) return graph_.vertex_property_map(*h);
        return store_->is_live(*h) ? store_->slots().vertex(h->index).properties.get() : nullptr;
    }
    // An edge's map hangs off a table of its own, not off its slot.
    if (const auto* e = v.as<value::tv::Edge>(); e && store_) return store_->edge_properties_at(e->handle.index);
    return nullptr;
}

void Ahead::entries(const TraverserValue& v) const {
    if (drops_edges_) [[unlikely]] removal_entries(v);
    entries_of(map_of(v));
}

// Out of line, so that the writes' map() and entries() stay small enough to inline in at().
void Ahead::removal_entries(const TraverserValue& v) const {
    if (const auto* e = v.as<value::tv::Edge>()) store_->prefetch_edge_removal_entries(e->handle.index);
}

void Ahead::removal(const TraverserValue& v) const {
    if (const auto* e = v.as<value::tv::Edge>()) store_->prefetch_edge_removal(e->handle.index);
}

void Ahead::entries_of(const value::PropertyMap* map) const {
    if (!map) return;
    if (key_ && map->surely_lacks(*key_)) {
        // The write appends the key and reads no entry; a drop finds nothing.
        if (const value::PropertyEntry* next = map->next_entry()) {
            base::prefetch(next);
            base::prefetch(reinterpret_cast<const char*>(next) + sizeof(value::PropertyEntry) - 1);
        }
        return;
    }
    if (map->empty()) return;
    const auto* first = reinterpret_cast<const char*>(&*map->begin());
    if (guess_ && *guess_ < map->size()) {
        // The lookup reads the guessed entry's key number, the write its value after it.
        const char* entry = first + std::size_t(*guess_) * sizeof(value::PropertyEntry);
        base::prefetch(entry + offsetof(value::PropertyEntry, key_id));
        base::prefetch(entry + sizeof(value::PropertyEntry) - 1);
        return;
    }
    if (guess_) {
        // Past the map's end the writes last appended their key: this lookup reads every entry,
        // and the append the place after them (within the room the map has, mostly).
        base::prefetch(reinterpret_cast<const char*>(map) + 64);
        const std::size_t n = std::min(map->size(), value::PropertyMap::kScanLimit);
        const char* end = first + n * sizeof(value::PropertyEntry);
        for (const char* at = first; at < end + sizeof(value::PropertyEntry); at += 64) base::prefetch(at);
        base::prefetch(end + sizeof(value::PropertyEntry) - 1);
        return;
    }
    // A lookup reads the entries up to the key's; few elements carry more than four.
    const std::size_t bytes = std::min<std::size_t>(map->size(), 4) * sizeof(value::PropertyEntry);
    for (std::size_t at = 0; at < bytes; at += 64) base::prefetch(first + at);
    base::prefetch(first + bytes - 1);
}

void Ahead::at_slots(std::span<const std::uint32_t> slots, bool edges, bool handles, std::size_t i,
                     SlotMaps& maps) const {
    const std::size_t n = slots.size();
    // The slot (with its generation, and for an edge its map's cell), then the map the slot or
    // cell names, kept for the entries' stage, then the entries: the stages of at().
    const auto slot_at = [&](std::size_t j) {
        const std::uint32_t s = slots[j];
        if (edges) {
            // A handle's liveness test reads the label byte and the generation; a write by slot
            // tests the slot it reads for the id.
            if (handles) {
                store_->prefetch_edge_generation(s);
                store_->slots().prefetch_edge_ends(s);
            }
            store_->slots().prefetch_edge_slot_lines(s);
            store_->prefetch_edge_property_cell(s);
            return;
        }
        if (handles) store_->prefetch_vertex_generation(s);
        const graph::VertexData& slot = store_->slots().vertex(s);
        base::prefetch(&slot.properties);
        // Writes and drops record the element's id, which may lie in the slot's line before.
        base::prefetch(&slot.id);
    };
    // The ends were walked to from live vertices a moment ago, so each slot is live: its map is
    // read with no liveness test, and only here.
    const auto map_at = [&](std::size_t j) {
        const value::PropertyMap* map =
            edges ? store_->edge_properties_at(slots[j]) : store_->slots().vertex(slots[j]).properties.get();
        if (map) value::prefetch_map(map);
        maps.at[j % maps.at.size()] = map;
    };
    if (i == 0 && n >= 2) {
        for (std::size_t j = 0; j < std::min(n, 3 * kDistance); ++j) slot_at(j);
        for (std::size_t j = 0; j < std::min(n, 2 * kDistance); ++j) map_at(j);
        for (std::size_t j = 0; j < std::min(n, kDistance); ++j) entries_of(maps.at[j]);
    }
    if (i + 3 * kDistance < n) slot_at(i + 3 * kDistance);
    if (i + 2 * kDistance < n) map_at(i + 2 * kDistance);
    if (i + kDistance < n) entries_of(maps.at[(i + kDistance) % maps.at.size()]);
}

void Ahead::at_path(std::span<const Traverser> batch, std::size_t i) const {
    // Each object of a path is read in turn; the nodes lie in the run's arena.
    const auto each = [this](const Traverser& t, auto&& read) {
        for (PathRef ref = t.path; !ref.is_none();) {
            const value::PathNode* n = paths_->node_if(ref);
            if (!n) break;
            read(n->value);
            ref = n->parent;
        }
    };
    // The same stages as at(): slots farthest ahead, then maps, then entries and edge arrays.
    const auto slots = [&](const Traverser& t) { each(t, [this](const TraverserValue& v) { slot(v); }); };
    const auto maps = [&](const Traverser& t) {
        if (maps_) each(t, [this](const TraverserValue& v) { map(v); });
    };
    const auto rest = [&](const Traverser& t) {
        each(t, [this](const TraverserValue& v) {
            if (walk_) edges(v);
            if (maps_) entries(v);
        });
    };
    // A stage with nothing to ask for walks no path: a key read from a column asks for the
    // generations and the column alone, and each walk costs a pass over the path's nodes.
    const bool any_slots = slots_ || generations_;
    const bool any_rest = walk_ || maps_;
    if (i == 0) {
        if (batch.size() < 2) return;
        if (any_slots) {
            for (std::size_t j = 0; j < std::min(batch.size(), slot_lead()); ++j) slots(batch[j]);
        }
        if (maps_) {
            for (std::size_t j = 0; j < std::min(batch.size(), 2 * kDistance); ++j) maps(batch[j]);
        }
        if (any_rest) {
            for (std::size_t j = 0; j < std::min(batch.size(), kDistance); ++j) rest(batch[j]);
        }
    }
    if (any_slots && i + slot_lead() < batch.size()) slots(batch[i + slot_lead()]);
    if (maps_ && i + 2 * kDistance < batch.size()) maps(batch[i + 2 * kDistance]);
    if (any_rest && i + kDistance < batch.size()) rest(batch[i + kDistance]);
}

void Ahead::at_end_maps(std::span<const Traverser> batch, std::size_t i) const {
    // Four loads wait on each other: the edge's slot (its ends), an end's slot, its map, the
    // map's entries; each is asked for a stage after the one before it.
    // `occupied`: the end's slot has been asked for, its occupancy may be read.
    const auto each_end = [&](std::size_t j, bool occupied, auto ask) {
        const auto* e = batch[j].value.as<value::tv::Edge>();
        if (!e) return;
        std::uint32_t ends[2];
        if (e->ends_known()) {
            ends[0] = e->source;
            ends[1] = e->target;
        } else {
            if (!store_->edge_slot_occupied(e->handle.index)) return;
            ends[0] = store_->slots().source(e->handle.index);
            ends[1] = store_->slots().target(e->handle.index);
        }
        for (int k = 0; k < 2; ++k) {
            if (!(end_maps_ >> k & 1) || ends[k] >= store_->vertex_slot_count()) continue;
            if (!occupied || store_->vertex_slot_occupied(ends[k])) ask(ends[k]);
        }
    };
    const auto edge_slot = [&](std::size_t j) {
        const auto* e = batch[j].value.as<value::tv::Edge>();
        if (!e) return;
        store_->prefetch_edge_generation(e->handle.index);
        if (!e->ends_known()) store_->slots().prefetch_edge_ends(e->handle.index);
    };
    const auto end_slot = [&](std::uint32_t v) {
        store_->prefetch_vertex_generation(v);
        base::prefetch(&store_->slots().vertex(v).properties);
    };
    const auto end_map = [&](std::uint32_t v) {
        if (const value::PropertyMap* map = store_->slots().vertex(v).properties.get()) value::prefetch_map(map);
    };
    const auto end_entries = [&](std::uint32_t v) { entries_of(store_->slots().vertex(v).properties.get()); };
    if (i == 0) {
        for (std::size_t j = 0; j < std::min(batch.size(), 3 * kDistance); ++j) edge_slot(j);
    }
    if (i + 3 * kDistance < batch.size()) edge_slot(i + 3 * kDistance);
    if (i + 2 * kDistance < batch.size()) each_end(i + 2 * kDistance, false, end_slot);
    if (i + kDistance < batch.size()) each_end(i + kDistance, true, end_map);
    if (i + kNear < batch.size()) each_end(i + kNear, true, end_entries);
}

void Ahead::at_edges(std::span<const Traverser> batch, std::size_t i) const {
    if (end_maps_) return at_end_maps(batch, i);
    const auto slot_of = [&](std::size_t j) {
        const auto* e = batch[j].value.as<value::tv::Edge>();
        if (!e) return;
        if (!e->ends_known()) {
            store_->prefetch_edge_slot(e->handle.index);
            return;
        }
        // The ends the walk kept: their generations at once, and of the edge only what its
        // liveness test reads (its label byte and generation).
        store_->slots().prefetch_edge_label(e->handle.index);
        store_->prefetch_edge_generation(e->handle.index);
        if (ends_read_ & 1) store_->prefetch_vertex_generation(e->source);
        if (ends_read_ & 2) store_->prefetch_vertex_generation(e->target);
    };
    if (i == 0 && batch.size() >= 2) {
        for (std::size_t j = 0; j < std::min(batch.size(), kDistance); ++j) slot_of(j);
    }
    if (i + kDistance < batch.size()) slot_of(i + kDistance);
    if (i + kNear < batch.size()) {
        if (const auto* e = batch[i + kNear].value.as<value::tv::Edge>(); e && !e->ends_known())
            store_->prefetch_edge_end_generations(e->handle.index);
    }
}

void Ahead::slot(const TraverserValue& v) const {
    if (!slots_ && !generations_) return;
    const value::VertexHandle* h = vertex_of(v);
    if (!h) {
        // The liveness test and the id read an edge's slot; its map is found through its cell.
        if (const auto* e = v.as<value::tv::Edge>()) {
            store_->prefetch_edge_slot(e->handle.index);
            store_->prefetch_edge_property_cell(e->handle.index);
            // A drop reads the id too, which may lie in the slot's line before its ends.
            if (drops_edges_) store_->slots().prefetch_edge_slot_lines(e->handle.index);
        }
        return;
    }
    if (h->index >= store_->slots().vertex_slot_count()) return;
    // The liveness test reads the handle's generation, kept apart from the slot.
    store_->prefetch_vertex_generation(h->index);
    if (generations_ && columns_) columns_->prefetch(h->index);
    if (!slots_) return;
    if (walk_ || whole_slots_) {
        // The walk reads the occupancy flag and the edge-array headers: the whole slot.
        store_->slots().prefetch_vertex_slot(h->index);
        return;
    }
    const graph::VertexData& slot = store_->slots().vertex(h->index);
    base::prefetch(&slot.properties);
    // Writes and drops record the element's id, which may lie in the slot's line before.
    if (guess_) base::prefetch(&slot.id);
}

void Ahead::edges(const TraverserValue& v) const {
    const auto start = step::navigation::start_of(v);
    if (!start || start->index >= store_->slots().vertex_slot_count()) return;
    fetch_edges(*store_, start->index, walk_);
}

void Ahead::neighbours(const TraverserValue& v) const { first_ends(v, 4, false); }

void Ahead::edge_ends(const TraverserValue& v) const { first_ends(v, kWalkBlock, true); }

void Ahead::first_ends(const TraverserValue& v, std::size_t first, bool edges) const {
    const auto start = step::navigation::start_of(v);
    if (!start || start->index >= store_->slots().vertex_slot_count()) return;
    const auto ask = [&](graph::AdjRange range) {
        for (std::size_t k = 0; k < range.size() && k < first; ++k) {
            if (edges) {
                store_->prefetch_edge_generation(range[k].edge);
            } else {
                store_->prefetch_vertex_generation(range[k].other);
            }
        }
    };
    if (walk_ & 1) ask(store_->out_edges_at(start->index));
    if (walk_ & 2) ask(store_->in_edges_at(start->index));
}

void Ahead::map(const TraverserValue& v) const {
    if (drops_edges_) [[unlikely]] removal(v);
    if (const value::PropertyMap* map = map_of(v)) {
        // A lookup reads the key summary at the map's end as well as the entries' size and place.
        value::prefetch_map(map);
    }
}

}  // namespace marrowvine::traversal::property_prefetch
