// Segment files: a 64-byte header, the chunks of one element kind, a footer
// indexing them. The builder plans headers, footers, lengths and whole-file
// checksums before a byte is written; check_segment verifies a segment held in
// memory against itself and its manifest row. Layout in FORMAT.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "persist/manifest.hpp"
#include "persist/segment.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist {

inline constexpr char kSegmentMagic[] = "MRVNSEGM";
inline constexpr std::size_t kSegmentHeaderBytes = 64;

namespace encoder {

struct ChunkPlan {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t length = 0;
    segment::ChunkIndexEntry entry;
    std::uint32_t count = 0;
};

struct SegmentPlan {
    manifest::SegmentEntry entry;
    std::string footer;
    std::vector<ChunkPlan> chunks;
    std::string header;
};

class SegmentBuilder {
 public:
    SegmentBuilder(std::uint8_t kind, value::Uuid graph_id, const snapshot::WriteOptions& options);
    std::optional<SegmentPlan> push(std::uint64_t start, std::uint64_t end, const segment::EncodedChunk& chunk);
    std::optional<SegmentPlan> close();

 private:
    value::Uuid graph_id_;
    std::vector<ChunkPlan> chunks_;
    std::uint64_t segment_bytes_;
    std::uint64_t offset_ = kSegmentHeaderBytes;
    std::uint64_t elements_ = 0;
    std::uint64_t number_ = 0;
    std::uint32_t crc_ = 0;
    bool compress_;
    std::uint8_t kind_;
};

// "v-000000.seg" / "e-000000.seg".
std::string segment_file_name(std::uint8_t kind, std::uint64_t number);

}  // namespace encoder

namespace segment {

struct SegmentFrame {
    std::vector<RawChunk> chunks;
    std::vector<std::string> first_ids;
};

std::expected<SegmentFrame, PersistError> check_segment(const manifest::Manifest& m, std::size_t index,
                                                        std::span<const std::uint8_t> bytes, const std::string& name);

}  // namespace segment

// CRC-32C of A followed by B, from crc(A), crc(B) and the length of B.
std::uint32_t crc32c_combine(std::uint32_t crc_a, std::uint32_t crc_b, std::uint64_t len_b);

}  // namespace marrowvine::persist
