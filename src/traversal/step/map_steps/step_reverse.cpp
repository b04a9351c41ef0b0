/*
 * Reverses a list's items or a text's characters, trying the cases in order: a null-like value
 * returns as it is, a list is reversed item by item, and what remains must have a text form to be
 * changed. Text goes through reverse_text(), and the result is measured against the run's string
 * limit before it becomes a value.
 */
#include "traversal/step/map_steps/step_reverse.hpp"

#include <algorithm>
#include <vector>

#include "traversal/context.hpp"
#include "traversal/step/map_steps/string_frame.hpp"
#include "traversal/step/map_steps/utf8_scan.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;

std::string step_reverse::reverse_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t end = text.size();
    // Walks back from the end one character at a time and copies its bytes in their own order, so
    // multi-byte characters survive: the bytes 61 C3 A9 become C3 A9 61.
    while (end > 0) {
        const std::size_t start = utf8_scan::prev_start(text, end);
        out.append(text.substr(start, end - start));
        end = start;
    }
    return out;
}

namespace reverse_detail {

bool has_text_form(const TraverserValue& v) {
    return v.as<value::tv::Computed>() || v.as<value::tv::VertexProperty>() || v.as<value::tv::EdgeProperty>();
}

}  // namespace reverse_detail

TResult<TraverserValue> StepReverse::process(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    if (string_frame::is_null_like(g, t.value)) return t.value;
    if (auto items = string_frame::list_items(g, t.value)) {
        std::reverse(items->begin(), items->end());
        return TraverserValue::array(std::move(*items));
    }
    if (!reverse_detail::has_text_form(t.value)) return t.value;
    auto text = t.as_string_ref(g);
    if (!text) return std::unexpected(std::move(text.error()));
    // A value of these kinds may still hold no text; it then passes unchanged instead of failing.
    if (!*text) return t.value;
    std::string reversed = step_reverse::reverse_text((*text)->get());
    const std::uint64_t limit = ctx.options.max_string_bytes;
    if (reversed.size() > limit) return fail(context::string_bytes_error(limit, reversed.size()));
    return TraverserValue::computed_string(reversed);
}

}  // namespace marrowvine::traversal::map_steps
