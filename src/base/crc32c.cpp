/*
 * Computes CRC-32C eight bytes at a time, with the SSE4.2 instruction where the processor has it
 * and with lookup tables elsewhere. The choice is a flag set during static initialisation. The raw
 * loops work on the inverted register, and the public wrappers invert on entry and exit, which is
 * what lets a finished checksum be passed back in and continued.
 */
#include "base/crc32c.hpp"

#include <array>
#include <cstring>
#include <nmmintrin.h>

namespace marrowvine::base::crc32c {
namespace {

constexpr std::uint32_t reflected_polynomial = 0x82F63B78u;

// Slicing-by-8 tables: table[k][b] is the CRC of byte b followed by k zero bytes.
struct Tables {
    std::array<std::array<std::uint32_t, 256>, 8> t{};
    constexpr Tables() {
        for (std::uint32_t b = 0; b < 256; ++b) {
            std::uint32_t c = b;
            for (int i = 0; i < 8; ++i) c = (c >> 1) ^ ((c & 1u) ? reflected_polynomial : 0u);
            t[0][b] = c;
        }
        for (std::size_t k = 1; k < 8; ++k)
            for (std::uint32_t b = 0; b < 256; ++b) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xffu];
    }
};
constexpr Tables tables{};

std::uint64_t load64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The attribute enables the intrinsics for this function alone, so the rest of the file still runs
// on processors without SSE4.2; calling it there would fault on an illegal instruction.
__attribute__((target("sse4.2"))) std::uint32_t hardware_raw(std::uint32_t crc, const unsigned char* p,
                                                             std::size_t n) noexcept {
    std::uint64_t c = crc;
    for (; n >= 8; n -= 8, p += 8) c = _mm_crc32_u64(c, load64(p));
    auto c32 = static_cast<std::uint32_t>(c);
    for (; n > 0; --n, ++p) c32 = _mm_crc32_u8(c32, *p);
    return c32;
}

std::uint32_t portable_raw(std::uint32_t crc, const unsigned char* p, std::size_t n) noexcept {
    const auto& t = tables.t;
    for (; n >= 8; n -= 8, p += 8) {
        // The running CRC folds into the first four bytes, which relies on a little-endian load.
        // The first byte has seven more after it and so uses t[7]; the last uses t[0].
        std::uint64_t v = load64(p) ^ crc;
        crc = t[7][v & 0xff] ^ t[6][(v >> 8) & 0xff] ^ t[5][(v >> 16) & 0xff] ^ t[4][(v >> 24) & 0xff] ^
              t[3][(v >> 32) & 0xff] ^ t[2][(v >> 40) & 0xff] ^ t[1][(v >> 48) & 0xff] ^ t[0][v >> 56];
    }
    for (; n > 0; --n, ++p) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xffu];
    return crc;
}

bool detect_hardware() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse4.2");
}

// Reads as false until detection has run, so a call from an earlier static initialiser takes the
// table path and gets the same checksum.
const bool has_hardware = detect_hardware();

}  // namespace

bool hardware_available() noexcept { return has_hardware; }

std::uint32_t extend_portable(std::uint32_t crc, const void* data, std::size_t size) noexcept {
    return ~portable_raw(~crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t extend_hardware(std::uint32_t crc, const void* data, std::size_t size) noexcept {
    return ~hardware_raw(~crc, static_cast<const unsigned char*>(data), size);
}

std::uint32_t extend(std::uint32_t crc, const void* data, std::size_t size) noexcept {
    return has_hardware ? extend_hardware(crc, data, size) : extend_portable(crc, data, size);
}

}  // namespace marrowvine::base::crc32c
