/*
 * Brings a store's newest snapshot and the WAL after it into memory, and trims from disk what an
 * interrupted or refused write left at the WAL's end. load_latest is the centre: it lists the
 * files, checks the segment set, drops a last segment that never got its header, replays through
 * wal::reload and compares the result with the GRAPH file. Only when these checks pass is a torn
 * tail cut. The segment lists it returns are snapshots in memory, so a later change on disk, such
 * as a WAL cut, has to be repeated on them with drop_refused_segments.
 */
#include "persist/store/core/loading.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store {

// Shortens the given segment to `keep` bytes and deletes every segment that starts after it;
// earlier ones are untouched. Running it again after an interruption is harmless: a segment
// already at `keep` is left alone and the remaining later ones are deleted.
Result<WalCutReport> apply_wal_cut(const DirPath& store, std::uint64_t segment, std::uint64_t keep) {
    auto segments = list_wal(store);
    if (!segments) return std::unexpected(segments.error());
    WalCutReport report;
    report.segment = segment;
    report.kept = keep;
    for (const auto& [first, path] : *segments) {
        if (first == segment) {
            auto len = store.dir().file_len(path.rel());
            if (!len) return std::unexpected(io_error("reading a WAL segment", len.error()));
            // A segment of 500 bytes with a keep of 320 loses 180. One that is already 320 or
            // shorter is not touched, and the report then says truncated = false with no bytes
            // cut.
            if (*len > keep) {
                if (auto t = store.dir().truncate(path.rel(), keep); !t)
                    return std::unexpected(io_error("cutting a refused WAL record", t.error()));
                report.truncated = true;
                report.bytes_cut = *len - keep;
            }
        } else if (first > segment) {
            if (auto r = store.dir().remove_tree(path.rel()); !r)
                return std::unexpected(io_error("removing a refused WAL segment", r.error()));
        }
    }
    // Runs even when this call removed nothing, so that removals made by an earlier, interrupted
    // run are synced as well.
    if (auto s = sync_dir(store.join(kWalDir)); !s) return std::unexpected(s.error());
    return report;
}

namespace {

// A new segment's header is synced before any record goes in, so a segment
// without a whole header, or whose header bytes are all zeros (its length
// reached the disk, its data did not), can hold no acknowledged commit.
Result<bool> header_is_missing(const DirPath& segment, std::uint64_t len) {
    // Answering by length first also means the read below never asks for more bytes than the file
    // has.
    if (len < persist::wal::kHeaderBytes) return true;
    auto head = segment.dir().read_range(segment.rel(), 0, persist::wal::kHeaderBytes);
    // A failed read must stay an error: answering true would make load_latest delete a segment
    // that may hold commits.
    if (!head) return std::unexpected(io_error("reading the last WAL segment", head.error()));
    return std::all_of(head->begin(), head->end(), [](char c) { return c == '\0'; });
}

}  // namespace

Result<LoadedFiles> load_latest(const DirPath& store, const StoreOptions& options, const GraphFile& graph_file,
                                OpenReport& report, graph::TraversalGraph& graph) {
    auto snapshots = list_snapshots(store);
    if (!snapshots) return std::unexpected(snapshots.error());
    if (snapshots->empty()) return std::unexpected(not_a_store(store.display(), "it has no snapshot"));
    // A reference into `snapshots`, which therefore has to outlive every use of the directory
    // below.
    const auto& [snapshot_commit, snapshot_dir] = snapshots->back();

    auto listed = list_wal(store);
    if (!listed) return std::unexpected(listed.error());
    std::vector<Numbered> segments = std::move(*listed);

    // Judges the set of segments before any of them is changed or replayed. Only the first problem
    // is reported.
    auto problems = wal::wal_set_problems(store, segments, graph_file.wal_head);
    if (!problems.empty())
        return std::unexpected(
            PersistError::corrupt(store.join(problems.front().file).display(), 0, problems.front().reason));

    // Only a last segment beyond the recorded WAL head may be dropped for a missing header. One at
    // or before the head was already known to the GRAPH file, so a bad header there is left for
    // the replay to deal with.
    if (!segments.empty() && (!graph_file.wal_head || segments.back().first > *graph_file.wal_head)) {
        const auto& [first, path] = segments.back();
        auto len = store.dir().file_len(path.rel());
        if (!len) return std::unexpected(io_error("reading the last WAL segment", len.error()));
        auto torn = header_is_missing(path, *len);
        if (!torn) return std::unexpected(torn.error());
        if (*torn) {
            if (auto r = store.dir().remove_tree(path.rel()); !r)
                return std::unexpected(io_error("removing a torn WAL segment", r.error()));
            if (auto s = sync_dir(store.join(kWalDir)); !s) return std::unexpected(s.error());
            // Has to come before pop_back, because `first` refers into the element that is about
            // to be destroyed. Zero bytes kept means the whole file went.
            report.torn_tail = TornTailReport{first, 0, *len};
            segments.pop_back();
        }
    }

    std::vector<Numbered> replayed = segments_to_replay(segments, snapshot_commit);

    wal::LoadPlan plan;
    plan.memory_limit = options.memory_limit;
    plan.value_depth = options.value_depth();
    plan.snapshot_dir = snapshot_dir;
    // The plan lists the segments in the order of `replayed`; the torn-tail step further down uses
    // the journal number as an index into that same list.
    for (const auto& [n, p] : replayed) plan.segments.push_back({p, std::nullopt});
    for (const auto& [id, bound] : graph_file.chain()) plan.lineage.push_back({wide_id(id), bound});
    plan.target = journal::RecoveryTarget::latest();
    auto recovered = wal::reload(graph, plan);
    if (!recovered) return std::unexpected(recovered.error());

    // The files can be sound one by one and still belong to another lineage, which shows only once
    // the replay has ended.
    if (narrow_id(graph.graph_id()) != graph_file.graph_id)
        return std::unexpected(PersistError::corrupt(
            snapshot_dir.display(), 16, "the snapshot and the WAL end in another lineage than the store's GRAPH file"));
    // A clean close recorded the last commit, so ending earlier cannot be an ordinary torn tail.
    // Closed at 120 but recovered to 117, the store has lost commits 118 to 120 and the load
    // fails.
    if (graph_file.clean_close_commit && recovered->commit_seq < *graph_file.clean_close_commit)
        return std::unexpected(PersistError::corrupt(
            store.join(kWalDir).display(), 0,
            fmt::format(
                "the store was closed cleanly at commit {}, but its files end at commit {}: the WAL after it is "
                "lost",
                *graph_file.clean_close_commit, recovered->commit_seq)));
    report.snapshot_commit_seq = recovered->snapshot_commit_seq;
    report.commit_seq = recovered->commit_seq;
    report.commits_replayed = recovered->commits_replayed;

    LoadedFiles loaded;
    loaded.wal_segments = segments;
    loaded.replayed_segments = replayed;
    loaded.marks = recovered->marks;
    // A critical definition in the graph or a critical segment in the manifest is no load error:
    // the caller gets the loaded files with `refusal` set. Returning before the cut below leaves
    // the WAL tail as it was found.
    std::optional<std::string> refusal = wal::critical_definition(graph);
    if (!refusal) {
        auto m = read_manifest(snapshot_dir);
        if (!m) return std::unexpected(m.error());
        refusal = m->manifest.critical_segment_reason();
    }
    if (refusal) {
        loaded.refusal = std::move(refusal);
        return loaded;
    }
    if (const auto& torn = recovered->torn_tail) {
        if (torn->journal < replayed.size()) {
            const auto& [first, path] = replayed[torn->journal];
            // Placed after every check, so a load that fails one of them does not shorten the WAL.
            if (auto t = store.dir().truncate(path.rel(), torn->offset); !t)
                return std::unexpected(io_error("cutting the torn WAL tail", t.error()));
            report.torn_tail = TornTailReport{first, torn->offset, torn->bytes};
        }
    }
    return loaded;
}

// Never fails: whatever goes wrong becomes a warning text, and an empty result means there is
// nothing to report.
std::vector<std::string> manifest_copy_warnings(const DirPath& store) {
    auto snapshots = list_snapshots(store);
    if (!snapshots)
        return {fmt::format("the snapshots could not be listed again to check their manifest copies: {}",
                            snapshots.error().display())};
    if (snapshots->empty()) return {};
    const auto& [n, path] = snapshots->back();
    const DirPath m = path.join(kManifestFile);
    auto bytes = m.dir().read(m.rel(), kManifestReadLimit);
    if (!bytes)
        return {
            fmt::format("snapshot {}: its manifest could not be read again to check its two fixed copies ({}); run "
                        "`marrowvine store verify`",
                        n, bytes.error().display())};
    // A file shorter than two fixed parts cannot hold both copies without overlap, so there is
    // nothing to compare.
    if (bytes->size() < 2 * manifest::kFixedBytes) return {};
    const std::string_view b = *bytes;
    auto head = manifest::ManifestFixed::decode(bytes_of(b.substr(0, manifest::kFixedBytes)));
    auto tail = manifest::ManifestFixed::decode(bytes_of(b.substr(b.size() - manifest::kFixedBytes)));
    // Copies that both decode but differ also count as damage, not just one that fails to decode.
    if (head && tail && *head == *tail) return {};
    return {
        fmt::format("snapshot {}: one copy of the manifest's fixed part is damaged (the other one was used); run "
                    "`marrowvine store verify` and plan a repair",
                    n)};
}

std::vector<Numbered> segments_to_replay(const std::vector<Numbered>& segments, std::uint64_t snapshot_commit) {
    // Adding 1 to UINT64_MAX would wrap to 0 and match no ordinary segment, so the value is held
    // at the maximum.
    const std::uint64_t start = snapshot_commit == UINT64_MAX ? UINT64_MAX : snapshot_commit + 1;
    std::size_t from = 0;
    // Searches from the end for the segment that can contain the next commit. With a snapshot at
    // 10 and segments starting at 1, 8 and 15, the next commit is 11, so 8 and 15 are replayed and
    // 1 is skipped. With no match `from` stays 0, and an empty list gives an empty result.
    for (std::size_t i = segments.size(); i-- > 0;) {
        if (segments[i].first <= start) {
            from = i;
            break;
        }
    }
    return {segments.begin() + static_cast<std::ptrdiff_t>(from), segments.end()};
}

// Changes only the list, matching what apply_wal_cut does on disk: a cut in segment 8 keeps 1 and
// 8 and drops 15. Without a cut the list stays as it is.
void drop_refused_segments(std::vector<Numbered>& segments, std::optional<std::uint64_t> cut_segment) {
    if (!cut_segment) return;
    std::erase_if(segments, [&](const Numbered& s) { return s.first > *cut_segment; });
}

}  // namespace marrowvine::persist::store
