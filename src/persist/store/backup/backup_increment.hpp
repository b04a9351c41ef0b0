// What an increment copies, built by its checks and carried out in the backup
// directory under its INTENT.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persist/store/backup/backup.hpp"

namespace marrowvine::persist::store::backup {

struct SegmentCopy {
    SegmentCheck check;
    DirPath path;  // the store's segment
    std::uint64_t first_commit = 0;
};

struct TailCopy : SegmentCopy {
    std::uint64_t old_len = 0;  // the backup segment's end before the increment
};

struct SnapshotCopy {
    DirPath dir;
    std::vector<std::string> files;
    std::optional<std::string> manifest;  // repaired bytes
    std::uint64_t commit_seq = 0;
};

struct ReferencedFile {
    std::string name;  // "snapshots/<older>/<file>"
    DirPath source;
    std::uint64_t len = 0;
};

struct IncrementPlan {
    std::vector<SnapshotCopy> snapshots;
    std::vector<ReferencedFile> referenced;
    std::vector<SegmentCopy> segments;
    std::optional<TailCopy> tail;
    std::optional<SegmentCopy> replaced;
    std::optional<std::string> marks;
};

// Carries the plan out; none when done, the read-back findings when a copy is damaged.
Result<std::optional<Findings>> apply_increment(const DirPath& backup, const GraphFile& backup_identity,
                                                const GraphFile& store_identity, BackupReport& report,
                                                const IncrementPlan& plan);
// Findings of damaged sources; none when every source checks clean again.
std::optional<Findings> recheck_sources(const DirPath& store, const IncrementPlan& plan,
                                        const GraphFile& store_identity);
PersistError backup_damage(const DirPath& store, const DirPath& backup, Findings findings);

}  // namespace marrowvine::persist::store::backup
