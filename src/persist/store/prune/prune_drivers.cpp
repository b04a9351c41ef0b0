// The open store's prune, compaction and compaction advice: the writability
// check, the operation lock, then the work of the maintenance modules.
#include <mutex>

#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

// The operation lock is held until the return, so the optional compaction runs under the same hold
// as the prune. An error from the advice or the compaction means that the prune itself has already
// been done.
Result<maintenance::PruneReport> StoreCore::prune(std::uint64_t up_to) {
    if (auto w = writable("prune the store"); !w) return std::unexpected(w.error());
    std::lock_guard op(shared_->operation_lock);
    auto report = maintenance::prune(shared_->dir, up_to);
    if (!report) return std::unexpected(report.error());
    if (shared_->options.compact_after_prune) {
        auto advice = compaction::advise(shared_->dir, shared_->options.compaction, std::nullopt);
        if (!advice) return std::unexpected(advice.error());
        if (advice->recommended)
            if (auto c = shared_->dir.dir().compact(); !c)
                return std::unexpected(io_error("compacting the store", c.error()));
    }
    return report;
}

Result<compaction::CompactReport> StoreCore::compact() {
    if (auto w = writable("compact the store"); !w) return std::unexpected(w.error());
    // The graph is read only inside this lambda, so that read has ended before the operation lock
    // is taken.
    auto last = [&]() -> std::expected<std::uint64_t, error::GraphError> {
        auto live = shared_->graph->read();
        if (!live) return std::unexpected(std::move(live.error()));
        return wal::LiveRead(live->graph()).last_commit_seq();
    }();
    if (!last) return std::unexpected(PersistError::graph(std::move(last.error())));
    std::lock_guard op(shared_->operation_lock);
    compaction::CompactReport report;
    // Even with the last commit as the limit, the two newest snapshots stay: with 10, 20 and 30
    // and a last commit of 35, the boundary is 20.
    auto pruned = maintenance::prune(shared_->dir, *last);
    if (!pruned) return std::unexpected(pruned.error());
    report.prune = std::move(*pruned);
    auto c = shared_->dir.dir().compact();
    if (!c) return std::unexpected(io_error("compacting the store", c.error()));
    // Without a result from the directory, only the prune part of the report is filled in.
    if (*c) {
        report.compacted = true;
        report.bytes_before = (*c)->before;
        report.bytes_after = (*c)->after;
    }
    return report;
}

// A store that cannot be written still gets advice; the reason is handed on as text instead of
// ending the call.
Result<compaction::CompactionAdvice> StoreCore::compaction_advice_with(const CompactionPolicy& policy) const {
    std::optional<std::string> refusal;
    if (auto w = writable("compact the store"); !w) refusal = w.error().display();
    return compaction::advise(shared_->dir, policy, std::move(refusal));
}

}  // namespace marrowvine::persist::store
