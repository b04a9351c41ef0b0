// Segment chunks: runs of consecutive vertices or edges encoded with a private
// string table for labels and keys, optionally LZ4-compressed as one block and
// covered by one CRC-32C. Layout in FORMAT.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/fnv1a.hpp"

#include "persist/codec.hpp"
#include "persist/persist_error.hpp"

namespace marrowvine::persist::segment {

inline constexpr std::uint8_t kKindVertices = 1;
inline constexpr std::uint8_t kKindEdges = 2;
inline constexpr std::size_t kChunkHeadBytes = 17;
inline constexpr std::uint64_t kChunkLimit = 1073741824;

// Id, label and key maps hash FNV-1a of the bytes followed by 0xff.
struct StringTableHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
        return static_cast<std::size_t>(base::fnv1a64_extend_byte(base::fnv1a64(s), 0xff));
    }
};
struct StringTableEq {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

class StringTable {
 public:
    std::uint64_t reference(std::string_view s);
    const std::vector<std::string>& strings() const noexcept { return strings_; }
    std::uint64_t estimate() const noexcept { return estimate_; }
    void clear();

 private:
    std::vector<std::string> strings_;
    absl::flat_hash_map<std::string, std::uint64_t, StringTableHash, StringTableEq> index_;
    std::uint64_t estimate_ = 0;
};

struct EncodedChunk {
    std::string bytes;
    std::string first_id;
    std::string last_id;
    std::uint32_t count = 0;
    std::uint32_t crc = 0;
    std::string head;  // kChunkHeadBytes
};

struct ChunkIndexEntry {
    std::uint64_t offset = 0;
    std::string first_id;
    std::string last_id;
    std::uint32_t crc = 0;
    friend bool operator==(const ChunkIndexEntry&, const ChunkIndexEntry&) = default;
};

struct RawChunk {
    std::span<const std::uint8_t> bytes;
    std::uint64_t offset = 0;
    std::uint64_t raw_len = 0;
    std::uint32_t count = 0;
    std::uint32_t crc = 0;
    std::uint8_t codec = 0;
};

struct VertexRecord {
    std::string id;
    std::vector<std::string> labels;
    value::PropertyMap properties;
};

struct EdgeRecord {
    std::string id;
    std::optional<std::string> label;
    std::string out_id;
    std::string in_id;
    value::PropertyMap properties;
};

class ChunkEncoder {
 public:
    ChunkEncoder(std::uint8_t kind, bool compress, std::uint32_t chunk_bytes);

    std::expected<std::optional<EncodedChunk>, PersistError> vertex(std::string_view id,
                                                                    const std::vector<std::string_view>& labels,
                                                                    const value::PropertyMap* properties);
    std::expected<std::optional<EncodedChunk>, PersistError> edge(std::string_view id,
                                                                  std::optional<std::string_view> label,
                                                                  std::string_view out_id, std::string_view in_id,
                                                                  const value::PropertyMap* properties);
    std::optional<EncodedChunk> finish();
    std::uint64_t target() const noexcept { return target_; }
    // Working memory of the chunk closed last: its string table (24 bytes a reserved slot plus
    // the table's estimate), the record buffer and stored bytes as reserved, and the head.
    std::uint64_t closed_chunk_bytes() const noexcept { return closed_chunk_bytes_; }

 private:
    std::expected<std::optional<EncodedChunk>, PersistError> element_added(std::string_view id);
    std::string subject(std::string_view id) const;

    StringTable table_;
    std::string records_;
    std::string last_id_;
    std::optional<std::string> first_id_;
    std::uint64_t target_;
    std::uint64_t closed_chunk_bytes_ = 0;
    std::uint32_t count_ = 0;
    bool compress_;
    std::uint8_t kind_;
};

// Parses a 17-byte head; the checksum is not verified here.
struct ChunkHead {
    std::uint32_t raw_len = 0;
    std::uint32_t stored_len = 0;
    std::uint8_t codec = 0;
    std::uint32_t count = 0;
    std::uint32_t crc = 0;
};
ChunkHead parse_head(std::span<const std::uint8_t> head);
// CRC-32C of head bytes 0..12 followed by the stored bytes.
std::uint32_t chunk_crc(std::span<const std::uint8_t> head13, std::span<const std::uint8_t> stored);

struct OpenedChunk {
    std::vector<std::string_view> strings;
    codec::Expanded payload;
    std::size_t records_at = 0;
};
codec::Decoded<OpenedChunk> open_chunk(const RawChunk& chunk);

// Decoded records whose texts point into their chunk's expanded bytes (or the
// segment bytes of a stored chunk), so a chunk costs no string per record. The
// checks and errors are those of the record decoders below.
struct VertexView {
    std::string_view id;
    std::uint32_t labels_at = 0;  // first label in VertexViews::labels
    std::uint32_t label_count = 0;
    value::PropertyMap properties;
};
struct VertexViews {
    OpenedChunk opened;
    std::vector<std::string_view> labels;
    std::vector<VertexView> records;
};
struct EdgeView {
    std::string_view id;
    std::uint32_t label = 0;  // string table position + 1; 0: no label
    value::PropertyMap properties;
};
struct EdgeViews {
    OpenedChunk opened;
    std::vector<EdgeView> records;
    // Out-vertex and in-vertex id of each record, in record order.
    std::vector<std::pair<std::string_view, std::string_view>> ends;
};
codec::Decoded<VertexViews> decode_vertex_views(const RawChunk& chunk, std::size_t limit);
// `room` lends its lists' storage (emptied first), so a caller decoding many chunks can reuse it.
codec::Decoded<EdgeViews> decode_edge_views(const RawChunk& chunk, std::size_t limit, EdgeViews room = {});

codec::Decoded<std::vector<VertexRecord>> decode_vertex_chunk(const RawChunk& chunk, std::size_t limit);
codec::Decoded<std::vector<EdgeRecord>> decode_edge_chunk(const RawChunk& chunk, std::size_t limit);

}  // namespace marrowvine::persist::segment
