/*
 * Turns single JSON values into typed C++ values or into one kind of refusal. Each reader takes
 * the value, the pointer to its place and a phrase for what it should be; on a mismatch the
 * message is built from that phrase and found(), and invalid() renders the pointer into the error.
 * No state is shared: callers extend the pointer with child() as they descend and receive errors
 * through std::expected.
 */
#include "graph/schema/parse.hpp"

#include <cmath>
#include <fmt/format.h>
#include <unordered_set>

namespace marrowvine::graph::schema::parse {

using value::PhysicalValue;

// Works on a copy, so a caller can derive pointers for many siblings from the same parent.
Pointer Pointer::child(std::string_view segment) const {
    Pointer p = *this;
    p.segments_.emplace_back(segment);
    return p;
}

std::string Pointer::render() const {
    if (segments_.empty()) return "/";
    std::string out;
    for (const auto& s : segments_) {
        out += '/';
        for (char c : s) {
            // Escapes one character at a time, so the "~" of an escape is not escaped again: the
            // segment "a/b~c" comes out as "a~1b~0c".
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out += c;
        }
    }
    return out;
}

Refusal invalid(const Pointer& at, std::string reason, std::string hint) {
    return Refusal(Refusal::InvalidSchema{at.render(), std::move(reason), std::move(hint)});
}

std::string_view found(const PhysicalValue& v) {
    switch (v.kind) {
        case PhysicalValue::Kind::Null: return "null";
        case PhysicalValue::Kind::Bool: return "a boolean";
        case PhysicalValue::Kind::Int:
        case PhysicalValue::Kind::Float: return "a number";
        case PhysicalValue::Kind::Str: return "a string";
        case PhysicalValue::Kind::Array: return "an array";
        case PhysicalValue::Kind::Object: break;
    }
    return "an object";
}

std::expected<const std::vector<value::PhysicalEntry>*, Refusal> object(const PhysicalValue& v, const Pointer& at,
                                                                       std::string_view what) {
    if (v.kind != PhysicalValue::Kind::Object)
        return std::unexpected(invalid(at, fmt::format("{} must be an object, found {}", what, found(v))));
    const auto& entries = v.object;
    auto repeated = [&](std::string_view key) {
        return std::unexpected(invalid(at, fmt::format("duplicate key '{}'", key), "Each key may appear once in a JSON object."));
    };
    // Small objects are compared pairwise without allocating, at most 120 comparisons for 16
    // entries. Larger ones use a set of views that borrow the key text from v.
    if (entries.size() > 16) {
        std::unordered_set<std::string_view> seen;
        for (const auto& e : entries)
            if (!seen.insert(e.key.view()).second) return repeated(e.key.view());
    } else {
        for (std::size_t i = 0; i < entries.size(); ++i)
            for (std::size_t j = 0; j < i; ++j)
                if (entries[j].key.view() == entries[i].key.view()) return repeated(entries[i].key.view());
    }
    // Borrowed from v, which must outlive the use of the result.
    return &entries;
}

std::expected<std::string, Refusal> string(const PhysicalValue& v, const Pointer& at, std::string_view what) {
    if (v.kind == PhysicalValue::Kind::Str) return std::string(v.str.view());
    return std::unexpected(invalid(at, fmt::format("{} must be a string, found {}", what, found(v))));
}

std::expected<value::Number, Refusal> number(const PhysicalValue& v, const Pointer& at, std::string_view what) {
    if (v.kind == PhysicalValue::Kind::Int) return value::Number::integer(v.i);
    // -0.0 compares equal to 0.0 and is replaced; NaN and the infinities fail isfinite and go on
    // to the refusal.
    if (v.kind == PhysicalValue::Kind::Float && std::isfinite(v.f)) return value::Number::floating(v.f == 0.0 ? 0.0 : v.f);
    return std::unexpected(invalid(at, fmt::format("{} must be a number, found {}", what, found(v))));
}

std::expected<std::uint64_t, Refusal> count(const PhysicalValue& v, const Pointer& at, std::string_view what) {
    if (v.kind == PhysicalValue::Kind::Int) {
        // Only the Int kind is accepted: a float such as 3.0 is refused below, and -1 is refused
        // here with its value in the message.
        if (v.i >= 0) return static_cast<std::uint64_t>(v.i);
        return std::unexpected(invalid(at, fmt::format("{} must be a non-negative integer, found {}", what, v.i)));
    }
    return std::unexpected(invalid(at, fmt::format("{} must be a non-negative integer, found {}", what, found(v))));
}

std::expected<bool, Refusal> boolean(const PhysicalValue& v, const Pointer& at, std::string_view what) {
    if (v.kind == PhysicalValue::Kind::Bool) return v.b;
    return std::unexpected(invalid(at, fmt::format("{} must be true or false, found {}", what, found(v))));
}

value::ElementProperty json_value(const PhysicalValue& v) { return value::physical::lift_untyped(v.clone()); }

std::string_view key_static(std::string_view key) {
    static constexpr std::string_view kKeys[] = {"minimum",  "maximum",   "pattern",          "minItems",
                                                 "minLength", "maxLength", "exclusiveMinimum", "exclusiveMaximum"};
    for (std::string_view k : kKeys)
        if (k == key) return k;
    // The returned views point at static text, so they stay valid after the argument's storage is
    // gone.
    return "maxItems";
}

}  // namespace marrowvine::graph::schema::parse
