#include "value/predicate/type_of.hpp"

#include <algorithm>

namespace marrowvine::value::predicate {

std::optional<ValueType> type_of(const ElementProperty& value) {
    using K = ValueType::Kind;
    switch (value.kind()) {
        case PropertyKind::Null: return ValueType::of(K::Null);
        case PropertyKind::Boolean: return ValueType::of(K::Boolean);
        case PropertyKind::Number: return ValueType::of(value.number().is_int() ? K::Int64 : K::Float64);
        case PropertyKind::String:
        case PropertyKind::Compressed: return ValueType::of(K::String);
        case PropertyKind::Uuid: return ValueType::of(K::Uuid);
        case PropertyKind::VertexRef:
        case PropertyKind::EdgeRef: return std::nullopt;
        case PropertyKind::PropertyMap:
            for (const auto& e : value.map())
                if (!type_of(e.value)) return std::nullopt;
            return ValueType::of(K::Object);
        case PropertyKind::ValueMap:
            for (const auto& e : value.vmap())
                if (!type_of(e.value)) return std::nullopt;
            return ValueType::of(K::Object);
        case PropertyKind::Array: {
            std::vector<ValueType> distinct;
            for (const auto& item : value.items()) {
                auto t = type_of(item);
                if (!t) return std::nullopt;
                if (std::find(distinct.begin(), distinct.end(), *t) == distinct.end()) distinct.push_back(*t);
            }
            if (distinct.size() == 1) return ValueType::array_of(std::move(distinct[0]));
            return ValueType::array_of(ValueType::union_of(std::move(distinct)));
        }
    }
    return std::nullopt;
}

}  // namespace marrowvine::value::predicate
