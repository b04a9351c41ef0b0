// What happens to an open store between its open and its end: the guard every
// writing operation passes, the in-place reload, stopping, the orderly
// shutdown and the state queries.
#include <fmt/format.h>

#include "graph/events.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/store_hooks.hpp"
#include "persist/store/wal/journal_attach.hpp"
#include "persist/store/wal/live.hpp"
#include "persist/store/wal/marks.hpp"

namespace marrowvine::persist::store {

std::string StoreCore::location() const { return shared_->dir.display(); }

// Returns the first refusal that applies, so the order decides which reason the caller sees. The
// stopped and read-only reasons must be tested before the closed flags: stop() and a refused
// reload also set the WAL's closed flag, and testing that first would reduce their explanation to
// "the store is closed".
Result<void> StoreCore::writable(std::string_view activity) const {
    if (backup_) return std::unexpected(is_backup(location(), backup_->commit_seq));
    if (maintenance_) return std::unexpected(store::maintenance(location(), maintenance_->damaged.size()));
    if (auto reason = read_only_reason()) return std::unexpected(read_only(location(), *reason));
    if (auto reason = stopped_reason()) return std::unexpected(store_refused(activity, StoreFailure::Stopped, *reason));
    if (auto frozen = shared_->wal->frozen())
        return std::unexpected(store::damage_found(location(), frozen->found_by, frozen->problems));
    if (closed_.load() || shared_->wal->closed.load())
        return std::unexpected(store_refused(activity, StoreFailure::Closed, "the store is closed"));
    return {};
}

// Leaves closed_ alone, so a later shutdown() still joins the checkpoint thread and releases the
// directory lock. A second call replaces the earlier reason.
void StoreCore::stop(std::string reason) {
    shared_->wal->closed.store(true);
    std::lock_guard guard(reasons_mutex_);
    stopped_reason_ = std::move(reason);
}

// On failure the store stays usable only if the INTENT was withdrawn. If it may still be on disk,
// the next open could act on it, so further writes now would build on a state that the completion
// is going to change; the store is stopped instead. The write error is returned in both cases.
Result<void> StoreCore::begin_intent(const Intent& intent, std::string_view operation) {
    auto w = Intent::write_or_withdraw(intent, shared_->dir);
    if (w) return {};
    const std::string text = w.error().error.display();
    if (!w.error().withdrawn)
        stop(
            fmt::format("writing the INTENT of the {} failed ({}) and the INTENT may still be in place; close and "
                        "reopen the store, which completes the {}",
                        operation, text, operation));
    return std::unexpected(std::move(w.error().error));
}

// Stops the store and builds the error for the caller, but does not empty the graph: both texts
// rely on reload_in_place having done that before it returned its error.
PersistError StoreCore::stop_after_failed_reload(std::string_view activity, std::string_view operation,
                                                 PersistError error) {
    const std::string text = error.display();
    stop(
        fmt::format("the reload after the {0} failed ({1}): the graph in memory was emptied; close and reopen the "
                    "store to complete the {0}",
                    operation, text));
    return store_refused(
        activity, StoreFailure::ReloadFailed,
        fmt::format("the reload of the graph after the {0} failed ({1}); the graph in memory was emptied, the store is "
                    "stopped and writes nothing more; the files on disk are intact and the {0} completes (or is "
                    "undone) at the next open: close and reopen the store",
                    operation, text));
}

// Replaces the contents of the live graph with the state on disk and returns that state's graph
// id. On failure the graph is left empty and the store is not stopped here; that is left to the
// caller, see stop_after_failed_reload.
Result<value::Uuid> StoreCore::reload_in_place(graph::TraversalGraph& live) {
    // The old journal is detached before the graph is touched, so nothing done during the load can
    // reach it through the cell.
    shared_->cell.set(nullptr);
    wal::LiveWrite writer(live);
    // Every failure goes through here, so a partly loaded graph is never left behind for readers.
    auto fail = [&](PersistError e) -> Result<value::Uuid> {
        writer.clear();
        return std::unexpected(std::move(e));
    };
    auto read = read_graph_file(shared_->dir);
    if (!read) return fail(std::move(read.error()));
    OpenReport scratch;
    auto loaded = load_latest(shared_->dir, shared_->options, read->file, scratch, live);
    if (!loaded) return fail(std::move(loaded.error()));
    const value::Uuid lineage = read->file.graph_id;
    if (loaded->refusal) {
        // The hook gets a copy of the refusal, because the original is moved into
        // read_only_reason_ further down. No journal is attached on this path: the cell stays null
        // and the WAL is marked closed.
        writer.register_guard_hook(std::make_unique<ReadOnlyHook>(location(), *loaded->refusal));
        {
            std::lock_guard guard(shared_->identity->mutex);
            shared_->identity->file = read->file;
        }
        shared_->wal->closed.store(true);
        std::lock_guard guard(reasons_mutex_);
        read_only_reason_ = std::move(*loaded->refusal);
        return lineage;
    }
    auto marks = sync_marks(shared_->dir, *loaded, shared_->options.value_depth(), scratch);
    if (!marks) return fail(std::move(marks.error()));
    {
        std::lock_guard guard(shared_->identity->mutex);
        // The flag in memory describes the running session and the one just read describes the
        // file, so the first is carried over while the other fields are replaced.
        const bool clean = shared_->identity->file.closed_cleanly;
        shared_->identity->file = read->file;
        shared_->identity->file.closed_cleanly = clean;
    }
    auto durable = attach_journal(shared_->dir, live, shared_->cell, shared_->options, shared_->wal, shared_->identity,
                                  *loaded, *marks);
    if (!durable) return fail(std::move(durable.error()));
    shared_->wal->rotate.store(false);
    return lineage;
}

// Only the first call does the work; a later one returns success even if the first failed. An
// error does not end the sequence: the first is remembered, the remaining steps run and the
// directory lock is released regardless.
Result<void> StoreCore::shutdown() {
    if (closed_.exchange(true)) return {};
    shared_->stop.store(true);
    // The stop flag is set before the wake, so a thread roused by it finds the flag; the join then
    // ensures that no background checkpoint runs beside the closing steps.
    shared_->wal->wake();
    {
        std::lock_guard guard(thread_mutex_);
        if (checkpoint_thread_) {
            if (checkpoint_thread_->joinable()) checkpoint_thread_->join();
            checkpoint_thread_.reset();
        }
    }
    const bool refusing = backup_.has_value() || maintenance_.has_value();
    std::optional<PersistError> first;
    // Skipped where the files must not be advanced: in a backup, in maintenance, and when
    // read-only, stopped or frozen by damage.
    if (shared_->options.checkpoint_on_close && !refusing && !read_only_reason() && !stopped_reason() &&
        !shared_->wal->frozen()) {
        if (auto r = shared_->checkpoint(std::nullopt, true); !r) first = std::move(r.error());
    }
    std::unique_lock op(shared_->operation_lock);
    std::uint64_t last_commit = 0;
    {
        // Journal sync, closed flag and commit number are handled under one write access to the
        // graph, so that the number recorded below belongs to the synced state.
        auto live = shared_->graph->write();
        if (live) {
            if (auto e = shared_->cell.sync_now(); e && !first)
                first = store_refused("close the store", StoreFailure::JournalSyncFailed, e->display());
            shared_->wal->closed.store(true);
            last_commit = live->graph().undo_log().commit_seq;
        } else {
            shared_->wal->closed.store(true);
            if (!first) first = PersistError::graph(std::move(live.error()));
        }
    }
    // GRAPH is marked clean only if nothing failed so far. If the last commit is 42,
    // clean_close_commit becomes 42; after any error the file keeps its earlier flag and the next
    // open sees an unclean close.
    if (!first && !refusing && !read_only_reason() && !stopped_reason() && !shared_->wal->frozen()) {
        std::lock_guard guard(shared_->identity->mutex);
        // Works on a copy, so a failed write leaves the identity in memory as it was.
        GraphFile closed = shared_->identity->file;
        closed.closed_cleanly = true;
        closed.clean_close_commit = last_commit;
        if (auto r = write_graph_file(shared_->dir, closed); !r)
            first = std::move(r.error());
        else
            shared_->identity->file = std::move(closed);
    }
    {
        // Released only after the last write to GRAPH; earlier, another process could open the
        // store while this one is still writing it.
        std::lock_guard guard(lock_mutex_);
        lock_.reset();
    }
    op.unlock();
    if (first) return std::unexpected(std::move(*first));
    return {};
}

// Ends the store without a checkpoint, a journal sync or a GRAPH write, as the open needs when it
// fails late. It sets closed_, which turns the destructor's shutdown() into a no-op.
void StoreCore::abandon() {
    if (closed_.exchange(true)) return;
    shared_->stop.store(true);
    shared_->wal->closed.store(true);
    shared_->wal->wake();
    {
        std::lock_guard guard(thread_mutex_);
        if (checkpoint_thread_) {
            if (checkpoint_thread_->joinable()) checkpoint_thread_->join();
            checkpoint_thread_.reset();
        }
    }
    {
        // Waits for a checkpoint in progress; the graph refuses commits from here on.
        std::lock_guard op(shared_->operation_lock);
        shared_->cell.set(nullptr);
    }
    std::lock_guard guard(lock_mutex_);
    lock_.reset();
}

StoreCore::~StoreCore() {
    // Null if the object was created but never given its shared state; there is nothing to close
    // then.
    if (!shared_) return;
    if (auto r = shutdown(); !r)
        graph::events::emit(fmt::format("closing the store {} failed: {}", location(), r.error().display()));
}

bool StoreCore::has_checkpoint_thread() const {
    std::lock_guard guard(thread_mutex_);
    return checkpoint_thread_.has_value();
}

std::optional<std::string> StoreCore::stopped_reason() const {
    std::lock_guard guard(reasons_mutex_);
    return stopped_reason_;
}

std::optional<std::string> StoreCore::read_only_reason() const {
    std::lock_guard guard(reasons_mutex_);
    return read_only_reason_;
}

bool StoreCore::is_frozen_by_damage() const { return shared_->wal->frozen().has_value(); }

// A backup has no position, while a store without an attached journal reports a default value;
// callers must tell the two apart.
std::optional<journal::DurableEnd::Value> StoreCore::durable_position() const {
    if (backup_) return std::nullopt;
    if (auto end = shared_->cell.durable_end()) return end->read();
    return journal::DurableEnd::Value{};
}

DamagePolicy StoreCore::damage_policy() const {
    std::lock_guard guard(shared_->identity->mutex);
    return shared_->identity->file.damage_policy;
}

std::vector<FoundDamage> StoreCore::damage_found() const { return shared_->damage.log(); }

value::Uuid StoreCore::store_id() const {
    std::lock_guard guard(shared_->identity->mutex);
    return shared_->identity->file.store_id;
}

}  // namespace marrowvine::persist::store
