// Opening a store read-write: lock, identity, pending work completed or undone,
// the newest snapshot loaded with the WAL after it, the journal attached, GRAPH
// marked open and the checkpoint thread started. Damage hands over to
// maintenance mode, a state this build may not write past to read-only mode.
#include <fmt/format.h>

#include <ostream>

#include "graph/events.hpp"
#include "persist/store/checkpoint/merge/merge_checkpoint.hpp"
#include "persist/store/checkpoint/snapshot_write.hpp"
#include "persist/store/core/completion.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/store_hooks.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/wal/journal_attach.hpp"
#include "persist/store/wal/live.hpp"
#include "persist/store/wal/marks.hpp"

namespace marrowvine::persist::store {

namespace store_opening {

std::atomic<bool> fail_thread_starts{false};

PersistError graph_error(error::GraphError e) { return PersistError::graph(std::move(e)); }

// GRAPH, or GRAPH.copy when GRAPH is absent; a failing query counts as absent.
bool has_identity(const DirPath& root) { return root.join("GRAPH").exists() || root.join("GRAPH.copy").exists(); }

}  // namespace store_opening

void StoreCore::fail_thread_starts_for_testing(bool fail) { store_opening::fail_thread_starts.store(fail); }

Result<std::unique_ptr<StoreCore>> StoreCore::open_at(DirPath dir, StoreOptions options, const wal::GraphMaker& maker) {
    if (auto r = maker.check(); !r) return std::unexpected(std::move(r.error()));
    // Nothing is locked or written before the store is known to be one of this format.
    if (auto r = refuse_other_version(dir); !r) return std::unexpected(std::move(r.error()));
    // A damaged container may have lost its names, GRAPH among them: it is a
    // store in maintenance mode below, not "no store". A container that is not
    // there at all is no store.
    if (!store_opening::has_identity(dir) && (!dir.exists() || dir.dir().check().problems.empty()))
        return std::unexpected(not_a_store(dir.display(), "it has no GRAPH file"));

    // From here on the lock belongs to the open; returning releases it.
    auto lock = DirLock::exclusive(dir);
    if (!lock) return std::unexpected(std::move(lock.error()));

    const dir::CheckResult check = dir.dir().check();
    if (!check.problems.empty()) {
        std::string joined;
        for (const auto& p : check.problems) {
            if (!joined.empty()) joined += "; ";
            joined += p;
        }
        OpenReport fresh;
        fresh.warnings = check.notes;
        const PersistError cause = PersistError::corrupt(dir.display(), 0, "the container is damaged: " + joined);
        return open_in_maintenance(std::move(dir), std::move(*lock), std::move(options), std::move(fresh), cause,
                                   std::nullopt, maker);
    }

    auto read = read_graph_file(dir);
    if (!read) {
        if (read.error().kind == PersistError::Kind::OlderFormat) return std::unexpected(std::move(read.error()));
        return open_in_maintenance(std::move(dir), std::move(*lock), std::move(options), OpenReport{}, read.error(),
                                   std::nullopt, maker);
    }
    GraphFile graph_file = std::move(read->file);
    if (auto r = guard_version(dir, graph_file.format_version); !r) return std::unexpected(std::move(r.error()));
    if (graph_file.backup_marker)
        return std::unexpected(is_backup(dir.display(), graph_file.backup_marker->commit_seq));

    OpenReport report;
    report.clean_close = graph_file.closed_cleanly;
    report.warnings = check.notes;
    report.graph_note = std::move(read->note);

    // A pending multi-file operation is finished or undone before anything is loaded.
    auto intent = Intent::read(dir);
    if (!intent) return std::unexpected(std::move(intent.error()));
    if (*intent) {
        if (auto done = complete_intent(dir, **intent); !done) return std::unexpected(std::move(done.error()));
        report.intent = fmt::format("completed the interrupted {}", (*intent)->op);
        auto again = read_graph_file(dir);
        if (!again) return std::unexpected(std::move(again.error()));
        graph_file = std::move(again->file);
    }

    auto removed = remove_tmp(dir);
    if (!removed) return std::unexpected(std::move(removed.error()));
    report.temp_files_removed = *removed;

    // The cleared cut reaches the disk only with the GRAPH write below, so an open that fails
    // before it applies the same cut again.
    if (auto cut = std::exchange(graph_file.wal_cut, std::nullopt)) {
        auto applied = apply_wal_cut(dir, cut->segment, cut->offset);
        if (!applied) return std::unexpected(std::move(applied.error()));
        report.wal_cut = *applied;
        if (graph_file.wal_head && *graph_file.wal_head > cut->segment) graph_file.wal_head = cut->segment;
    }

    wal::StoreGraphRef live_graph = maker.empty();
    Result<LoadedFiles> loaded = [&]() -> Result<LoadedFiles> {
        auto live = live_graph->write();
        if (!live) return std::unexpected(store_opening::graph_error(std::move(live.error())));
        return load_latest(dir, options, graph_file, report, live->graph());
    }();
    if (!loaded) {
        if (is_damage(loaded.error()))
            return open_in_maintenance(std::move(dir), std::move(*lock), std::move(options), std::move(report),
                                       loaded.error(), graph_file, maker);
        return std::unexpected(std::move(loaded.error()));
    }

    for (auto& w : manifest_copy_warnings(dir)) report.warnings.push_back(std::move(w));
    if (loaded->refusal)
        return open_read_only_mode(std::move(dir), std::move(*lock), std::move(options), std::move(graph_file),
                                   std::move(report), std::move(live_graph), std::move(*loaded->refusal));

    auto marks = sync_marks(dir, *loaded, options.value_depth(), report);
    if (!marks) return std::unexpected(std::move(marks.error()));

    auto identity = std::make_shared<SharedGraphFile>();
    identity->file = std::move(graph_file);
    auto wal = std::make_shared<wal::WalShared>(options.checkpoint_bytes);
    auto shared = std::make_shared<Shared>(dir, options, std::move(live_graph), identity, wal);
    shared->merge = merge::checkpoint_by_merge;

    {
        auto live = shared->graph->write();
        if (!live) return std::unexpected(store_opening::graph_error(std::move(live.error())));
        wal::LiveWrite g(live->graph());
        // Commits are refused once damage froze the journal.
        g.register_guard_hook(std::make_unique<DamageGuard>(dir.display(), wal));
        auto durable = attach_journal(dir, g.graph(), shared->cell, options, wal, identity, *loaded, *marks);
        if (!durable) return std::unexpected(std::move(durable.error()));
        if (auto r = g.attach_journal(shared->cell.slot()); !r) {
            shared->cell.set(nullptr);
            return std::unexpected(std::move(r.error()));
        }
    }

    auto core = std::unique_ptr<StoreCore>(new StoreCore());
    core->shared_ = shared;
    core->lock_.emplace(std::move(*lock));

    // While the store is open, GRAPH says it was not closed cleanly.
    {
        std::lock_guard guard(identity->mutex);
        identity->file.closed_cleanly = false;
        if (auto r = write_graph_file(dir, identity->file); !r) {
            core->abandon();
            return std::unexpected(std::move(r.error()));
        }
    }

    // The checkpoint thread starts last, so its first checkpoint sees a complete store. A store
    // that should have one but cannot start it is refused: without checkpoints its WAL would grow
    // without bound.
    core->report_ = std::move(report);
    if (options.checkpoint_bytes != 0) {
        std::optional<std::thread> thread;
        if (!store_opening::fail_thread_starts.load()) thread = spawn_checkpoint_thread(shared);
        if (!thread) {
            core->abandon();
            return std::unexpected(PersistError::io_while(
                "starting the checkpoint thread \"marrowvine-checkpoint\"",
                fmt::format(
                    "the system has no thread to spare; without it the WAL of {} would grow without bound, so the "
                    "store was not opened",
                    dir.display())));
        }
        {
            std::lock_guard guard(core->thread_mutex_);
            core->checkpoint_thread_ = std::move(thread);
        }
        if (wal->journal_bytes.load() >= options.checkpoint_bytes) wal->wake();
    }
    return core;
}

}  // namespace marrowvine::persist::store
