// Constants of the journal file and WAL segment format; FORMAT.md ("Journal")
// describes the byte layout they belong to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

namespace marrowvine::persist::wal {

inline constexpr char kMagic[] = "MRVNWALS";  // 8 bytes, no terminator on disk
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::size_t kHeaderCrcAt = 60;

// Record frame head, 25 bytes: sync word, payload length u32, commit_seq u64,
// record type u8, checksum u32 of the 17 bytes before it, payload checksum u32.
inline constexpr char kSyncWord[] = "WVRM";  // 4 bytes, no terminator on disk
inline constexpr std::size_t kFrameSyncAt = 0;
inline constexpr std::size_t kFrameLengthAt = 4;
inline constexpr std::size_t kFrameCommitAt = 8;
inline constexpr std::size_t kFrameTypeAt = 16;
inline constexpr std::size_t kFrameHeadCrcAt = 17;
inline constexpr std::size_t kFramePayloadCrcAt = 21;
inline constexpr std::size_t kFrameHeadBytes = 25;
inline constexpr std::uint64_t kMaxPayloadBytes = 0xFFFFFFFFull;  // a u32 length

inline constexpr std::uint8_t kRecordCommit = 1;
inline constexpr std::uint8_t kRecordMark = 2;
inline constexpr std::uint8_t kRecordCheckpoint = 3;

// Commit payload: four fixed u64/i64 fields, then the codec byte.
inline constexpr std::size_t kCommitCodecAt = 32;
inline constexpr std::size_t kCommitBodyAt = 33;
inline constexpr std::uint64_t kMaxBodyBytes = 1073741824;  // 1 GiB uncompressed per commit
inline constexpr std::size_t kCheckpointPayloadBytes = 16;

// Mutation tags of a commit body; fixed numbers of the format.
inline constexpr std::uint8_t kOpAddVertex = 1;
inline constexpr std::uint8_t kOpDropVertex = 2;
inline constexpr std::uint8_t kOpAddEdge = 3;
inline constexpr std::uint8_t kOpDropEdge = 4;
inline constexpr std::uint8_t kOpSetProperty = 5;
inline constexpr std::uint8_t kOpRemoveProperty = 6;
inline constexpr std::uint8_t kOpAddLabel = 7;
inline constexpr std::uint8_t kOpRemoveLabel = 8;
inline constexpr std::uint8_t kOpSetSchema = 9;
inline constexpr std::uint8_t kOpSetDefinition = 10;
inline constexpr std::uint8_t kOpSetEdgeLabel = 11;

inline constexpr std::uint8_t kElementVertex = 1;
inline constexpr std::uint8_t kElementEdge = 2;
inline constexpr std::uint8_t kNoValue = 255;  // an absent optional value; no value tag

struct FrameHead {
    std::uint32_t length = 0;
    std::uint64_t commit_seq = 0;
    std::uint8_t record_type = 0;
    std::uint32_t payload_crc = 0;
};

enum class FrameFailure : std::uint8_t { NoSyncWord, HeadChecksum };

// Writes the 25 head bytes of a record at `head`, its head checksum included.
void encode_frame_header(std::uint8_t* head, const FrameHead& frame);
// The first 25 bytes of a record; fewer bytes read as a missing sync word.
std::expected<FrameHead, FrameFailure> decode_frame_header(std::span<const std::uint8_t> head);

// Reading.
inline constexpr std::uint64_t kDefaultValueDepth = 128;
inline constexpr std::size_t kPayloadInitialCapacity = 1048576;  // grows only as bytes arrive
inline constexpr std::size_t kZeroScanChunk = 8192;
inline constexpr std::size_t kSpareMutationsMax = 65536;  // the longest mutation list a reader keeps for reuse

}  // namespace marrowvine::persist::wal
