// CRC-32C (Castagnoli). `extend` continues a finished checksum with more bytes,
// so extend(extend(0, a), b) == value(a + b). The hardware path (SSE4.2) is
// picked once at run time; the table path gives identical results everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace marrowvine::base::crc32c {

std::uint32_t extend(std::uint32_t crc, const void* data, std::size_t size) noexcept;

inline std::uint32_t value(const void* data, std::size_t size) noexcept { return extend(0, data, size); }
inline std::uint32_t value(std::string_view bytes) noexcept { return value(bytes.data(), bytes.size()); }
inline std::uint32_t value(std::span<const std::byte> bytes) noexcept { return value(bytes.data(), bytes.size()); }

// The two implementations behind `extend`, exposed so they can be compared.
std::uint32_t extend_portable(std::uint32_t crc, const void* data, std::size_t size) noexcept;
// Only valid when hardware_available() is true.
std::uint32_t extend_hardware(std::uint32_t crc, const void* data, std::size_t size) noexcept;
bool hardware_available() noexcept;

}  // namespace marrowvine::base::crc32c
