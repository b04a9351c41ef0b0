/*
 * Turns a traversal value into display text by running it with a Render terminal, and keeps a
 * preferred format among the value's source options. display() layers the call's options over the
 * session's and then runs; a failure in the options or in the run comes back as text.
 * display_with() checks the call's options first, so that bad ones can be raised, and then hands
 * over to display(). The drawing functions take their format as an argument and do not consult the
 * stored one.
 */
#include "script/terminal/render_terminals.hpp"

#include <cctype>

#include "error/diagnostic.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/text.hpp"
#include "script/terminal/display.hpp"
#include "script/terminal/methods.hpp"

namespace marrowvine::script::terminal {

namespace {

constexpr std::string_view kVisualizer = "visualizer";

// The name the "visualizer" option stores: the lower-case member name.
std::string format_name(VisualizeFormat format) {
    std::string name(graph::schema::visualize::member_name(format));
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the step through unsigned char.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace

std::expected<std::string, BoxedTraverserError> try_visualize_with_options(
    const source::ScriptGraphTraversalSource& traversal, VisualizeFormat format, const RenderOptions& options) {
    // Decided before the run because the Render terminal carries the answer into it.
    const bool read_only = !decide_mutates(traversal);
    OutputKind out = run(traversal, Terminal{TerminalKind::Render{options, read_only, format}});
    auto* rendered = std::get_if<OutputKind::Rendered>(&out.output);
    if (!rendered) return std::unexpected(unexpected_output());
    return std::move(rendered->result);
}

RenderedText display(const source::ScriptGraphTraversalSource& traversal, VisualizeFormat format,
                     const std::optional<lang::ScriptValue>& options) {
    auto render_options = render::render_options_from(traversal.options, RenderOptions{});
    // Skipped when the session's options already failed, so that their error is the one reported
    // below, before any run.
    if (render_options && options) render_options = render::dynamic_to_render_options(*options, *render_options);
    if (!render_options) return RenderedText(error::format_diagnostic(*render_options.error()));
    auto text = try_visualize_with_options(traversal, format, *render_options);
    if (!text) return RenderedText(error::format_diagnostic(*text.error()));
    return RenderedText(std::move(*text));
}

std::expected<RenderedText, lang::ScriptEvalError> display_with(const source::ScriptGraphTraversalSource& traversal,
                                                                VisualizeFormat format,
                                                                const lang::ScriptValue& options) {
    auto defaults = render::render_options_from(traversal.options, RenderOptions{});
    // A bad session default is shown as the text, also when this call's options are bad.
    if (!defaults) return display(traversal, format, options);
    // Only the error matters here: display() reads the same options again. The traversal has not
    // run yet, so refused options cost no run.
    auto checked = render::dynamic_to_render_options(options, *defaults);
    if (!checked) return std::unexpected(dynamic::script_error(checked.error()));
    return display(traversal, format, options);
}

std::optional<VisualizeFormat> configured_visualizer(const source::ScriptGraphTraversalSource& traversal) {
    if (traversal.options.empty()) return std::nullopt;
    auto it = traversal.options.find(kVisualizer);
    if (it == traversal.options.end()) return std::nullopt;
    // A stored option that is not a string counts as no configured format.
    auto name = it->second.as_str();
    if (!name) return std::nullopt;
    return graph::schema::visualize::from_name(*name);
}

source::ScriptGraphTraversalSource set_visualizer(source::ScriptGraphTraversalSource& traversal,
                                                  VisualizeFormat format) {
    // Replaces an earlier choice in the receiver itself; the copy is taken afterwards.
    traversal.options.insert_or_assign(std::string(kVisualizer), value::ElementProperty::string(format_name(format)));
    return source::clone(traversal);
}

}  // namespace marrowvine::script::terminal
