#pragma once
// GType: the type token of P.typeOf(..) and the casts (GType.LONG, GType.VERTEX, ...),
// and StreamKind, the kinds of traverser values that are not property values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "value/value_type.hpp"

namespace marrowvine::value::gtype {

enum class StreamKind : std::uint8_t { vertex, edge, path, graph };
std::string_view display(StreamKind k);  // "vertex", "edge", "path", "graph"

inline constexpr std::string_view TYPE_NAME = "marrowvine::value::gtype::GType";

class GType {
public:
    enum class Form : std::uint8_t { Value, Number, List, Map, Stream };

    static GType of_value(ValueType type) { return GType(Form::Value, std::move(type), StreamKind::vertex); }
    static GType number() { return GType(Form::Number, {}, StreamKind::vertex); }
    static GType list() { return GType(Form::List, {}, StreamKind::vertex); }
    static GType map() { return GType(Form::Map, {}, StreamKind::vertex); }
    static GType stream(StreamKind k) { return GType(Form::Stream, {}, k); }

    // The token for a Java-style type name ("Long", "Integer", "String", "Vertex" ...), or none.
    static std::optional<GType> from_type_name(std::string_view name);

    Form form() const { return form_; }
    const ValueType& value_type() const { return value_; }  // Form::Value
    StreamKind stream_kind() const { return stream_; }      // Form::Stream

    // Script text: "GType.LONG"; a union value type writes its own display text alone.
    std::string token() const;
    // "int64", "number", "list", "map", "vertex" ...
    std::string display() const;
    // Whether a property value of the given schema type is of this type.
    bool matches(const ValueType& type) const;

    GType clone() const { return *this; }
    friend bool operator==(const GType& a, const GType& b);

private:
    GType(Form f, ValueType v, StreamKind s) : form_(f), value_(std::move(v)), stream_(s) {}
    Form form_;
    ValueType value_;
    StreamKind stream_;
};

}  // namespace marrowvine::value::gtype

namespace marrowvine::value {
using gtype::GType;
using gtype::StreamKind;
}
