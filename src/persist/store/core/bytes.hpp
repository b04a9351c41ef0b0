// Small conversions shared by the store's files: byte views and the two forms
// of a 128-bit lineage id.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "value/uuid.hpp"

namespace marrowvine::persist::store {

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline value::Uuid narrow_id(unsigned __int128 v) {
    return value::Uuid{static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v)};
}

inline unsigned __int128 wide_id(value::Uuid u) { return (static_cast<unsigned __int128>(u.hi) << 64) | u.lo; }

}  // namespace marrowvine::persist::store
