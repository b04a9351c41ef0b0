/*
 * Cuts text into a list of strings in one of three ways, chosen in transform() by whether the
 * separator is absent, empty or has text. process() passes transform() to string_frame::process()
 * together with the scope flag, and the separator is fixed at construction.
 */
#include "traversal/step/map_steps/step_split.hpp"

#include "traversal/step/map_steps/utf8_scan.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::map_steps {

using value::ElementProperty;

// The no-break spaces U+00A0, U+2007 and U+202F are left out, so they stay inside a piece, while
// the control characters 0x1C to 0x1F do separate.
bool step_split::is_java_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x1680 || (c >= 0x2000 && c <= 0x2006) ||
           (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x205F || c == 0x3000;
}

StepSplit::StepSplit(std::optional<std::string_view> separator, bool local) : local_(local) {
    // An absent separator and an empty one stay distinct, since transform() treats them
    // differently.
    if (separator) separator_ = value::SmallString(*separator);
}

void StepSplit::fmt(std::string& out) const {
    out += local_ ? "split(Scope.local, " : "split(";
    out += separator_ ? value::literal::script_string(separator_->view()) : std::string("()");
    out += ')';
}

ElementProperty StepSplit::transform(std::string_view text) const {
    value::PropertyArray pieces;
    if (!separator_) {
        std::size_t i = 0;
        // npos means that no piece is open. For " ab  c" a piece opens at 1 and closes at 3, the
        // second blank adds nothing, and c is added after the loop.
        std::size_t piece = std::string_view::npos;
        while (i < text.size()) {
            const std::size_t len = utf8_scan::char_len(text, i);
            const bool blank = step_split::is_java_whitespace(utf8_scan::decode(text, i, len));
            if (blank && piece != std::string_view::npos) {
                pieces.push_back(ElementProperty::string(text.substr(piece, i - piece)));
                piece = std::string_view::npos;
            } else if (!blank && piece == std::string_view::npos) {
                piece = i;
            }
            i += len;
        }
        if (piece != std::string_view::npos) pieces.push_back(ElementProperty::string(text.substr(piece)));
        return ElementProperty::array(std::move(pieces));
    }
    const std::string_view sep = separator_->view();
    // Must come before the search below: find() with an empty separator matches at `start` itself,
    // and the loop would never advance.
    if (sep.empty()) {
        if (text.empty()) pieces.push_back(ElementProperty::string(""));
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t len = utf8_scan::char_len(text, i);
            pieces.push_back(ElementProperty::string(text.substr(i, len)));
            i += len;
        }
        return ElementProperty::array(std::move(pieces));
    }
    // Without this return the loop would add one empty string for empty text.
    if (text.empty()) return ElementProperty::array(std::move(pieces));
    std::size_t start = 0;
    while (true) {
        const std::size_t p = text.find(sep, start);
        if (p == std::string_view::npos) {
            pieces.push_back(ElementProperty::string(text.substr(start)));
            break;
        }
        // Empty pieces before a separator are dropped, but the rest after the last one is kept
        // even when empty: "a,,b," at "," gives [a, b, ""].
        if (p > start) pieces.push_back(ElementProperty::string(text.substr(start, p - start)));
        start = p + sep.size();
    }
    return ElementProperty::array(std::move(pieces));
}

TResult<TraverserValue> StepSplit::process(TraverserContext& ctx, const Traverser& t) const {
    return string_frame::process(ctx, t, local_, "split",
                                 [this](std::string_view text) -> TResult<ElementProperty> { return transform(text); });
}

}  // namespace marrowvine::traversal::map_steps
