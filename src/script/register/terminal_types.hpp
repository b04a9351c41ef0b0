// The script types of terminal results (RenderedText, TraversalMetrics,
// Execution) and the rendering terminals of the traversal value.
#pragma once

#include "script/registry.hpp"

namespace marrowvine::script::register_::terminal_types {

// RenderedText, then the TraversalMetrics and Execution types: before any
// function that names them.
void register_types(registry::Registry& reg);
// visualize, to_table, ..., set_visualizer; after the traversal value's type.
void register_render_terminals(registry::Registry& reg);

}  // namespace marrowvine::script::register_::terminal_types
