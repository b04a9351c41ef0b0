/*
 * Registers the script types of terminal results, with their getters, functions and operators, and
 * the rendering methods that can be called on a traversal value. Every native function here finds
 * its receiver in args[0], recovers the C++ object behind it, hands the work to the terminal code
 * and turns the outcome into a script value. An argument of the wrong type throws InternalFault,
 * while a failure the script can meet comes back as the unexpected side of NativeResult. The
 * result types are registered by one entry point and the rendering methods by another, which
 * declares its return types with the name of RenderedText.
 */
#include "script/register/terminal_types.hpp"

#include <span>
#include <string>
#include <utility>

#include "base/internal_fault.hpp"
#include "error/diagnostic.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/terminal/message_text.hpp"
#include "script/terminal/render_terminals.hpp"
#include "script/terminal/result.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::register_::terminal_types {

namespace {

using graph::schema::visualize::VisualizeFormat;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using terminal::RenderedText;
using terminal::ScriptExecution;
using traversal::metrics::TraversalMetrics;

// Looks for a T held directly in the value first, then for one inside a shared cell. The reference
// points into the value or its cell and nothing is copied, so it must not be kept beyond the call
// or past a change to the cell. The name in what serves only the fault message.
template <class T>
const T& object_of(const ScriptValue& v, const char* what) {
    const T* p = v.try_cast<T>();
    if (!p && v.is_shared()) {
        if (const lang::CellObj* c = v.cell()) p = c->value.try_cast<T>();
    }
    // A mismatch is thrown, not returned as a script error, because the functions below declare
    // the type of their receiver and a wrong one means the call was dispatched wrongly.
    if (!p) throw InternalFault(std::string("a function of ") + what + " was called without one");
    return *p;
}

const RenderedText& rendered(const ScriptValue& v) { return object_of<RenderedText>(v, "RenderedText"); }
const TraversalMetrics& metrics(const ScriptValue& v) { return object_of<TraversalMetrics>(v, "TraversalMetrics"); }
const ScriptExecution& execution(const ScriptValue& v) { return object_of<ScriptExecution>(v, "Execution"); }
// Borrows the traversal in place, as object_of does, but through the lookup in source, which
// signals a value that is no traversal with null.
const ScriptGraphTraversalSource& traversal(const ScriptValue& v) {
    const ScriptGraphTraversalSource* t = source::traversal_of(v);
    if (!t) throw InternalFault("a rendering terminal was called without a traversal value");
    return *t;
}
VisualizeFormat format_of(const ScriptValue& v) { return object_of<VisualizeFormat>(v, "VisualizeFormat"); }

// The text of either operand of a RenderedText comparison or concatenation.
std::string_view text_of(const ScriptValue& v) {
    // The view borrows the operand's characters, so it is used only while the arguments are alive.
    // A value that is neither a string nor a RenderedText ends in the fault thrown by rendered.
    if (v.is_string()) return v.as_string();
    return rendered(v).str();
}

// Lets a script compare and join a RenderedText as if it were a string, while the value keeps a
// type of its own.
void register_rendered_text(registry::Registry& reg) {
    reg.register_type_with_name<RenderedText>("RenderedText");
    const lang::ParamType self = registry::mut_param<RenderedText>();
    reg.register_fn("to_string", {self}, "string", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(rendered(args[0]).str());
    });
    // Differs from to_string in returning the quoted form of the text.
    reg.register_fn("to_debug", {self}, "string", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(render::quoted_text(rendered(args[0]).str()));
    });
    const lang::ParamType text = registry::param<RenderedText>();
    const lang::ParamType string = lang::t_string();
    // Three operand pairs with three operators give nine functions. Two plain strings are not
    // among the pairs, as neither operand would be a RenderedText. The lambdas need not know which
    // pair they serve, since text_of decides for each operand by itself.
    const std::vector<std::pair<lang::ParamType, lang::ParamType>> pairs{{text, string}, {string, text}, {text, text}};
    for (const auto& [a, b] : pairs) {
        reg.register_fn("==", {a, b}, "bool", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            return ScriptValue::boolean(text_of(args[0]) == text_of(args[1]));
        });
        reg.register_fn("!=", {a, b}, "bool", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            return ScriptValue::boolean(text_of(args[0]) != text_of(args[1]));
        });
        // The sum is a plain string, not a RenderedText. For "a" + t, where t holds "b", the pair
        // (string, text) matches, text_of takes its string branch for args[0], and the result is
        // "ab".
        reg.register_fn("+", {a, b}, "string", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            std::string out(text_of(args[0]));
            out += text_of(args[1]);
            return ScriptValue::string(std::move(out));
        });
    }
}

// The getters build their script values anew at each read, so a script that changes the array of
// rule names leaves the metrics as they were.
void register_metrics(registry::Registry& reg) {
    reg.register_type_with_name<TraversalMetrics>("TraversalMetrics");
    const lang::ParamType self = registry::mut_param<TraversalMetrics>();
    reg.register_get("duration_ns", self, "i64", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::integer(terminal::execution::duration_ns(metrics(args[0])));
    });
    reg.register_get("metrics", self, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        // rows points into all, so all has to be a named local that lives until the conversion is
        // done. The map_if test comes before map() is used; a property that is not a map, or has
        // no "metrics" entry, gives unit.
        value::ElementProperty all = metrics(args[0]).to_property();
        const value::ElementProperty* rows = all.map_if() ? all.map().get("metrics") : nullptr;
        return rows ? dynamic::element_property_to_dynamic(*rows) : ScriptValue::unit();
    });
    reg.register_get("optimizer_rules_applied", self, "array",
                     [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                         std::vector<ScriptValue> names;
                         for (const auto& name : metrics(args[0]).optimizer_rules_applied)
                             names.push_back(ScriptValue::string(name));
                         return ScriptValue::array(std::move(names));
                     });
    // One lambda serves both spellings, so the snake case and camel case names cannot drift apart.
    // The same pattern recurs for the other aliases below.
    auto to_map = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return terminal::execution::metrics_to_map(metrics(args[0]));
    };
    reg.register_fn("to_map", {self}, "Dynamic", to_map);
    reg.register_fn("toMap", {self}, "Dynamic", to_map);
    auto to_json = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        // This function is declared to return a plain string, so a failed conversion gives an
        // empty string. The to_json of Execution differs: it is declared Result<string> and passes
        // the error on.
        auto text = value::physical::to_json_text(metrics(args[0]).to_property());
        return ScriptValue::string(text ? std::move(*text) : std::string());
    };
    reg.register_fn("to_json", {self}, "string", to_json);
    reg.register_fn("toJson", {self}, "string", to_json);
    // All four names return the same fmt() text, so a metrics value prints as its table in debug
    // output too.
    auto table = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(metrics(args[0]).fmt());
    };
    for (const char* name : {"to_table", "toTable", "to_string", "to_debug"}) reg.register_fn(name, {self}, "string", table);
}

// Exposes a finished run to scripts. A failure of the run is data here, read through is_ok and
// error, whereas an unexpected result from to_json concerns only the conversion to text.
void register_execution(registry::Registry& reg) {
    reg.register_type_with_name<ScriptExecution>("Execution");
    const lang::ParamType self = registry::mut_param<ScriptExecution>();
    reg.register_get("results", self, "array", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return execution(args[0]).results_value().into_value();
    });
    reg.register_get("error", self, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return execution(args[0]).error_value();
    });
    reg.register_get("profile", self, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return execution(args[0]).profile_value();
    });
    reg.register_get("mutated", self, "bool", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::boolean(execution(args[0]).mutated);
    });
    reg.register_get("changes", self, "Dynamic", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return execution(args[0]).changes_value();
    });
    auto is_ok = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::boolean(execution(args[0]).is_ok());
    };
    reg.register_get("is_ok", self, "bool", is_ok);
    reg.register_get("isOk", self, "bool", is_ok);
    auto to_map = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return execution(args[0]).to_map();
    };
    reg.register_fn("to_map", {self}, "Dynamic", to_map);
    reg.register_fn("toMap", {self}, "Dynamic", to_map);
    auto to_json = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        auto text = execution(args[0]).to_json();
        // The error is moved out of the local before it is destroyed, and reaches the script
        // through the declared Result.
        if (!text) return std::unexpected(std::move(text.error()));
        return ScriptValue::string(std::move(*text));
    };
    reg.register_fn("to_json", {self}, "Result<string>", to_json);
    reg.register_fn("toJson", {self}, "Result<string>", to_json);
    // Renders with the automatic format and default options; a script cannot pass either through
    // this name.
    reg.register_fn("to_string", {self}, "string", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(execution(args[0]).render(VisualizeFormat::Auto, terminal::RenderOptions{}));
    });
    reg.register_fn("to_debug", {self}, "string", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        const ScriptExecution& run = execution(args[0]);
        // The JSON text needs every graph result listed; when one cannot be,
        // the listing's diagnostic stands in for it.
        auto items = terminal::execution::list_items_property(run.results);
        if (!items) return ScriptValue::string(error::format_diagnostic(*items.error()));
        auto text = run.to_json();
        // to_debug is declared to return a plain string, so a failure here also becomes text
        // instead of an unexpected result. Every path therefore yields something printable.
        return ScriptValue::string(text ? std::move(*text) : text.error().text());
    });
}

// Two overloads let the rendering lambdas below wrap a finished text and one that may have failed
// in the same way. The second passes the error on and wraps only a success.
NativeResult wrap(RenderedText text) { return ScriptValue::custom(std::move(text)); }
NativeResult wrap(std::expected<RenderedText, lang::ScriptEvalError> text) {
    if (!text) return std::unexpected(std::move(text.error()));
    return ScriptValue::custom(std::move(*text));
}

}  // namespace

void register_types(registry::Registry& reg) {
    register_metrics(reg);
    register_execution(reg);
    register_rendered_text(reg);
}

// Overloads of one name differ in their parameter count. Those that take an options value are
// declared Result<RenderedText>, as display_with may refuse it; those without options are declared
// to return the text itself.
void register_render_terminals(registry::Registry& reg) {
    const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
    const lang::ParamType format = registry::param<VisualizeFormat>();
    const std::string text = registry::type_name<RenderedText>();
    const std::string result = "Result<" + text + ">";

    reg.register_fn("visualize", {self}, text, [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        const ScriptGraphTraversalSource& t = traversal(args[0]);
        // Without an argument, the format set on the traversal wins and Auto is the fallback.
        // After set_visualizer with Mermaid, visualize() asks for Mermaid, while visualize with
        // Table still asks for Table, because that overload does not consult the setting.
        return wrap(terminal::display(t, terminal::configured_visualizer(t).value_or(VisualizeFormat::Auto),
                                      std::nullopt));
    });
    reg.register_fn("visualize", {self, format}, text,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return wrap(terminal::display(traversal(args[0]), format_of(args[1]), std::nullopt));
                    });
    reg.register_fn("visualize", {self, format, lang::t_dynamic()}, result,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                        return wrap(terminal::display_with(traversal(args[0]), format_of(args[1]), args[2]));
                    });

    // One row of the table below: a format and every script name that renders in it.
    struct Rendering {
        std::vector<const char*> names;
        VisualizeFormat format;
    };
    // Rows in registration order: every name of a format without display
    // options first, then every name again with an options map.
    const std::vector<Rendering> renderings{
        {{"to_table", "toTable"}, VisualizeFormat::Table},
        {{"to_markdown", "toMarkdown"}, VisualizeFormat::Markdown},
        {{"to_mermaid", "toMermaid"}, VisualizeFormat::Mermaid},
        {{"to_plantuml", "toPlantuml", "toPlantUML"}, VisualizeFormat::PlantUML},
        {{"to_json_schema", "toJsonSchema"}, VisualizeFormat::JsonSchema},
        {{"to_json", "toJson"}, VisualizeFormat::Json},
        {{"to_tree", "toTree"}, VisualizeFormat::Tree},
    };
    for (const auto& r : renderings) {
        // The lambdas capture this copy by value. They are called long after this function has
        // returned, when the renderings table and the reference r are gone.
        const VisualizeFormat f = r.format;
        // The seven rows hold 15 names, each registered once here and once in the next loop, which
        // makes 30 functions. The PlantUML row alone gives six: three taking only the receiver,
        // then three with options.
        for (const char* name : r.names) {
            reg.register_fn(name, {self}, text, [f](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                return wrap(terminal::display(traversal(args[0]), f, std::nullopt));
            });
        }
        for (const char* name : r.names) {
            reg.register_fn(name, {self, lang::t_dynamic()}, result,
                            [f](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                                return wrap(terminal::display_with(traversal(args[0]), f, args[1]));
                            });
        }
    }

    // The one method that changes its receiver: on the variable g, every
    // traversal started from g afterwards carries the format.
    auto set = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        // Needs write access to the receiver, so it cannot use traversal(), which yields a const
        // reference.
        auto* t = args[0].try_cast_mut<ScriptGraphTraversalSource>();
        if (!t) throw InternalFault("set_visualizer was called without a traversal value");
        // The result goes back as a traversal value, so a script can chain further steps or a
        // terminal onto the call.
        return source::to_script_value(terminal::set_visualizer(*t, format_of(args[1])));
    };
    const std::string traversal_type = registry::type_name<ScriptGraphTraversalSource>();
    reg.register_fn("set_visualizer", {self, format}, traversal_type, set);
    reg.register_fn("setVisualizer", {self, format}, traversal_type, set);
}

}  // namespace marrowvine::script::register_::terminal_types
