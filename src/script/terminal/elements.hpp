// Rendering a run's result list as text: element lines (one compact JSON text
// per result), a pretty JSON array, or a drawn tree; nested lists and maps cut
// to the item limit, with the facts of what was cut.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/traverser_error.hpp"
#include "graph/schema/visualize.hpp"
#include "script/terminal/run_plan.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script::terminal {

// The limit state of one rendering: every cutting and cell operation reads the
// limit and may set the flag.
struct CutLimit {
    std::optional<std::uint64_t> max_items;
    bool truncated = false;
};

struct RenderTruncation {
    std::optional<std::uint64_t> max_items;  // present when nested items were cut
    std::uint64_t rows = 0;
    bool rows_truncated = false;
    bool items_truncated = false;
};

struct RenderedElements {
    std::string text;
    std::optional<RenderTruncation> truncation;
};

// `results` is already cut to max_rows by the caller: `rows` is its length and
// `rows_truncated` says whether results were dropped.
std::expected<RenderedElements, error::BoxedTraverserError> render_elements(
    const std::vector<value::ElementProperty>& results, graph::schema::visualize::VisualizeFormat format,
    const RenderOptions& options, std::uint64_t rows, bool rows_truncated);

namespace table {
// Compact JSON text per result, joined with "\n"; never fails.
std::string format_elements_as_lines(const std::vector<value::ElementProperty>& results, CutLimit& limit);
// The short cell text of one value: strings bare, null as "-", v[id], e[id][from-label->to].
std::string format_cell(const value::ElementProperty& value, CutLimit& limit);
}  // namespace table

namespace cut {
// A copy with every nested list and map cut to the limit (element references kept whole).
value::ElementProperty cut_nested(const value::ElementProperty& value, CutLimit& limit);
}  // namespace cut

namespace tree_render {
void render_node(const std::optional<std::string_view>& label, const value::ElementProperty& value,
                 std::string_view line_prefix, std::string_view child_prefix, CutLimit& limit, std::string& out);
void push_header(const std::optional<std::string_view>& label, const value::ElementProperty& value,
                 std::string_view prefix, CutLimit& limit, std::string& out);
// The whole tree text of a result list, trailing white space removed.
std::string render_tree(const std::vector<value::ElementProperty>& results, CutLimit& limit);
}  // namespace tree_render

}  // namespace marrowvine::script::terminal
