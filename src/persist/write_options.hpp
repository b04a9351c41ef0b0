// The settings of a snapshot write.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "value/uuid.hpp"

namespace marrowvine::persist::snapshot {

// Carries the settings of one snapshot write as plain values. The with_ methods leave the original
// alone and return a changed copy, so calls can be chained; they raise a size of 0 to 1. By
// default a segment spans 256 chunks' worth of bytes.
struct WriteOptions {
    std::optional<std::uint64_t> created_at;  // microseconds since the epoch; none: now
    value::Uuid parent_graph_id{};
    std::uint64_t parent_commit_seq = 0;
    std::string name;
    std::string note;
    std::uint64_t segment_bytes = 268435456;
    std::uint32_t chunk_bytes = 1048576;
    bool compress = true;

    WriteOptions with_chunk_bytes(std::uint32_t n) const {
        WriteOptions o = *this;
        o.chunk_bytes = n == 0 ? 1 : n;
        return o;
    }
    WriteOptions with_segment_bytes(std::uint64_t n) const {
        WriteOptions o = *this;
        o.segment_bytes = n == 0 ? 1 : n;
        return o;
    }
};

}  // namespace marrowvine::persist::snapshot
