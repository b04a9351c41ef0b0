// The operations that name or fix points of an open store's history: a
// checkpoint on demand, a mark, and the listings of marks and snapshots.
#include <fmt/format.h>

#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/live.hpp"
#include "persist/store/wal/marks.hpp"

namespace marrowvine::persist::store {

Result<SnapshotInfo> StoreCore::checkpoint(std::optional<std::string> name) {
    if (auto r = writable("write a checkpoint"); !r) return std::unexpected(std::move(r.error()));
    auto r = shared_->checkpoint(name, true);
    if (!r) {
        shared_->report_checkpoint_damage(r.error());
        return std::unexpected(std::move(r.error()));
    }
    return std::move(r->snapshot);
}

Result<graph::Mark> StoreCore::mark(std::string_view name) {
    if (auto r = writable("set a mark"); !r) return std::unexpected(std::move(r.error()));
    // Names stay unique along the whole history, also across history a prune removed.
    const std::uint64_t depth = shared_->options.value_depth();
    auto all = all_marks(shared_->dir, depth);
    if (!all) return std::unexpected(std::move(all.error()));
    const graph::Mark* earlier = nullptr;
    for (const auto& m : *all)
        if (m.name == name) {
            earlier = &m;
            break;
        }
    if (earlier != nullptr) {
        auto live_marks = list_marks(shared_->dir, depth);
        if (!live_marks) return std::unexpected(std::move(live_marks.error()));
        bool live = false;
        for (const auto& m : *live_marks) live = live || m.name == name;
        if (!live)
            return std::unexpected(store_refused(
                "set a mark", StoreFailure::NameTaken,
                fmt::format(
                    "the name {} belongs to the mark at commit {}, whose history a prune removed; mark names stay "
                    "unique along the store's whole history",
                    dir::quoted(name), earlier->commit_seq)));
    }
    // The live graph's writer serialises the mark with commits; its journal records it.
    auto live = shared_->graph->write();
    if (!live) return std::unexpected(PersistError::graph(std::move(live.error())));
    return wal::LiveWrite(live->graph()).mark(name);
}

Result<std::vector<graph::Mark>> StoreCore::marks() const {
    return list_marks(shared_->dir, shared_->options.value_depth());
}

Result<std::vector<SnapshotInfo>> StoreCore::snapshots() const { return list_snapshot_infos(shared_->dir); }

Result<Store> Store::open_at(DirPath dir, StoreOptions options) {
    auto core = StoreCore::open_at(std::move(dir), std::move(options), wal::TraversalGraphs{});
    if (!core) return std::unexpected(std::move(core.error()));
    return adopt(std::move(*core));
}

Result<Store> Store::adopt(std::unique_ptr<StoreCore> core) {
    auto graph = core->graph();
    if (!graph) {
        // Dropping the core closes the store and releases its lock.
        core.reset();
        return std::unexpected(PersistError::graph(error::GraphError(
            error::GraphError::Unsupported{"a store whose graph is not of the store's storage type"})));
    }
    return Store{std::shared_ptr<StoreCore>(std::move(core)), std::move(graph)};
}

}  // namespace marrowvine::persist::store
