// The options of the core store.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "persist/journal/journal.hpp"
#include "persist/store/identity.hpp"

namespace marrowvine::persist::store {

struct CompactionPolicy {
  double min_ratio = 0.5;
  std::uint64_t min_reclaimable = 67108864;
  std::uint64_t min_store_bytes = 67108864;
};

struct StoreOptions {
  DamagePolicy damage_policy;
  std::uint32_t chunk_bytes = 1048576;
  std::uint64_t segment_bytes = 67108864;
  CompactionPolicy compaction;
  // The value-nesting bound of the WAL readers. The store never reads with a
  // bound below the one its writers enforce (see value_depth()).
  std::uint64_t reader_depth = 128;
  std::uint64_t checkpoint_threshold = 268435456;
  std::uint64_t merge_bound = 1073741824;
  bool codec = true;
  bool checkpoint_at_close = false;
  bool compact_after_prune = false;
  // The size target of the journal's WAL segments; segment_bytes above is the
  // snapshot segment target of checkpoints.
  std::uint64_t wal_segment_bytes = 16777216;
  std::optional<std::chrono::nanoseconds> duration;
  std::optional<std::uint64_t> count;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  // Failure switches for tests (fsync, truncate), shared with the journal.
  std::shared_ptr<const journal::FailureSwitches> switches;
  journal::Durability durability = journal::Durability::every_commit();

  // The bound every store reader uses: never below what a commit may hold,
  // so that whatever the journal accepted can be replayed.
  std::uint64_t value_depth() const;
};

}  // namespace marrowvine::persist::store
