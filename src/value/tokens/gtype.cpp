/*
 * Turns type names into type tokens, writes tokens as script or display text and tests them
 * against schema types. A GType is a form plus the payload that form uses: a ValueType for Value,
 * a StreamKind for Stream, nothing for the rest. Text, matching and equality all branch on the
 * form first and read the payload only where it applies.
 */
#include "value/tokens/gtype.hpp"

namespace marrowvine::value::gtype {

std::string_view display(StreamKind k) {
    switch (k) {
        case StreamKind::vertex: return "vertex";
        case StreamKind::edge: return "edge";
        case StreamKind::path: return "path";
        case StreamKind::graph: return "graph";
    }
    return "vertex";
}

std::optional<GType> GType::from_type_name(std::string_view name) {
    using K = ValueType::Kind;
    // Two names share one token, so "Integer" is written back by token() as "GType.LONG". The
    // comparison is case-sensitive: "long" falls through to none.
    if (name == "Long" || name == "Integer") return of_value(ValueType::of(K::Int64));
    if (name == "Float" || name == "Double") return of_value(ValueType::of(K::Float64));
    if (name == "String") return of_value(ValueType::of(K::String));
    if (name == "Boolean") return of_value(ValueType::of(K::Boolean));
    if (name == "UUID") return of_value(ValueType::of(K::Uuid));
    if (name == "Number") return number();
    if (name == "List") return list();
    if (name == "Map") return map();
    if (name == "Vertex") return stream(StreamKind::vertex);
    if (name == "Edge") return stream(StreamKind::edge);
    if (name == "Path") return stream(StreamKind::path);
    if (name == "Graph") return stream(StreamKind::graph);
    return std::nullopt;
}

std::string GType::token() const {
    using K = ValueType::Kind;
    std::string_view word;
    switch (form_) {
        case Form::Number: word = "NUMBER"; break;
        case Form::List: word = "LIST"; break;
        case Form::Map: word = "MAP"; break;
        case Form::Stream:
            switch (stream_) {
                case StreamKind::vertex: word = "VERTEX"; break;
                case StreamKind::edge: word = "EDGE"; break;
                case StreamKind::path: word = "PATH"; break;
                case StreamKind::graph: word = "GRAPH"; break;
            }
            break;
        case Form::Value:
            switch (value_.kind) {
                case K::Null: word = "NULL"; break;
                case K::Boolean: word = "BOOLEAN"; break;
                case K::Int64: word = "LONG"; break;
                case K::Float64: word = "DOUBLE"; break;
                case K::String: word = "STRING"; break;
                case K::Uuid: word = "UUID"; break;
                // An array or map held as a Value form writes the same word as the List or Map
                // form, though operator== keeps the two apart.
                case K::Array: word = "LIST"; break;
                case K::Object: word = "MAP"; break;
                case K::Union: return value_.display();
            }
            break;
    }
    return "GType." + std::string(word);
}

std::string GType::display() const {
    switch (form_) {
        case Form::Value: return value_.display();
        case Form::Number: return "number";
        case Form::List: return "list";
        case Form::Map: return "map";
        case Form::Stream: return std::string(gtype::display(stream_));
    }
    return {};
}

bool GType::matches(const ValueType& type) const {
    using K = ValueType::Kind;
    switch (form_) {
        case Form::Value: return value_ == type;
        // Number takes integers and floats alike, while a Value form needs an equal type: one made
        // of Int64 refuses Float64.
        case Form::Number: return type.kind == K::Int64 || type.kind == K::Float64;
        // Only the outer kind is looked at, so the element type plays no part.
        case Form::List: return type.kind == K::Array;
        case Form::Map: return type.kind == K::Object;
        case Form::Stream: return false;
    }
    return false;
}

bool operator==(const GType& a, const GType& b) {
    // Different forms are unequal before any payload is read; Number, List and Map have no payload
    // to compare.
    if (a.form_ != b.form_) return false;
    if (a.form_ == GType::Form::Value) return a.value_ == b.value_;
    if (a.form_ == GType::Form::Stream) return a.stream_ == b.stream_;
    return true;
}

}  // namespace marrowvine::value::gtype
