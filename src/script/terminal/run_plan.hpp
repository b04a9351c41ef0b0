// Run plans: the terminal that ends a run of a script traversal value on a
// graph, and what the run answers, one output variant per terminal kind.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "error/traverser_error.hpp"
#include "graph/schema/visualize.hpp"
#include "lang/value.hpp"
#include "script/terminal/result_rows.hpp"
#include "traversal/metrics.hpp"
#include "traversal/step/profile.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph::shared {
class AnyGraph;
class Graph;
}  // namespace marrowvine::graph::shared

namespace marrowvine::script::source {
class ScriptGraphTraversalSource;
}

namespace marrowvine::script::terminal {

using error::BoxedTraverserError;
using graph::schema::visualize::VisualizeFormat;
using traversal::context::ProfileType;
using traversal::metrics::TraversalMetrics;

// The display limits of one rendering. The run reads `max_rows`; the renderers
// read the rest.
struct RenderOptions {
    std::optional<std::uint64_t> max_width;
    std::optional<std::uint64_t> truncate;
    std::optional<std::uint64_t> max_rows;
    std::optional<std::uint64_t> max_items;
    std::optional<std::vector<std::string>> columns;
    bool row_numbers = false;
    bool no_limit = false;
};

// One item of a run's result list: a property value, or a graph-valued result.
struct ListItem {
    std::variant<value::ElementProperty, std::shared_ptr<graph::shared::AnyGraph>> item;

    static ListItem property(value::ElementProperty p) { return ListItem{std::move(p)}; }
    static ListItem graph(std::shared_ptr<graph::shared::AnyGraph> g) { return ListItem{std::move(g)}; }
};

// A run's results as script values, in result order. A graph-valued result
// needs the traversal value it came from to become a script value: it is left
// as unit in `values` and listed in `graphs` with its place.
struct ScriptItems {
    std::vector<lang::ScriptValue> values;
    std::vector<std::pair<std::size_t, std::shared_ptr<graph::shared::AnyGraph>>> graphs;
    // When set, the whole result instead of `values` (then empty): maps kept as rows.
    std::unique_ptr<ResultRows> rows;
    // When every value was made here of (), booleans, numbers, texts and arrays and maps of them:
    // how deep arrays and maps nest in the deepest value (0 for scalars only, at least the real
    // depth); none when any value is of another kind or was made the general way.
    std::optional<std::uint8_t> plain_nesting = 0;

    void note_nesting(std::uint8_t depth) {
        if (plain_nesting && *plain_nesting < depth) plain_nesting = depth;
    }
};

// The list of a run's items, their graphs already put in their places: maps kept as rows stay so
// until read (a host converts them without a script map each), and a list made of plain values
// alone is marked so that the checks of a script's result need not walk it.
lang::ScriptValue list_of_items(ScriptItems items);

// The terminal a run ends with, and its payload.
struct TerminalKind {
    struct Items {
        // How many results the caller reads: next() reads one.
        std::uint64_t wanted = UINT64_MAX;
    };
    // Items answered as script values (to_list(), next()).
    struct Values {
        std::uint64_t wanted = UINT64_MAX;
    };
    struct Profile {
        ProfileType profile_type;
    };
    struct Execute {
        std::optional<ProfileType> profile_type;  // none: no profiling
    };
    struct Render {
        RenderOptions options;
        bool read_only = false;  // the plan does not mutate
        VisualizeFormat format = VisualizeFormat::Auto;
    };
    struct Iterate {};
    struct ToGraph {};
    // In declaration order.
    using Variant = std::variant<Items, Profile, Execute, Render, Iterate, ToGraph, Values>;
};

struct Terminal {
    TerminalKind::Variant kind;
};

// What a run answers: exactly one variant per terminal kind, the run's error inside it.
struct OutputKind {
    struct Items {
        std::expected<std::vector<ListItem>, BoxedTraverserError> result;
    };
    struct Profile {
        std::expected<TraversalMetrics, BoxedTraverserError> result;
    };
    // Results and error side by side: a failed profiled run keeps its profile.
    struct Execution {
        std::vector<ListItem> results;
        std::optional<TraversalMetrics> profile;
        BoxedTraverserError error;  // null when the run succeeded
        bool mutated = false;
        bool data_changed = false;
        bool schema_changed = false;
        bool definitions_changed = false;
    };
    struct Rendered {
        std::expected<std::string, BoxedTraverserError> result;
    };
    struct Iterated {
        std::expected<void, BoxedTraverserError> result;
    };
    struct Graph {
        std::expected<std::shared_ptr<graph::shared::Graph>, BoxedTraverserError> result;
    };
    struct Values {
        std::expected<ScriptItems, BoxedTraverserError> result;
    };

    std::variant<Items, Profile, Execution, Rendered, Iterated, Graph, Values> output;
};

// Runs a plan on a shared graph handle: locks it (write lock when `mutates`,
// read lock otherwise), builds the runnable source with the traversal's source
// options, lowers the traversal and runs the terminal. Every failure, a lock
// that this thread already holds included, comes back inside the output. The
// traversal is borrowed for the run and never changed by it.
OutputKind run_plan_on(graph::shared::AnyGraph& graph, const source::ScriptGraphTraversalSource& traversal,
                       bool mutates, Terminal terminal);

namespace scratch_graph {
// The process-wide empty graph that read-only runs of traversal values without
// a graph use; created once, only ever read-locked. Each call gives a new reference.
std::shared_ptr<graph::shared::Graph> scratch_graph();
}  // namespace scratch_graph

}  // namespace marrowvine::script::terminal
