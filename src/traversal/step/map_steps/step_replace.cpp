/*
 * Replaces a search text inside a traverser's strings: process() hands string_frame a callback
 * that runs transform() under the run's string limit. transform() works in up to two passes: where
 * the replacement is longer it counts the matches and works out the final length, then it builds
 * the result. Both passes scan alike, so the length checked is the length built.
 */
#include "traversal/step/map_steps/step_replace.hpp"

#include <limits>

#include "traversal/context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::map_steps {

using value::ElementProperty;

namespace replace_detail {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Needs a non-empty `search`: an empty one would match at the same position for ever. Matches do
// not overlap, so "aaaa" holds "aa" twice, not three times.
std::uint64_t count_occurrences(std::string_view text, std::string_view search) {
    std::uint64_t k = 0;
    for (std::size_t p = text.find(search); p != std::string_view::npos; p = text.find(search, p + search.size())) ++k;
    return k;
}

// n + k * grow, saturating instead of wrapping.
std::uint64_t projected(std::uint64_t n, std::uint64_t k, std::uint64_t grow) {
    // Dividing keeps the test itself from overflowing; a `grow` of 0 is ruled out first because it
    // is the divisor.
    if (grow != 0 && k > (kSaturated - n) / grow) return kSaturated;
    return n + k * grow;
}

void write_optional(std::string& out, const std::optional<value::SmallString>& text) {
    out += text ? value::literal::script_string(text->view()) : std::string("()");
}

}  // namespace replace_detail

StepReplace::StepReplace(bool local, std::optional<std::string_view> search,
                         std::optional<std::string_view> replacement)
    : ScopedStringStep(local) {
    if (search) search_ = value::SmallString(*search);
    if (replacement) replacement_ = value::SmallString(*replacement);
}

void StepReplace::fmt(std::string& out) const {
    out += "replace(";
    if (local_) out += "Scope.local, ";
    replace_detail::write_optional(out, search_);
    out += ", ";
    replace_detail::write_optional(out, replacement_);
    out += ')';
}

TResult<ElementProperty> StepReplace::transform(std::string_view text, std::uint64_t limit) const {
    if (!search_ || !replacement_ || search_->view().empty()) return ElementProperty::string(text);
    const std::string_view search = search_->view();
    const std::string_view replacement = replacement_->view();
    // A replacement no longer than the search text cannot lengthen the result, so the count is
    // skipped. A 10-byte text with 3 matches that each grow by 2 bytes is checked as 16.
    if (replacement.size() > search.size()) {
        const std::uint64_t k = replace_detail::count_occurrences(text, search);
        const std::uint64_t length = replace_detail::projected(text.size(), k, replacement.size() - search.size());
        if (length > limit) return fail(context::string_bytes_error(limit, length));
    }
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    // The search resumes after the match in the input, so inserted text is not searched again: "a"
    // to "aa" turns "aa" into "aaaa".
    for (std::size_t p = text.find(search); p != std::string_view::npos; p = text.find(search, start)) {
        out.append(text.substr(start, p - start));
        out.append(replacement);
        start = p + search.size();
    }
    out.append(text.substr(start));
    return ElementProperty::string(out);
}

TResult<TraverserValue> StepReplace::process(TraverserContext& ctx, const Traverser& t) const {
    const std::uint64_t limit = ctx.options.max_string_bytes;
    // Global scope: the check before building stands in for measuring the result.
    return string_frame::process(
        ctx, t, local_, "replace",
        [this, limit](std::string_view text) { return transform(text, limit); }, false);
}

}  // namespace marrowvine::traversal::map_steps
