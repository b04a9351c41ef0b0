// The options of the core store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "persist/journal/journal.hpp"
#include "persist/store/core/identity.hpp"

namespace marrowvine::persist::store {

struct CompactionPolicy {
    double min_ratio = 0.5;
    std::uint64_t min_reclaimable = 67108864;
    std::uint64_t min_store_bytes = 67108864;
};

struct StoreOptions {
    // Refuses loading a snapshot that needs more memory; none: no bound.
    std::optional<std::uint64_t> memory_limit;
    DamagePolicy damage_policy;
    std::uint32_t chunk_bytes = 1048576;
    std::uint64_t segment_bytes = 67108864;
    CompactionPolicy compaction;
    // The value-nesting bound of the WAL readers. The store never reads with a
    // bound below the one its writers enforce (see value_depth()).
    std::uint64_t reader_depth = 128;
    std::uint64_t checkpoint_bytes = 268435456;
    std::uint64_t merge_bound = 1073741824;
    bool compress = true;
    bool checkpoint_on_close = false;
    bool compact_after_prune = false;
    // The size target of the journal's WAL segments; segment_bytes above is the
    // snapshot segment target of checkpoints.
    std::uint64_t wal_segment_bytes = 16777216;
    journal::Durability durability = journal::Durability::every_commit();

    // The bound every store reader uses: never below what a commit may hold,
    // so that whatever the journal accepted can be replayed.
    std::uint64_t value_depth() const;
};

}  // namespace marrowvine::persist::store
