#include "traversal/physical/stored_value_read.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <memory>
#include <new>
#include <type_traits>

#include "base/alloc_tracking.hpp"
#include "base/prefetch.hpp"
#include "base/thread_owned.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_value_map.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/graph_reader.hpp"
#include "value/key_table.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::direct_run {

namespace {

std::atomic<std::uint64_t> g_value_reads{0};

// How far ahead of the vertex visited the slot walk asks for a slot, for the
// property map the slot points to (read from the slot fetched before), and for
// the map's entries (read from the map fetched before).
constexpr std::uint32_t kSlotAhead = 64;
constexpr std::uint32_t kMapAhead = 32;
constexpr std::uint32_t kEntriesAhead = 12;
// How many values go to the receiver at once.
constexpr std::size_t kReadBatch = 256;

// Room for `N` values of a trivial type, left unset: each place is written before it is read, and
// clearing them all at every run cost more than a short run's whole read.
template <class T, std::size_t N>
struct UnsetArray {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    alignas(T) unsigned char raw[sizeof(T) * N];
    T* data() { return std::launder(reinterpret_cast<T*>(raw)); }
    T& operator[](std::size_t i) { return data()[i]; }
};

// A batch of the numbers a run reads from a column, made where a map would have held them. A run
// takes the thread's spare one (a run within it finds none and makes its own) and gives it back:
// made and destroyed for each run, its 256 values cost more than a short run's whole read. Each
// place is written before it is read, and holds nothing but a number.
// While spare it counts as released memory, as the module's other kept blocks do.
using NumberBatch = std::array<value::ElementProperty, kReadBatch>;
struct SpareNumbers {
    std::unique_ptr<NumberBatch> batch;
    SpareNumbers() = default;
    SpareNumbers(const SpareNumbers&) = delete;
    SpareNumbers& operator=(const SpareNumbers&) = delete;
    ~SpareNumbers() {
        if (batch) base::alloc_tracking::count_reused(sizeof(NumberBatch));
    }
};
constinit thread_local SpareNumbers* t_spare_numbers = nullptr;

class NumbersLease {
public:
    NumbersLease() = default;
    NumbersLease(const NumbersLease&) = delete;
    NumbersLease& operator=(const NumbersLease&) = delete;
    ~NumbersLease() {
        if (!batch_) return;
        SpareNumbers& spare = base::thread_owned(t_spare_numbers);
        if (spare.batch) return;
        spare.batch = std::move(batch_);
        base::alloc_tracking::count_kept(sizeof(NumberBatch));
    }
    void make() {
        if (batch_) return;
        SpareNumbers& spare = base::thread_owned(t_spare_numbers);
        if (!spare.batch) {
            batch_ = std::make_unique<NumberBatch>();
            return;
        }
        batch_ = std::move(spare.batch);
        base::alloc_tracking::count_reused(sizeof(NumberBatch));
    }
    NumberBatch& operator*() { return *batch_; }

private:
    std::unique_ptr<NumberBatch> batch_;
};

// The value under `key` in `props` where it is not at `at`: found by the map's own lookup.
[[gnu::noinline]] const value::ElementProperty* value_moved(const value::PropertyMap& props, const value::ResolvedKey& key,
                                                           std::uint32_t& at) {
    const auto pos = props.position(key);
    if (!pos) return nullptr;
    at = static_cast<std::uint32_t>(*pos);
    return &props.begin()[*pos].value;
}

// The value under `key` in `props`, looked for first at `at`, where the previous map of the
// read held it: maps of one shape keep a key at one place, so the look touches the one entry
// read, not those before it (nor the map's index). `at` follows the key where it moves.
// Key numbers name one text each and a map holds a key once, so a number that matches there
// is the key.
[[gnu::always_inline]] inline const value::ElementProperty* value_at_hint(const value::PropertyMap& props,
                                                                        const value::ResolvedKey& key,
                                                                        std::uint32_t& at) {
    if (key.id() != value::kNoKeyId && at < props.size()) {
        const value::PropertyEntry& e = props.begin()[at];
        if (e.key_id == key.id()) [[likely]] return &e.value;
    }
    return value_moved(props, key, at);
}

// Asks for the cache lines of a map's entries a read will touch: with `one`, those of the
// entry at `at` from its key number to the end of its value (what value_at_hint compares and
// takes), else every entry's (what a map step lists).
[[gnu::always_inline]] inline void prefetch_entries(const value::PropertyMap& props, std::optional<std::uint32_t> one) {
    const std::size_t n = props.size();
    if (n == 0) return;
    constexpr std::size_t kEntry = sizeof(value::PropertyEntry);
    if (one) {
        if (*one >= n) return;
        const value::PropertyEntry& e = props.begin()[*one];
        base::prefetch(&e.key_id);
        base::prefetch(reinterpret_cast<const char*>(&e) + kEntry - 1);
        return;
    }
    const char* entries = reinterpret_cast<const char*>(&*props.begin());
    // Entries are not line-aligned: n of them span up to n + 1 lines. A long map's tail is
    // left to the read itself.
    const std::size_t bytes = std::min<std::size_t>(n, 4) * kEntry;
    for (std::size_t off = 0; off < bytes; off += 64) base::prefetch(entries + off);
    base::prefetch(entries + bytes - 1);
}

// Asks for what the read of a walk's end in `slot` takes from `column` first: a key of floats
// alone its float, any other its small integer, and the kinds and other values too where the
// column holds any.
[[gnu::always_inline]] inline void prefetch_walk_end(const graph::VertexColumn& column, std::uint32_t slot) {
    if (slot >= column.size()) return;
    if (column.floats_only) {
        base::prefetch(&column.floats[slot]);
        return;
    }
    base::prefetch(column.value_address(slot));
    if (column.floats.empty() && column.codes.empty()) return;
    base::prefetch(&column.kinds[slot]);
    if (!column.floats.empty()) base::prefetch(&column.floats[slot]);
    if (!column.codes.empty()) base::prefetch(&column.codes[slot]);
}

// A filter that reads the one element it is given and the graph, nothing else.
bool plain_filter(const GraphStep& s) {
    return s.is(StepKind::Filter) && s.filter().streams_on_store() && !s.has_effects() &&
           !s.object().draws_from_generator();
}

// No step's batch holds more traversers than the scan finds: each id finds one
// vertex at most, and a label scan finds each vertex once.
std::uint64_t scan_bound(const RunGraph& g, const GraphStepInit& init) {
    if (const auto& ids = init.ids()) return ids->size();
    return g.vertex_count();
}

// What a map step at the level's end lists of each element, when it is one of
// value_map() and element_map() made of the element's own entries.
std::optional<map_steps::StoredMapShape> map_shape(const GraphStep& s) {
    if (!s.is(StepKind::Map) || s.has_effects()) return std::nullopt;
    const GraphStepMap& m = s.map();
    if (const auto* vm = dynamic_cast<const map_steps::StepValueMap*>(&m)) return vm->stored_map_shape();
    if (const auto* em = dynamic_cast<const map_steps::StepElementMap*>(&m)) return em->stored_map_shape();
    return std::nullopt;
}

// A walk to adjacent vertices, which reads the edge arrays alone.
const step::navigation::VertexWalkStep* vertex_hop(const GraphStep& s) {
    if (!s.is(StepKind::FlatMap) || s.has_effects()) return nullptr;
    const auto* w = s.flat_map().as_vertex_walk();
    return w && w->yields_vertices() ? w : nullptr;
}

bool id_step(const GraphStep& s) {
    return s.is(StepKind::Map) && !s.has_effects() && dynamic_cast<const map_steps::StepId*>(&s.map());
}

bool listed_key(const std::vector<std::string>* keys, std::string_view key) {
    if (!keys) return true;
    for (const std::string& k : *keys) {
        if (k == key) return true;
    }
    return false;
}

// Whether the map step lists `entry`. A numbered entry is told by its number: a number names
// one text, and a listed key without one names no numbered entry's key (numbers are for good).
bool listed_entry(const std::vector<std::string>* keys, const ListedKeyIds* ids, const value::PropertyEntry& entry) {
    if (!keys) return true;
    if (ids && entry.key_id != value::kNoKeyId) {
        for (const std::uint32_t id : *ids) {
            if (id == entry.key_id) return true;
        }
        return false;
    }
    return listed_key(keys, entry.key.view());
}

// One step after the scan, as the read runs it.
struct ReadStage {
    const GraphStepFilter* filter = nullptr;
    const step::navigation::VertexWalkStep* hop = nullptr;
    bool values = false;  // values(), id() or the map step
    std::uint64_t limit = UINT64_MAX;  // a limit(): how many it lets through
    std::uint64_t met = 0;
    // A full limit ends the scan: no step before it can fail on the elements
    // not yet reached, so the plain run would give the same.
    bool halts = false;
};

}  // namespace

ListedKeyIds listed_key_ids(const map_steps::StoredMapShape& shape) {
    ListedKeyIds ids;
    if (shape.keys) {
        for (const std::string& k : *shape.keys) ids.push_back(value::key_table::find(k));
    }
    return ids;
}

bool stored_map_entries(const value::GraphReader& g, VertexHandle h, const map_steps::StoredMapShape& shape,
                        StoredMapEntries& out, const ListedKeyIds* ids) {
    out.clear();
    // One look at the slot for all three, as the plain step's reads would find them.
    const auto slot = g.vertex(h);
    if (!slot) return false;
    if (shape.id || shape.needs_id) {
        if (!slot->id) return false;
        if (shape.id) out.push_back(StoredMapEntry{"id", *slot->id, nullptr});
    }
    if (shape.label && slot->label_count != 0) out.push_back(StoredMapEntry{"label", g.vertex_label(h, 0), nullptr});
    if (const value::PropertyMap* props = slot->properties) {
        for (const auto& entry : *props) {
            if (!listed_entry(shape.keys, ids, entry)) continue;
            out.push_back(StoredMapEntry{entry.key.view(), {}, &entry.value, entry.key_id});
        }
    }
    return true;
}

namespace {

// values() of one stored key: what the read takes as a level's last step besides id() and the map steps.
bool values_of_one_key(const GraphStep& s) {
    if (!s.is(StepKind::FlatMap) || s.has_effects()) return false;
    const auto* values = s.flat_map().as_values();
    const auto key = values ? values->single_key() : std::nullopt;
    return key && !value::is_element_key(key->text());
}

// A fold() of no seed at a level's end: of unbulked traversers it lists their values as they come.
bool plain_fold(const GraphStep& s) {
    if (!s.is(StepKind::Barrier) || s.has_effects()) return false;
    const auto* fold = dynamic_cast<const step_fold::StepFold*>(&s.barrier());
    return fold && !fold->seeded();
}

// The steps of a level the read covers before a fold() that ends it.
std::size_t before_fold(std::span<const GraphStep> steps) {
    return !steps.empty() && plain_fold(steps.back()) ? steps.size() - 1 : steps.size();
}

// A traverser the plain run's walk takes as the read does: a vertex alone (bulk 1, no path).
bool lone_vertex(const Traverser& t) {
    return t.bulk == 1 && t.path.is_none() && t.value.as<value::tv::Vertex>() != nullptr;
}

}  // namespace

bool ValueRead::tail_shape(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                           std::size_t at) {
    if (at == 0 || at + 2 != before_fold(steps) || path_plan.size() < steps.size()) return false;
    if (!path_plan[at].is_none() || !path_plan[at + 1].is_none() || !vertex_hop(steps[at])) return false;
    const GraphStep& last = steps[at + 1];
    return values_of_one_key(last) || map_shape(last) || id_step(last);
}

bool ValueRead::shape(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan) {
    if (steps.empty() || path_plan.size() < steps.size() || !steps[0].is(StepKind::Init)) return false;
    const GraphStepInit& init = steps[0].init();
    if (init.scan_kind() != ElementKind::Vertex || init.is_count_only() || init.is_group_count_by_label()) return false;
    bool values_seen = false;
    // After a walk the last step alone follows: a batch the walk makes is bounded by no scan.
    bool hopped = false;
    const std::size_t n = before_fold(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!path_plan[i].is_none()) return false;
        if (i == 0 || i == n) continue;
        const GraphStep& s = steps[i];
        if (s.is(StepKind::FlatBarrier)) {
            if (hopped || !s.flat_barrier().keeps_leading() || s.has_effects()) return false;
            continue;
        }
        if (!values_seen && !hopped && plain_filter(s)) continue;
        if (!values_seen && !hopped && vertex_hop(s)) {
            hopped = true;
            continue;
        }
        if (!values_seen && (map_shape(s) || id_step(s))) {
            values_seen = true;
            continue;
        }
        if (values_seen || !values_of_one_key(s)) return false;
        values_seen = true;
    }
    // No mapping step: the results are the vertices themselves, whose maps are their element maps.
    return true;
}

std::optional<ValueRead> ValueRead::plan(const TraverserContext& ctx, std::span<const GraphStep> steps,
                                         std::size_t first, const std::vector<Traverser>& batch) {
    ValueReadOffer* offer = ctx.value_offer;
    if (!offer || offer->tried_) return std::nullopt;
    if (!offer->top_level(steps)) return std::nullopt;
    if (first >= steps.size() || !(steps[first].loop_starts() & physical::kValueReadAt)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::StoredValueRead)) return std::nullopt;
    if (!ctx.graph.store()) return std::nullopt;
    if (first == 0 ? !batch.empty() : !std::all_of(batch.begin(), batch.end(), lone_vertex)) return std::nullopt;
    ValueRead read;
    read.offer = offer;
    read.first = first;
    const std::size_t n = before_fold(steps);
    read.folded = n != steps.size();
    // The values() or map step: the one mapping step of the planned shape.
    for (std::size_t i = first == 0 ? 1 : first; i < n; ++i) {
        if (vertex_hop(steps[i])) {
            read.hop_at = i;
        } else if (steps[i].is(StepKind::FlatMap) || steps[i].is(StepKind::Map)) {
            read.values_at = i;
        }
    }
    if (read.values_at == 0) {
        // Whole vertices reach the caller as the maps element_map() makes of them.
        read.map = map_steps::StoredMapShape{true, true, false, nullptr};
    } else if (id_step(steps[read.values_at])) {
        read.ids = true;
    } else if (steps[read.values_at].is(StepKind::Map)) {
        read.map = map_shape(steps[read.values_at]);
        if (!read.map) return std::nullopt;
    }
    // Within these limits no step's batch can fail the checks the plain run makes on it.
    const std::uint64_t bound = first == 0 ? scan_bound(ctx.graph, steps[0].init()) : batch.size();
    if (bound > ctx.options.max_traversers || !executor::memory_check(ctx, bound)) return std::nullopt;
    return read;
}

bool ValueRead::run(TraverserContext& ctx, std::span<GraphStep> steps, const std::vector<Traverser>& batch,
                    std::uint64_t wanted) const {
    ValueReadOffer& o = *offer;
    o.tried_ = true;
    // Known to the receiver from the start: a fold's list is read whole.
    o.folded_ = folded;
    // A fold()'s one result holds every value.
    if (folded) wanted = UINT64_MAX;
    // A caller reading only the leading results of a walk's: the plain run decides where it stops.
    if (hop_at != 0 && wanted != UINT64_MAX) return false;
    ValueReceiver& out = *o.receiver_;
    const graph::TraversalGraph& store = *ctx.graph.store();

    std::vector<ReadStage> stages;
    stages.reserve(steps.size());
    std::optional<step::navigation::EdgeLabelTest> hop_test;  // the walk's, kept across its starts
    bool sure = true;  // no step so far can fail
    std::uint64_t most = first == 0 ? scan_bound(ctx.graph, steps[0].init()) : batch.size();
    const auto limit_stage = [&](std::uint64_t n) {
        ReadStage st;
        st.limit = n;
        st.halts = sure;
        most = std::min(most, n);
        stages.push_back(st);
    };
    for (std::size_t i = first == 0 ? 1 : first; i < before_fold(steps); ++i) {
        const GraphStep& s = steps[i];
        if (s.is(StepKind::FlatBarrier)) {
            limit_stage(*s.flat_barrier().keeps_leading());
        } else if (s.is(StepKind::Filter)) {
            ReadStage st;
            st.filter = &s.filter();
            sure = sure && st.filter->label_test().has_value();
            stages.push_back(st);
        } else if (i == hop_at) {
            ReadStage st;
            st.hop = steps[i].flat_map().as_vertex_walk();
            hop_test.emplace(store, *st.hop);
            stages.push_back(st);
            // The last step follows as each vertex the walk meets is read.
            break;
        } else {
            ReadStage st;
            st.values = true;
            stages.push_back(st);
        }
    }
    // The caller reads no further than `wanted` results.
    if (wanted != UINT64_MAX) limit_stage(wanted);
    std::optional<value::ResolvedKey> key;
    if (!map && !ids) key.emplace(*steps[values_at].flat_map().as_values()->single_key());
    // The key's vertex column, where the store keeps one (or makes one for a read of a good
    // share of the vertices): a few bytes by slot instead of each vertex's slot, map and entry.
    // What the column does not hold of a vertex is read from its map.
    // A walk's ends are many more than its starts: where no column is kept, the walk asks for
    // one as it goes (count_read), and the batches after the one that gets it read from it.
    std::unique_ptr<step::support::StoredKey> column;
    std::unique_ptr<step::support::StoredKey> asker;
    if (key) {
        column = std::make_unique<step::support::StoredKey>(store, key->text());
        column->take_column(most);
        if (!column->has_column()) {
            if (hop_at != 0) asker = std::move(column);
            column.reset();
        }
    }
    std::uint32_t key_at = 0;  // where the last map read held the key

    bool failed = false;
    bool halt = false;
    for (const ReadStage& st : stages) halt = halt || (st.halts && st.limit == 0);
    if (!halt) out.reserve(std::size_t(most));
    bool filters = false;
    for (const ReadStage& st : stages) filters = filters || st.filter;

    // The values found go to the receiver a batch at a time, and the deadline
    // counter is ticked as often: one unit per element a step takes, as the
    // plain run ticks.
    std::array<const value::ElementProperty*, kReadBatch> found;
    UnsetArray<VertexHandle, kReadBatch> mapped;  // the vertices a map step reads
    UnsetArray<std::string_view, kReadBatch> id_texts;
    // The numbers read from a column, made where the map would have held them.
    NumbersLease numbers;
    if (column) numbers.make();
    // The value the column holds of `h`, made at `at` among the numbers where the column holds
    // it alone; none where the vertex has no value under the key.
    const auto column_value = [&](VertexHandle h, std::size_t at) -> const value::ElementProperty* {
        using step::support::HeldKey;
        const HeldKey held = column->read(h);
        if (held.kind == HeldKey::kMissing) return nullptr;
        if (held.stored) return held.stored;
        if (held.kind == HeldKey::kInteger) (*numbers)[at] = value::ElementProperty::integer(held.integer);
        if (held.kind == HeldKey::kFloat) (*numbers)[at] = value::ElementProperty::floating(held.floating);
        return &(*numbers)[at];
    };
    std::size_t pending = 0;
    std::uint64_t walked = 0;  // the vertices the walk met: the batch the plain run's walk makes
    std::uint64_t ticks = 0;
    const value::GraphReader& reader = ctx.reader();
    // The slots, property maps and entries of a batch of mapped vertices are
    // asked for all at once, each a pass after what points to it: the misses
    // overlap instead of coming one after another.
    // A map's entries are read through its first line alone (their size and place); its index,
    // in its second, is not read.
    const auto fetch_ahead = [&](std::span<const VertexHandle> vertices) {
        for (const VertexHandle h : vertices) store.slots().prefetch_vertex_slot(h.index);
        for (const VertexHandle h : vertices) {
            if (const value::PropertyMap* props = store.slots().vertex(h.index).properties.get()) base::prefetch(props);
        }
        for (const VertexHandle h : vertices) {
            if (const value::PropertyMap* props = store.slots().vertex(h.index).properties.get()) {
                prefetch_entries(*props, std::nullopt);
            }
        }
    };
    // The ids of the vertices a walk met, read a batch at a time. The walk's ends lie anywhere in
    // the store: an id that is a number is written from the vertex's id key (4 bytes a slot, an
    // array a sixteenth of the slots' size), and only another id is read from the slot. The keys
    // are asked for well ahead, and the slots (with their generations) of the keys that say to
    // read them a few ahead, so that the misses overlap. A vacant slot's key says so; a vertex
    // without an id fails the read, as last() does.
    constexpr std::size_t kKeyAhead = 24;
    constexpr std::size_t kIdAhead = 12;
    // Room for the texts of a batch of numbered ids (10 digits at most).
    std::unique_ptr<std::array<char, kReadBatch * 10>> id_chars;
    const auto read_walk_ids = [&] {
        if (!id_chars) id_chars = std::make_unique<std::array<char, kReadBatch * 10>>();
        const auto& slots = store.slots();
        const auto fetch_slot = [&](std::size_t k) {
            const std::uint32_t index = mapped[k].index;
            if (slots.vertex_id_key(index) < graph::kIdKeyWide) return;
            store.prefetch_vertex_generation(index);
            slots.prefetch_vertex_slot(index);
        };
        for (std::size_t k = 0; k < pending && k < kKeyAhead; ++k) slots.prefetch_vertex_id_key(mapped[k].index);
        for (std::size_t k = 0; k < pending && k < kIdAhead; ++k) fetch_slot(k);
        char* chars = id_chars->data();
        for (std::size_t k = 0; k < pending; ++k) {
            if (k + kKeyAhead < pending) slots.prefetch_vertex_id_key(mapped[k + kKeyAhead].index);
            if (k + kIdAhead < pending) fetch_slot(k + kIdAhead);
            const std::uint32_t index = mapped[k].index;
            const std::uint32_t key = slots.vertex_id_key(index);
            if (key < graph::kIdKeyWide) {
                // The one decimal text of the id's number.
                const auto end = std::to_chars(chars, chars + 10, key).ptr;
                id_texts[k] = std::string_view(chars, static_cast<std::size_t>(end - chars));
                chars = end;
                continue;
            }
            if (key == graph::kIdKeyVacant) return false;
            const auto slot = reader.vertex(VertexHandle{index, store.vertex_generation(index)});
            if (!slot || !slot->id) return false;
            id_texts[k] = *slot->id;
        }
        return true;
    };
    // The column values of the vertices a walk met, read a batch at a time: each vertex's entry
    // was asked for as the walk met it, so that the misses of a batch overlap. The vertices
    // without the key give nothing; what is left moves up in the batch. A batch of numbers
    // alone goes to the receiver as the column holds them, any other as stored values.
    // A walk's ends are live vertices (no edge outlives its ends), whose slots' generations are
    // the handles': what the column holds of them is read straight from its arrays, a small
    // integer or a key's float alone written in place (a HeldKey made aside and copied in stalls
    // on the narrow stores just made). What only a vertex's map can say is read as read() does.
    std::unique_ptr<std::array<step::support::HeldKey, kReadBatch>> held;
    constexpr std::size_t kEndAhead = 16;
    const auto read_walk_column = [&] {
        using step::support::HeldKey;
        if (!held) held = std::make_unique<std::array<HeldKey, kReadBatch>>();
        const graph::VertexColumn& col = *column->column();
        const std::uint32_t size = col.size();
        std::size_t n = 0;
        bool numbers_only = true;
        for (std::size_t k = 0; k < pending && k < kEndAhead; ++k) prefetch_walk_end(col, mapped[k].index);
        for (std::size_t k = 0; k < pending; ++k) {
            if (k + kEndAhead < pending) prefetch_walk_end(col, mapped[k + kEndAhead].index);
            const std::uint32_t slot = mapped[k].index;
            HeldKey& h = (*held)[n];
            if (slot < size) {
                if (col.floats_only) {
                    if (col.no_float_at(slot)) continue;
                    h.kind = HeldKey::kFloat;
                    h.floating = col.float_at(slot);
                    h.stored = nullptr;
                    ++n;
                    continue;
                }
                if (const std::int32_t v = col.value_at(slot); v != graph::VertexColumn::kNotHeld) {
                    h.kind = HeldKey::kInteger;
                    h.integer = v;
                    h.stored = nullptr;
                    ++n;
                    continue;
                }
                h = step::support::column_held_at(col, slot);
            } else {
                h = HeldKey{HeldKey::kOther};
            }
            // Only the vertex's map can say.
            if (h.kind == HeldKey::kOther && !h.stored) h = column->read(VertexHandle{slot, store.vertex_generation(slot)});
            if (h.kind == HeldKey::kMissing) continue;
            numbers_only = numbers_only && !h.stored && (h.kind == HeldKey::kInteger || h.kind == HeldKey::kFloat);
            ++n;
        }
        if (n == 0) return;
        if (numbers_only) {
            out.take_numbers(std::span(held->data(), n));
            return;
        }
        // As column_value makes them.
        for (std::size_t i = 0; i < n; ++i) {
            const HeldKey& h = (*held)[i];
            if (h.stored) {
                found[i] = h.stored;
                continue;
            }
            (*numbers)[i] = h.kind == HeldKey::kInteger ? value::ElementProperty::integer(h.integer)
                                                        : value::ElementProperty::floating(h.floating);
            found[i] = &(*numbers)[i];
        }
        out.take(std::span(found.data(), n));
    };
    const auto flush_batch = [&] {
        if (pending != 0) {
            if (ids) {
                if (hop_at != 0 && !read_walk_ids()) failed = true;
                if (!failed) out.take_ids(std::span(id_texts.data(), pending));
            } else if (!map) {
                if (hop_at != 0 && column) {
                    read_walk_column();
                } else {
                    out.take(std::span(found.data(), pending));
                }
            } else {
                fetch_ahead(std::span(mapped.data(), pending));
                if (!out.take_maps(reader, *map, std::span(mapped.data(), pending))) failed = true;
            }
        }
        pending = 0;
        if (ticks != 0 && !executor::sample_many(ctx, ticks)) failed = true;
        ticks = 0;
    };
    const auto flush = [&] {
        if (asker && pending != 0) {
            asker->count_read(pending);
            if (asker->has_column()) {
                numbers.make();
                // This batch was met without it: read from the maps, as met.
                flush_batch();
                column = std::move(asker);
                return;
            }
        }
        flush_batch();
    };
    Traverser probe(TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, ctx.initial_sack);
    // The last step on a vertex: false when it yields nothing, else its value
    // in `stored` (values()) or `id` (id()).
    const auto last = [&](VertexHandle h, const value::ElementProperty*& stored, std::string_view& id)
                          __attribute__((always_inline)) -> bool {
        ++ticks;
        // A map step maps every element it is given.
        if (map) return true;
        if (ids) {
            // A vertex without an id: the plain run decides what that gives.
            const auto slot = reader.vertex(h);
            if (!slot || !slot->id) {
                failed = true;
                return false;
            }
            id = *slot->id;
            return true;
        }
        if (column) {
            stored = column_value(h, pending);
            return stored != nullptr;
        }
        const value::PropertyMap* props = store.slots().vertex(h.index).properties.get();
        stored = props ? value_at_hint(*props, *key, key_at) : nullptr;
        return stored != nullptr;
    };
    const auto emit = [&](VertexHandle h, const value::ElementProperty* stored, std::string_view id) __attribute__((always_inline)) {
        found[pending] = stored;
        mapped[pending] = h;
        id_texts[pending] = id;
        ++pending;
        if (pending == found.size() || ticks >= kReadBatch) flush();
    };
    // Each vertex the walk meets, as often as it meets it, in its order.
    const std::uint64_t most_walked = ctx.options.max_traversers;
    const auto met = [&](std::uint32_t slot) {
        if (failed) return;
        // Past the batch limits the plain run's walk fails, or may: that run decides.
        if (++walked > most_walked) {
            failed = true;
            return;
        }
        const VertexHandle h{slot, store.vertex_generation(slot)};
        const value::ElementProperty* stored = nullptr;
        std::string_view id;
        if (last(h, stored, id)) emit(h, stored, id);
    };
    // The same for a read of ids or column values, which takes the vertex's slot alone: its id
    // or its value is read with the batch's (read_walk_ids, read_walk_column). An id's key is
    // asked for now, a batch ahead of that read, so that no miss of the batch waits on another;
    // the column read asks for what it reads itself.
    const auto met_slot = [&](std::uint32_t slot) __attribute__((always_inline)) {
        if (failed) return;
        if (++walked > most_walked) {
            failed = true;
            return;
        }
        ++ticks;
        if (ids) store.slots().prefetch_vertex_id_key(slot);
        mapped[pending++] = VertexHandle{slot, 0};
        if (pending == kReadBatch || ticks >= kReadBatch) flush();
    };
    // One scanned vertex down the steps: false when a step drops it (or the
    // walk took it on), else its value in `stored` (values()) or `id`. The
    // handle's generation is read by all but values().
    const auto down = [&](VertexHandle h, const value::ElementProperty*& stored, std::string_view& id)
                          __attribute__((always_inline)) -> bool {
        stored = nullptr;
        for (ReadStage& st : stages) {
            if (st.filter) {
                ++ticks;
                probe.value.as<value::tv::Vertex>()->handle = h;
                const auto kept = st.filter->surviving_bulk(ctx, probe);
                if (!kept || *kept > 1) {
                    failed = true;
                    return false;
                }
                if (*kept == 0) return false;
            } else if (st.hop) {
                ++ticks;
                // Ids and column values read neither the slot nor the map of the vertices met:
                // the ends are handed on as the walk reads them, as visit_vertices would.
                if (ids || column) {
                    if (store.is_live(h)) st.hop->visit_ends_at(store, h.index, *hop_test, met_slot);
                    return false;
                }
                probe.value.as<value::tv::Vertex>()->handle = h;
                if (!st.hop->visit_vertices(ctx, probe, met)) failed = true;
                return false;
            } else if (st.values) {
                if (!last(h, stored, id)) return false;
            } else {
                if (st.met >= st.limit) return false;
                if (++st.met == st.limit && st.halts) halt = true;
            }
        }
        return true;
    };
    const auto each = [&](VertexHandle h) __attribute__((always_inline)) {
        const value::ElementProperty* stored = nullptr;
        std::string_view id;
        if (down(h, stored, id)) {
            emit(h, stored, id);
        } else if (ticks >= kReadBatch) {
            flush();
        }
    };

    if (first != 0) {
        // The walk's vertices as the steps before it handed them on, in their order. Each one's
        // slot (with its generation) is asked for well ahead of its walk, and its edge lists a
        // few ahead, once the slot that places them is near.
        constexpr std::size_t kStartAhead = 16;
        constexpr std::size_t kListsAhead = 8;
        const auto* walk = steps[first].flat_map().as_vertex_walk();
        const auto index_at = [&](std::size_t k) { return batch[k].value.as<value::tv::Vertex>()->handle.index; };
        const std::size_t n = batch.size();
        for (std::size_t k = 0; k < n && !failed; ++k) {
            if (k + kStartAhead < n) {
                store.slots().prefetch_vertex_slot(index_at(k + kStartAhead));
                store.prefetch_vertex_generation(index_at(k + kStartAhead));
            }
            if (k + kListsAhead < n) walk->prefetch_entries_at(store, index_at(k + kListsAhead));
            each(batch[k].value.as<value::tv::Vertex>()->handle);
        }
    } else if (!halt && (steps[0].loop_starts() & physical::kSlotScanAt)) {
        // Every vertex (so the plan says): the slot array in order, as the scan walks it.
        const std::uint32_t slots = store.vertex_slot_count();
        // Whether a step reads the handle's generation; and whether the last step reads the maps.
        const bool handles = filters || map || ids || hop_at != 0 || column;
        const bool maps_read = !column && hop_at == 0 && !ids;
        for (std::uint32_t i = 0; i < slots && !halt && !failed; ++i) {
            if (slots - i > kSlotAhead) store.slots().prefetch_vertex_slot(i + kSlotAhead);
            if (column) {
                // The column's arrays are read in slot order, which the processor fetches ahead
                // of itself: one ask a line of its narrowest array is enough.
                if (slots - i > kMapAhead && (i & 63) == 0) column->prefetch_held(i + kMapAhead);
            } else if (maps_read) {
                // The map each slot points to (its first line: the entries' size and place),
                // then the entries it points to, once the map itself is near.
                if (slots - i > kMapAhead) {
                    if (const value::PropertyMap* ahead = store.slots().vertex(i + kMapAhead).properties.get()) {
                        base::prefetch(ahead);
                    }
                }
                if (slots - i > kEntriesAhead) {
                    if (const value::PropertyMap* ahead = store.slots().vertex(i + kEntriesAhead).properties.get()) {
                        prefetch_entries(*ahead, map ? std::nullopt : std::optional<std::uint32_t>(key_at));
                    }
                }
            }
            if (!store.vertex_slot_occupied(i)) continue;
            ++ticks;
            each(handles ? store.vertex_handle_at(i) : VertexHandle{i, 0});
        }
    } else if (!halt) {
        static const LevelBase kTop{};
        const executor::StepCall call{steps, 0, 0, &kTop, nullptr, nullptr, false, false};
        bool stop = false;
        const auto visited = [&](VertexHandle h) {
            if (!failed && !halt) each(h);
            stop = failed || halt;
        };
        const executor::VertexVisit visit = visited;
        // The scan ticks for itself.
        if (!executor::visit_scanned_vertices(ctx, call, visit, &stop)) failed = true;
    }
    flush();
    if (!failed && hop_at != 0 && !executor::memory_check(ctx, walked)) failed = true;
    if (!failed && ctx.deadline && !ctx.deadline->check()) failed = true;
    if (failed) {
        out.clear();
        return false;
    }
    o.taken_ = true;
    o.folded_ = folded;
    g_value_reads.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void ValueReceiver::take_numbers(std::span<const step::support::HeldKey> held) {
    using step::support::HeldKey;
    std::vector<value::ElementProperty> made;
    made.reserve(held.size());
    std::vector<const value::ElementProperty*> stored;
    stored.reserve(held.size());
    for (const HeldKey& h : held) {
        made.push_back(h.kind == HeldKey::kInteger ? value::ElementProperty::integer(h.integer)
                                                   : value::ElementProperty::floating(h.floating));
        stored.push_back(&made.back());
    }
    take(stored);
}

std::uint64_t value_reads_made() { return g_value_reads.load(std::memory_order_relaxed); }

}  // namespace marrowvine::traversal::direct_run
