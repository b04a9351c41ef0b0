// Byte layout of the single-file container (".mstore"); FORMAT.md describes it
// in prose. Integers are little-endian; checksums are CRC-32C.
#pragma once

#include <cstdint>
#include <string_view>

namespace marrowvine::persist::single_file::layout {

// File header: magic (8), version u64 (8), zeros up to the first slot.
inline constexpr std::string_view FILE_MAGIC = "MRVNFILE";
inline constexpr std::uint64_t VERSION = 1;
// The first bytes of the file, written once at creation; no record starts below.
inline constexpr std::uint64_t HEADER_BLOCK = 12288;

// Header slots: magic (8), generation (8), table offset (8), table total length
// (8), table sequence number (8), reserved zeros (20), CRC-32C of bytes 0..59 (4).
// Generation g goes into slot g % 2.
inline constexpr std::string_view SLOT_MAGIC = "MRVNHEAD";
inline constexpr std::uint64_t SLOT_SIZE = 64;
inline constexpr std::uint64_t SLOT_OFFSET[2] = {4096, 8192};
inline constexpr std::uint64_t SLOT_CRC_AT = 60;
inline constexpr std::uint64_t SLOT_RESERVED_AT = 40;

// Record: marker (4), kind (1), reserved zeros (3), sequence number (8),
// durable mark (8), payload length g (4), data length d (8), payload (g),
// head CRC-32C over bytes 0..36+g (4), data CRC-32C (4), data (d).
inline constexpr std::string_view RECORD_MARKER = "MSFR";
inline constexpr std::uint64_t RECORD_FIXED = 36;
inline constexpr std::uint64_t RECORD_OVERHEAD = 44;  // fixed part plus both checksums
inline constexpr std::uint32_t MAX_PAYLOAD = 16384;

// Operation kinds.
inline constexpr std::uint8_t OP_APPEND = 1;
inline constexpr std::uint8_t OP_CREATE = 2;
inline constexpr std::uint8_t OP_REPLACE = 3;
inline constexpr std::uint8_t OP_TRUNCATE = 4;
inline constexpr std::uint8_t OP_DIRECTORY = 5;
inline constexpr std::uint8_t OP_RENAME = 6;
inline constexpr std::uint8_t OP_REMOVE = 7;
inline constexpr std::uint8_t OP_TABLE = 8;

// Scans, resynchronisation and read-ahead windows work in pieces of this size.
inline constexpr std::uint64_t IO_PIECE = 1048576;
// A compaction copies a file as append records of at most this much data.
inline constexpr std::uint64_t COMPACT_PIECE = std::uint64_t{1} << 26;
// A table is written once this much (or 16 times the last table) was logged after it.
inline constexpr std::uint64_t TABLE_MIN_BYTES = std::uint64_t{16} << 20;
inline constexpr std::uint64_t TABLE_FACTOR = 16;
// A container file logs its pending bytes when they reach this size.
inline constexpr std::uint64_t FLUSH_AT = 1048576;
// Attempts at locking a file that keeps being replaced.
inline constexpr int LOCK_ATTEMPTS = 8;

}  // namespace marrowvine::persist::single_file::layout
