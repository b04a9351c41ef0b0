/*
 * Calls the current sink on the emitting thread, through an atomic pointer that is never null.
 */
#include "graph/events.hpp"

#include <atomic>

namespace marrowvine::graph::events {

namespace {
void drop(Level, std::string_view, std::optional<std::string_view>) {}
std::atomic<Sink> g_sink{&drop};
}  // namespace

// Null puts drop back; the release store lets a sink loaded in emit_at see its installer's earlier
// writes.
void set_sink(Sink sink) noexcept { g_sink.store(sink ? sink : &drop, std::memory_order_release); }

void emit(std::string_view message, std::optional<std::string_view> id) { emit_at(Level::Error, message, id); }

void emit_at(Level level, std::string_view message, std::optional<std::string_view> id) {
  g_sink.load(std::memory_order_acquire)(level, message, id);
}

}  // namespace marrowvine::graph::events
