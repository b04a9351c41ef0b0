// The settings a store is opened or created with, its damage policy, and the
// report of what an open did.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "persist/journal/journal.hpp"
#include "persist/journal/reader.hpp"

namespace marrowvine::persist::store {

// What a store does when damage is found while it is open: freeze ("maintenance") or keep
// committing and only record it ("continue"). Fixed at creation, recorded in GRAPH.
class DamagePolicy {
 public:
  enum Value : std::uint8_t { Maintenance = 0, Continue = 1 };
  constexpr DamagePolicy() = default;
  constexpr DamagePolicy(Value v) : value_(v) {}  // NOLINT: a policy is its value
  constexpr Value value() const noexcept { return value_; }
  constexpr bool operator==(const DamagePolicy&) const = default;
  // "maintenance" or "continue".
  std::string_view text() const noexcept { return value_ == Continue ? "continue" : "maintenance"; }
  // Trimmed, ASCII letters lowered; anything but the two names is refused with its message.
  static std::expected<DamagePolicy, std::string> parse(std::string_view text);

 private:
  Value value_ = Maintenance;
};

// When a compaction is worth it.
struct CompactionPolicy {
  double min_ratio = 0.5;
  std::uint64_t min_reclaimable = 67108864;
  std::uint64_t min_size = 67108864;
};

struct StoreOptions {
  std::optional<std::uint64_t> memory_limit;
  std::uint64_t value_depth = 128;
  journal::Durability durability = journal::Durability::every_commit();
  std::uint64_t wal_segment_bytes = 16777216;
  std::uint64_t checkpoint_bytes = 268435456;  // 0: no checkpoint thread
  std::uint64_t merge_bound = 1073741824;
  std::uint64_t segment_bytes = 67108864;
  CompactionPolicy compaction;
  std::shared_ptr<journal::FailureSwitches> failure_switches;
  std::uint32_t chunk_bytes = 1048576;
  bool compress = true;
  bool checkpoint_on_close = false;
  bool compact_after_prune = false;
  DamagePolicy damage_policy;
};

// A WAL cut applied at open: the segment's first commit, where it was cut, the bytes removed.
struct WalCut {
  std::uint64_t segment = 0;
  std::uint64_t offset = 0;
  std::uint64_t bytes_removed = 0;
  friend bool operator==(const WalCut&, const WalCut&) = default;
};

struct OpenReport {
  std::optional<journal::TornTail> torn_tail;
  std::optional<WalCut> wal_cut;
  std::vector<std::string> notes;
  std::optional<std::string> intent;
  std::optional<std::string> graph_note;
  std::optional<std::string> read_only_reason;
  std::uint64_t temp_files_removed = 0;
  std::uint64_t snapshot_commit_seq = 0;
  std::uint64_t commit_seq = 0;
  std::uint64_t commits_replayed = 0;
  bool clean_close = false;
  bool maintenance = false;
  bool marks_rebuilt = false;
};

}  // namespace marrowvine::persist::store
