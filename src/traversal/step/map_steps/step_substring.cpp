/*
 * Cuts a range of characters, not bytes, out of UTF-8 text. transform() counts the characters,
 * turns both positions into indexes within that count through resolve(), and then maps them to
 * byte offsets with byte_at(), a walk that ASCII text skips.
 */
#include "traversal/step/map_steps/step_substring.hpp"

#include <algorithm>

#include "traversal/step/map_steps/utf8_scan.hpp"

namespace marrowvine::traversal::map_steps {

using value::ElementProperty;

namespace substring_detail {

// A position against n characters: negative counts from the end, and both
// ends are clamped into [0, n].
std::uint64_t resolve(std::int32_t p, std::uint64_t n) {
    // The cap keeps the cast from turning negative, and the 64-bit sum below cannot overflow. With
    // n = 5, -3 gives 2, -9 gives 0 and 8 gives 5.
    const auto len = static_cast<std::int64_t>(std::min<std::uint64_t>(n, INT64_MAX));
    if (p < 0) return static_cast<std::uint64_t>(std::max<std::int64_t>(len + p, 0));
    return static_cast<std::uint64_t>(std::min<std::int64_t>(p, len));
}

// The byte offset of character `k` (k at most the character count).
std::size_t byte_at(std::string_view s, std::uint64_t k, std::size_t from, std::uint64_t from_char) {
    // `from` must be the byte offset of character `from_char`, or the count is off.
    std::size_t i = from;
    for (std::uint64_t c = from_char; c < k && i < s.size(); ++c) i += utf8_scan::char_len(s, i);
    return i;
}

}  // namespace substring_detail

void StepSubstring::fmt(std::string& out) const {
    out += "substring(";
    if (local_) out += "Scope.local, ";
    out += std::to_string(start_);
    if (end_) {
        out += ", ";
        out += std::to_string(*end_);
    }
    out += ')';
}

ElementProperty StepSubstring::transform(std::string_view text) const {
    const bool ascii = utf8_scan::is_ascii(text);
    const std::uint64_t n = ascii ? text.size() : utf8_scan::char_count(text);
    const std::uint64_t s = substring_detail::resolve(start_, n);
    const std::uint64_t e = end_ ? substring_detail::resolve(*end_, n) : n;
    // Also covers a start past the end, as in substring(3, 1), where the unsigned e - s would
    // wrap.
    if (s >= e) return ElementProperty::string("");
    if (ascii) return ElementProperty::string(text.substr(s, e - s));
    const std::size_t from = substring_detail::byte_at(text, s, 0, 0);
    // Resumes at the start offset instead of rescanning. For "héllo" from 1 to 3, `from` is 1 and
    // `to` is 4, as é takes two bytes.
    const std::size_t to = substring_detail::byte_at(text, e, from, s);
    return ElementProperty::string(text.substr(from, to - from));
}

TResult<TraverserValue> StepSubstring::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "substring",
                                 [this](std::string_view text) -> TResult<ElementProperty> { return transform(text); });
}

}  // namespace marrowvine::traversal::map_steps
