// The snapshot manifest: a fixed 4096-byte part written at head and tail, each
// with its own CRC-32C, around a variable part (note, segment rows, definition
// table, chunk index) with its own CRC-32C. Layout in FORMAT.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persist/codec.hpp"
#include "persist/definitions.hpp"

namespace marrowvine::persist::manifest {

inline constexpr char kManifestMagic[] = "MRVNMANI";
inline constexpr std::size_t kFixedBytes = 4096;
inline constexpr std::size_t kNameMax = 255;
inline constexpr std::uint32_t kFlagIncremental = 1;

// What a snapshot is of and what it holds: the fields of the fixed part that a snapshot's listing
// (snapshot::SnapshotInfo) shows as they are.
struct SnapshotSummary {
    value::Uuid graph_id{};
    value::Uuid parent_graph_id{};
    std::uint64_t parent_commit_seq = 0;
    std::uint64_t commit_seq = 0;
    std::uint64_t created_at = 0;
    std::int64_t last_commit_at = 0;
    std::uint64_t node_sequence = 0;
    std::uint64_t edge_sequence = 0;
    std::uint64_t vertex_count = 0;
    std::uint64_t edge_count = 0;
    std::uint64_t vertex_property_count = 0;
    std::uint64_t edge_property_count = 0;
    std::uint64_t memory_bytes = 0;
    std::string name;
    std::uint32_t chunk_bytes = 0;
    std::uint32_t segment_count = 0;
    friend bool operator==(const SnapshotSummary&, const SnapshotSummary&) = default;
};

struct ManifestFixed : SnapshotSummary {
    std::uint32_t flags = 0;
    std::uint64_t schema_len = 0;
    std::uint32_t schema_crc = 0;
    std::uint64_t variable_offset = kFixedBytes;
    std::uint64_t variable_len = 0;

    static codec::Decoded<ManifestFixed> decode(std::span<const std::uint8_t> bytes);
    friend bool operator==(const ManifestFixed&, const ManifestFixed&) = default;
};

struct SegmentEntry {
    std::uint8_t kind = 0;
    std::string file;
    std::string first_id;
    std::string last_id;
    std::uint64_t count = 0;
    std::uint64_t length = 0;
    std::uint32_t crc = 0;
    friend bool operator==(const SegmentEntry&, const SegmentEntry&) = default;
};

struct ChunkRow {
    std::uint32_t segment = 0;
    std::uint64_t offset = 0;
    std::string first_id;
    std::string last_id;
    std::uint32_t crc = 0;
    friend bool operator==(const ChunkRow&, const ChunkRow&) = default;
};

struct Manifest : ManifestFixed {
    std::string note;
    std::vector<SegmentEntry> segments;
    std::vector<definitions::DefinitionRecord> definitions;
    std::vector<ChunkRow> chunks;

    std::string encode();
    static codec::Decoded<Manifest> decode(std::span<const std::uint8_t> bytes);
    std::optional<std::string> critical_segment_reason() const;
    // The chunk rows of segment row `index`, in manifest order.
    std::vector<const ChunkRow*> chunks_of(std::size_t index) const;
    friend bool operator==(const Manifest&, const Manifest&) = default;
};

bool is_reference(std::string_view file);
std::string_view truncate_utf8(std::string_view text, std::size_t max);

}  // namespace marrowvine::persist::manifest
