// The openings that refuse every commit: maintenance mode (damage found at
// open), read-only mode (a state this build may read but not write past) and a
// backup opened in place. Each keeps the graph readable and puts a hook on it
// that says why a commit is refused.
#include <fmt/format.h>

#include "graph/events.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/store_hooks.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/verify/salvage.hpp"
#include "persist/store/wal/graph_slot.hpp"

namespace marrowvine::persist::store {

namespace degraded_open {

// The shared state of a store that never writes: a closed WAL state, an empty journal slot.
std::shared_ptr<Shared> refusing_shared(const StoreOptions& options, const DirPath& dir, wal::StoreGraphRef graph,
                                        GraphFile graph_file) {
    auto identity = std::make_shared<SharedGraphFile>();
    identity->file = std::move(graph_file);
    auto wal = std::make_shared<wal::WalShared>(options.checkpoint_bytes);
    // Set before Shared is built around this state, so nothing that reaches the store through its
    // Shared can see the WAL as open.
    wal->closed.store(true);
    return std::make_shared<Shared>(dir, options, std::move(graph), std::move(identity), std::move(wal));
}

PersistError graph_error(error::GraphError e) { return PersistError::graph(std::move(e)); }

}  // namespace degraded_open

// A report, when present, is the whole answer and the other fields are not looked at. Without one
// the text is put together here, for example "2 damaged item(s); readable up to commit 40
// (snapshot at commit 30)", followed by one indented line for each damage and each note.
std::string MaintenanceState::text() const {
    if (report) return damage::display(*report);
    std::string out = fmt::format("{} damaged item(s); readable up to commit {}", damaged.size(), commit_seq);
    if (snapshot_commit_seq) out += fmt::format(" (snapshot at commit {})", *snapshot_commit_seq);
    for (const auto& d : damaged) {
        out += "\n  ";
        out += d.location;
        if (d.offset) out += fmt::format(" at byte {}", *d.offset);
        out += ": ";
        out += d.reason;
    }
    for (const auto& n : notes) {
        out += "\n  note: ";
        out += n;
    }
    return out;
}

// Turns a failed open into a readable store: the salvage supplies graph, graph file and report,
// the report becomes the MaintenanceState, and a hook with the refusal text goes on the graph
// before any core exists. A failure up to that point returns an error and no store.
Result<std::unique_ptr<StoreCore>> StoreCore::open_in_maintenance(DirPath dir, DirLock lock, StoreOptions options,
                                                                  OpenReport report, const PersistError& cause,
                                                                  std::optional<GraphFile> graph_file,
                                                                  const wal::GraphMaker& maker) {
    // What can be read is what the salvage gives; the store's files are only read.
    (void)graph_file;
    auto salvaged = damage::salvage(dir, damage::SalvageLimits{static_cast<std::size_t>(options.value_depth())});
    if (!salvaged) return std::unexpected(std::move(salvaged.error()));
    // A reference into the salvage result, edited in place below and then moved into the state.
    // The graph and the graph file are separate members and are moved out later.
    damage::DamageReport& found = salvaged->report;
    const std::string cause_text = cause.display();
    // The cause goes in front of the salvage's own notes, so a reader learns first why the store
    // is in this mode.
    found.notes.insert(found.notes.begin(), fmt::format("the open found damage: {}", cause_text));
    // The salvage can come back without damages although the open failed. The cause is then
    // entered as one damage at ".", so the refusal never speaks of 0 damaged items.
    if (found.damages.empty())
        found.damages.push_back(damage::Damage::make(damage::DamageKind::Container, ".", cause_text));
    MaintenanceState state;
    state.snapshot_commit_seq = found.snapshot;
    // Must run before the report is moved into the state below, since it copies from the same
    // list.
    for (const auto& d : found.damages) state.damaged.push_back(Damage{d.location, d.offset, d.reason});
    state.notes = found.notes;
    state.commit_seq = found.commit;
    state.report = std::move(found);

    auto graph = maker.salvaged(std::move(salvaged->graph));
    const std::string location = dir.display();
    const PersistError refusal = store::maintenance(location, state.damaged.size());
    const std::string refusal_text = refusal.display();
    {
        // The write access lives only in this block: it ends before the event is emitted and
        // before the graph is moved into the Shared.
        auto live = graph->write();
        if (!live) return std::unexpected(degraded_open::graph_error(std::move(live.error())));
        live->graph().register_commit_hook(
            std::make_unique<MaintenanceHook>(refusal_text, location, state.damaged.size()));
    }
    graph::events::emit(refusal_text);

    report.maintenance = true;
    report.commit_seq = state.commit_seq;
    // This field has no way to say "no snapshot", so 0 stands for it; the state keeps the optional
    // and with it the difference.
    report.snapshot_commit_seq = state.snapshot_commit_seq.value_or(0);

    auto core = std::unique_ptr<StoreCore>(new StoreCore());
    core->shared_ = degraded_open::refusing_shared(options, dir, std::move(graph), std::move(salvaged->graph_file));
    core->report_ = std::move(report);
    core->maintenance_ = std::move(state);
    // The core takes the lock over, so it is held beyond this call for as long as the core keeps
    // it.
    core->lock_.emplace(std::move(lock));
    return core;
}

// The caller hands in a graph that is ready to use; nothing is loaded or replayed here. What this
// adds is the refusing hook, the event and the reason in both the report and the core.
Result<std::unique_ptr<StoreCore>> StoreCore::open_read_only_mode(DirPath dir, DirLock lock, StoreOptions options,
                                                                  GraphFile graph_file, OpenReport report,
                                                                  wal::StoreGraphRef graph, std::string reason) {
    const std::string location = dir.display();
    {
        auto live = graph->write();
        if (!live) return std::unexpected(degraded_open::graph_error(std::move(live.error())));
        live->graph().register_commit_hook(std::make_unique<ReadOnlyHook>(location, reason));
    }
    graph::events::emit(fmt::format("the store {} opens read-only: {}", location, reason));
    report.read_only_reason = reason;

    auto core = std::unique_ptr<StoreCore>(new StoreCore());
    core->shared_ = degraded_open::refusing_shared(options, dir, std::move(graph), std::move(graph_file));
    // The last use of the reason: the hook, the event and the report above took theirs first, so
    // the move has to stay behind them.
    core->read_only_reason_ = std::move(reason);
    core->report_ = std::move(report);
    core->lock_.emplace(std::move(lock));
    return core;
}

// Checks run from cheap to costly: the maker, the version, the graph file, the backup marker, and
// only then the recovery plan. No DirLock is taken, so the core's lock stays empty, unlike in the
// two openings above.
Result<std::unique_ptr<StoreCore>> StoreCore::open_backup_at(DirPath dir, StoreOptions options,
                                                             const wal::GraphMaker& maker) {
    if (auto r = maker.check(); !r) return std::unexpected(std::move(r.error()));
    if (auto r = refuse_other_version(dir); !r) return std::unexpected(std::move(r.error()));
    auto read = read_graph_file(dir);
    if (!read) return std::unexpected(std::move(read.error()));
    GraphFile graph_file = std::move(read->file);
    // The check before the read has only the directory to go by; this one needs the format version
    // found in the graph file.
    if (auto r = guard_version(dir, graph_file.format_version); !r) return std::unexpected(std::move(r.error()));
    if (!graph_file.backup_marker)
        return std::unexpected(not_a_store(
            dir.display(), "it is a store, not a backup (it has no backup marker): open it with Store::open"));
    // Copied out because graph_file is moved into the Shared below, while the hook and the core
    // still need the marker.
    const BackupMarker marker = *graph_file.backup_marker;

    auto plan = load_plan_at(dir, journal::RecoveryTarget::latest(), options);
    if (!plan) return std::unexpected(std::move(plan.error()));
    wal::StoreGraphRef graph = maker.empty();
    // The lambda bounds the write access: it is released on return, before the graph is moved on,
    // and only the recovery report gets out. The hook is registered only after a successful
    // reload.
    Result<journal::RecoveryReport> recovered = [&]() -> Result<journal::RecoveryReport> {
        auto live = graph->write();
        if (!live) return std::unexpected(degraded_open::graph_error(std::move(live.error())));
        auto r = wal::LiveWrite(live->graph()).reload(*plan);
        if (r) live->graph().register_commit_hook(std::make_unique<BackupHook>(dir.display(), marker.commit_seq));
        return r;
    }();
    if (!recovered) return std::unexpected(std::move(recovered.error()));

    OpenReport report;
    report.clean_close = true;
    report.snapshot_commit_seq = recovered->snapshot_commit_seq;
    report.commit_seq = recovered->commit_seq;
    report.commits_replayed = recovered->commits_replayed;

    auto core = std::unique_ptr<StoreCore>(new StoreCore());
    core->shared_ = degraded_open::refusing_shared(options, dir, std::move(graph), std::move(graph_file));
    core->report_ = std::move(report);
    core->backup_ = marker;
    return core;
}

}  // namespace marrowvine::persist::store
