/*
 * Strips whitespace from the start, the end or both ends of a string, one whole UTF-8 character at
 * a time. skip_leading() and keep_until() find the byte offsets of the part to keep, the three
 * transform() functions combine them, and each process() passes its own wrapper to
 * string_frame::process().
 */
#include "traversal/step/map_steps/step_trim.hpp"

#include "traversal/step/map_steps/utf8_scan.hpp"

namespace marrowvine::traversal::map_steps {

namespace step_trim {

// Differs from the set split() uses: 0x85 and the no-break spaces U+00A0, U+2007 and U+202F count
// here, while 0x1C to 0x1F do not.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace step_trim

namespace trim_detail {

// Gives the byte offset of the first character to keep, or the text's size when all of it is
// blank.
std::size_t skip_leading(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = utf8_scan::char_len(s, i);
        if (!step_trim::is_white_space(utf8_scan::decode(s, i, len))) break;
        i += len;
    }
    return i;
}

// Walks back from the end and stops at `start`, which has to lie on a character boundary. The
// result is an end offset, not a length.
std::size_t keep_until(std::string_view s, std::size_t start) {
    std::size_t end = s.size();
    while (end > start) {
        const std::size_t i = utf8_scan::prev_start(s, end);
        if (!step_trim::is_white_space(utf8_scan::decode(s, i, end - i))) break;
        end = i;
    }
    return end;
}

}  // namespace trim_detail

value::ElementProperty step_trim::transform(std::string_view text) {
    const std::size_t start = trim_detail::skip_leading(text);
    // Passing `start` as the lower bound keeps the length from going below zero: for three spaces
    // both offsets are 3 and the result is empty. For " a " they are 1 and 2.
    return value::ElementProperty::string(text.substr(start, trim_detail::keep_until(text, start) - start));
}

value::ElementProperty step_ltrim::transform(std::string_view text) {
    return value::ElementProperty::string(text.substr(trim_detail::skip_leading(text)));
}

value::ElementProperty step_rtrim::transform(std::string_view text) {
    return value::ElementProperty::string(text.substr(0, trim_detail::keep_until(text, 0)));
}

namespace {
// These wrappers give the plain transforms the TResult return type, so that their addresses can be
// passed as the operation.
TResult<value::ElementProperty> trim_op(std::string_view text) { return step_trim::transform(text); }
TResult<value::ElementProperty> ltrim_op(std::string_view text) { return step_ltrim::transform(text); }
TResult<value::ElementProperty> rtrim_op(std::string_view text) { return step_rtrim::transform(text); }
}  // namespace

TResult<TraverserValue> StepTrim::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "trim", &trim_op);
}

TResult<TraverserValue> StepLTrim::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "lTrim", &ltrim_op);
}

TResult<TraverserValue> StepRTrim::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "rTrim", &rtrim_op);
}

}  // namespace marrowvine::traversal::map_steps
