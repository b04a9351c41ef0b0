#include "script/saved_query/plain_args.hpp"

#include <algorithm>
#include <cmath>

#include "lang/map.hpp"
#include "lang/split_text.hpp"
#include "script/tokens/uuid.hpp"

namespace marrowvine::script::saved_query {

namespace {

using graph::schema::JsonType;
using graph::schema::PropertySchema;
using lang::ScriptValue;
using lang::ValueKind;

bool lists(const PropertySchema& node, JsonType t) {
    return std::find(node.types->begin(), node.types->end(), t) != node.types->end();
}

}  // namespace

PlainSchema::PlainSchema(const PropertySchema& schema) { add(schema); }

std::int32_t PlainSchema::add(const PropertySchema& schema) {
    const auto at = static_cast<std::int32_t>(nodes_.size());
    nodes_.emplace_back();
    // A format, a union or a constraint decides by more than the kind: none of it is read here.
    if (schema.format || schema.any_of || (schema.constraints && !schema.constraints->is_empty())) return at;
    std::uint8_t kinds = 0;
    if (!schema.types) {
        // No type: every value passes as it is (a uuid too), as does every kind below.
        kinds = kNull | kBool | kInteger | kFloat | kString | kArray | kObject | kUuid;
    } else {
        if (lists(schema, JsonType::Null)) kinds |= kNull;
        if (lists(schema, JsonType::Boolean)) kinds |= kBool;
        // An integer where only "number" is listed is made a float: not unchanged.
        if (lists(schema, JsonType::Integer)) kinds |= kInteger;
        if (lists(schema, JsonType::Number)) kinds |= kFloat;
        if (lists(schema, JsonType::String)) kinds |= kString;
        if (lists(schema, JsonType::Array)) kinds |= kArray;
        if (lists(schema, JsonType::Object)) kinds |= kObject;
    }
    // Declared or required keys, or keys refused, are checked and coerced entry by entry.
    if (!schema.properties.empty() || !schema.required.empty() || schema.additional_properties == false)
        kinds &= static_cast<std::uint8_t>(~kObject);
    std::int32_t items = kAnyItems;
    if (schema.items && (kinds & kArray)) items = add(*schema.items);
    nodes_[at] = Node{kinds, items};
    return at;
}

bool PlainSchema::admits(const ScriptValue& value, std::uint64_t depth) const {
    return !nodes_.empty() && admits(0, value, depth);
}

const PlainSchema::Node& PlainSchema::node_at(std::int32_t at) const {
    static constexpr Node kAny{kNull | kBool | kInteger | kFloat | kString | kArray | kObject | kUuid, kAnyItems};
    return at == kAnyItems ? kAny : nodes_[static_cast<std::size_t>(at)];
}

bool PlainSchema::admits(std::int32_t at, const ScriptValue& value, std::uint64_t depth) const {
    const Node& node = node_at(at);
    switch (value.kind()) {
        case ValueKind::Unit: return node.kinds & kNull;
        case ValueKind::Bool: return node.kinds & kBool;
        case ValueKind::Int: return node.kinds & kInteger;
        // Negative zero is stored as positive zero.
        case ValueKind::Float: return (node.kinds & kFloat) && !(value.as_float() == 0.0 && std::signbit(value.as_float()));
        case ValueKind::String: return node.kinds & kString;
        case ValueKind::Array: {
            if (!(node.kinds & kArray) || depth == 0) return false;
            // Lists of texts (ids, names) are the common argument: their items are read in one pass.
            const bool texts = node_at(node.items).kinds & kString;
            // A split text not read yet holds texts only: it is not made to be read here.
            if (lang::split_text_of(value)) return texts;
            for (const ScriptValue& item : value.as_array())
                if (!(texts && item.is_string()) && !admits(node.items, item, depth - 1)) return false;
            return true;
        }
        case ValueKind::Map: {
            if (!(node.kinds & kObject) || depth == 0) return false;
            for (const auto& [key, item] : value.as_map())
                if (!admits(kAnyItems, item, depth - 1)) return false;
            return true;
        }
        case ValueKind::Custom: return (node.kinds & kUuid) && value.try_cast<tokens::uuid::ScriptUuid>() != nullptr;
        default: return false;  // cells, characters, ranges, functions: the general route reads or refuses them
    }
}

}  // namespace marrowvine::script::saved_query
