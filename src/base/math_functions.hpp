// The functions that math() expressions know, by name and description. The value area's registry pairs
// each with its implementation; error help texts list them and suggest the close ones.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowvine::base::math_functions {

struct Entry {
    std::string_view name;
    std::string_view description;
};

inline constexpr std::array<Entry, 23> ENTRIES = {{
    {"abs", "absolute value"},
    {"acos", "arc cosine (radians)"},
    {"asin", "arc sine (radians)"},
    {"atan", "arc tangent (radians)"},
    {"cbrt", "cube root"},
    {"ceil", "round up to an integer"},
    {"cos", "cosine (radians)"},
    {"cosh", "hyperbolic cosine"},
    {"cot", "cotangent; an error where tan(x) = 0"},
    {"exp", "e raised to x"},
    {"expm1", "exp(x) - 1"},
    {"floor", "round down to an integer"},
    {"log", "natural logarithm"},
    {"log10", "base-10 logarithm"},
    {"log1p", "log(1 + x)"},
    {"log2", "base-2 logarithm"},
    {"pow", "x raised to y"},
    {"signum", "sign: -1, 0 or 1"},
    {"sin", "sine (radians)"},
    {"sinh", "hyperbolic sine"},
    {"sqrt", "square root"},
    {"tan", "tangent (radians)"},
    {"tanh", "hyperbolic tangent"},
}};

// Entries whose names are close to a misspelt one, in table order, each with its edit distance in
// characters.
std::vector<std::pair<std::size_t, const Entry*>> close_entries(std::string_view name);

}  // namespace marrowvine::base::math_functions
