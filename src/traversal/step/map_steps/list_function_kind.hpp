// The list functions that take a right operand, named as scripts call them.
#pragma once

#include <cstdint>
#include <string_view>

namespace marrowvine::traversal::map_steps {

enum class ListFunctionKind : std::uint8_t { Combine, Difference, Disjunct, Intersect, Merge, Product };
std::string_view list_function_name(ListFunctionKind kind);

}  // namespace marrowvine::traversal::map_steps
