// Rolling an open store back in place: the target resolved, the WAL cut found,
// everything that leaves the store (and what older attic entries need) planned
// into an INTENT "rollback", carried out by the same routine the next open runs
// for an interrupted one, and the live graph reloaded at the target.
#include <fmt/format.h>

#include "persist/journal/journal_reader.hpp"
#include "persist/journal/wal.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store {

namespace rollback_driving {

constexpr char kRollBack[] = "roll the store back";
// Where records begin in a segment, as the planning below counts it. A cut at exactly 64 has no
// record in front of it, so nothing of that segment stays.
constexpr std::uint64_t kFirstRecordOffset = 64;

// Names the first commit record past the target: the segment holding it, the commit number in that
// segment's name and the record's byte offset.
struct Cut {
    DirPath segment;
    std::uint64_t first = 0;
    std::uint64_t offset = 0;
};

// "20240305T070809Z-00000000000000000042".
std::string entry_name(std::int64_t seconds, std::uint64_t first_rolled_back) {
    // The time helper is fed microseconds, hence the factor. Dashes and colons are stripped so the
    // time part is one compact word, and the sequence part ties the entry to the first commit it
    // takes away.
    std::string text = journal::utc_text(seconds * 1000000);
    std::erase_if(text, [](char c) { return c == '-' || c == ':'; });
    return fmt::format("{}-{}", text, seq_name(first_rolled_back));
}

// The first commit record after the target: its segment and byte offset.
Result<std::optional<Cut>> find_cut(const std::vector<Numbered>& wal, std::uint64_t target, std::uint64_t value_depth) {
    // Saturates, because a target of UINT64_MAX plus one would wrap to 0 and make the search below
    // start at the wrong segment.
    const std::uint64_t next = target == UINT64_MAX ? UINT64_MAX : target + 1;
    std::size_t start = 0;
    // The last segment starting at or before the next commit wins, which relies on an ascending
    // list. With segments 1, 40 and 90 and target 50, next is 51 and reading starts at segment 40.
    for (std::size_t i = 0; i < wal.size(); ++i)
        if (wal[i].first <= next) start = i;
    for (std::size_t i = start; i < wal.size(); ++i) {
        const auto& [first, path] = wal[i];
        auto source = wal::open_segment_reader(path, std::nullopt);
        if (!source) return std::unexpected(std::move(source.error()));
        auto reader = journal::JournalReader::open(std::move(*source), 0, value_depth);
        if (!reader) return std::unexpected(std::move(reader.error()));
        while (true) {
            auto rec = reader->next_record();
            if (!rec) return std::unexpected(std::move(rec.error()));
            if (!*rec) break;
            // Records that are not change sets never become the cut, so those lying just before
            // the first rolled-back commit end up on the kept side of the offset.
            if (!std::holds_alternative<graph::ChangeSet>((*rec)->record)) continue;
            if ((*rec)->commit_seq > target) return std::optional<Cut>(Cut{path, first, (*rec)->offset});
        }
    }
    // An empty optional means no commit follows the target; a read error is returned as an error
    // and is never mistaken for this case.
    return std::optional<Cut>();
}

}  // namespace rollback_driving

Result<RollbackReport> StoreCore::rollback_to(journal::RecoveryTarget target, bool delete_history) {
    if (auto r = writable(rollback_driving::kRollBack); !r) return std::unexpected(std::move(r.error()));
    // Both this lock and the graph's write access are held until the function returns, so no
    // commit or other store operation under them can slip between planning, applying and
    // reloading.
    std::unique_lock op(shared_->operation_lock);
    auto live = shared_->graph->write();
    if (!live) return std::unexpected(PersistError::graph(std::move(live.error())));
    // The cut is searched in the segment files on disk, so pending journal data has to be there
    // first.
    if (auto e = shared_->cell.sync_now())
        return std::unexpected(
            store_refused(rollback_driving::kRollBack, StoreFailure::JournalSyncFailed, e->display()));
    const DirPath& root = shared_->dir;
    const std::uint64_t current = live->graph().undo_log().commit_seq;
    const std::string reason = fmt::format("rollback to {}", target.display());

    // Latest resolves to the current commit and is then refused below as having nothing after it.
    // A commit target is taken as given.
    std::uint64_t t = 0;
    if (std::holds_alternative<journal::RecoveryTarget::Latest>(target.kind)) {
        t = current;
    } else if (const auto* c = std::get_if<journal::RecoveryTarget::Commit>(&target.kind)) {
        t = c->commit_seq;
    } else {
        // Other target kinds need the store loaded at that point to learn which commit they mean;
        // just the commit number of that load is used.
        auto loaded = load_at(root, target, shared_->options);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        t = loaded->report.commit_seq;
    }
    if (t >= current)
        return std::unexpected(
            store_refused(rollback_driving::kRollBack, StoreFailure::NothingAfterTarget,
                          fmt::format("the store is at commit {}: there is nothing after commit {}", current, t)));
    // Cannot overflow: the check above leaves t below current.
    const std::uint64_t next = t + 1;

    auto gf = read_graph_file(root);
    if (!gf) return std::unexpected(std::move(gf.error()));
    const value::Uuid old_id = gf->file.graph_id;

    auto snaps = list_snapshots(root);
    if (!snaps) return std::unexpected(std::move(snaps.error()));
    // Keeps the newest snapshot at or before t, given ascending order: of snapshots 10, 40 and 80
    // with t at 50, it is 40. Without one, the state at t could not be rebuilt from the WAL that
    // stays.
    std::optional<std::uint64_t> base;
    for (const auto& [n, p] : *snaps)
        if (n <= t) base = n;
    if (!base)
        return std::unexpected(
            PersistError::target_not_reached(fmt::format("commit {}", t), "no snapshot at or before it (pruned)"));

    auto wal = list_wal(root);
    if (!wal) return std::unexpected(std::move(wal.error()));
    auto cut = rollback_driving::find_cut(*wal, t, shared_->options.value_depth());
    if (!cut) return std::unexpected(std::move(cut.error()));
    if (!*cut)
        return std::unexpected(store_refused(rollback_driving::kRollBack, StoreFailure::NothingAfterTarget,
                                             fmt::format("the WAL holds no commit after commit {}", t)));

    const std::int64_t time = now();
    std::int64_t seconds = time / 1000000;
    std::string entry = rollback_driving::entry_name(seconds, next);
    const DirPath attic_dir = root.join(kAtticDir);
    // A name also counts as taken when its counterpart with the removing prefix exists. The loop
    // below then moves the timestamp on by one second at a time until a free name turns up.
    auto taken = [&](const std::string& name) {
        for (const std::string& n : {name, std::string(kRemovingAtticPrefix) + name}) {
            auto kind = root.dir().entry_kind(attic_dir.join(n).rel());
            if (kind && kind->has_value()) return true;
        }
        return false;
    };
    while (taken(entry)) entry = rollback_driving::entry_name(++seconds, next);
    const std::string attic_param = fmt::format("{}/{}", kAtticDir, entry);

    Intent intent;
    intent.op = "rollback";
    intent.started_at = time;
    auto dirs = list_snapshot_dirs(root);
    if (!dirs) return std::unexpected(std::move(dirs.error()));
    for (const auto& [n, p] : *dirs)
        if (n > t) intent.files.push_back(p.rel());
    auto wal_again = list_wal(root);
    if (!wal_again) return std::unexpected(std::move(wal_again.error()));
    const rollback_driving::Cut& c = **cut;
    // The cut segment leaves whole if it starts at the first rolled-back commit or has no record
    // before the cut. With t at 50, segment 51 leaves whole, while segment 40 cut at offset 900
    // stays and is split.
    const bool cut_whole = c.first == next || c.offset < rollback_driving::kFirstRecordOffset + 1;
    for (const auto& [n, p] : *wal_again)
        if (n > c.first || (n == c.first && cut_whole)) intent.files.push_back(p.rel());

    // The intent has to carry all that the apply step needs, since a later open may finish the job
    // from it. The new graph id is drawn here, once, so that a resumed run uses the same one.
    intent.params = {{"target", std::to_string(t)},
                     {"last_commit", std::to_string(current)},
                     {"base_snapshot", std::to_string(*base)},
                     {"mode", delete_history ? "delete" : "move"},
                     {"old_graph_id", rollback::id_hex(old_id)},
                     {"new_graph_id", rollback::id_hex(value::uuid::new_v7())},
                     {"time", std::to_string(time)},
                     {"attic", attic_param},
                     {"reason", reason}};
    std::optional<std::string> split;
    if (c.offset >= rollback_driving::kFirstRecordOffset + 1) {
        // The segment leaves whole, yet records stand before its first commit. Their bytes travel
        // in the intent as hexadecimal: a cut at offset 100 keeps 36 bytes, written as 72 digits.
        if (c.first == next) {
            auto kept = root.dir().read_range(c.segment.rel(), rollback_driving::kFirstRecordOffset,
                                              c.offset - rollback_driving::kFirstRecordOffset);
            if (!kept) return std::unexpected(io_error("reading a WAL segment", kept.error()));
            intent.params.emplace_back("kept", rollback::hex_bytes(*kept));
        } else {
            // The segment holds commits on both sides of the target, so it is not in the file
            // list; its path and the offset to cut at are recorded instead.
            split = c.segment.rel();
            intent.params.emplace_back("split", *split);
            intent.params.emplace_back("split_offset", std::to_string(c.offset));
        }
    }
    auto plan = rollback::plan_entries(root, t, intent.files, split);
    if (!plan) return std::unexpected(std::move(plan.error()));
    // One entry per line, the form param_lines splits again. An empty list gets no parameter at
    // all, which param_lines reads back as an empty list.
    auto joined = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) {
            if (!out.empty()) out += '\n';
            out += l;
        }
        return out;
    };
    if (!plan->rebase.empty()) intent.params.emplace_back("rebase", joined(plan->rebase));
    if (!plan->copies.empty()) intent.params.emplace_back("copies", joined(plan->copies));
    if (!plan->drop.empty()) intent.params.emplace_back("drop", joined(plan->drop));

    // The report is filled before anything is applied, because afterwards the rolled-back
    // snapshots and segments are no longer listed.
    RollbackReport report;
    report.target = t;
    report.previous_commit_seq = current;
    if (!delete_history) report.attic = entry;
    auto snaps_again = list_snapshots(root);
    if (!snaps_again) return std::unexpected(std::move(snaps_again.error()));
    for (const auto& [n, p] : *snaps_again)
        if (n > t) report.rolled_back_snapshots.push_back(n);
    for (const auto& f : intent.files)
        if (f.starts_with("wal/")) ++report.rolled_back_segments;
    // The split segment is missing from the intent's files and so was not counted above. Two whole
    // segments plus one split give 3.
    if (split) ++report.rolled_back_segments;

    // The intent must be on record before the first change to the store. A failure up to here
    // returns with the rollback's file changes not yet begun.
    if (auto w = begin_intent(intent, "in-place rollback"); !w) return std::unexpected(std::move(w.error()));
    // The journal lets go of the segment the rollback cuts or moves; nothing commits meanwhile.
    shared_->cell.set(nullptr);
    // On failure the directory may be half changed while the graph in memory still shows the old
    // state, so the store is stopped and the recorded intent is left for the next open.
    if (auto a = rollback::apply_rollback(root, intent); !a) {
        stop(fmt::format("{} failed ({}); close and reopen the store to complete or undo it", "the in-place rollback",
                         a.error().display()));
        return std::unexpected(std::move(a.error()));
    }
    // Runs while the write access is still held, so no reader under the graph's lock sees the old
    // state over the new files.
    auto reloaded = reload_in_place(live->graph());
    if (!reloaded)
        return std::unexpected(
            stop_after_failed_reload(rollback_driving::kRollBack, "rollback", std::move(reloaded.error())));
    report.new_graph_id = *reloaded;
    return report;
}

}  // namespace marrowvine::persist::store
