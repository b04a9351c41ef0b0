// Error-level diagnostic events of the graph area (undo and capture anomalies,
// commit hooks): a message and, where one exists, the element id. The sink is
// process-wide and drops events until a host installs one.
#pragma once

#include <optional>
#include <string_view>

namespace marrowvine::graph::events {

using Sink = void (*)(std::string_view message, std::optional<std::string_view> id);
void set_sink(Sink sink) noexcept;
void emit(std::string_view message, std::optional<std::string_view> id = std::nullopt);

}  // namespace marrowvine::graph::events
