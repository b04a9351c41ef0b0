/*
 * Prints a tagged value as its cardinality's text around the value's own, trying a token's literal
 * first, then a converted literal, then debug text.
 */
#include "script/tokens/cardinality.hpp"

#include "script/dynamic/to_graph.hpp"
#include "script/terminal/message_text.hpp"
#include "value/literal/literal.hpp"

namespace marrowvine::script::tokens::cardinality {

namespace {
// Bounds both the conversion and the debug fallback, so a deeply nested value cannot recurse
// without end.
constexpr uint64_t kInnerDepth = 128;
}

std::string CardinalityValue::token_literal() const {
    std::string out = value::cardinality::token_literal(cardinality);
    out.push_back('(');
    if (auto literal = render::token_literal(value)) {
        out += *literal;
    } else if (auto converted = dynamic::convert_bounded(value, kInnerDepth)) {
        value::literal::write_literal(out, *converted);
    } else {
        // Too deep to convert: the bounded debug text still shows what it is.
        render::ItemLimit limit;
        out += render::debug_at_depth(value, limit, kInnerDepth);
    }
    out.push_back(')');
    return out;
}

}  // namespace marrowvine::script::tokens::cardinality
