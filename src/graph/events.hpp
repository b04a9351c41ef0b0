// Diagnostic events (undo and capture anomalies, commit hooks, store maintenance): a level, a
// message and, where one exists, the element id. The sink is process-wide and drops events
// until a host installs one; a host filters by the level.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace marrowvine::graph::events {

enum class Level : std::uint8_t { Error, Info, Debug };

using Sink = void (*)(Level level, std::string_view message, std::optional<std::string_view> id);
void set_sink(Sink sink) noexcept;
// An error-level event.
void emit(std::string_view message, std::optional<std::string_view> id = std::nullopt);
void emit_at(Level level, std::string_view message, std::optional<std::string_view> id = std::nullopt);

}  // namespace marrowvine::graph::events
