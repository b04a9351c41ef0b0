// The fmt formatter of every error of the system ("{}" renders the message). Kept apart from
// diagnostic.hpp so that only the files that format errors pay for fmt.
#pragma once

#include <concepts>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "error/diagnostic.hpp"

// Formats any error of the system by its message, as "{}" with fmt.
template <class E>
  requires requires(const E& e) {
    { e.message() } -> std::convertible_to<std::string>;
  } && (std::derived_from<E, marrowvine::error::DynError> || marrowvine::error::DiagnosticError<E>)
struct fmt::formatter<E> : fmt::formatter<std::string_view> {
  auto format(const E& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(std::string(e.message()), ctx);
  }
};
