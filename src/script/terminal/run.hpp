// Running one terminal over a locked graph: the runnable source built from a
// script traversal value, and the terminal's work wrapped in one undo unit
// when the graph is held exclusively.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "script/terminal/run_plan.hpp"
#include "script/traversal_value.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::script::terminal {

// Applies the source steps of the traversal's root recording (with_sack,
// with_side_effect, with_path) to the runnable source, in recorded order.
void apply_source_options(const source::ScriptGraphTraversalSource& traversal,
                          traversal::GraphTraversalSource& source);

// Runs the terminal over `source`, whose steps are already lowered. `unit_graph`
// is the write-locked graph when the source holds an exclusive reference (the
// whole run is then one undo unit), null for a shared reference; `graph` is the
// graph the run reads, for its commit sequence number.
OutputKind run_terminal(traversal::GraphTraversalSource source, const Terminal& terminal,
                        const graph::TraversalGraph& graph, graph::TraversalGraph* unit_graph);

// The schema values among the results, in result order, each rendered in the
// format, separated by a blank line; the other results are left out.
std::expected<std::string, BoxedTraverserError> render_schemas(const std::vector<traversal::Traverser>& results,
                                                              VisualizeFormat format);

// The output of the terminal's kind carrying only `error`.
OutputKind error_output(const Terminal& terminal, BoxedTraverserError error);

// run_plan_on with the traversal already lowered (a caller that has looked at
// the lowered steps first lowers only once); the level is consumed.
OutputKind run_lowered_on(graph::shared::AnyGraph& graph, const source::ScriptGraphTraversalSource& traversal,
                          bool mutates, Terminal terminal, traversal::AnonymousTraversal level);

// iterate() of a traversal whose steps are exactly one insert: add_v(labels),
// or add_e(label) with one from() and one to() naming vertices, each with any
// property(key, scalar) and property(T.id, v) steps. The insert goes straight to the
// store, skipping lowering and the run driver. Answers none, having changed
// nothing, whenever the general run could act otherwise (options, restrictions,
// traces, a cancelled run, a missing endpoint, a write the store refuses ...):
// the caller then runs the general path, which reports every failure itself.
std::optional<OutputKind> iterate_single_insert(const source::ScriptGraphTraversalSource& traversal);
// Whether a traversal with these source settings may take that path: its
// options, access and traces are all at their plain defaults.
bool single_insert_source(const source::ScriptGraphTraversalSource& source);
// A row's property() values in call order, folded by the insert as the run folds them.
using PropertyPairs = std::span<const std::pair<value::SmallString, value::ElementProperty>>;
// Edge inserts named by texts, each as iterate_single_insert makes it from a
// lone add_e(label).from(from).to(to) chain with the folded property() values
// (and property(T.id, id)) on `source` (single_insert_source holds for it),
// made in order under one lock, each row's endpoints fetched ahead while the
// rows before go in. Answers how many went in; it stops at the first row the
// general run must make (nothing of that row changed), or after a row whose
// commit failed, whose error is then put in `failed`.
struct EdgeRowView {
    std::optional<std::string_view> label;
    std::string_view from, to;
    value::PropertyMap* properties = nullptr;  // the folded values, taken by the insert; none: `pairs`
    std::optional<std::string_view> id;        // none: an automatic id
    PropertyPairs pairs = {};                  // read when `properties` is none, and left as they are
};
std::size_t insert_edge_rows(const source::ScriptGraphTraversalSource& source, std::span<const EdgeRowView> rows,
                             BoxedTraverserError& failed);
// Vertex inserts the same way: each as iterate_single_insert makes it from a lone
// add_v(label) or add_v() chain with the folded property() values and the last
// property(T.id, id), in order under one lock, with the same answer and stops.
struct VertexRowView {
    std::optional<std::string_view> label;     // none: add_v()
    value::PropertyMap* properties = nullptr;  // as in EdgeRowView
    std::optional<std::string_view> id;        // none: an automatic id
    PropertyPairs pairs = {};
};
std::size_t insert_vertex_rows(const source::ScriptGraphTraversalSource& source, std::span<const VertexRowView> rows,
                               BoxedTraverserError& failed);
// Switches that path on (the default) or off, and counts the inserts it made:
// for tests comparing it with the general path.
void set_single_insert_enabled(bool on);
bool single_insert_enabled();
std::uint64_t single_inserts_made();

// True when a lowered step, or a step of any child traversal, changes the graph.
bool plan_mutates(const std::vector<traversal::GraphStep>& steps);

}  // namespace marrowvine::script::terminal
