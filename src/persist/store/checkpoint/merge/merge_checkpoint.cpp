// A merge checkpoint from the store's files alone: the newest snapshot, the WAL
// pieces since it (up to the durable position read before the call), the
// context graph replayed from them, and one new snapshot directory that is
// removed again unless it is finished. The live graph is never read.
#include <fmt/format.h>

#include "base/crc32c.hpp"
#include "base/saturating.hpp"
#include "graph/events.hpp"
#include "graph/memory.hpp"
#include "persist/journal/recovery.hpp"
#include "persist/store/checkpoint/merge/merge_checkpoint.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/new_snapshot_dir.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/segments.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store::merge {

namespace merge_refusals {

constexpr std::uint64_t kSchemaReadLimit = 268435456;

// The refusal of a snapshot at the merge's commit, or none when it can stand as the checkpoint.
Result<std::optional<std::string>> existing_refusal(const DirPath& dir, std::uint64_t nesting_limit) {
    auto read = read_manifest(dir);
    if (!read) return std::unexpected(std::move(read.error()));
    // A critical segment settles the refusal before any definition is decoded. A refusal is a
    // successful result holding text, while an unreadable manifest or definition is an error.
    if (auto reason = read->manifest.critical_segment_reason()) return reason;
    std::vector<graph::definition::Definition> defs;
    for (const auto& rec : read->manifest.definitions) {
        auto def = definitions::decode(rec, static_cast<std::size_t>(nesting_limit));
        if (!def)
            return std::unexpected(
                PersistError::corrupt(dir.join("manifest").display(), manifest::kFixedBytes,
                                      fmt::format("definition '{}' of kind {}: {} (payload byte {})", rec.name,
                                                  rec.kind, def.error().message, def.error().position)));
        defs.push_back(std::move(*def));
    }
    return definitions::critical_unknown(defs);
}

}  // namespace merge_refusals

// Runs in stages that get steadily more expensive: choose the WAL pieces, bound their size, verify
// the base snapshot, collect what the commits touched, replay those commits onto a context graph,
// and write the merged directory. NoSnapshot, Covered and TooLarge are normal outcomes that leave
// no directory behind. The WAL is read twice, once to collect and once to replay, and both passes
// must end at the same commit.
Result<MergeOutcome> merge_checkpoint(const MergeRequest& request) {
    const DirPath& store = request.store;
    const WalPosition& pos = request.position;

    auto snapshots = list_snapshots(store);
    if (!snapshots) return std::unexpected(std::move(snapshots.error()));
    if (snapshots->empty()) return MergeOutcome(NoSnapshot{});
    // The last listing entry is taken as the newest snapshot, so the code depends on
    // list_snapshots giving ascending commits.
    const std::uint64_t base_commit = snapshots->back().first;
    const DirPath base_dir = snapshots->back().second;
    // A base at or past the requested commit already covers it. With the base at 40, a position at
    // commit 40 ends here and one at 41 goes on.
    if (pos.last_commit <= base_commit) return MergeOutcome(Covered{base_commit});

    auto listed = list_wal(store);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::vector<Numbered> segments = std::move(*listed);
    // When the graph file records a WAL cut, its segment number decides which segments are
    // dropped. This must come before the choice of pieces, or refused segments could be replayed.
    drop_refused_segments(segments, request.graph_file.wal_cut
                                        ? std::optional<std::uint64_t>(request.graph_file.wal_cut->segment)
                                        : std::nullopt);
    // Segments that begin after the durable position's segment hold nothing this checkpoint may
    // use.
    std::erase_if(segments, [&](const Numbered& s) { return s.first > pos.segment_first; });

    std::vector<WalPiece> pieces;
    for (auto& [first, path] : segments_to_replay(segments, base_commit)) {
        // Only the segment holding the durable position is read up to a limit. Earlier ones are
        // read whole, although each piece carries the limit.
        const bool live = first == pos.segment_first;
        pieces.push_back(WalPiece{path, first, live, pos.segment_length});
    }
    std::uint64_t wal_bytes = 0;
    for (const auto& p : pieces) {
        auto len = p.path.store_dir().file_len(p.path.rel());
        const std::uint64_t n = len ? *len : 0;
        // The live segment counts only up to the durable length: a file of 900 bytes with a limit
        // of 600 adds 600. A file whose length cannot be read adds 0.
        wal_bytes = base::sat_add(wal_bytes, p.live ? std::min(n, p.limit) : n);
    }
    // Tested before the base snapshot is read, so an oversized WAL costs no more than listings and
    // file lengths. A sum equal to the bound still merges.
    if (wal_bytes > request.merge_bound) return MergeOutcome(TooLarge{wal_bytes});

    auto read = read_manifest(base_dir);
    if (!read) return std::unexpected(std::move(read.error()));
    const DirPath schema_path = base_dir.join("schema.json");
    auto schema = schema_path.store_dir().read(schema_path.rel(), merge_refusals::kSchemaReadLimit);
    if (!schema) return std::unexpected(io_error("reading a snapshot's schema.json", schema.error()));
    const auto& man = read->manifest;
    // The cheap length comparison runs first, and the checksum is computed only when the lengths
    // agree.
    if (schema->size() != man.schema_len || base::crc32c::value(*schema) != man.schema_crc)
        return std::unexpected(
            PersistError::corrupt(schema_path.display(), 0, "length or checksum differs from the manifest"));
    if (!value::is_valid_utf8(*schema))
        return std::unexpected(PersistError::corrupt(schema_path.display(), 0, "not UTF-8"));
    // The commit number is kept both in the directory's name and in the manifest. A mismatch means
    // the replay would start from the wrong state, so it is reported as corruption.
    if (man.commit_seq != base_commit)
        return std::unexpected(PersistError::corrupt(
            base_dir.join("manifest").display(), 56,
            fmt::format("the manifest says commit {}, the directory's name {}", man.commit_seq, base_commit)));
    // The manifest is moved out here, so man, which refers to it, must not be used below this
    // line.
    Base base{std::move(read->manifest), base_commit, base_dir, std::move(*schema)};
    for (const auto& row : base.manifest.segments)
        if (row.kind >= 128)
            return std::unexpected(
                read_only(store.display(),
                          fmt::format("its snapshot {} holds the file '{}' of the critical segment kind {}, which "
                                      "this version does not know",
                                      base_commit, row.file, row.kind)));

    auto touched = collect(pieces, base_commit, pos.last_commit, request.nesting_limit);
    if (!touched) return std::unexpected(std::move(touched.error()));
    // Falls back to the base when the collected WAL holds nothing newer. With the base at 40 and
    // the last collected commit at 57 this is 57.
    const std::uint64_t commit = std::max(touched->last_commit, base_commit);

    // Listed afresh, since the target commit is known only now and may already have a snapshot. It
    // counts as covering the commit only if it has no critical segments or definitions that are
    // unknown here.
    auto again = list_snapshots(store);
    if (!again) return std::unexpected(std::move(again.error()));
    for (const auto& [n, path] : *again) {
        if (n != commit) continue;
        auto refusal = merge_refusals::existing_refusal(path, request.nesting_limit);
        if (!refusal) return std::unexpected(std::move(refusal.error()));
        if (*refusal) return std::unexpected(read_only(store.display(), std::move(**refusal)));
        return MergeOutcome(Covered{commit});
    }

    auto infos = list_snapshot_infos(store);
    if (!infos) return std::unexpected(std::move(infos.error()));
    // A name that cannot be used fails here, before the replay and before a directory is begun.
    if (auto c = check_snapshot_name(*infos, request.write_options.name); !c) return std::unexpected(c.error());

    auto ctx_graph = context(base, *touched, request.nesting_limit);
    if (!ctx_graph) return std::unexpected(std::move(ctx_graph.error()));

    journal::Recovery recovery;
    recovery.check_before_images = true;
    recovery.value_depth = request.nesting_limit;
    // Hands the replay the graph file's chain of ids with their bounds, each id converted to the
    // wide form that the journal code uses.
    std::vector<journal::LineageItem> chain;
    for (const auto& [id, bound] : request.graph_file.chain()) chain.push_back({wide_id(id), bound});
    recovery.lineage = std::move(chain);
    (void)std::move(recovery).start_graph(std::move(*ctx_graph));
    for (const auto& p : pieces) {
        // Opens the same pieces in the same order and with the same live limit as the collecting
        // pass. Reading past the limit would take in bytes beyond the durable position.
        auto source = wal::open_segment_reader(p.path, p.live ? std::optional<std::uint64_t>(p.limit) : std::nullopt);
        if (!source) return std::unexpected(std::move(source.error()));
        (void)std::move(recovery).journal(std::move(*source));
    }
    auto recovered = std::move(recovery).run();
    if (!recovered) return std::unexpected(std::move(recovered.error()));
    graph::TraversalGraph& replayed = recovered->graph;

    // The directory is about to be named after the commit from the first pass, so a replay that
    // ends elsewhere must not be written under that number.
    if (replayed.undo_log().commit_seq != commit)
        return std::unexpected(
            PersistError::corrupt(store.join("wal").display(), 0,
                                  fmt::format("the WAL read twice ends at different commits ({}, then {})", commit,
                                              replayed.undo_log().commit_seq)));
    // Guards against joining files of different lineages: the replayed graph must end with the id
    // that the graph file holds.
    if (!(narrow_id(replayed.graph_id()) == request.graph_file.graph_id))
        return std::unexpected(PersistError::corrupt(
            base_dir.display(), 16, "the snapshot and the WAL end in another lineage than the store's GRAPH file"));
    // Checked again after the replay, because WAL commits can bring in definitions that the base
    // snapshot did not have.
    if (auto refusal = definitions::critical_unknown(replayed.catalog().all()))
        return std::unexpected(read_only(store.display(), std::move(*refusal)));

    MergeSummary summary;
    summary.base_commit = base_commit;
    summary.commits = touched->commits;
    summary.wal_bytes = wal_bytes;
    summary.vertices = touched->vertices.size();
    summary.edges = touched->edges.size();
    summary.memory = graph::memory::compute(replayed).total();

    const auto previous = Previous::of(*snapshots);
    // The content goes to the temporary path and becomes a snapshot only through finish(). Every
    // check that needs no output has run by now, so those failures do not leave a started
    // directory to remove.
    auto dir = NewSnapshotDir::begin(store, commit);
    if (!dir) return std::unexpected(std::move(dir.error()));
    // The context borrows locals of this function, among them the optional behind the previous
    // pointer, so they must outlive write_merged.
    const MergeContext mctx{store, base, *touched, replayed, previous ? &*previous : nullptr};
    auto info = write_merged(mctx, request.write_options, request.nesting_limit, dir->temp_path(), summary);
    if (!info) return std::unexpected(std::move(info.error()));
    auto finished = std::move(*dir).finish();
    if (!finished) return std::unexpected(std::move(finished.error()));

    graph::events::emit_at(
        graph::events::Level::Debug,
        fmt::format(
            "merge checkpoint at commit {}: {} commits onto snapshot {}, {} segments reused, {} copied ({} bytes), {} "
            "rewritten into {}",
            commit, summary.commits, base_commit, summary.reused, summary.copied, summary.copied_bytes,
            summary.rewritten, summary.written));
    return MergeOutcome(Merged{summary, std::move(finished->second)});
}

// The outer optional tells the caller whether this path gave an answer. Empty means that the
// loaded graph should be encoded, while a result holding an error stops the checkpoint.
std::optional<Result<CheckpointReport>> checkpoint_by_merge(Shared& shared, const snapshot::WriteOptions& options) {
    auto end = shared.cell.durable_end();
    // Without a journal there is no WAL to merge; the loaded graph is all there is.
    if (!end) return std::nullopt;
    const auto durable = end->read();
    GraphFile graph_file;
    {
        // The identity is copied under its mutex and the lock is released before the merge, so the
        // long file work does not hold up other users of the graph file.
        std::lock_guard lock(shared.identity->mutex);
        graph_file = shared.identity->file;
    }
    const MergeRequest request{WalPosition{durable.segment, durable.position, durable.commit},
                               shared.dir,
                               graph_file,
                               options,
                               shared.options.value_depth(),
                               shared.options.merge_bound};
    auto outcome = merge_checkpoint(request);
    if (!outcome) return Result<CheckpointReport>(std::unexpected(std::move(outcome.error())));
    if (auto* m = std::get_if<Merged>(&*outcome)) {
        CheckpointReport report;
        report.snapshot = std::move(m->info);
        const MergeSummary& s = m->summary;
        // The statistics have no names, only positions: reused, copied, copied bytes, rewritten,
        // written, memory. Anything that reads them depends on this order.
        report.statistics =
            CheckpointStatistics{{s.reused, s.copied, s.copied_bytes, s.rewritten, s.written, s.memory}};
        report.written = true;
        report.merged = true;
        return Result<CheckpointReport>(std::move(report));
    }
    if (auto* c = std::get_if<Covered>(&*outcome)) {
        // Covered carries only a commit number, so the snapshot's listing is looked up again. If
        // the directory has gone in the meantime, the call fails as a concurrent change.
        auto listings = list_snapshot_infos(shared.dir);
        if (!listings) return Result<CheckpointReport>(std::unexpected(std::move(listings.error())));
        auto existing = existing_snapshot(*listings, c->commit, options.name);
        if (!existing) return Result<CheckpointReport>(std::unexpected(std::move(existing.error())));
        if (!*existing)
            return Result<CheckpointReport>(
                std::unexpected(store_refused("write a checkpoint", StoreFailure::ChangedConcurrently,
                                              fmt::format("the snapshot at commit {} vanished", c->commit))));
        // With written left false, the caller neither subtracts journal bytes nor records a
        // checkpoint for this snapshot.
        return Result<CheckpointReport>(CheckpointReport{std::move(**existing), {}, false, false});
    }
    if (auto* t = std::get_if<TooLarge>(&*outcome)) {
        if (t->bytes != 0)
            graph::events::emit_at(graph::events::Level::Info,
                                   fmt::format("checkpoint of {}: {} WAL bytes since the last snapshot exceed the "
                                               "merge bound; the loaded graph is "
                                               "encoded instead",
                                               shared.dir.display(), t->bytes));
    }
    // Reached when there is no base snapshot or the WAL exceeds the bound. In both cases the full
    // encoding takes over.
    return std::nullopt;
}

}  // namespace marrowvine::persist::store::merge
