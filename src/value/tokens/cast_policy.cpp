/*
 * Writes a cast policy as script text, where the Default form alone carries a value, appended as a
 * literal between the parentheses by literal::write_literal.
 */
#include "value/tokens/cast_policy.hpp"

#include "value/literal/literal.hpp"

namespace marrowvine::value::cast {

std::string CastPolicy::token_literal() const {
    switch (form_) {
        case Form::Error: return "CastPolicy.Error";
        case Form::Skip: return "CastPolicy.Skip";
        case Form::Default: {
            std::string out = "CastPolicy.Default(";
            literal::write_literal(out, fallback_);
            out.push_back(')');
            return out;
        }
    }
    return "CastPolicy.Error";
}

}  // namespace marrowvine::value::cast
