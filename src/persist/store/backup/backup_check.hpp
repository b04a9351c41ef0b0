// The checks every backup runs on both sides: the store's files before they are
// copied, and the copies after they are written. They read and report; they
// change nothing. Problems stop a backup as damage, warnings only reach its
// report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "graph/hooks.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

struct Findings {
    std::vector<VerifyProblem> problems;
    std::vector<std::string> warnings;

    void problem(std::string path, std::optional<std::uint64_t> offset, std::string reason);
    bool has_problems() const noexcept { return !problems.empty(); }
    // The damage error naming `side`; the warnings are dropped.
    PersistError into_error(DamageSide side, const DirPath& store, std::string backup, bool from_memory) &&;
};

// What one WAL segment holds, as far as it was read.
struct SegmentCheck {
    std::optional<std::uint64_t> last_record;                      // offset of the last record read
    std::vector<std::pair<std::uint64_t, std::uint64_t>> commits;  // (offset, commit) of each commit record
    std::uint64_t end = 64;                                        // just past the last complete record
    friend bool operator==(const SegmentCheck&, const SegmentCheck&) = default;
};

namespace backup_check {

// Whole-file reads of manifests and the marks file.
inline constexpr std::uint64_t kBigFileLimit = 268435456;
inline constexpr std::uint64_t kWalReaderDepth = 128;

// (offset, reason) of a problem made from an error.
std::pair<std::optional<std::uint64_t>, std::string> located(const PersistError& error);

// The marks file as read when it is usable; none (with a warning when it is there but unusable).
std::optional<std::string> check_marks(const DirPath& root, Findings& findings);
// The identity copy to use; none when neither is usable (problems added).
Result<std::optional<GraphFile>> check_graph_files(const DirPath& root, Findings& findings);
// Checks a snapshot directory; with `repair`, a manifest whose one fixed part is damaged
// comes back repaired (and a warning is added).
std::optional<std::string> check_snapshot(const DirPath& root, const DirPath& snapshot, bool repair,
                                          Findings& findings);
// Reads a WAL segment up to `bound`; none when it added problems. `tail`: the segment may end
// in an incomplete record (a writer may still be appending).
std::optional<SegmentCheck> check_segment(const DirPath& root, std::uint64_t first_commit, const DirPath& segment,
                                          std::optional<std::uint64_t> bound, bool tail, const GraphFile* lineage,
                                          Findings& findings);
// The marks of every mark record in the segments, in file order; a segment that cannot be
// read is passed over from where it stops.
std::vector<graph::Mark> scan_marks(const std::vector<DirPath>& segments);
// The commits of consecutive segments must follow each other and the snapshot at `snapshot_seq`.
void check_continuity(const std::vector<std::pair<std::uint64_t, SegmentCheck>>& segments, std::uint64_t snapshot_seq,
                      Findings& findings);

}  // namespace backup_check
}  // namespace marrowvine::persist::store
