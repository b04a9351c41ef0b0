// A store's side of its journal: the WAL segment files under "wal", the state
// shared with the checkpoint thread (WalShared), the writer of the current
// segment and the file set that starts new segments, records the newest one in
// GRAPH, counts journal bytes, appends marks and cuts refused records off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "persist/journal/journal.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"

namespace marrowvine::persist::store::wal {

using journal::DiscardFailure;
using journal::JournalFile;
using journal::JournalFiles;
using journal::NewSegment;

struct Frozen {
    std::string found_by;
    std::uint64_t problems = 0;
};

class WalShared {
 public:
    explicit WalShared(std::uint64_t threshold = 0) : threshold(threshold) {}

    // Sets the pending flag and wakes every waiter.
    void wake();
    // The freeze, or none (also when its mutex is unusable).
    std::optional<Frozen> frozen() const;
    // Freezes once; an earlier freeze stays. True when this call froze.
    bool freeze(std::string found_by, std::uint64_t problems);
    // Lowers the journal bytes by `covered`, never below 0.
    void subtract_bytes(std::uint64_t covered);

    std::atomic<std::uint64_t> journal_bytes{0};
    std::uint64_t threshold = 0;
    std::mutex pending_mutex;
    bool pending = false;
    std::condition_variable pending_cv;
    std::atomic<bool> closed{false};
    std::atomic<bool> rotate{false};

 private:
    mutable std::mutex frozen_mutex_;
    std::optional<Frozen> frozen_;
};

// A WAL segment file as the journal's file.
class WalSegmentFile final : public JournalFile {
 public:
    explicit WalSegmentFile(std::unique_ptr<dir::StoreFile> file) : file_(std::move(file)) {}
    dir::IoResult<void> append(std::string_view bytes) override;
    dir::IoResult<void> flush() override;
    dir::IoResult<void> sync() override;
    dir::IoResult<void> truncate(std::uint64_t length) override;

 private:
    std::unique_ptr<dir::StoreFile> file_;
};

class StoreWalFiles final : public JournalFiles {
 public:
    StoreWalFiles(value::Uuid lineage, DirPath root, std::shared_ptr<WalShared> shared,
                  std::shared_ptr<store::SharedGraphFile> graph, std::uint64_t segment_bytes, std::uint64_t current)
        : lineage_(lineage),
          root_(std::move(root)),
          shared_(std::move(shared)),
          graph_(std::move(graph)),
          segment_bytes_(segment_bytes),
          current_(current) {}

    std::expected<std::optional<NewSegment>, dir::IoError> before_record(JournalFile& file, std::uint64_t position,
                                                                         std::uint64_t next_commit) override;
    void record_written(std::uint64_t length) override;
    std::optional<PersistError> mark_written(const graph::Mark& mark) override;
    std::expected<void, DiscardFailure> discard(JournalFile& file, std::uint64_t segment, std::uint64_t start) override;

 private:
    value::Uuid lineage_;
    DirPath root_;
    std::shared_ptr<WalShared> shared_;
    std::shared_ptr<store::SharedGraphFile> graph_;
    std::uint64_t segment_bytes_ = 0;
    std::uint64_t current_ = 0;
    bool segment_failure_ = false;
};

// "wal/<20 digits>.wal".
std::string segment_name(std::uint64_t first_commit);

// A new segment file with its header, synced, its directory synced; positioned after the header.
std::expected<std::unique_ptr<dir::StoreFile>, dir::IoError> create_segment(const DirPath& root, value::Uuid lineage,
                                                                            std::uint64_t first_commit);
// Makes `first_commit` the newest segment GRAPH records. A failed write is returned (and the
// in-memory state keeps the new value, so the next write of GRAPH carries it).
Result<void> record_wal_head(const DirPath& root, store::SharedGraphFile& graph, std::uint64_t first_commit);
// A reader of a segment, limited to `limit` bytes when given.
Result<std::unique_ptr<snapshot::ByteSource>> open_segment_reader(const DirPath& segment,
                                                                  std::optional<std::uint64_t> limit);

struct Problem {
    std::string file;  // the store name
    std::string reason;
};
std::vector<Problem> wal_set_problems(const DirPath& root,
                                      const std::vector<std::pair<std::uint64_t, DirPath>>& segments,
                                      std::optional<std::uint64_t> newest);

}  // namespace marrowvine::persist::store::wal
