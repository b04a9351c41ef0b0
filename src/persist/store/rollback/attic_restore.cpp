// Undoing a rollback from its attic entry: planned into an INTENT while nothing
// has happened since the rollback, then carried out by steps that each look
// whether they are still to be done, so the next open can repeat them.
#include <fmt/format.h>

#include "base/saturating.hpp"
#include "base/utf8.hpp"
#include "persist/journal/journal_reader.hpp"
#include "persist/journal/wal.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::rollback {

namespace attic_restoring {

// Puts the history held by an attic entry back into the live store. plan_restore only reads: it
// refuses if the store has moved on since the rollback and otherwise returns an Intent with the
// files to move and the ids needed to recognise them. The caller records that Intent before it
// calls apply_restore, which works from the Intent and the disk alone. Its steps must keep their
// order, because removing the new lineage makes room for the old files, and GRAPH and the marks
// are derived from the WAL after the move.
constexpr char kRestoreEntry[] = "restore the attic entry";

std::string wal_name(std::uint64_t first) { return fmt::format("{}/{}{}", kWalDir, seq_name(first), kWalSuffix); }

}  // namespace attic_restoring

Result<Intent> plan_restore(const DirPath& root, std::string_view name, std::uint64_t current_commit) {
    auto entry = read_entry(root, name);
    if (!entry) return std::unexpected(std::move(entry.error()));
    auto read = read_graph_file(root);
    if (!read) return std::unexpected(std::move(read.error()));
    const GraphFile& gf = read->file;
    const std::uint64_t target = entry->target;
    const std::uint64_t next = target == UINT64_MAX ? UINT64_MAX : target + 1;

    // The live graph must still be the one this rollback created. If A was rolled back to B and B
    // to C, the store is on C, so the entry for A to B is refused until the entry for B to C has
    // been restored.
    if (gf.graph_id != entry->new_graph_id) {
        std::string newer;
        // This search only improves the message: the newer entry is the one whose old graph id is
        // this entry's new one. If the attic cannot be listed the refusal stands, without the
        // hint.
        if (auto all = attic_list(root)) {
            for (const auto& other : *all)
                if (other.id != name && other.graph_id == entry->new_graph_id) {
                    newer = fmt::format(
                        "restore the newer entry {0} first (marrowvine store attic <dir> restore {0}), or ", other.id);
                    break;
                }
        }
        return std::unexpected(store_refused(
            attic_restoring::kRestoreEntry, StoreFailure::AtticLineageChanged,
            fmt::format(
                "the store's lineage changed since that rollback (another rollback or restore; attic entries "
                "restore newest first); {}fork the entry instead (marrowvine store attic <dir> fork {} <new_dir>)",
                newer, name)));
    }
    // Any commit made after the rollback belongs to the new lineage and would be lost. With target
    // 40 the store must be at exactly 40.
    if (current_commit != target)
        return std::unexpected(store_refused(
            attic_restoring::kRestoreEntry, StoreFailure::ChangedSinceRollback,
            fmt::format(
                "the store has new commits since the rollback (it is at commit {}, the rollback went to {}); fork "
                "the entry instead",
                current_commit, target)));

    auto entry_dir = entry_path(root, name);
    if (!entry_dir) return std::unexpected(std::move(entry_dir.error()));
    auto bytes = root.dir().read(entry_dir->join(kAtticFile).rel(), kAtticReadLimit);
    if (!bytes) return std::unexpected(io_error("reading an attic entry", bytes.error()));
    std::uint64_t kept_bytes = 0;
    // An absent or unparsable kept_bytes counts as 0, which is the strictest case: the segment may
    // then be no longer than its header.
    if (auto pairs = read_flat_json(base::utf8::lossy(*bytes)))
        if (auto text = get(*pairs, "kept_bytes")) kept_bytes = parse_u64(*text).value_or(0);
    const std::string first_segment = attic_restoring::wal_name(next);
    // Marks leave the commit number unchanged, so the check above cannot see them, but they make
    // the segment longer. With kept_bytes 100 the segment may hold 100 bytes plus the header, and
    // one byte more refuses the restore. An absent segment passes, and the saturating sum keeps a
    // huge kept_bytes from wrapping to a small limit.
    if (auto len = root.dir().file_len(root.join(first_segment).rel());
        len && *len > base::sat_add(kept_bytes, persist::wal::kHeaderBytes))
        return std::unexpected(store_refused(attic_restoring::kRestoreEntry, StoreFailure::ChangedSinceRollback,
                                             "marks were set since the rollback; fork the entry instead"));

    Intent intent;
    intent.op = "attic_restore";
    auto snaps = entry_snapshot_dirs(*entry_dir);
    if (!snaps) return std::unexpected(std::move(snaps.error()));
    for (const auto& [n, p] : *snaps) intent.files.push_back(fmt::format("{}/{}", kSnapshotsDir, seq_name(n)));
    auto wal = entry_wal(*entry_dir);
    if (!wal) return std::unexpected(std::move(wal.error()));
    // Only segments after the target move back. One that begins at or below it is left in the
    // entry and removed with it in the last step.
    for (const auto& [n, p] : *wal)
        if (n > target) intent.files.push_back(attic_restoring::wal_name(n));
    for (const auto& f : intent.files) {
        // The first segment after the target is expected to exist, because the rollback began the
        // new lineage there. apply_restore removes it before the move; any other name already in
        // use means the store has changed.
        if (f == first_segment) continue;
        auto there = present(root.join(f));
        if (!there) return std::unexpected(std::move(there.error()));
        if (*there)
            return std::unexpected(store_refused(attic_restoring::kRestoreEntry, StoreFailure::ChangedSinceRollback,
                                                 fmt::format("the store already holds {}; fork the entry instead", f)));
    }
    intent.started_at = now();
    intent.params = {{"attic", fmt::format("{}/{}", kAtticDir, name)},
                     {"target", std::to_string(target)},
                     {"old_graph_id", id_hex(entry->graph_id)},
                     {"new_graph_id", id_hex(entry->new_graph_id)}};
    return intent;
}

// May run again after stopping at any point, so each step looks at the disk first. The intent is
// cleared last, and until then the next open can find it and repeat the work.
Result<void> apply_restore(const DirPath& root, const Intent& intent) {
    const auto& d = root.dir();
    auto target = param_u64(intent, "target");
    if (!target) return std::unexpected(std::move(target.error()));
    auto new_id = param_id(intent, "new_graph_id");
    if (!new_id) return std::unexpected(std::move(new_id.error()));
    auto attic = param_path(root, intent, "attic");
    if (!attic) return std::unexpected(std::move(attic.error()));
    const std::uint64_t next = *target == UINT64_MAX ? UINT64_MAX : *target + 1;

    // 1. The new lineage's first segment, only while it still carries the new lineage: the
    // entry's own segment of that name, once moved back, carries the old one and stays.
    const DirPath segment = root.join(attic_restoring::wal_name(next));
    auto segment_there = present(segment);
    if (!segment_there) return std::unexpected(std::move(segment_there.error()));
    if (*segment_there) {
        bool ours = false;
        // A segment that cannot be opened or whose header cannot be read is not taken for the new
        // lineage's and stays where it is.
        if (auto source = wal::open_segment_reader(segment, persist::wal::kHeaderBytes)) {
            auto reader = journal::JournalReader::open(std::move(*source), 0, persist::wal::kDefaultValueDepth);
            ours = reader && narrow_id(reader->header().graph_id) == *new_id;
        }
        if (ours) {
            if (auto r = d.remove_tree(segment.rel()); !r)
                return std::unexpected(io_error("removing the new lineage's WAL segment", r.error()));
            // Makes the removal durable before the entry's own segment, which may have the same
            // name, is moved in.
            if (auto s = sync_dir(root.join(kWalDir)); !s) return s;
        }
    }

    // 2. The new lineage's snapshot at the target, only when it is the new lineage's.
    const DirPath snapshot = root.join(kSnapshotsDir).join(seq_name(*target));
    auto snapshot_there = present(snapshot.join(kManifestFile));
    if (!snapshot_there) return std::unexpected(std::move(snapshot_there.error()));
    if (*snapshot_there) {
        auto listing = read_listing(snapshot);
        // The graph id decides, not the directory name, so a snapshot of another lineage at the
        // same commit is kept, as is one whose listing cannot be read.
        if (listing && listing->graph_id == *new_id) {
            if (auto r = d.remove_tree(snapshot.rel()); !r)
                return std::unexpected(io_error("removing the new lineage's snapshot", r.error()));
            if (auto s = sync_dir(root.join(kSnapshotsDir)); !s) return s;
        }
    }

    // 3. The history moves back.
    for (const auto& name : intent.files) {
        // The names come from the INTENT file, so both ends are resolved through safe_relative
        // before anything is renamed.
        auto source = safe_relative(*attic, name);
        auto dest = safe_relative(root, name);
        if (!source || !dest)
            return std::unexpected(
                PersistError::corrupt(kIntentFile, 0, fmt::format("unsafe path {}", dir::quoted(name))));
        auto there = present(*source);
        if (!there) return std::unexpected(std::move(there.error()));
        // A missing source means an earlier run has already moved this file.
        if (!*there) continue;
        if (auto r = d.rename(source->rel(), dest->rel()); !r)
            return std::unexpected(io_error("moving the attic history back", r.error()));
    }
    // Both directories are flushed before GRAPH is written, so that it does not name a WAL head
    // whose rename could still be lost.
    if (auto s = sync_dir(root.join(kSnapshotsDir)); !s) return s;
    if (auto s = sync_dir(root.join(kWalDir)); !s) return s;

    // 4. GRAPH back on the old lineage.
    {
        auto read = read_graph_file(root);
        if (!read) return std::unexpected(std::move(read.error()));
        // Listed after the move, so the head below takes in the segments that came back.
        auto live = list_wal(root);
        if (!live) return std::unexpected(std::move(live.error()));
        GraphFile gf = std::move(read->file);
        bool dropped = false;
        // The front of the lineage list is the current graph, so dropping it makes the one before
        // it current: B, A becomes A. On a repeated run graph_id is already A and no longer
        // matches, which keeps a second element from being dropped. The size check leaves at least
        // one element to read.
        if (gf.graph_id == *new_id && gf.lineage.size() >= 2) {
            gf.lineage.erase(gf.lineage.begin());
            gf.graph_id = gf.lineage.front().graph_id;
            dropped = true;
        }
        // The last segment in the listing is the head: segments 1 and 41 give 41, and an empty WAL
        // gives no head.
        const std::optional<std::uint64_t> head =
            live->empty() ? std::nullopt : std::optional<std::uint64_t>(live->back().first);
        // GRAPH is written only when something differs. A recorded clean close is cleared as well,
        // since it described the store before the history came back.
        if (dropped || gf.wal_head != head || gf.clean_close_commit) {
            gf.wal_head = head;
            gf.clean_close_commit.reset();
            gf.closed_cleanly = false;
            if (auto w = write_graph_file(root, gf); !w) return w;
        }
    }

    // 5. The marks of the whole live WAL again.
    {
        auto live = list_wal(root);
        if (!live) return std::unexpected(std::move(live.error()));
        // Computed from all live segments and not patched, so a repeated run gives the same marks.
        auto marks = wal_marks(*live);
        if (!marks) return std::unexpected(std::move(marks.error()));
        if (auto w = wal::write_marks(root, *marks); !w) return w;
    }

    // 6. The entry goes.
    auto entry_there = present(*attic);
    if (!entry_there) return std::unexpected(std::move(entry_there.error()));
    if (*entry_there) {
        if (auto r = d.remove_tree(attic->rel()); !r)
            return std::unexpected(io_error("removing the restored attic entry", r.error()));
        if (auto s = sync_dir(root.join(kAtticDir)); !s) return s;
    }
    return Intent::clear(root);
}

}  // namespace marrowvine::persist::store::rollback
