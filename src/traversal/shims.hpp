// Stand-ins for services of other areas that are not published yet; each is
// the least this area needs and goes away when the real one lands.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "value/element_property.hpp"

namespace marrowvine::traversal::shim {

// The sack and fold operator tokens, in declaration order.
enum class Operator : std::uint8_t { sum, minus, mult, div, max, min, assign, and_, or_, addAll, sumLong };

// Combines two owned values; the error is the reason text.
std::expected<value::ElementProperty, std::string> apply_owned(Operator op, value::ElementProperty left,
                                                               value::ElementProperty right);

// The counting allocator's figures (zero in builds where it counts nothing).
std::int64_t global_live_bytes();
std::uint64_t thread_allocated_bytes();
std::int64_t thread_live_bytes();
std::uint64_t thread_alloc_count();

}  // namespace marrowvine::traversal::shim
