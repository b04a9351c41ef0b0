// Display options of the rendering terminals: the session defaults set with
// g.with("render.max_rows", n) / g.with("render.max_items", n), and the options
// map or column list of one call, both checked with their option errors.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "error/traverser_error.hpp"
#include "lang/value.hpp"
#include "script/terminal/run_plan.hpp"
#include "traversal/option_map.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::render {

using terminal::RenderOptions;

template <class T>
using RenderResult = std::expected<T, error::BoxedTraverserError>;

// `base` with the session defaults of the source options applied.
RenderResult<RenderOptions> render_options_from(const traversal::OptionMap& source_options, RenderOptions base);
// The options of one call (an options map or an array of columns) over `base`.
RenderResult<RenderOptions> dynamic_to_render_options(const lang::ScriptValue& options, const RenderOptions& base);
// A source-option default: an integer above 0.
RenderResult<std::int64_t> positive_render_option(std::string_view key, const value::ElementProperty& value);
// A limit of one call: an integer above 0.
RenderResult<std::int64_t> call_limit(std::string_view key, const lang::ScriptValue& value);
error::BoxedTraverserError invalid_render_option(std::string_view key, std::string_view reason);

}  // namespace marrowvine::script::render
