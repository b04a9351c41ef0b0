// The graph at the end of an attic entry's history, rebuilt from a base
// snapshot (the entry's newest own one, else the live one it continues) and
// the WAL that leads from there to the entry's last commit. Reads only.
#include <fmt/format.h>

#include "persist/journal/recovery.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::rollback {

namespace {

constexpr char kReadEntry[] = "read the attic entry";

// Saturates at the top, since a wrap to 0 would make as_from look for the wrong starting segment.
std::uint64_t as_next(std::uint64_t b) { return b == UINT64_MAX ? UINT64_MAX : b + 1; }

// From the last segment whose first commit is at most `next` to the end; all when none is.
std::vector<Numbered> as_from(const std::vector<Numbered>& segments, std::uint64_t next) {
    // The segments must be in ascending order of first commit, because the last match wins. With
    // segments starting at 1, 10 and 20 and next 15, the result is 10 and 20: commit 15 can only
    // lie in the segment that starts at 10. An empty list gives an empty result.
    std::size_t from = 0;
    for (std::size_t i = 0; i < segments.size(); ++i)
        if (segments[i].first <= next) from = i;
    return {segments.begin() + static_cast<std::ptrdiff_t>(from), segments.end()};
}

}  // namespace

// Chooses a base and an ordered list of segments, replays them under the entry's own lineage, and
// accepts the graph only if it ends exactly at the entry's last commit.
Result<AtticState> attic_state(const DirPath& root, std::string_view id, const snapshot::LoadLimits& load_options) {
    auto found = attic_segments(root, id);
    if (!found) return std::unexpected(std::move(found.error()));
    AtticEntry entry = std::move(found->first);
    const std::vector<Numbered> own_wal = std::move(found->second);
    auto entry_dir = entry_path(root, id);
    if (!entry_dir) return std::unexpected(std::move(entry_dir.error()));

    auto read = read_graph_file(root);
    if (!read) return std::unexpected(std::move(read.error()));
    GraphFile identity = std::move(read->file);
    // The list's size stands for "not found" until the loop meets the entry's graph id.
    std::size_t at = identity.lineage.size();
    for (std::size_t i = 0; i < identity.lineage.size(); ++i)
        if (identity.lineage[i].graph_id == entry.graph_id) {
            at = i;
            break;
        }
    if (at == identity.lineage.size())
        return std::unexpected(store_refused(kReadEntry, StoreFailure::AtticLineageChanged,
                                             "its lineage is not on the store's chain any more"));
    // The identity is turned back to the entry's lineage in memory only. The chain has its newest
    // lineage first, so with C, B, A and an entry of B, C is erased and B, A remain.
    identity.graph_id = entry.graph_id;
    identity.lineage.erase(identity.lineage.begin(), identity.lineage.begin() + static_cast<std::ptrdiff_t>(at));

    auto own_snaps = entry_snapshots(*entry_dir);
    if (!own_snaps) return std::unexpected(std::move(own_snaps.error()));
    DirPath base_dir;
    std::vector<Numbered> journals;
    if (!own_snaps->empty()) {
        const auto& [b, dir_path] = own_snaps->back();
        base_dir = dir_path;
        // An own snapshot already lies in the entry's history, so its own WAL is enough and no
        // live segment is read.
        journals = as_from(own_wal, as_next(b));
    } else {
        const std::uint64_t b = entry.base_snapshot;
        base_dir = root.join(kSnapshotsDir).join(seq_name(b));
        // A base directory without its manifest counts as missing, and so does a failed lookup.
        auto manifest = root.dir().entry_kind(base_dir.join(kManifestFile).rel());
        if (!manifest || !manifest->has_value())
            return std::unexpected(store_refused(
                kReadEntry, StoreFailure::AtticBaseMissing,
                fmt::format("the base snapshot at commit {} it continues is missing", entry.base_snapshot)));
        auto live = list_wal(root);
        if (!live) return std::unexpected(std::move(live.error()));
        // Live segments that start after the target belong to the lineage that replaced this
        // history. Own WAL starting earlier lowers the bound further, so that its range is not
        // replayed twice: target 50 with own WAL from 41 gives 40.
        std::uint64_t bound = entry.target;
        if (!own_wal.empty()) {
            const std::uint64_t first = own_wal.front().first;
            bound = std::min(bound, first == 0 ? 0 : first - 1);
        }
        // This must come before as_from. With base 50, target 50 and live segments at 40 and 51,
        // choosing first would pick 51, which is then dropped, and lose the segment at 40.
        std::erase_if(*live, [&](const Numbered& s) { return s.first > bound; });
        journals = as_from(*live, as_next(b));
        journals.insert(journals.end(), own_wal.begin(), own_wal.end());
    }

    auto source = DirSnapshotReader::open(base_dir);
    if (!source) return std::unexpected(std::move(source.error()));
    journal::Recovery recovery;
    (void)std::move(recovery).snapshot(std::move(*source));
    recovery.memory_limit = load_options.memory_limit;
    recovery.value_depth = load_options.depth_limit;
    std::vector<journal::LineageItem> chain;
    for (const auto& [lineage, bound] : identity.chain()) chain.push_back({wide_id(lineage), bound});
    recovery.lineage = std::move(chain);
    // Segments are handed over in replay order, so a journal number in the recovery's report is an
    // index into this list.
    for (const auto& [first, path] : journals) {
        auto reader = wal::open_segment_reader(path, std::nullopt);
        if (!reader) return std::unexpected(std::move(reader.error()));
        (void)std::move(recovery).journal(std::move(*reader));
    }
    auto rebuilt = std::move(recovery).run();
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    // A recovery stops quietly at a torn last record; here that is lost history, not a running write.
    const std::uint64_t reached = rebuilt->graph.undo_log().commit_seq;
    if (reached != entry.last_commit) {
        const auto& torn = rebuilt->report.torn_tail;
        // Without a usable torn tail the error points at the ATTIC file, whose last commit the
        // replay did not match; otherwise it points at the torn segment and offset.
        std::string file = entry_dir->join(kAtticFile).relative_to(root);
        std::uint64_t offset = 0;
        if (torn && torn->journal < journals.size()) {
            file = journals[torn->journal].second.relative_to(root);
            offset = torn->offset;
        }
        return std::unexpected(
            PersistError::corrupt(std::move(file), offset,
                                  fmt::format("the history ends at commit {}, not at the entry's last commit {}",
                                              reached, entry.last_commit)));
    }
    return AtticState{std::move(entry), std::move(identity), std::move(rebuilt->graph)};
}

}  // namespace marrowvine::persist::store::rollback
