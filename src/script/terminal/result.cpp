/*
 * Holds the outcome of one run and converts it on demand for its readers. create() moves the
 * results, profile and options in and reduces the error to texts, so later calls need neither the
 * traversal nor the boxed error. From there the data goes two ways: to script values, through
 * list_item_to_dynamic() and to_map(), or to property values, through list_items_property(), which
 * both to_json() and render() use. The conversions are const and leave the stored results as they
 * were, so they can be repeated in any order.
 */
#include "script/terminal/result.hpp"

#include <fmt/format.h>

#include <limits>

#include "base/internal_fault.hpp"
#include "error/diagnostic.hpp"
#include "graph/shared/graph.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/terminal/display.hpp"
#include "script/terminal/elements.hpp"
#include "script/terminal/methods.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::terminal {

namespace {

using lang::ScriptValue;
using value::ElementProperty;

}  // namespace

namespace execution {

ElementProperty text(std::string_view text) { return ElementProperty::string(text); }

// Gives one property per item, in the same order, so a graph counts as a single entry however much
// it holds: the items 5 and a graph give an array of two. The first graph that cannot be listed
// fails the whole call, and the entries made so far are dropped.
std::expected<std::vector<ElementProperty>, error::BoxedTraverserError> list_items_property(
    const std::vector<ListItem>& items) {
    std::vector<ElementProperty> out;
    out.reserve(items.size());
    for (const ListItem& item : items) {
        if (const auto* p = std::get_if<ElementProperty>(&item.item)) {
            out.push_back(*p);
            continue;
        }
        const auto& handle = std::get<std::shared_ptr<graph::shared::AnyGraph>>(item.item);
        graph::shared::Graph* g = handle ? handle->as_graph() : nullptr;
        // An empty handle and a handle that yields no graph both end here. This is thrown as an
        // internal fault, not returned as the error of the run.
        if (!g) throw InternalFault("a graph result item holds no shared graph");
        auto listed = graph::subgraph::graph_to_property(*g);
        if (!listed) return std::unexpected(std::move(listed.error()));
        out.push_back(std::move(*listed));
    }
    return out;
}

std::int64_t duration_ns(const traversal::metrics::TraversalMetrics& metrics) {
    const auto n = metrics.duration.count();
    // Negative counts must go first: cast to unsigned, -5 would become a huge number and be capped
    // at the maximum by the next test, where the answer here is 0.
    if (n < 0) return 0;
    if (static_cast<std::uint64_t>(n) > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(n);
}

ScriptValue metrics_to_map(const traversal::metrics::TraversalMetrics& metrics) {
    return dynamic::element_property_to_dynamic(metrics.to_property());
}

}  // namespace execution

ExecutionErrorData ExecutionErrorData::from_error(const error::TraverserError& error) {
    ExecutionErrorData out;
    const error::TraverserError& inner = error.innermost();
    // The address comparison tells whether the error wraps another. An outer "step failed" around
    // an inner "no such key" gives "step failed: no such key"; the messages of levels between the
    // two are left out, and an error that wraps nothing gives its message once.
    out.message = &inner == &error ? error.message() : fmt::format("{}: {}", error.message(), inner.message());
    out.help = error.help();
    out.diagnostic = error::format_diagnostic(error);
    // A location with an empty path is ignored, which keeps step_id and step_path set together;
    // to_property() tests step_id alone and relies on that.
    if (auto location = error.step_location(); location && !location->second.empty()) {
        out.step_id = std::move(location->first);
        out.step_path = std::move(location->second);
    }
    return out;
}

// Optional parts are left out, not written as null: an error with neither help nor a location
// gives just "message" and "diagnostic".
ElementProperty ExecutionErrorData::to_property() const {
    value::PropertyMap map;
    map.insert(value::SmallString("message"), execution::text(message));
    if (help) map.insert(value::SmallString("help"), execution::text(*help));
    if (step_id) {
        map.insert(value::SmallString("step_id"), execution::text(*step_id));
        value::PropertyArray path;
        path.reserve(step_path.size());
        for (const auto& entry : step_path) {
            value::PropertyMap e;
            e.insert(value::SmallString("id"), execution::text(entry.location));
            e.insert(value::SmallString("name"), execution::text(entry.step_name));
            path.push_back(ElementProperty::property_map(std::move(e)));
        }
        map.insert(value::SmallString("step_path"), ElementProperty::array(std::move(path)));
    }
    map.insert(value::SmallString("diagnostic"), execution::text(diagnostic));
    return ElementProperty::property_map(std::move(map));
}

// Results are kept even when there is an error. to_map() and to_json() then give both, while
// render() shows the error without the results.
ScriptExecution ScriptExecution::create(std::vector<ListItem> results, error::BoxedTraverserError error,
                                        std::optional<traversal::metrics::TraversalMetrics> profile,
                                        traversal::OptionMap options, source::GraphOrigin origin) {
    ScriptExecution out;
    out.results = std::move(results);
    out.origin = std::move(origin);
    if (error) out.error = ExecutionErrorData::from_error(*error);
    out.profile = std::move(profile);
    out.options = std::move(options);
    return out;
}

ScriptValue ScriptExecution::error_value() const {
    return error ? dynamic::element_property_to_dynamic(error->to_property()) : ScriptValue::unit();
}

ScriptValue ScriptExecution::changes_value() const {
    lang::ScriptObjectMap map;
    map.insert_or_assign("data", ScriptValue::boolean(changes.data));
    map.insert_or_assign("schema", ScriptValue::boolean(changes.schema));
    map.insert_or_assign("definitions", ScriptValue::boolean(changes.definitions));
    return std::move(map).into_value();
}

lang::ScriptArray ScriptExecution::results_value() const {
    std::vector<ScriptValue> items;
    items.reserve(results.size());
    // Passes a copy of the item, since list_item_to_dynamic() takes it by value and the stored
    // results must stay for later calls.
    for (const ListItem& item : results) items.push_back(list_item_to_dynamic(item, origin));
    return lang::ScriptArray(std::move(items));
}

ScriptValue ScriptExecution::profile_value() const {
    // Wraps a copy of the metrics object itself, unlike the "profile" entry of to_map(), which is
    // the metrics turned into a script value.
    return profile ? ScriptValue::custom(*profile) : ScriptValue::unit();
}

ScriptValue ScriptExecution::to_map() const {
    lang::ScriptObjectMap map;
    map.insert_or_assign("results", results_value().into_value());
    map.insert_or_assign("error", error_value());
    map.insert_or_assign("profile", profile ? execution::metrics_to_map(*profile) : ScriptValue::unit());
    map.insert_or_assign("mutated", ScriptValue::boolean(mutated));
    map.insert_or_assign("changes", changes_value());
    return std::move(map).into_value();
}

// Unlike to_map(), the JSON text carries neither "mutated" nor "changes".
std::expected<std::string, lang::ScriptEvalError> ScriptExecution::to_json() const {
    auto items = execution::list_items_property(results);
    if (!items) return std::unexpected(dynamic::script_error(items.error()));
    value::PropertyMap map;
    map.insert(value::SmallString("results"), ElementProperty::array(std::move(*items)));
    map.insert(value::SmallString("error"), error ? error->to_property() : ElementProperty::null());
    map.insert(value::SmallString("profile"), profile ? profile->to_property() : ElementProperty::null());
    auto text = value::physical::to_json_text(ElementProperty::property_map(std::move(map)));
    // A value without a JSON form is not an error here, so a caller has to test for the empty text
    // itself.
    return text ? std::move(*text) : std::string();
}

namespace {

// The rendered results, or the failure's diagnostic text as the error.
std::expected<std::string, std::string> try_render_results(const ScriptExecution& run, VisualizeFormat format,
                                                           const RenderOptions& display_options) {
    // The run's own "visualizer" option wins over the format passed in. A value that is not a
    // string, or a name that from_name() does not know, leaves the passed format in place.
    if (!run.options.empty()) {
        if (auto it = run.options.find("visualizer"); it != run.options.end()) {
            if (auto name = it->second.as_str())
                if (auto named = graph::schema::visualize::from_name(*name)) format = *named;
        }
    }
    auto render_options = render::render_options_from(run.options, display_options);
    if (!render_options) return std::unexpected(error::format_diagnostic(*render_options.error()));
    auto items = execution::list_items_property(run.results);
    if (!items) return std::unexpected(error::format_diagnostic(*items.error()));
    bool cut = false;
    // The limit counts result items, after all of them have been listed. With max_rows 10, 25
    // items shrink to 10 and cut is set, while exactly 10 items pass unmarked. The size handed to
    // render_elements() is the one after the cut, so 10 and not 25.
    if (render_options->max_rows && items->size() > *render_options->max_rows) {
        items->resize(static_cast<std::size_t>(*render_options->max_rows));
        cut = true;
    }
    auto rendered = render_elements(*items, format, *render_options, items->size(), cut);
    if (!rendered) return std::unexpected(error::format_diagnostic(*rendered.error()));
    return std::move(rendered->text);
}

}  // namespace

std::string ScriptExecution::render(VisualizeFormat format, const RenderOptions& display_options) const {
    std::string out;
    if (error) {
        out = error->diagnostic;
        if (profile) out += "\n\n";
    } else {
        auto text = try_render_results(*this, format, display_options);
        // A failure of the rendering shows alone, without the profile table.
        if (!text) return std::move(text.error());
        out = std::move(*text);
        // The blank line only separates two texts: when the rendering is empty, the profile table
        // starts the output.
        if (profile && !out.empty()) out += "\n\n";
    }
    if (profile) out += profile->fmt();
    return out;
}

}  // namespace marrowvine::script::terminal
