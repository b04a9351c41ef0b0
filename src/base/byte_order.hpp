// Fixed-width integers in stored files: least significant byte first, except the
// 128-bit ids, which are written as two big-endian halves. Byte by byte, so
// neither alignment nor the host's order matters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace marrowvine::base::le {

// The `width` low bytes at `p` (0 to 8).
inline std::uint64_t load(const void* p, std::size_t width) noexcept {
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (std::size_t i = width; i-- > 0;) v = (v << 8) | b[i];
    return v;
}

// Writes the `width` low bytes of `v` at `p` (0 to 8).
inline void store(void* p, std::uint64_t v, std::size_t width) noexcept {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint32_t load_u32(const void* p) noexcept { return static_cast<std::uint32_t>(load(p, 4)); }
inline std::uint64_t load_u64(const void* p) noexcept { return load(p, 8); }
inline void store_u32(void* p, std::uint32_t v) noexcept { store(p, v, 4); }
inline void store_u64(void* p, std::uint64_t v) noexcept { store(p, v, 8); }

inline void append(std::string& out, std::uint64_t v, std::size_t width) {
    char b[8];
    store(b, v, width);
    out.append(b, width);
}
inline void append_u32(std::string& out, std::uint32_t v) { append(out, v, 4); }
inline void append_u64(std::string& out, std::uint64_t v) { append(out, v, 8); }

}  // namespace marrowvine::base::le

namespace marrowvine::base::be {

inline std::uint64_t load_u64(const void* p) noexcept {
    const auto* b = static_cast<const unsigned char*>(p);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | b[i];
    return v;
}

inline void store_u64(void* p, std::uint64_t v) noexcept {
    auto* b = static_cast<unsigned char*>(p);
    for (std::size_t i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}

}  // namespace marrowvine::base::be
