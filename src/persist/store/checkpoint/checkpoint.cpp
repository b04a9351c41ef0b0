/*
 * Turns the state of an open store into a snapshot directory and records it in the WAL. A call
 * takes the operation lock, fixes the durable commit, returns a snapshot that already stands
 * there, and otherwise tries the merge path before encoding the loaded graph. The background
 * thread goes through the same method, woken through the WAL's pending flag and driven by the
 * count of journal bytes. Identity, WAL counters and damage state are shared through one object,
 * which the thread co-owns.
 */
#include "persist/store/checkpoint/checkpoint.hpp"

#include <fmt/format.h>
#include <pthread.h>

#include <chrono>

#include "graph/events.hpp"
#include "persist/store/checkpoint/snapshot_write.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/live.hpp"

namespace marrowvine::persist::store {

namespace {

constexpr std::string_view kOperation = "write a checkpoint";
constexpr std::string_view kThreadName = "marrowvine-checkpoint";

PersistError graph_failure(error::GraphError e) { return PersistError::graph(std::move(e)); }

}  // namespace

// Negative times give 0 and times too large give INT64_MAX. For example, 2 seconds and 5500
// nanoseconds give 2000005, since the part below a microsecond is cut off.
std::int64_t micros_since_epoch(std::int64_t seconds, std::int64_t nanos) {
    if (seconds < 0 || (seconds == 0 && nanos < 0)) return 0;
    constexpr std::int64_t kMax = INT64_MAX;
    // The bound is tested by division before multiplying, because signed overflow in the product
    // would be undefined behaviour.
    if (seconds > (kMax - nanos / 1000) / 1000000) return kMax;
    const std::int64_t v = seconds * 1000000 + nanos / 1000;
    return v < 0 ? kMax : v;
}

std::int64_t now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    if (since.count() < 0) return 0;
    return micros_since_epoch(secs.count(), nanos.count());
}

// The damage state is built from the members, not the parameters, which have been moved from by
// then. This relies on dir, identity and wal being declared before damage. The merge function
// stays empty here, and while it is empty a checkpoint encodes the loaded graph.
Shared::Shared(DirPath dir_, StoreOptions options_, wal::StoreGraphRef graph_,
               std::shared_ptr<SharedGraphFile> identity_, std::shared_ptr<wal::WalShared> wal_)
    : dir(std::move(dir_)),
      options(std::move(options_)),
      graph(std::move(graph_)),
      identity(std::move(identity_)),
      wal(std::move(wal_)),
      damage(dir, identity, wal),
      write_snapshot_dir(
          [](const DirPath& store, const graph::TraversalGraph& g, std::uint64_t commit_seq,
             const snapshot::WriteOptions& o) { return wal::LiveRead(g).write_snapshot_live(store, commit_seq, o); }) {
    // The graph file is shared, so its chunk size is read under its mutex and kept as a copy for
    // later checkpoints.
    std::lock_guard lock(identity->mutex);
    chunk_bytes = identity->file.chunk_bytes;
}

snapshot::WriteOptions checkpoint_write_options(const Shared& shared, std::uint32_t chunk_bytes,
                                                const std::string& name) {
    snapshot::WriteOptions o;
    o.name = name;
    o.compress = shared.options.compress;
    return o.with_chunk_bytes(chunk_bytes).with_segment_bytes(shared.options.segment_bytes);
}

// Takes the graph's own last commit, which can be later than the durable commit that checkpoint()
// looked up. The search for an existing snapshot is therefore repeated for that number. The read
// guard is held until the snapshot is written, so the commit number and the encoded content belong
// together.
Result<CheckpointReport> Shared::checkpoint_from_graph(const snapshot::WriteOptions& write_options,
                                                       const std::string& name) {
    auto guard = graph->read();
    if (!guard) return std::unexpected(graph_failure(std::move(guard.error())));
    const wal::LiveRead g(guard->graph());
    const std::uint64_t s = g.last_commit_seq();
    auto listings = list_snapshot_infos(dir);
    if (!listings) return std::unexpected(listings.error());
    auto existing = existing_snapshot(*listings, s, name);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return CheckpointReport{std::move(**existing), {}, false, false};
    if (!write_snapshot_dir)
        return std::unexpected(store_refused(kOperation, StoreFailure::Closed, "this store cannot write snapshots"));
    auto written = write_snapshot_dir(dir, guard->graph(), s, write_options);
    if (!written) return std::unexpected(written.error());
    return CheckpointReport{std::move(*written), {}, true, false};
}

Result<CheckpointReport> Shared::checkpoint(const std::optional<std::string>& name_opt, bool sync) {
    const std::string name = name_opt.value_or(std::string());
    // Held to the end of the call, so an explicit checkpoint and the thread's checkpoint run one
    // after the other. The closed flag is tested after the wait, since the store may have closed
    // meanwhile.
    std::unique_lock op(operation_lock);
    if (wal->closed.load())
        return std::unexpected(store_refused(kOperation, StoreFailure::Closed, "the store is closed"));
    if (sync) {
        // The write guard keeps new commits out between reading the last commit number and syncing
        // the journal up to it. The sync is skipped when the durable end has already reached that
        // commit.
        auto guard = graph->write();
        if (!guard) return std::unexpected(graph_failure(std::move(guard.error())));
        const std::uint64_t last = guard->graph().undo_log().commit_seq;
        auto end = cell.durable_end();
        if (end && end->read().commit < last) {
            if (auto e = cell.sync_now())
                return std::unexpected(store_refused(kOperation, StoreFailure::JournalSyncFailed, e->display()));
        }
    }
    // Read before the durable position and the writing, so that only bytes counted by now are
    // subtracted later. With 10 MiB at the start and 2 MiB appended during the checkpoint, 2 MiB
    // still count towards the next one.
    const std::uint64_t start_bytes = wal->journal_bytes.load();
    journal::DurableEnd::Value durable{};
    if (auto end = cell.durable_end()) {
        durable = end->read();
    } else {
        // Without a durable end the graph's last commit stands in for the durable one.
        auto guard = graph->read();
        if (!guard) return std::unexpected(graph_failure(std::move(guard.error())));
        durable.commit = guard->graph().undo_log().commit_seq;
    }
    auto listings = list_snapshot_infos(dir);
    if (!listings) return std::unexpected(listings.error());
    auto existing = existing_snapshot(*listings, durable.commit, name);
    if (!existing) return std::unexpected(existing.error());
    if (*existing) return CheckpointReport{std::move(**existing), {}, false, false};
    if (auto c = check_snapshot_name(*listings, name); !c) return std::unexpected(c.error());
    const auto write_options = checkpoint_write_options(*this, chunk_bytes, name);

    std::optional<CheckpointReport> report;
    if (options.merge_bound != 0 && merge) {
        // An empty result means the merge path declines and the graph is encoded below. A result
        // that holds an error ends the checkpoint without that fallback.
        if (auto merged = merge(*this, write_options)) {
            if (!*merged) return std::unexpected(merged->error());
            report = std::move(**merged);
        }
    }
    if (!report) {
        auto r = checkpoint_from_graph(write_options, name);
        if (!r) return std::unexpected(r.error());
        report = std::move(*r);
    }
    // A snapshot that was merely found again changes neither the byte count nor the WAL. For a new
    // one the checkpoint record is made under the graph's write guard, so no commit can run beside
    // it.
    if (report->written) {
        wal->rotate.store(true);
        wal->subtract_bytes(start_bytes);
        auto guard = graph->write();
        if (!guard) return std::unexpected(graph_failure(std::move(guard.error())));
        if (auto e = cell.record_checkpoint(report->snapshot.commit_seq, now()))
            return std::unexpected(
                store_refused("record the checkpoint in the WAL", StoreFailure::JournalSyncFailed, e->display()));
    }
    return std::move(*report);
}

// The thread owns a reference to the shared state, so that state outlives the loop whatever the
// caller drops. The result is empty when starting the thread throws.
std::optional<std::thread> spawn_checkpoint_thread(std::shared_ptr<Shared> shared) {
    try {
        std::thread t([shared = std::move(shared)]() {
            // Linux keeps 15 characters of a thread's name.
            pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str());
            auto& w = *shared->wal;
            bool again = false;
            while (true) {
                if (!again) {
                    std::unique_lock lock(w.pending_mutex);
                    // The wait looks at pending alone. Whoever sets stop must also set pending and
                    // notify, or a sleeping thread will not see it.
                    w.pending_cv.wait(lock, [&] { return w.pending; });
                    w.pending = false;
                }
                again = false;
                if (shared->stop.load()) return;
                if (w.threshold == 0 || w.frozen() || w.closed.load() || w.journal_bytes.load() < w.threshold) continue;
                auto r = shared->checkpoint(std::nullopt, false);
                if (!r) {
                    graph::events::emit(fmt::format("the automatic checkpoint of {} failed: {}", shared->dir.display(),
                                                    r.error().display()));
                    shared->report_checkpoint_damage(r.error());
                } else {
                    // Commits made during a checkpoint may have filled the journal past the
                    // threshold again, and then the next round starts without waiting. A failed
                    // checkpoint leaves this false, so it is tried again after the next wake-up
                    // and not in a tight loop.
                    again = r->written && !w.frozen() && !w.closed.load() && w.journal_bytes.load() >= w.threshold;
                }
                // The status holds the text of the latest automatic failure and is cleared by the
                // next success.
                std::lock_guard status(shared->status_mutex);
                if (r)
                    shared->auto_status.reset();
                else
                    shared->auto_status = r.error().display();
            }
        });
        return t;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace marrowvine::persist::store
