// Constants of the identity file GRAPH / GRAPH.copy. Layout in ../FORMAT.md,
// "Store identity file".
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowvine::persist::store::identity {

inline constexpr char kMagic[] = "MRVNGRPH";  // 8 bytes, no terminator on disk
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::uint32_t kOlderVersion = 1;
inline constexpr std::size_t kFixedBytes = 256;
// The checksum fills the last four bytes of the fixed part, 252 to 255, and so covers all that
// precede it.
inline constexpr std::size_t kFixedCrcAt = 252;
inline constexpr std::size_t kEntryBytes = 32;
inline constexpr std::size_t kMinBytes = kFixedBytes + 4;  // no lineage entry, the lineage checksum

// Offsets are packed without padding: the flags end at 52, where an 8-byte field starts. Fields
// are therefore loaded and stored by offset, not through a struct laid over the bytes.
inline constexpr std::size_t kVersionAt = 8;
inline constexpr std::size_t kStateAt = 12;
inline constexpr std::size_t kGraphIdAt = 16;
inline constexpr std::size_t kCreatedAt = 32;
inline constexpr std::size_t kCountAt = 40;
inline constexpr std::size_t kChunkBytesAt = 44;
inline constexpr std::size_t kFlagsAt = 48;
inline constexpr std::size_t kWalCutSegmentAt = 52;
inline constexpr std::size_t kWalCutOffsetAt = 60;
inline constexpr std::size_t kBackupCommitAt = 68;
inline constexpr std::size_t kBackupTakenAt = 76;
inline constexpr std::size_t kWalHeadAt = 84;
inline constexpr std::size_t kCleanCloseAt = 92;
inline constexpr std::size_t kStoreIdAt = 100;

inline constexpr std::uint32_t kStateClosed = 0;
// `decode` refuses any state above this one, so it serves as the upper limit too.
inline constexpr std::uint32_t kStateOpen = 1;

inline constexpr std::uint32_t kFlagWalCut = 0x02;
inline constexpr std::uint32_t kFlagBackupMarker = 0x04;
inline constexpr std::uint32_t kFlagWalHead = 0x08;
inline constexpr std::uint32_t kFlagCleanClose = 0x10;
inline constexpr std::uint32_t kFlagContinue = 0x20;
// The union of the five flags above. A flag missing from it would be carried along in
// `other_flags` and stay set after its field was emptied.
inline constexpr std::uint32_t kOwnedFlags = 0x3E;

inline constexpr std::uint32_t kDefaultChunkBytes = 1048576;

}  // namespace marrowvine::persist::store::identity
