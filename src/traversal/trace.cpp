/*
 * Keeps the process-wide sink and passes events to it. A sender takes its own shared copy of the
 * sink under the lock, then queries and calls it with the lock released, so a sink replaced
 * meanwhile lives until that call returns.
 */
#include "traversal/trace.hpp"

#include <atomic>
#include <mutex>

namespace marrowvine::traversal::trace {
namespace {

std::mutex g_mutex;
std::shared_ptr<Sink> g_sink;

std::shared_ptr<Sink> current() {
    if (!detail::sink_installed.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard lock(g_mutex);
    return g_sink;
}

}  // namespace

void set_sink(std::shared_ptr<Sink> sink) {
    std::lock_guard lock(g_mutex);
    detail::sink_installed.store(sink != nullptr, std::memory_order_release);
    g_sink = std::move(sink);
}

bool detail::sink_enabled(Level level, std::string_view target) {
    auto sink = current();
    return sink && sink->enabled(level, target);
}

void emit_with(Level level, std::string_view target, const std::function<Event()>& make) {
    auto sink = current();
    if (!sink || !sink->enabled(level, target)) return;
    Event e = make();
    // The level and target that were checked replace whatever `make` set, so the sink gets the
    // event it agreed to.
    e.level = level;
    e.target = target;
    sink->emit(e);
}

void emit(Level level, std::string_view target, std::string message,
          std::vector<std::pair<std::string_view, std::string>> fields, std::source_location location) {
    auto sink = current();
    if (!sink || !sink->enabled(level, target)) return;
    sink->emit(Event{level, target, std::move(message), std::move(fields), location});
}

}  // namespace marrowvine::traversal::trace
