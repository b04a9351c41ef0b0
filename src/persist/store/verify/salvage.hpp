// Reading a store that may be damaged as far as it can be read: every file in
// a fixed order, each damaged item recorded with the donor it can be rebuilt
// from, the best state rebuilt from the newest readable snapshot plus the WAL,
// and a report of what a repair would lose. Nothing of the store is changed.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/segment.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/verify/damage_report.hpp"

namespace marrowvine::persist::store::damage {

// The decoding limits salvage hands to chunk and commit decoding.
struct SalvageLimits {
    std::size_t value_depth = 4096;
};

struct Salvage {
    GraphFile graph_file;
    graph::TraversalGraph graph;
    DamageReport report;
    std::vector<std::string> repaired;
    std::vector<CommitRange> lost_commits;
    std::vector<IdRange> lost_ids;
    std::vector<graph::ElementRef> lost_elements;
    std::vector<Diverged> diverged;
};

Result<Salvage> salvage(const DirPath& root, const SalvageLimits& limits = {});

// A chunk checked against the checksum its chunk index records.
struct CheckedChunk {
    segment::RawChunk raw;
};
std::expected<CheckedChunk, std::string> chunk_at(std::string_view bytes, std::uint64_t offset, std::uint32_t expected);

}  // namespace marrowvine::persist::store::damage
