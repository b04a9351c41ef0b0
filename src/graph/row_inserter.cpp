#include "graph/row_inserter.hpp"

#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>

#include "base/background_job.hpp"
#include "base/processors.hpp"
#include "graph/hooks.hpp"
#include "graph/numbered_write.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace {

enum class RowOutcome { Refused, Made, CommitFailed };

// The fewest rows whose edge entries go in on another thread.
constexpr std::size_t kAsideRows = 64;
// The fewest processors on which they go to a thread of their own: a load then keeps three
// threads busy (the run's, the one inserting its rows and the one entering the arrays). On fewer
// the three take turns, each waiting for a processor one of the others holds while it waits for
// work; there the arrays are offered to the run's thread instead, which enters them while it
// waits for its rows to go in (and this thread enters those it does not take).
constexpr std::size_t kAsideProcessors = 3;

using DeferredEdge = TraversalGraph::Slots::DeferredEdge;

// The edge array entries of a call's edges, entered on the thread kept for this one while the
// next rows go in: the arrays take about half of an edge insert's waits on memory, and two
// threads wait on twice as many fetches at once. One thread enters them all, in the order the
// edges were added, so every array ends as the inserts one by one leave it. Every entry is in
// before the call returns (so before the write lock goes) and before any row is undone.
//
// Only for a call on a kept thread, whose owner waits for it before it looks at the graph; where
// no thread can take the entries, this thread enters them itself. `jobs` take the entries: this
// thread's own, or those it offers to its owner.
class EnteredAside {
public:
    EnteredAside(TraversalGraph& graph, base::BackgroundJobs& jobs) : graph_(graph), jobs_(jobs) {
        for (Chunk& c : chunks_) c.owner = this;
    }
    EnteredAside(const EnteredAside&) = delete;
    EnteredAside& operator=(const EnteredAside&) = delete;
    // A call that unwinds still enters what its rows made: the run that is told then undoes
    // them whole, and that thread is done before the graph goes on.
    ~EnteredAside() {
        try {
            settle();
        } catch (...) {  // the exception passing through is the one told
        }
    }

    // Where the next edge's entries go; kept() once its row is in.
    DeferredEdge& next() noexcept { return filling().edges[filling().n]; }
    void kept() {
        if (++filling().n == kChunk) send();
    }
    // Every entry so far is in; what entering one threw is thrown here.
    void settle() {
        if (filling().n != 0) send();
        jobs_.wait_all();
        if (failed_) std::rethrow_exception(failed_);
    }

private:
    static constexpr std::size_t kChunk = 128;
    static constexpr std::size_t kChunks = 4;
    static_assert(kChunks <= base::BackgroundJobs::kWaiting);
    struct Chunk {
        std::array<DeferredEdge, kChunk> edges;
        std::size_t n = 0;
        std::uint64_t ticket = 0;
        EnteredAside* owner = nullptr;
    };

    Chunk& filling() noexcept { return chunks_[sent_ % kChunks]; }

    void send() {
        Chunk& c = filling();
        c.ticket = jobs_.post(&EnteredAside::enter, &c);
        if (c.ticket == 0) enter(&c);  // no thread: entered here, in turn (every chunk before it was)
        ++sent_;
        // The chunk filled next must be free: its entries in.
        Chunk& next = filling();
        if (next.ticket != 0) jobs_.wait(next.ticket);
        next.ticket = 0;
        next.n = 0;
        if (failed_) std::rethrow_exception(failed_);
    }

    static void enter(void* state) noexcept {
        Chunk& c = *static_cast<Chunk*>(state);
        EnteredAside& owner = *c.owner;
        // After a failure nothing more is entered: the run that is told undoes its unit.
        if (owner.failed_) return;
        // Each edge's array headers, then a few edges later the places its pushes write.
        constexpr std::size_t kFar = 8, kNear = 4;
        TraversalGraph& graph = owner.graph_;
        for (std::size_t i = 0; i < kFar && i < c.n; ++i) graph.prefetch_deferred_edge(c.edges[i], true);
        for (std::size_t i = 0; i < kNear && i < c.n; ++i) graph.prefetch_deferred_edge(c.edges[i], false);
        try {
            for (std::size_t i = 0; i < c.n; ++i) {
                if (i + kFar < c.n) graph.prefetch_deferred_edge(c.edges[i + kFar], true);
                if (i + kNear < c.n) graph.prefetch_deferred_edge(c.edges[i + kNear], false);
                graph.enter_deferred_edge(c.edges[i]);
            }
        } catch (...) {
            owner.failed_ = std::current_exception();
        }
    }

    TraversalGraph& graph_;
    base::BackgroundJobs& jobs_;
    std::array<Chunk, kChunks> chunks_;
    std::size_t sent_ = 0;
    // Written by a job, read after waiting for it (the wait orders the two).
    std::exception_ptr failed_;
};

// One row's write as a unit of the graph's own, nested in any unit already
// open. The store checks before it writes, so a refused row changed nothing
// and is the general run's to report; a failed commit has undone the row.
// `aside`: the row is nested, and its edge's entries go in on another thread;
// all entered so far are in before a row is undone.
template <class Write>
RowOutcome insert_row(TraversalGraph& graph, Write&& write, RowsMade& out, EnteredAside* aside = nullptr) {
    const std::uint64_t start = graph.begin_undo_unit();
    struct Unwinding {
        TraversalGraph& graph;
        std::uint64_t start;
        EnteredAside* aside;
        bool open = true;
        // A panic (anything thrown) passing through rolls the row back and continues.
        ~Unwinding() {
            if (!open) return;
            if (aside != nullptr) {
                try {
                    aside->settle();
                } catch (...) {  // the exception passing through is the one told
                }
            }
            graph.rollback_undo_unit(start, RollbackReason::panic());
        }
    } unit{graph, start, aside};
    auto written = write();
    if (!written) [[unlikely]] {
        if (aside != nullptr) aside->settle();  // should it throw, the row is undone on the way out
        unit.open = false;
        graph.rollback_undo_unit(start, RollbackReason::failed(written.error().message()));
        return RowOutcome::Refused;
    }
    // Nested: the commit only closes the row's level, and the row stays. Should handing its
    // entries on throw, the row is undone on the way out, after every entry sent is in.
    if (aside != nullptr) aside->kept();
    unit.open = false;
    ++out.made;
    if (auto committed = graph.commit_undo_unit(start); !committed) [[unlikely]] {
        out.failed = std::move(committed.error());
        return RowOutcome::CommitFailed;
    }
    return RowOutcome::Made;
}

// The numbers of the keys the last row folded, by their place in the row: rows mostly repeat
// their keys in the same order, and a text's number never changes, so the key table is asked
// once per run of equal keys at each place. Kept by the thread from call to call (a loop's row
// outside a unit is a call of its own), each with its own copy of a short key's text.
struct LastKey {
    static constexpr std::size_t kPlaces = 8;
    static constexpr std::size_t kBytes = 24;
    struct Known {
        std::array<char, kBytes> bytes;
        std::uint8_t size = 0;
        value::KeyId id = value::kNoKeyId;  // none yet
        std::string_view stored;            // the key table's text, when kept by set_stored()
        bool is(std::string_view text) const noexcept {
            return id != value::kNoKeyId && text.size() == size && std::memcmp(text.data(), bytes.data(), size) == 0;
        }
        void set(std::string_view text, value::KeyId number) noexcept {
            if (text.size() > kBytes) {
                id = value::kNoKeyId;
                return;
            }
            std::memcpy(bytes.data(), text.data(), text.size());
            size = static_cast<std::uint8_t>(text.size());
            id = number;
        }
        // set() with the table's own text of the key, which a write's undo entry keeps.
        void set_stored(std::string_view text, value::KeyId number, std::string_view table_text) noexcept {
            set(text, number);
            stored = table_text;
        }
    };
    std::array<Known, kPlaces> at{};
};

// The thread's kept numbers: `0` for the rows of vertices and edges, `1` for a link's edge, `2`
// for the writes by id.
LastKey& kept_keys(int which) {
    thread_local std::array<LastKey, 3> kept;
    return kept[which];
}

// The pairs folded as the add step folds its property() values: the first
// place of a key, its last value.
value::PropertyMap fold(PropertyPairs pairs, LastKey& last) {
    value::PropertyMap properties;
    // Room for every pair at once, as much as the map would grow to one pair at a time (it
    // doubles): the same room, without the moves of each growth.
    if (pairs.size() >= 2 && pairs.size() <= value::PropertyMap::kScanLimit) {
        properties.reserve(std::bit_ceil(pairs.size()));
    }
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [key, v] = pairs[i];
        const std::string_view text = key.view();
        if (i < LastKey::kPlaces && last.at[i].is(text)) {
            properties.insert_numbered(key, last.at[i].id, v);
            continue;
        }
        const value::KeyId id = value::key_table::intern(text);
        // A text left without a number is asked again each time, as insert() would.
        if (id == value::kNoKeyId) {
            properties.insert(key, v);
            continue;
        }
        if (i < LastKey::kPlaces) last.at[i].set(text, id);
        properties.insert_numbered(key, id, v);
    }
    return properties;
}

// A row's properties, made straight into the insert's argument.
template <class Row>
value::PropertyMap properties_of(const Row& row, LastKey& last) {
    if (row.properties) return std::move(*row.properties);
    if (row.pairs.empty()) return value::PropertyMap();
    return fold(row.pairs, last);
}

// The edge label a row names, kept as the insert takes it: rows mostly repeat it, so it is copied
// once per run of equal labels.
void keep_label(std::optional<std::string>& kept, std::optional<std::string_view> label) {
    if (!label) {
        kept.reset();
    } else if (!kept || *kept != *label) {
        kept.emplace(*label);
    }
}

// `insert(graph)` under the write lock; nothing when the lock is refused or the
// graph's policy sets options a run would apply.
template <class Insert>
RowsMade under_write_lock(shared::AnyGraph& shared, bool nested, Insert&& insert) {
    auto lock = shared.write();
    if (!lock) return {};
    TraversalGraph& graph = lock->graph();
    const ExecutionPolicy& policy = graph.policy();
    if (!policy.defaults.empty() || !policy.locked.empty()) return {};
    // The deepest level counts no level in: a row's commit there would be an outermost one.
    const std::uint32_t depth = graph.undo_log().depth;
    if (nested && (depth == 0 || depth == 0xFFFFFFFFu)) {
        RowsMade none;
        none.declined = true;
        return none;
    }
    return insert(graph);
}

RowsMade insert_edges(TraversalGraph& graph, std::span<const EdgeRow> rows, RowStop stop, bool nested) {
    // Nested rows on a kept thread leave their edge array entries to a thread of their own, for
    // all but a few rows (a thread's hand-over costs more than it saves there).
    // Made only when taken: in place it would be cleared (8 KB) on every call, most of a lone row's cost.
    std::unique_ptr<EnteredAside> aside;
    if (nested && rows.size() >= kAsideRows && base::BackgroundJobs::on_kept_thread()) {
        base::BackgroundJobs* jobs = base::usable_processors() >= kAsideProcessors
                                         ? &base::BackgroundJobs::of_this_thread()
                                         : base::BackgroundJobs::offers_to_owner();
        if (jobs != nullptr) aside = std::make_unique<EnteredAside>(graph, *jobs);
    }
    // Rows ahead are fetched in stages (index buckets, then entries, then slots), so
    // that the waits of several rows overlap instead of each insert waiting alone. When
    // ids name their slots, the first stage fetches the slot and the rest have nothing to
    // do: the guess it made is kept for the lookup.
    constexpr std::size_t kAhead = 12;
    struct Guesses {
        TraversalGraph::VertexGuess from, to;
    };
    std::array<Guesses, 16> guesses;
    static_assert(kAhead + 4 <= 16, "a row's guesses stay until its lookup");
    const auto fetch = [&](std::size_t i, int stage) {
        if (i >= rows.size()) return;
        Guesses& g = guesses[i % guesses.size()];
        if (stage == 0) {
            // With the arrays entered aside, this thread reads no slot: the ids' keys confirm the guesses.
            g.from = graph.prefetch_vertex_guess(rows[i].from, !aside);
            g.to = graph.prefetch_vertex_guess(rows[i].to, !aside);
        }
        if (g.from.slot == TraversalGraph::kNoGuess) graph.prefetch_vertex_lookup(rows[i].from, stage);
        if (g.to.slot == TraversalGraph::kNoGuess) graph.prefetch_vertex_lookup(rows[i].to, stage);
    };
    // Endpoints are looked up a few rows early, once their slots have come in, and
    // the places the insert writes are fetched then; the handles stay good until the
    // insert, as inserting edges moves no vertex.
    constexpr std::size_t kEnds = 4;
    struct Ends {
        std::optional<VertexHandle> from, to;
    };
    std::array<Ends, kEnds> ends;
    // Inline: a call per row saved and restored more than the lookup's own work around it.
    const auto look = [&](std::size_t i) __attribute__((always_inline)) {
        if (i >= rows.size()) return;
        Ends& e = ends[i % kEnds];
        const Guesses& g = guesses[i % guesses.size()];
        e.from = graph.find_vertex_guessed(rows[i].from, g.from);
        e.to = graph.find_vertex_guessed(rows[i].to, g.to);
        // With the arrays entered aside, their headers are not this thread's to read.
        if (aside) {
            graph.prefetch_edge_id_insert();
        } else if (e.from && e.to) {
            graph.prefetch_edge_insert(*e.from, *e.to);
        }
    };
    for (std::size_t i = 0; i < kAhead; ++i) fetch(i, 0);
    for (std::size_t i = 0; i < kAhead / 2; ++i) fetch(i, 1);
    for (std::size_t i = 0; i < kEnds; ++i) look(i);
    RowsMade out;
    std::optional<std::string> label;
    LastKey& last_key = kept_keys(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        fetch(i + kAhead, 0);
        fetch(i + kAhead / 2, 1);
        fetch(i + kAhead / 4, 2);
        // Taken before the look below reuses its place in the ring.
        const Ends found = ends[i % kEnds];
        look(i + kEnds);
        const EdgeRow& row = rows[i];
        if (stop() || !found.from || !found.to) break;
        keep_label(label, row.label);
        const RowOutcome outcome = insert_row(
            graph,
            [&] {
                if (aside)
                    return graph.add_edge(row.id, label, *found.from, *found.to, properties_of(row, last_key),
                                          aside->next());
                return graph.add_edge(row.id, label, *found.from, *found.to, properties_of(row, last_key));
            },
            out, aside.get());
        if (outcome != RowOutcome::Made) break;
    }
    if (aside) aside->settle();
    return out;
}

RowsMade insert_vertices(TraversalGraph& graph, std::span<const VertexRow> rows, RowStop stop) {
    // Each vertex lands at a random place of its label's member set: that place is fetched
    // some rows ahead, so that the inserts between overlap its wait. Rows of several labels
    // or none are not fetched for. Before row i goes in, row i + k is k inserts away.
    constexpr std::size_t kAhead = 8;
    const auto fetch = [&](std::size_t i, std::size_t ahead) {
        if (i < rows.size() && rows[i].label && rows[i].labels == nullptr)
            graph.prefetch_vertex_insert(*rows[i].label, static_cast<std::uint32_t>(ahead));
    };
    for (std::size_t i = 0; i < kAhead; ++i) fetch(i, i);
    RowsMade out;
    LastKey& last_key = kept_keys(0);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        fetch(i + kAhead, kAhead);
        const VertexRow& row = rows[i];
        if (stop()) return out;
        const RowOutcome outcome = insert_row(
            graph,
            [&] {
                if (row.labels) return graph.add_vertex(row.id, std::move(*row.labels), properties_of(row, last_key));
                return row.label ? graph.add_vertex_labelled(row.id, *row.label, properties_of(row, last_key))
                                 : graph.add_vertex(row.id, {}, properties_of(row, last_key));
            },
            out);
        if (outcome != RowOutcome::Made) return out;
    }
    return out;
}

// Each row's vertex, then its edge, in one unit, as the add steps of a run from the start make them.
RowsMade insert_links(TraversalGraph& graph, std::span<const LinkRow> rows, RowStop stop) {
    RowsMade out;
    std::optional<std::string> label;
    LastKey& vertex_key = kept_keys(0);
    LastKey& edge_key = kept_keys(1);
    for (const LinkRow& row : rows) {
        if (stop()) return out;
        const std::optional<VertexHandle> start = graph.find_vertex(row.start);
        if (!start) return out;
        keep_label(label, row.edge_label);
        const RowOutcome outcome = insert_row(
            graph,
            [&]() -> GraphResult<void> {
                const VertexRow& v = row.vertex;
                GraphResult<VertexHandle> made =
                    v.labels  ? graph.add_vertex(v.id, std::move(*v.labels), properties_of(v, vertex_key))
                    : v.label ? graph.add_vertex_labelled(v.id, *v.label, properties_of(v, vertex_key))
                              : graph.add_vertex(v.id, {}, properties_of(v, vertex_key));
                if (!made) return std::unexpected(std::move(made.error()));
                value::PropertyMap properties =
                    row.edge_pairs.empty() ? value::PropertyMap() : fold(row.edge_pairs, edge_key);
                GraphResult<EdgeHandle> edge = graph.add_edge(row.edge_id, label, row.into_new ? *start : *made,
                                                              row.into_new ? *made : *start, std::move(properties));
                if (!edge) return std::unexpected(std::move(edge.error()));
                return {};
            },
            out);
        if (outcome != RowOutcome::Made) return out;
    }
    return out;
}

// Each row's writes in call order, one unit a row, as the property() steps of a run from that one
// vertex make them. The vertex's slot is fetched a few rows ahead.
RowsMade write_vertices(TraversalGraph& graph, std::span<const WriteRow> rows, RowStop stop) {
    constexpr std::size_t kAhead = 4;
    // A lone row (a loop's write outside a unit comes alone) is looked up at once: fetching it
    // first would only read its id twice.
    const bool ahead = rows.size() > 1;
    const auto fetch = [&](std::size_t i) {
        if (ahead && i < rows.size()) graph.prefetch_vertex_lookup(rows[i].id, 0);
    };
    for (std::size_t i = 0; i < kAhead; ++i) fetch(i);
    LastKey& last = kept_keys(2);
    RowsMade out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        fetch(i + kAhead);
        const WriteRow& row = rows[i];
        if (stop()) return out;
        const std::optional<VertexHandle> found = graph.find_vertex(row.id);
        if (!found) return out;
        const RowOutcome outcome = insert_row(
            graph,
            [&]() -> GraphResult<void> {
                for (std::size_t k = 0; k < row.pairs.size(); ++k) {
                    const auto& [key, v] = row.pairs[k];
                    const std::string_view text = key.view();
                    if (k < LastKey::kPlaces && last.at[k].is(text)) {
                        const LastKey::Known& known = last.at[k];
                        if (auto written = StorageAccess::set_vertex_property_numbered(graph, *found, key, known.id,
                                                                                       known.stored, v);
                            !written) {
                            return written;
                        }
                        continue;
                    }
                    if (auto written = graph.set_vertex_property(*found, key.str(), v); !written) return written;
                    // The write has numbered the key if the table takes it, so this asks without numbering
                    // anything a failed write would have left unnumbered.
                    if (k < LastKey::kPlaces) {
                        std::string_view stored;
                        const value::KeyId id = value::key_table::intern(text, stored);
                        last.at[k].set_stored(text, id, stored);
                    }
                }
                return {};
            },
            out);
        if (outcome != RowOutcome::Made) return out;
    }
    return out;
}

}  // namespace

RowsMade insert_edge_rows(shared::AnyGraph& graph, std::span<const EdgeRow> rows, RowStop stop, bool nested) {
    if (rows.empty()) return {};
    return under_write_lock(graph, nested, [&](TraversalGraph& g) { return insert_edges(g, rows, stop, nested); });
}

RowsMade insert_vertex_rows(shared::AnyGraph& graph, std::span<const VertexRow> rows, RowStop stop, bool nested) {
    if (rows.empty()) return {};
    return under_write_lock(graph, nested, [&](TraversalGraph& g) { return insert_vertices(g, rows, stop); });
}

}  // namespace marrowvine::graph

namespace marrowvine::graph {

RowsMade insert_link_rows(shared::AnyGraph& graph, std::span<const LinkRow> rows, RowStop stop, bool nested) {
    if (rows.empty()) return {};
    return under_write_lock(graph, nested, [&](TraversalGraph& g) { return insert_links(g, rows, stop); });
}

RowsMade write_vertex_rows(shared::AnyGraph& graph, std::span<const WriteRow> rows, RowStop stop, bool nested) {
    if (rows.empty()) return {};
    return under_write_lock(graph, nested, [&](TraversalGraph& g) { return write_vertices(g, rows, stop); });
}

}  // namespace marrowvine::graph
