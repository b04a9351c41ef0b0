// Whether compacting a store is worth it now, from sizes alone, and the result
// of a compaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/options.hpp"
#include "persist/store/prune/prune.hpp"

namespace marrowvine::persist::store::compaction {

// Names the test that settled the advice. ThresholdsMet is the one value that goes with a
// recommendation.
enum class DecidedBy : std::uint8_t {
    ThresholdsMet = 0,
    NotWritable = 1,
    TotalBytes = 2,
    ReclaimableBytes = 3,
    GarbageRatio = 4,
    DiskSpace = 5,
};

std::string_view decided_by_text(DecidedBy d);

// The defaults describe a store that is not recommended and not compactable. The fields for
// garbage, needed space and free space keep them when the store reports no space usage.
struct CompactionAdvice {
    bool recommended = false;
    std::string reason;
    DecidedBy decided_by = DecidedBy::NotWritable;
    bool compactable = false;
    std::uint64_t total_bytes = 0;
    std::uint64_t live_bytes = 0;
    std::uint64_t garbage_bytes = 0;
    double garbage_ratio = 0;
    std::uint64_t prune_bytes = 0;
    // True whenever the estimate finds something to prune. The needed space already assumes that
    // those bytes are gone.
    bool prune_first = false;
    std::uint64_t reclaimable_bytes = 0;
    double reclaimable_ratio = 0;
    std::uint64_t space_needed = 0;
    std::optional<std::uint64_t> free_space;
    ::marrowvine::persist::maintenance::PruneReport estimate;
    CompactionPolicy policy;
};

struct CompactReport {
    ::marrowvine::persist::maintenance::PruneReport prune;
    bool compacted = false;
    std::optional<std::uint64_t> bytes_before;
    std::optional<std::uint64_t> bytes_after;
    // Gives 0 unless a compaction ran and both sizes are known. A file that grew also gives 0
    // instead of wrapping around, while 100 bytes before and 60 after give 40.
    std::uint64_t bytes_freed() const noexcept {
        if (!compacted || !bytes_before || !bytes_after || *bytes_before < *bytes_after) return 0;
        return *bytes_before - *bytes_after;
    }
};

// The policy with `min_ratio` set to `ratio` clamped to 0..1 (NaN gives 0).
CompactionPolicy with_min_garbage_ratio(CompactionPolicy policy, double ratio);

// A refusal text outranks every size test and ends up in the reason. An error is returned only
// when the prune estimate fails.
Result<CompactionAdvice> advise(const DirPath& root, const CompactionPolicy& policy,
                                std::optional<std::string> refusal);

// "512 B", "1.5 KiB", "64.0 MiB".
std::string size_text(std::uint64_t n);

}  // namespace marrowvine::persist::store::compaction
