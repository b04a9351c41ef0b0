// Diagnostic events of the traversal area: a level, a target, a message and
// named fields, handed to one process-wide sink. Without a sink (the default)
// events are dropped before their text is built.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowvine::traversal::trace {

enum class Level : std::uint8_t { Error = 0, Warn = 1, Info = 2, Debug = 3, Trace = 4 };

// The target of the events a run writes around each mutating step.
inline constexpr std::string_view kRunTarget = "marrowvine::traversal::source";

struct Event {
    Level level = Level::Trace;
    std::string_view target;
    std::string message;
    std::vector<std::pair<std::string_view, std::string>> fields;
    std::source_location location;
};

class Sink {
 public:
    virtual ~Sink() = default;
    virtual bool enabled(Level level, std::string_view target) const = 0;
    virtual void emit(const Event& event) = 0;
};

// Installs (or, with null, removes) the process-wide sink.
void set_sink(std::shared_ptr<Sink> sink);
namespace detail {
// Set while a sink is installed: without one, asking costs one load.
inline std::atomic<bool> sink_installed{false};
bool sink_enabled(Level level, std::string_view target);
}  // namespace detail

// Whether an event of this level and target would be kept; callers build
// costly messages only when it is.
inline bool enabled(Level level, std::string_view target) {
    return detail::sink_installed.load(std::memory_order_acquire) && detail::sink_enabled(level, target);
}
// Emits an event built by `make` when it would be kept.
void emit_with(Level level, std::string_view target, const std::function<Event()>& make);
void emit(Level level, std::string_view target, std::string message,
          std::vector<std::pair<std::string_view, std::string>> fields = {},
          std::source_location location = std::source_location::current());

}  // namespace marrowvine::traversal::trace
