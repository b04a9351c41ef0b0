// The walk buffers of glob_path(), kept in the run's context so that every
// traverser and every glob_path step of a run reuses one set of allocations.
#pragma once

#include <cstdint>
#include <vector>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "value/element_handle.hpp"

namespace marrowvine::traversal {

struct GlobStackEntry {
    value::VertexHandle vertex;
    std::uint64_t states = 0;
    std::uint32_t depth = 0;
};

struct GlobHandleHash {
    std::size_t operator()(const value::VertexHandle& h) const noexcept { return h.hash(); }
};

struct GlobPathScratch {
    std::vector<GlobStackEntry> stack;
    // Blocks of (segments + 1) smallest depths, one per vertex recorded under a depth limit.
    std::vector<std::uint32_t> depths;
    absl::flat_hash_map<value::VertexHandle, std::uint64_t, GlobHandleHash> seen;
    absl::flat_hash_map<value::VertexHandle, std::size_t, GlobHandleHash> depth_offset;
    absl::flat_hash_set<value::VertexHandle, GlobHandleHash> emitted;

    // Empties the walk's buffers, keeping their capacity (the emitted set is the caller's).
    void reset_walk() {
        stack.clear();
        depths.clear();
        seen.clear();
        depth_offset.clear();
    }
};

}  // namespace marrowvine::traversal
