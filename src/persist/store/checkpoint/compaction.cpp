/*
 * Judges from file sizes whether compacting a store pays off. The advice starts from an estimate
 * of what a prune would free, adds the garbage inside a store that reports its space usage, and
 * compares the sums with the policy's minimums. The first test that fails decides the answer and
 * its reason text. The helpers keep the arithmetic free of wrap-around and of division by zero, so
 * an empty store also gets a plain answer.
 */
#include "persist/store/checkpoint/compaction.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/saturating.hpp"

namespace marrowvine::persist::store::compaction {

namespace compaction_figures {

std::uint64_t sat_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
double ratio(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace compaction_figures

std::string_view decided_by_text(DecidedBy d) {
    switch (d) {
        case DecidedBy::ThresholdsMet: return "thresholds_met";
        case DecidedBy::NotWritable: return "not_writable";
        case DecidedBy::TotalBytes: return "total_bytes";
        case DecidedBy::ReclaimableBytes: return "reclaimable_bytes";
        case DecidedBy::GarbageRatio: return "garbage_ratio";
        case DecidedBy::DiskSpace: return "disk_space";
    }
    // Reached only by a value outside the enumerators, since the switch covers each of them.
    return "thresholds_met";
}

CompactionPolicy with_min_garbage_ratio(CompactionPolicy policy, double ratio) {
    // NaN needs its own test because it compares false with everything. Left in the policy, it
    // would make the ratio test in advise() pass for any store.
    if (std::isnan(ratio) || ratio < 0) ratio = 0;
    if (ratio > 1) ratio = 1;
    policy.min_ratio = ratio;
    return policy;
}

std::string size_text(std::uint64_t n) {
    if (n < 1024) return fmt::format("{} B", n);
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double x = static_cast<double>(n) / 1024.0;
    std::size_t unit = 0;
    // Stops at the last unit, so very large sizes keep growing in TiB. For example, 1536 is
    // divided once and gives "1.5 KiB".
    while (x >= 1024.0 && unit + 1 < std::size(kUnits)) {
        x /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", x, kUnits[unit]);
}

Result<CompactionAdvice> advise(const DirPath& root, const CompactionPolicy& policy,
                                std::optional<std::string> refusal) {
    auto estimate = ::marrowvine::persist::maintenance::prune_estimate(root, UINT64_MAX);
    if (!estimate) return std::unexpected(estimate.error());
    CompactionAdvice a;
    a.estimate = std::move(estimate->first);
    a.prune_bytes = estimate->second;
    a.prune_first = a.prune_bytes > 0;
    a.policy = policy;
    // With 100 MiB in total, 60 live and 20 prunable, garbage is 40, the new file needs 60 - 20 =
    // 40, and 40 + 20 = 60 can be reclaimed, a ratio of 0.6.
    if (auto usage = root.dir().space_usage()) {
        a.compactable = true;
        a.total_bytes = usage->total;
        a.live_bytes = std::min(usage->live, usage->total);
        a.garbage_bytes = compaction_figures::sat_sub(usage->total, usage->live);
        a.free_space = root.dir().free_space();
        a.space_needed = compaction_figures::sat_sub(a.live_bytes, a.prune_bytes);
    } else {
        // Without usage figures the whole tree counts as live, so garbage stays 0 and only pruning
        // can give bytes back.
        a.total_bytes = a.live_bytes = ::marrowvine::persist::maintenance::tree_bytes(root);
    }
    a.garbage_ratio = compaction_figures::ratio(a.garbage_bytes, a.total_bytes);
    // Capped at the total, which keeps the ratio at or below 1.
    a.reclaimable_bytes = std::min(a.total_bytes, base::sat_add(a.prune_bytes, a.garbage_bytes));
    a.reclaimable_ratio = compaction_figures::ratio(a.reclaimable_bytes, a.total_bytes);

    const char* subject = a.compactable ? "a compaction" : "compact() (a prune for a directory store)";
    // The sizes above are filled in even when the store cannot change, so a refused caller still
    // sees them. The order of the tests matters, because only the first failure is reported.
    if (refusal) {
        a.reason = fmt::format("the store cannot change now: {}", *refusal);
        a.decided_by = DecidedBy::NotWritable;
    } else if (a.total_bytes < policy.min_store_bytes) {
        a.reason = fmt::format("the store is smaller than the minimum of {}", size_text(policy.min_store_bytes));
        a.decided_by = DecidedBy::TotalBytes;
    } else if (a.reclaimable_bytes < std::max<std::uint64_t>(policy.min_reclaimable, 1)) {
        a.reason = fmt::format("{} would give back {} (below the minimum of {})", subject,
                               size_text(a.reclaimable_bytes), size_text(policy.min_reclaimable));
        a.decided_by = DecidedBy::ReclaimableBytes;
    } else if (policy.min_ratio > a.reclaimable_ratio) {
        a.reason = fmt::format("{} would give back {:.0f} % of the store (below the minimum of {:.0f} %)", subject,
                               a.reclaimable_ratio * 100, policy.min_ratio * 100);
        a.decided_by = DecidedBy::GarbageRatio;
    } else if (a.compactable && a.free_space && *a.free_space < a.space_needed) {
        a.reason = fmt::format("the new file needs about {} of free disk space, {} are free", size_text(a.space_needed),
                               size_text(*a.free_space));
        a.decided_by = DecidedBy::DiskSpace;
    } else {
        a.recommended = true;
        a.decided_by = DecidedBy::ThresholdsMet;
        const std::string tail =
            a.prune_bytes > 0 ? fmt::format(", {} of it by pruning old snapshots and WAL", size_text(a.prune_bytes))
                              : "";
        a.reason = fmt::format("{} would give back {} ({:.0f} % of the store){}", subject,
                               size_text(a.reclaimable_bytes), a.reclaimable_ratio * 100, tail);
    }
    return a;
}

}  // namespace marrowvine::persist::store::compaction
