// Constants of the persistence formats; FORMAT.md beside this file describes
// their byte layouts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace marrowvine::persist::format {

// Value tags of the record codec.
inline constexpr std::uint8_t kTagNull = 0;
inline constexpr std::uint8_t kTagFalse = 1;
inline constexpr std::uint8_t kTagTrue = 2;
inline constexpr std::uint8_t kTagInteger = 3;
inline constexpr std::uint8_t kTagFloat = 4;
inline constexpr std::uint8_t kTagString = 5;
inline constexpr std::uint8_t kTagUuid = 6;
inline constexpr std::uint8_t kTagArray = 7;
inline constexpr std::uint8_t kTagObject = 8;
inline constexpr std::uint8_t kTagMax = 8;

// Nesting of arrays and objects: snapshot loading, recovery and replay read at
// most kReadDepthLimit levels, so writers refuse anything deeper; whatever is
// saved can be loaded back.
inline constexpr std::size_t kReadDepthLimit = 128;
inline constexpr std::size_t kWriteDepthLimit = kReadDepthLimit;
inline constexpr std::size_t kVerifyDepthLimit = 4096;

// Block compression codecs.
inline constexpr std::uint8_t kCodecStored = 0;
inline constexpr std::uint8_t kCodecLz4 = 1;
inline constexpr std::uint8_t kCodecZstd = 2;
inline constexpr std::size_t kCompressMinBlock = 4096;
inline constexpr std::uint64_t kMaxBlockBytes = 1073741824;  // 1 GiB

// Definition records.
inline constexpr std::size_t kDefinitionMinBytes = 4;
inline constexpr std::uint8_t kDefinitionCritical = 0x01;

// Format version every header of this build writes and the newest it reads.
inline constexpr std::uint32_t kFormatVersion = 1;

}  // namespace marrowvine::persist::format
