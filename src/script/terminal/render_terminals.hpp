// The rendering terminals of a traversal value (to_table, to_json, visualize,
// ...), the configured visualizer, and RenderedText, the text they return.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "error/traverser_error.hpp"
#include "graph/schema/visualize.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/terminal/run_plan.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::terminal {

// The text of one rendering; copies share it.
struct RenderedText {
    std::shared_ptr<const std::string> text;

    explicit RenderedText(std::string t) : text(std::make_shared<const std::string>(std::move(t))) {}
    const std::string& str() const { return *text; }
};

// Runs the traversal and renders it; a failure of the run or of the session's
// display defaults becomes the returned text (its diagnostic).
RenderedText display(const source::ScriptGraphTraversalSource& traversal, VisualizeFormat format,
                     const std::optional<lang::ScriptValue>& options);
// As display, but invalid options of this call are raised as a script error.
std::expected<RenderedText, lang::ScriptEvalError> display_with(const source::ScriptGraphTraversalSource& traversal,
                                                                VisualizeFormat format,
                                                                const lang::ScriptValue& options);
std::expected<std::string, BoxedTraverserError> try_visualize_with_options(
    const source::ScriptGraphTraversalSource& traversal, VisualizeFormat format, const RenderOptions& options);
// The format named by the "visualizer" source option, if any.
std::optional<VisualizeFormat> configured_visualizer(const source::ScriptGraphTraversalSource& traversal);
// Stores the format as the receiver's "visualizer" option and answers a copy of it.
source::ScriptGraphTraversalSource set_visualizer(source::ScriptGraphTraversalSource& traversal,
                                                  VisualizeFormat format);

}  // namespace marrowvine::script::terminal
