// Salvage in phases. The scan reads every file once in a fixed order and
// records each damaged item; the rebuild works out lost commits, picks
// donors and rebuilds the state from the newest readable snapshot (damaged
// schema, definitions and chunk ranges from older snapshots plus the WAL);
// the replay applies the WAL on top; a lost identity is rebuilt last.
#include "persist/store/verify/salvage.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/verify/salvage_state.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::damage {

namespace salvage_steps {

using namespace salvage_state;

// The identity file, or nothing when it is unreadable (recorded as damage); an older format is refused.
Result<std::optional<GraphFile>> read_identity(Context& c) {
    std::optional<GraphFile> identity;
    // A read that succeeds with a note still yields a usable identity, so the note becomes damage
    // whose donor is the other copy.
    if (auto read = read_graph_file(c.root); read) {
        identity = std::move(read->file);
        if (read->note) {
            Damage x = Damage::make(DamageKind::Graph, kGraphFile, *read->note);
            x.donor = donor::OtherCopy{};
            c.add(std::move(x));
        }
    } else {
        // Only an older format ends the salvage. Any other read error becomes a damaged item and
        // an empty result, which later makes salvage() call rebuild_identity.
        if (read.error().kind == PersistError::Kind::OlderFormat) return std::unexpected(read.error());
        Damage x = Damage::make(
            DamageKind::Graph, kGraphFile,
            fmt::format("{}; the identity is rebuilt from the snapshots and WAL headers", read.error().display()));
        // With a donor set, a lost identity does not by itself count as lost data.
        x.donor = donor::IntactData{};
        c.add(std::move(x));
    }
    return identity;
}

// The gaps in the commit numbers the WAL holds after snapshot `N`, each tied to the damaged records
// before it or recorded as a gap of its own.
void find_lost_commits(Context& c, std::uint64_t N) {
    // Indexes into c.damages of the damaged items met since the last accepted commit. Since items
    // are addressed by index, c.damages must not be reordered or shortened before the report takes
    // it.
    std::vector<std::size_t> pending;
    std::optional<std::uint64_t> L;
    for (const auto& e : c.wal.events) {
        if (!e.commit) {
            pending.push_back(e.item);
            continue;
        }
        const std::uint64_t cn = e.number;
        // A repeated or older commit number neither moves L back nor clears the pending items,
        // which wait for the next new commit.
        if (L && cn <= *L) continue;
        // The first commit may lie at or below N without being a gap. With N = 10, a WAL starting
        // at 5 expects 5 and loses nothing, while one starting at 14 expects 11 and lacks 11..=13.
        const std::uint64_t expect = L ? *L + 1 : std::min(sat_add(N, 1), cn);
        if (cn > expect) {
            const CommitRange r{expect, cn - 1};
            if (!pending.empty()) {
                // Each pending item gets the whole range, as nothing tells which of them held
                // which commit; c.lost still records the range once.
                for (auto i : pending) c.damages[i].lost = r;
            } else {
                Damage x =
                    Damage::make(DamageKind::WalGap, "wal", fmt::format("commits {}..={} are missing", expect, cn - 1));
                x.lost = r;
                c.add(std::move(x));
            }
            c.lost.push_back(r);
        }
        // Items followed directly by the expected commit keep no lost range, which is what makes
        // WAL damage harmless in Damage::loses_data.
        pending.clear();
        L = cn;
    }
    // No commit follows these items, so the number lost is unknown: after commit 20 the range is
    // 21 with an open end.
    if (!pending.empty()) {
        const CommitRange r{L ? sat_add(*L, 1) : sat_add(N, 1), kOpenEnd};
        for (auto i : pending) c.damages[i].lost = r;
        c.lost.push_back(r);
    }
}

// Donors for unusable snapshots newer than `N`.
void give_newer_snapshots_donors(Context& c, std::uint64_t N) {
    // With N = 10 and an unreadable manifest of snapshot 20, the donor is snapshot 10 plus the
    // WAL, provided no lost range overlaps and the WAL holds 11 to 20.
    for (auto& x : c.damages)
        if (x.kind == DamageKind::ManifestFile && x.snapshot && *x.snapshot > N &&
            !salvage_rebuild::lost_overlaps(c, N, *x.snapshot) && salvage_rebuild::wal_holds(c, N + 1, *x.snapshot))
            x.donor = donor::SnapshotPlusWal{N, *x.snapshot};
}

// The state of the newest readable snapshot `ni`, its damaged parts rebuilt where a donor allows.
void build_on_snapshot(Context& c, std::size_t ni, Salvage& out) {
    graph::TraversalGraph& g = out.graph;
    ScannedSnapshot& n = c.snaps[ni];
    const std::uint64_t N = n.commit;
    g.set_graph_id(wide_id(n.manifest.graph_id));
    g.raise_position(n.manifest.commit_seq, n.manifest.last_commit_at);
    g.raise_node_sequence(n.manifest.node_sequence);
    g.raise_edge_sequence(n.manifest.edge_sequence);

    if (n.schema_ok) {
        // An intact snapshot may simply have no schema; that is not damage.
        if (n.schema) g.load_schema(*n.schema);
    } else if (auto rebuilt = salvage_rebuild::rebuild_schema(c, ni)) {
        if (rebuilt->second) g.load_schema(std::move(*rebuilt->second));
        // The item index is dereferenced unchecked, so the scan must set it whenever schema_ok is
        // false. If no rebuild succeeds, the item keeps no donor and counts as lost.
        c.damages[*n.schema_item].donor = donor::SnapshotPlusWal{rebuilt->first, N};
        out.repaired.push_back(
            fmt::format("the schema of snapshot {} from snapshot {} plus the WAL", N, rebuilt->first));
    } else {
        c.notes.push_back(
            fmt::format("the schema of snapshot {} is lost: the state has no schema until the WAL sets one", N));
    }

    std::vector<graph::definition::Definition> defs;
    if (n.defs_ok) {
        // Copied, because the loop below moves each definition out while the scanned snapshot
        // stays in the context.
        defs = n.defs;
    } else if (auto rebuilt = salvage_rebuild::rebuild_definitions(c, ni)) {
        defs = std::move(rebuilt->second);
        c.damages[*n.defs_item].donor = donor::SnapshotPlusWal{rebuilt->first, N};
        out.repaired.push_back(
            fmt::format("the definitions of snapshot {} from snapshot {} plus the WAL", N, rebuilt->first));
    } else {
        c.notes.push_back(fmt::format(
            "the definitions of snapshot {} are lost: the catalog holds only what the WAL defines after it", N));
    }
    for (auto& d : defs) g.load_definition(std::move(d));

    salvage_rebuild::load_chunks(c, ni, g, out);
    g.compression_load_pass();
    c.notes.push_back(fmt::format("built on snapshot {} ({})", N, c.rel(n.dir)));
}

// Items that need no rebuild: older than snapshot `N`, or WAL damage of commits it already holds.
void mark_not_needed(Context& c, std::uint64_t N) {
    // Donors chosen earlier are kept. With N = 10, a gap of 5..=7 is covered by the snapshot, but
    // 8..=12 is not, and an open range never qualifies.
    for (auto& x : c.damages) {
        if (x.donor) continue;
        if (x.snapshot && *x.snapshot < N)
            x.donor = donor::NotNeeded{N};
        else if ((x.kind == DamageKind::WalRecord || x.kind == DamageKind::WalGap) && x.lost && !x.lost->open() &&
                 x.lost->last <= N)
            x.donor = donor::NotNeeded{N};
    }
}

// What the identity says the WAL should hold past commit `last` and does not.
Result<void> check_wal_end(Context& c, const GraphFile& identity, const std::optional<std::uint64_t>& cut,
                           std::uint64_t last) {
    auto wal = list_wal(c.root);
    if (!wal) return std::unexpected(wal.error());
    // The same cut is applied as for the scan, so both work on the same set of segments.
    drop_refused_segments(*wal, cut);
    for (auto& p : wal::wal_set_problems(c.root, *wal, identity.wal_head)) {
        Damage x = Damage::make(DamageKind::WalGap, DirPath(c.root.shared_dir(), p.file).relative_to(c.root),
                                std::move(p.reason));
        // The problem does not say how many commits are missing, so everything after the last
        // replayed commit is marked lost with an open end.
        x.lost = CommitRange{sat_add(last, 1), kOpenEnd};
        c.lost.push_back(*x.lost);
        c.add(std::move(x));
    }
    // Closed cleanly at commit 50 with a state that ends at 47 means commits 48..=50 are lost;
    // here the end is known.
    if (identity.closed_cleanly && identity.clean_close_commit && *identity.clean_close_commit >= sat_add(last, 1)) {
        const std::uint64_t cc = *identity.clean_close_commit;
        Damage x = Damage::make(
            DamageKind::WalGap, "wal",
            fmt::format("the store was closed cleanly at commit {}, but its files end at commit {}", cc, last));
        x.lost = CommitRange{last + 1, cc};
        c.lost.push_back(*x.lost);
        c.add(std::move(x));
    }
    return {};
}

// An identity for a store whose own is lost: the lineage from the WAL headers and the newest snapshot.
GraphFile rebuild_identity(const Context& c, graph::TraversalGraph& g) {
    const bool have_snap = !c.snaps.empty();
    GraphFile f;
    std::vector<LineageEntry> entries;
    auto listed = [&](value::Uuid id) {
        return std::any_of(entries.begin(), entries.end(), [&](const LineageEntry& e) { return e.graph_id == id; });
    };
    // Goes backwards through the scanned lineages, so the last one scanned comes first and
    // supplies the graph id below. Of a repeated id only the first entry met is kept.
    for (auto it = c.wal.lineages.rbegin(); it != c.wal.lineages.rend(); ++it) {
        const value::Uuid id = narrow_id(it->first);
        // A header commit of 41 gives a parent commit of 40; 0 stays 0 instead of wrapping around.
        if (!listed(id)) entries.push_back(LineageEntry{id, it->second == 0 ? 0 : it->second - 1, 0});
    }
    if (have_snap) {
        const auto& m = c.snaps.back().manifest;
        if (!listed(m.graph_id)) entries.push_back(LineageEntry{m.graph_id, m.parent_commit_seq, 0});
        if (!(m.parent_graph_id == value::Uuid{}) && !listed(m.parent_graph_id))
            entries.push_back(LineageEntry{m.parent_graph_id, 0, 0});
    }
    // The lineage must not be empty, since front() is read next; the graph's own id is the last
    // resort.
    if (entries.empty()) entries.push_back(LineageEntry{narrow_id(g.graph_id()), 0, 0});
    f.lineage = std::move(entries);
    f.graph_id = f.lineage.front().graph_id;
    // The former store id is not recovered; the rebuilt identity gets a new one.
    f.store_id = value::uuid::new_v7();
    f.created_at = now();
    f.format_version = 2;
    f.closed_cleanly = false;
    // At least 1, even if the manifest says 0; without a snapshot it is the default of
    // StoreOptions.
    f.chunk_bytes = have_snap ? std::max<std::uint32_t>(c.snaps.back().manifest.chunk_bytes, 1) : 1048576;
    return f;
}

}  // namespace salvage_steps

// Checks one chunk against the file's bounds and its expected checksum. The payload is not
// decompressed here: codec and raw length are passed on in the result.
std::expected<CheckedChunk, std::string> chunk_at(std::string_view bytes, std::uint64_t offset,
                                                  std::uint32_t expected) {
    using salvage_state::kChunkHead;
    const std::uint64_t length = bytes.size();
    // The saturating sum keeps a huge offset from wrapping to a small one and passing; substr
    // would throw for an offset past the end.
    if (base::sat_add(offset, kChunkHead) > length)
        return std::unexpected(std::string("the chunk lies past the end of the file"));
    const auto head_bytes = bytes_of(bytes.substr(offset, kChunkHead));
    const segment::ChunkHead head = segment::parse_head(head_bytes);
    // The head has not been verified yet, so its length must be bounded before it is used to slice
    // the file.
    if (offset + kChunkHead + head.stored_len > length)
        return std::unexpected(std::string("the chunk runs past the end of the file"));
    const auto stored = bytes_of(bytes.substr(offset + kChunkHead, head.stored_len));
    // Both the computed checksum and the one stored in the head must equal the expected value, so
    // a self-consistent chunk that is not the expected one is refused as well.
    if (segment::chunk_crc(head_bytes.first(13), stored) != expected || head.crc != expected)
        return std::unexpected(std::string("chunk checksum mismatch"));
    CheckedChunk out;
    out.raw = segment::RawChunk{stored, offset, head.raw_len, head.count, expected, head.codec};
    return out;
}

// Damage does not make this fail; it ends up in the report. Errors come back for a refused
// version, an older identity format, or a failed listing of the snapshots or the WAL.
Result<Salvage> salvage(const DirPath& root, const SalvageLimits& limits) {
    salvage_state::Context c;
    c.root = root;
    c.limits = limits;
    if (auto r = refuse_other_version(root); !r) return std::unexpected(r.error());

    auto check = root.dir().check();
    for (auto& p : check.problems) c.add(Damage::make(DamageKind::Container, ".", std::move(p)));
    for (auto& n : check.notes) c.notes.push_back(std::move(n));

    auto identity = salvage_steps::read_identity(c);
    if (!identity) return std::unexpected(identity.error());
    const std::optional<std::uint64_t> cut =
        *identity && (*identity)->wal_cut ? std::optional<std::uint64_t>((*identity)->wal_cut->segment) : std::nullopt;

    auto snaps = list_snapshots(root);
    if (!snaps) return std::unexpected(snaps.error());
    // The last entry of c.snaps is used as the newest readable snapshot, so snapshots have to be
    // scanned in ascending commit order.
    for (const auto& [commit, dir] : *snaps) salvage_scan::scan_snapshot(c, commit, dir);
    {
        auto wal = list_wal(root);
        if (!wal) return std::unexpected(wal.error());
        drop_refused_segments(*wal, cut);
        salvage_scan::scan_wal(c, *identity, *wal);
    }

    const bool have_snap = !c.snaps.empty();
    // Without a snapshot N is 0, so the WAL is expected to start at commit 1.
    const std::uint64_t N = have_snap ? c.snaps.back().commit : 0;
    salvage_steps::find_lost_commits(c, N);
    if (have_snap) salvage_steps::give_newer_snapshots_donors(c, N);

    Salvage out;
    graph::TraversalGraph& g = out.graph;
    if (have_snap) {
        salvage_steps::build_on_snapshot(c, c.snaps.size() - 1, out);
    } else {
        c.notes.push_back("no snapshot is readable: the state is built from the WAL alone");
        if (!c.wal.lineages.empty()) g.set_graph_id(c.wal.lineages.front().first);
    }
    // Runs after the rebuild, so donors found there take precedence, and before check_wal_end,
    // whose items must stay without a donor.
    if (have_snap) salvage_steps::mark_not_needed(c, N);

    salvage_replay::replay_wal(c, g, N, out);

    // Read after the replay: this is the commit the salvaged state really reached.
    const std::uint64_t last = g.undo_log().commit_seq;
    if (*identity)
        if (auto r = salvage_steps::check_wal_end(c, **identity, cut, last); !r) return std::unexpected(r.error());

    // Collected only after check_wal_end has added its ranges. With N = 10, a range 5..=7 is
    // dropped because the snapshot holds it, while 8..=12 stays whole.
    for (const auto& r : c.lost)
        if (r.last > N) out.lost_commits.push_back(r);

    // Moving the file out leaves the optional engaged, so the test of *identity below still tells
    // whether one was read.
    out.graph_file = *identity ? std::move(**identity) : salvage_steps::rebuild_identity(c, g);

    DamageReport& rep = out.report;
    if (have_snap) rep.snapshot = N;
    if (!*identity) {
        if (have_snap)
            rep.lineage_approximate_before = N;
        else if (!c.wal.lineages.empty())
            rep.lineage_approximate_before = c.wal.lineages.front().second;
        else
            rep.lineage_approximate_before = last;
    }
    rep.damages = std::move(c.damages);
    rep.notes = std::move(c.notes);
    rep.commit = last;
    return out;
}

}  // namespace marrowvine::persist::store::damage
