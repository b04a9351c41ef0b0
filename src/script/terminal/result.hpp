// The result of the execute() terminal: a run's result items, its error as
// texts, its profile, whether it changed the graph, and the outside forms a
// script or the Python binding reads (map form, JSON text, display text).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error_context.hpp"
#include "error/traverser_error.hpp"
#include "graph/schema/visualize.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/terminal/run_plan.hpp"
#include "script/traversal_value.hpp"
#include "traversal/metrics.hpp"
#include "traversal/option_map.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::terminal {

// A failed run kept as texts; the boxed error itself is not kept.
struct ExecutionErrorData {
    std::string message;
    std::string diagnostic;
    std::optional<std::string> help;
    std::optional<std::string> step_id;           // present together with a non-empty step_path
    std::vector<error::StepPathEntry> step_path;  // outermost level first

    static ExecutionErrorData from_error(const error::TraverserError& error);
    // "message", ["help"], ["step_id", "step_path"], "diagnostic", in this order.
    value::ElementProperty to_property() const;
};

// Which kinds of stored data a run changed.
struct ExecutionChanges {
    bool data = false;
    bool schema = false;
    bool definitions = false;
};

class ScriptExecution {
public:
    std::vector<ListItem> results;
    source::GraphOrigin origin;
    std::optional<ExecutionErrorData> error;
    std::optional<traversal::metrics::TraversalMetrics> profile;
    traversal::OptionMap options;  // the traversal value's source options
    bool mutated = false;
    ExecutionChanges changes;

    // `error` may be null (the run succeeded); it is read and released here.
    // The flags start false: the caller copies them from the run's output.
    static ScriptExecution create(std::vector<ListItem> results, error::BoxedTraverserError error,
                                  std::optional<traversal::metrics::TraversalMetrics> profile,
                                  traversal::OptionMap options, source::GraphOrigin origin);

    bool is_ok() const { return !error.has_value(); }
    // The error map as a script map, or unit.
    lang::ScriptValue error_value() const;
    // #{data, definitions, schema} of booleans.
    lang::ScriptValue changes_value() const;
    // The result items as script values; graphs become traversal values over them.
    lang::ScriptArray results_value() const;
    // A "TraversalMetrics" object holding a copy of the profile, or unit.
    lang::ScriptValue profile_value() const;
    // #{changes, error, mutated, profile, results}.
    lang::ScriptValue to_map() const;
    // {"results":[..],"error":..,"profile":..}; fails only when a graph result
    // cannot be listed; the empty text when a value has no JSON form.
    std::expected<std::string, lang::ScriptEvalError> to_json() const;
    // The display text: the diagnostic of a failed run, else the rendered
    // results; the profile table appended when there is one. Never fails.
    std::string render(graph::schema::visualize::VisualizeFormat format, const RenderOptions& display_options) const;
};

namespace execution {

// Items as property values: graphs by their listing, taken under their read lock.
std::expected<std::vector<value::ElementProperty>, error::BoxedTraverserError> list_items_property(
    const std::vector<ListItem>& items);
value::ElementProperty text(std::string_view text);
// TraversalMetrics::to_property as a script value.
lang::ScriptValue metrics_to_map(const traversal::metrics::TraversalMetrics& metrics);
// The total duration in nanoseconds, capped at the largest signed 64-bit integer.
std::int64_t duration_ns(const traversal::metrics::TraversalMetrics& metrics);

}  // namespace execution

}  // namespace marrowvine::script::terminal
