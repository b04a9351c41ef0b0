// What salvage found wrong in a store and what a repair of it can and cannot
// rebuild: plain values with one display text each, the form users see.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/change.hpp"
#include "graph/hooks.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store::damage {

enum class DamageKind : std::uint8_t {
    Graph,
    Container,
    ManifestFile,
    ManifestCopy,
    Schema,
    Definitions,
    Segment,
    Chunk,
    WalSegment,
    WalRecord,
    WalGap,
    ForeignLineage,
};

inline constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();

// Both ends inclusive; `last` == kOpenEnd: every commit from `first` on, count unknown.
struct CommitRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool open() const noexcept { return last == kOpenEnd; }
    friend bool operator==(const CommitRange&, const CommitRange&) = default;
};

namespace donor {
struct OtherCopy {
    friend bool operator==(const OtherCopy&, const OtherCopy&) = default;
};
struct IntactData {
    friend bool operator==(const IntactData&, const IntactData&) = default;
};
struct SnapshotPlusWal {
    std::uint64_t snapshot = 0;
    std::uint64_t commit = 0;
    friend bool operator==(const SnapshotPlusWal&, const SnapshotPlusWal&) = default;
};
struct NotNeeded {
    std::uint64_t snapshot = 0;
    friend bool operator==(const NotNeeded&, const NotNeeded&) = default;
};
}  // namespace donor

using Donor = std::variant<donor::OtherCopy, donor::IntactData, donor::SnapshotPlusWal, donor::NotNeeded>;

// Inclusive at both ends in the byte order of the id texts.
struct IdRange {
    std::string first;
    std::string last;
    bool edges = false;
    friend bool operator==(const IdRange&, const IdRange&) = default;
};

struct Damage {
    std::optional<std::uint64_t> offset;
    std::optional<std::uint64_t> snapshot;
    std::optional<CommitRange> lost;
    std::optional<Donor> donor;
    std::string location;
    std::string reason;
    std::optional<IdRange> ids;
    DamageKind kind = DamageKind::Graph;

    static Damage make(DamageKind kind, std::string_view location, std::string reason);
    // Without a donor: harmless only for a WAL segment or record that loses no commit.
    bool loses_data() const;
    friend bool operator==(const Damage&, const Damage&) = default;
};

struct Diverged {
    graph::ElementRef element;
    std::string reason;
    std::uint64_t commit = 0;
    friend bool operator==(const Diverged&, const Diverged&) = default;
};

struct DamageReport {
    std::optional<std::uint64_t> snapshot;
    std::optional<std::uint64_t> lineage_approximate_before;
    std::vector<Damage> damages;
    std::vector<std::string> notes;
    std::uint64_t commit = 0;
    bool loses_data() const;
};

struct RepairReport {
    value::Uuid graph_id{};
    DamageReport damage;
    std::string path;
    std::vector<std::string> repaired;
    std::vector<CommitRange> lost_commits;
    std::vector<IdRange> lost_ids;
    std::vector<graph::ElementRef> lost_elements;
    std::vector<Diverged> diverged;
    std::vector<graph::Mark> marks_not_carried;
    std::uint64_t commit_seq = 0;
    bool lossless() const noexcept {
        return lost_commits.empty() && lost_ids.empty() && lost_elements.empty() && diverged.empty();
    }
};

// A text as a quoted literal: double quotes around it, quotes, backslashes and control characters escaped.
std::string quoted_literal(std::string_view text);

std::string display(const Donor& donor);
std::string display(const IdRange& range);
std::string display(const Damage& damage);
std::string display(const DamageReport& report);
std::string display(const RepairReport& report);
// "  mark not carried: {} @ commit {}\n" per mark.
std::string marks_not_carried_lines(const std::vector<graph::Mark>& marks);

}  // namespace marrowvine::persist::store::damage
