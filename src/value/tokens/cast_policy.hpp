/*
 * Defines a small value type that pairs a form with a fallback property; it is built through three
 * named factories, since the constructor is private, and read back through form() and fallback().
 */
#pragma once
// CastPolicy: what a cast step does with a value that does not convert.

#include <optional>
#include <string>

#include "value/element_property.hpp"

namespace marrowvine::value::cast {

inline constexpr std::string_view CAST_POLICY_TYPE_NAME = "marrowvine::value::cast::CastPolicy";

class CastPolicy {
public:
    enum class Form : std::uint8_t { Default, Error, Skip };

    static CastPolicy default_(ElementProperty fallback) { return CastPolicy(Form::Default, std::move(fallback)); }
    // Error and Skip store a default-constructed fallback, so read fallback() after checking for
    // Form::Default.
    static CastPolicy error() { return CastPolicy(Form::Error, {}); }
    static CastPolicy skip() { return CastPolicy(Form::Skip, {}); }

    Form form() const { return form_; }
    const ElementProperty& fallback() const { return fallback_; }  // Form::Default

    // "CastPolicy.Error", "CastPolicy.Skip", "CastPolicy.Default(0)".
    std::string token_literal() const;
    CastPolicy clone() const { return *this; }
    friend bool operator==(const CastPolicy& a, const CastPolicy& b) {
        // The fallback counts for the Default form alone: two Default policies with fallbacks 0
        // and 1 differ.
        return a.form_ == b.form_ && (a.form_ != Form::Default || a.fallback_ == b.fallback_);
    }

private:
    CastPolicy(Form f, ElementProperty v) : form_(f), fallback_(std::move(v)) {}
    Form form_;
    ElementProperty fallback_;
};

}  // namespace marrowvine::value::cast

namespace marrowvine::value {
using cast::CastPolicy;
}
