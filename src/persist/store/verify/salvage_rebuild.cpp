/*
 * Fills a graph from one scanned snapshot and makes up for its damaged parts by taking an older
 * snapshot and replaying the WAL commits in between. load_chunks drives the element side and calls
 * rebuild_range for each damaged chunk; rebuild_schema and rebuild_definitions find their donor
 * through donor_before. They work from what the scan left in Context (snapshots, WAL events, lost
 * commit ranges), so the scan must have run first. A single rebuild is all or nothing: a gap in
 * the WAL or one failed commit yields no result rather than a partial one.
 */
#include <algorithm>
#include <set>
#include <type_traits>

#include <fmt/format.h>

#include "persist/store/verify/salvage_state.hpp"

namespace marrowvine::persist::store::damage::salvage_rebuild {

using namespace salvage_state;

// Whether walking the commit events from `a` reaches past `b`.
bool wal_holds(const Context& c, std::uint64_t a, std::uint64_t b) {
    // An empty range counts as held: a donor at the same commit as the target asks for from + 1 up
    // to the same number and needs no WAL.
    if (a > b) return true;
    // x is the next number still wanted, so a repeated commit is passed over. For 5 to 7, events
    // 5, 6, 6, 7 move x to 8 and the result is true; with 6 absent, x stays at 6 and the result is
    // false.
    std::uint64_t x = a;
    for (const auto& e : c.wal.events)
        if (e.commit && e.number == x && x <= b) ++x;
    return x > b;
}

// Tests the half-open range after < commit <= upto, since the donor's state already includes
// commit `after`. A lost range 5 to 7 overlaps (6, 9] but not (7, 9], because 7 > 7 is false.
bool lost_overlaps(const Context& c, std::uint64_t after, std::uint64_t upto) {
    return std::any_of(c.lost.begin(), c.lost.end(),
                       [&](const CommitRange& r) { return r.first <= upto && r.last > after; });
}

// Calls `fn` for each commit after `after` up to `upto` once, in event order; the first failure.
template <class Fn>
std::optional<std::string> each_commit(const Context& c, std::uint64_t after, std::uint64_t upto, Fn&& fn) {
    CommitReader reader(c);
    std::optional<std::uint64_t> applied;
    for (const auto& e : c.wal.events) {
        if (!e.commit || e.number <= after || e.number > upto) continue;
        // A number at or below the last one applied is a repeat and is dropped, or its mutations
        // would run twice.
        if (applied && e.number <= *applied) continue;
        auto cs = reader.read(e);
        if (!cs) return cs.error();
        if (auto f = fn(*cs)) return f;
        applied = e.number;
    }
    return std::nullopt;
}

// The newest snapshot before `s` whose part `usable` says is intact, when the WAL holds every
// commit from it to snapshot `s` and none of them is lost.
template <class Usable>
std::optional<std::size_t> donor_before(const Context& c, std::size_t s, Usable usable) {
    // Only the newest usable snapshot is tried. If the WAL after it has a gap, an older donor
    // would need those same commits and more, so searching further cannot help.
    std::optional<std::size_t> donor;
    for (std::size_t i = s; i-- > 0;)
        if (usable(c.snaps[i])) {
            donor = i;
            break;
        }
    if (!donor) return std::nullopt;
    const std::uint64_t from = c.snaps[*donor].commit;
    const std::uint64_t to = c.snaps[s].commit;
    if (lost_overlaps(c, from, to) || !wal_holds(c, from + 1, to)) return std::nullopt;
    return donor;
}

// Two levels of optional: the outer one is empty when no rebuild is possible, the inner one when
// the rebuilt state has no schema. The number in the pair is the donor's commit.
std::optional<std::pair<std::uint64_t, std::optional<graph::schema::GraphSchema>>> rebuild_schema(const Context& c,
                                                                                                  std::size_t s) {
    const auto donor = donor_before(c, s, [](const auto& snap) { return snap.schema_ok; });
    if (!donor) return std::nullopt;
    const std::uint64_t from = c.snaps[*donor].commit;
    const std::uint64_t to = c.snaps[s].commit;
    std::optional<graph::schema::GraphSchema> schema = c.snaps[*donor].schema;
    auto failed = each_commit(c, from, to, [&](graph::ChangeSet& cs) -> std::optional<std::string> {
        for (const auto& m : cs.mutations)
            if (const auto* set = m.as<graph::mutation::SetSchema>()) schema = set->after;
        return std::nullopt;
    });
    if (failed) return std::nullopt;
    return std::pair{from, std::move(schema)};
}

// Starts from the donor's whole list and applies each SetDefinition to it in commit order. The
// lambda accepts only snapshots with defs_ok, whose list the scan filled completely.
std::optional<std::pair<std::uint64_t, std::vector<graph::definition::Definition>>> rebuild_definitions(
    const Context& c, std::size_t s) {
    const auto donor = donor_before(c, s, [](const auto& snap) { return snap.defs_ok; });
    if (!donor) return std::nullopt;
    const std::uint64_t from = c.snaps[*donor].commit;
    const std::uint64_t to = c.snaps[s].commit;
    std::vector<graph::definition::Definition> defs = c.snaps[*donor].defs;
    auto failed = each_commit(c, from, to, [&](graph::ChangeSet& cs) -> std::optional<std::string> {
        for (const auto& m : cs.mutations) {
            const auto* set = m.as<graph::mutation::SetDefinition>();
            if (!set) continue;
            // Kind and name together identify a definition. The old entry goes first and the new
            // one is appended, so a change moves it to the end, and an empty `after` leaves it
            // removed.
            std::erase_if(defs, [&](const graph::definition::Definition& d) {
                return d.kind == set->kind && d.name == set->name;
            });
            if (set->after) defs.push_back(*set->after);
        }
        return std::nullopt;
    });
    if (failed) return std::nullopt;
    return std::pair{from, std::move(defs)};
}

// Keeps one segment file in memory while consecutive chunks come from it.
class ChunkFiles {
 public:
    explicit ChunkFiles(const DirPath& root) : root_(root) {}
    // The returned view points into bytes_ and holds only until a call for another path replaces
    // the buffer. After a failed read the previous file stays cached under its own name.
    std::expected<std::string_view, std::string> file(const DirPath& path) {
        if (!name_ || *name_ != path.rel()) {
            auto r = root_.dir().read(path.rel(), kFileLimit);
            if (!r) return std::unexpected(r.error().display());
            bytes_ = std::move(*r);
            name_ = path.rel();
        }
        return std::string_view(bytes_);
    }

 private:
    const DirPath& root_;
    std::optional<std::string> name_;
    std::string bytes_;
};

// The rows of one chunk (vertex or edge records): its file read, its head and checksum checked, its rows decoded.
template <class Record>
std::expected<std::vector<Record>, std::string> chunk_records(ChunkFiles& files, const Chunk& ch, std::size_t depth) {
    if (!ch.file) return std::unexpected(std::string("unsafe segment path"));
    auto f = files.file(*ch.file);
    if (!f) return std::unexpected(f.error());
    auto checked = chunk_at(*f, ch.row.offset, ch.row.crc);
    if (!checked) return std::unexpected(checked.error());
    auto recs = [&] {
        if constexpr (std::is_same_v<Record, segment::VertexRecord>)
            return segment::decode_vertex_chunk(checked->raw, depth);
        else
            return segment::decode_edge_chunk(checked->raw, depth);
    }();
    if (!recs) return std::unexpected(recs.error().message);
    return std::move(*recs);
}

std::vector<std::string> distinct(const std::vector<std::string>& labels) {
    std::vector<std::string> out;
    for (const auto& l : labels)
        if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    return out;
}

// The element a mutation changes, when it changes one.
std::optional<graph::ElementRef> element_of(const graph::Mutation& m) {
    using graph::ElementRef;
    using graph::ElementRefKind;
    namespace mu = graph::mutation;
    if (const auto* a = m.as<mu::AddVertex>()) return ElementRef{ElementRefKind::Vertex, a->id};
    if (const auto* a = m.as<mu::DropVertex>()) return ElementRef{ElementRefKind::Vertex, a->id};
    if (const auto* a = m.as<mu::AddEdge>()) return ElementRef{ElementRefKind::Edge, a->id};
    if (const auto* a = m.as<mu::DropEdge>()) return ElementRef{ElementRefKind::Edge, a->id};
    if (const auto* a = m.as<mu::SetProperty>()) return a->element;
    if (const auto* a = m.as<mu::RemoveProperty>()) return a->element;
    if (const auto* a = m.as<mu::AddLabel>()) return ElementRef{ElementRefKind::Vertex, a->id};
    if (const auto* a = m.as<mu::RemoveLabel>()) return ElementRef{ElementRefKind::Vertex, a->id};
    if (const auto* a = m.as<mu::SetEdgeLabel>()) return ElementRef{ElementRefKind::Edge, a->id};
    // Schema and definition changes end up here; callers read nullopt as a change that belongs to
    // no element.
    return std::nullopt;
}

struct Rebuilt {
    // The donor's commit number, not its index in Context::snaps.
    std::uint64_t donor = 0;
    std::vector<segment::VertexRecord> vertices;
    std::vector<segment::EdgeRecord> edges;
    std::size_t count() const { return vertices.size() + edges.size(); }
};

// Recreates the elements of one id range as of snapshot `n`, an index into c.snaps. The donor's
// rows go into a scratch graph, the WAL's mutations for that range are replayed over them, and
// what remains is read back as records. Intactness is judged for this range alone, so a snapshot
// damaged elsewhere can still serve.
std::expected<Rebuilt, std::string> rebuild_range(const Context& c, std::size_t n, const IdRange& range) {
    const std::uint8_t kind = range.edges ? segment::kKindEdges : segment::kKindVertices;
    auto same_kind = [&](const Chunk& ch) { return range.edges ? ch.kind != segment::kKindVertices : ch.kind == kind; };
    auto overlaps = [&](const Chunk& ch) {
        return id_le(ch.row.first_id, range.last) && id_le(range.first, ch.row.last_id);
    };
    std::optional<std::size_t> donor;
    for (std::size_t i = n; i-- > 0;) {
        const auto& chunks = c.snaps[i].chunks;
        // A snapshot with no chunk over the range qualifies too: the range then starts empty and
        // the WAL supplies every element in it.
        if (std::none_of(chunks.begin(), chunks.end(),
                         [&](const Chunk& ch) { return ch.damaged && same_kind(ch) && overlaps(ch); })) {
            donor = i;
            break;
        }
    }
    if (!donor) return std::unexpected(std::string("no older snapshot holds the range intact"));
    const std::uint64_t dc = c.snaps[*donor].commit;
    const std::uint64_t nc = c.snaps[n].commit;
    if (lost_overlaps(c, dc, nc) || !wal_holds(c, dc + 1, nc))
        return std::unexpected(fmt::format("the WAL between snapshot {} and snapshot {} is incomplete", dc, nc));

    graph::TraversalGraph scratch;
    // An edge needs both ends in the graph before it can be inserted, but an edge range loads no
    // vertex rows. Bare vertices without labels or properties stand in, and the result takes just
    // their ids.
    std::set<std::string> placeholders;
    auto placeholder = [&](const std::string& id) {
        if (scratch.find_vertex(id)) return;
        scratch.insert_vertex_raw(id, {}, {});
        placeholders.insert(id);
    };
    ChunkFiles files(c.root);
    for (const auto& ch : c.snaps[*donor].chunks) {
        if (ch.damaged || ch.kind != kind || !overlaps(ch)) continue;
        if (!range.edges) {
            auto recs = chunk_records<segment::VertexRecord>(files, ch, c.limits.value_depth);
            if (!recs) return std::unexpected(recs.error());
            for (auto& r : *recs)
                if (in_range(r.id, range) && !scratch.find_vertex(r.id))
                    scratch.insert_vertex_raw(r.id, distinct(r.labels), std::move(r.properties));
        } else {
            auto recs = chunk_records<segment::EdgeRecord>(files, ch, c.limits.value_depth);
            if (!recs) return std::unexpected(recs.error());
            for (auto& r : *recs) {
                if (!in_range(r.id, range) || scratch.find_edge(r.id)) continue;
                placeholder(r.out_id);
                placeholder(r.in_id);
                auto from = scratch.find_vertex(r.out_id);
                auto to = scratch.find_vertex(r.in_id);
                scratch.insert_edge_raw(r.id, r.label, std::move(r.properties), *from, *to);
            }
        }
    }
    std::optional<std::string> apply_failure;
    // Set before the first mutation is applied. The scratch graph dies with this call, so nothing
    // puts the old value back as replay_wal does.
    scratch.undo_log().replaying = true;
    auto failed = each_commit(c, dc, nc, [&](graph::ChangeSet& cs) -> std::optional<std::string> {
        for (auto& m : cs.mutations) {
            // Taken before `m` is moved into apply_mutation. Mutations of the other element kind,
            // of ids outside the range or of no element are skipped, so the scratch graph holds
            // nothing but the range and its placeholders.
            auto element = element_of(m);
            if (!element || (element->kind == graph::ElementRefKind::Edge) != range.edges) continue;
            if (!in_range(element->id, range)) continue;
            // Vertex mutations were skipped above, so the ends of a new edge may not exist yet.
            if (const auto* add = m.as<graph::mutation::AddEdge>()) {
                placeholder(add->out_id);
                placeholder(add->in_id);
            }
            // One mutation that does not apply fails the whole range, whereas replay_wal notes the
            // problem and carries on.
            if (auto r = graph::replay::apply_mutation(scratch, std::move(m)); !r) {
                apply_failure = r.error().message();
                return fmt::format("replaying the WAL onto donor snapshot {} failed: {}", dc, *apply_failure);
            }
        }
        return std::nullopt;
    });
    if (failed) return std::unexpected(*failed);

    Rebuilt out;
    out.donor = dc;
    if (!range.edges) {
        scratch.for_each_vertex([&](graph::VertexHandle h) {
            std::string id(scratch.vertex_id_at(h.index));
            if (placeholders.contains(id)) return;
            segment::VertexRecord r;
            r.id = std::move(id);
            r.labels = scratch.vertex_labels_at(h.index).to_vec();
            r.properties = scratch.vertex_properties_at(h.index);
            out.vertices.push_back(std::move(r));
        });
    } else {
        scratch.for_each_edge([&](graph::EdgeHandle h) {
            segment::EdgeRecord r;
            r.id = std::string(scratch.edge_id_at(h.index));
            if (auto label = scratch.edge_label_at(h.index)) r.label = std::string(*label);
            auto ends = scratch.edge_endpoints(h);
            if (!ends) return;
            r.out_id = std::string(scratch.vertex_id_at(ends->first.index));
            r.in_id = std::string(scratch.vertex_id_at(ends->second.index));
            if (const auto* p = scratch.edge_properties_at(h.index)) r.properties = *p;
            out.edges.push_back(std::move(r));
        });
    }
    return out;
}

// Loads snapshot `ni` into `g` in two passes, vertices before edges, because an edge can be
// inserted only once both its ends exist. Within a pass the intact chunks come first, then the
// damaged ones are rebuilt. Id ranges that cannot be recovered go to out.lost_ids, single edges to
// out.lost_elements.
void load_chunks(Context& c, std::size_t ni, graph::TraversalGraph& g, Salvage& out) {
    const ScannedSnapshot& n = c.snaps[ni];
    const std::uint64_t N = n.commit;
    std::vector<segment::EdgeRecord> edges;
    for (const bool edge_pass : {false, true}) {
        auto of_pass = [&](const Chunk& ch) {
            return edge_pass ? ch.kind != segment::kKindVertices : ch.kind == segment::kKindVertices;
        };
        ChunkFiles files(c.root);
        // Declared inside the pass, so a vertex chunk that fails does not stop the edge chunks
        // from being read. Rebuilding the damaged chunks is still tried afterwards.
        bool stopped = false;
        for (const auto& ch : n.chunks) {
            if (ch.damaged || !of_pass(ch)) continue;
            if (ch.kind != segment::kKindVertices && ch.kind != segment::kKindEdges) continue;
            // The chunk that failed now (the scan found it intact) and every one the pass then leaves
            // unloaded are lost: the report says so, or a repair would claim it lost nothing.
            const IdRange range{ch.row.first_id, ch.row.last_id, ch.kind != segment::kKindVertices};
            if (stopped) {
                out.lost_ids.push_back(range);
                continue;
            }
            if (!edge_pass) {
                auto recs = chunk_records<segment::VertexRecord>(files, ch, c.limits.value_depth);
                // The scan stops at chunk_at, so rows that do not decode first show here.
                if (!recs) {
                    c.notes.push_back(fmt::format("snapshot {}: a chunk did not decode: {}", N, recs.error()));
                    out.lost_ids.push_back(range);
                    stopped = true;
                    continue;
                }
                for (auto& r : *recs)
                    if (!g.find_vertex(r.id)) g.insert_vertex_raw(r.id, distinct(r.labels), std::move(r.properties));
            } else {
                auto recs = chunk_records<segment::EdgeRecord>(files, ch, c.limits.value_depth);
                if (!recs) {
                    c.notes.push_back(fmt::format("snapshot {}: a chunk did not decode: {}", N, recs.error()));
                    out.lost_ids.push_back(range);
                    stopped = true;
                    continue;
                }
                for (auto& r : *recs) edges.push_back(std::move(r));
            }
        }
        for (const auto& ch : n.chunks) {
            if (!ch.damaged || !of_pass(ch)) continue;
            // The reference stays good across rebuild_range, which takes the context as const and
            // adds no damages. The scan sets `ids` on each chunk it marks damaged, so the
            // dereference below holds.
            Damage& item = c.damages[ch.item];
            const IdRange range = *item.ids;
            auto rebuilt = rebuild_range(c, ni, range);
            if (!rebuilt) {
                item.reason = fmt::format("{}; {}", item.reason, rebuilt.error());
                out.lost_ids.push_back(range);
                continue;
            }
            for (auto& r : rebuilt->vertices)
                if (!g.find_vertex(r.id)) g.insert_vertex_raw(r.id, distinct(r.labels), std::move(r.properties));
            const std::size_t count = rebuilt->count();
            for (auto& r : rebuilt->edges) edges.push_back(std::move(r));
            item.donor = donor::SnapshotPlusWal{rebuilt->donor, N};
            out.repaired.push_back(fmt::format("{} of snapshot {} ({} elements) from snapshot {} plus the WAL",
                                               display(range), N, count, rebuilt->donor));
        }
        // Insertion waits until the edges of intact and rebuilt chunks are all collected. Intact
        // ones come first in the list, so they win on a repeated id.
        if (edge_pass) {
            for (auto& r : edges) {
                if (g.find_edge(r.id)) continue;
                auto from = g.find_vertex(r.out_id);
                auto to = g.find_vertex(r.in_id);
                // The edge was read but one of its vertices was not, for instance because that
                // vertex's chunk is lost, so the edge is reported singly.
                if (!from || !to) {
                    out.lost_elements.push_back(graph::ElementRef{graph::ElementRefKind::Edge, r.id});
                    continue;
                }
                g.insert_edge_raw(r.id, r.label, std::move(r.properties), *from, *to);
            }
        }
    }
}

}  // namespace marrowvine::persist::store::damage::salvage_rebuild
