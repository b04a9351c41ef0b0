/*
 * Follows a path through nested values one segment at a time: an index needs an array, a name
 * needs a keyed container, and a mismatch ends the walk. The traverser walk owns its value and
 * carries the selected part forward, the descents hand back borrowed pointers, and the write and
 * the removal move a mutable cursor down from the root. Index steps go through one resolver, so
 * negative positions mean the same in reads, writes and removals. Value maps can be read by name,
 * but writes and removals step by name through property maps only.
 */
#include "value/json_path/path_access.hpp"

namespace marrowvine::value::json_path {

// A negative index counts back from the end: with length 5, -1 gives 4, -5 gives 0 and -6 gives
// none. An empty list has no position for either sign.
std::optional<std::size_t> resolve_index(std::int64_t index, std::size_t length) {
    if (index < 0) {
        // The magnitude of INT64_MIN does not fit; it is out of range of any list anyway.
        if (index == INT64_MIN) return std::nullopt;
        auto magnitude = static_cast<std::uint64_t>(-index);
        if (magnitude > length) return std::nullopt;
        return length - static_cast<std::size_t>(magnitude);
    }
    if (static_cast<std::uint64_t>(index) >= length) return std::nullopt;
    return static_cast<std::size_t>(index);
}

// A Compressed value gets the same word as a String. The views point at literals, so a fault can
// keep one after the value is gone.
std::string_view kind_word(const ElementProperty& value) {
    switch (value.kind()) {
        case PropertyKind::Null: return "null";
        case PropertyKind::String: return "string";
        case PropertyKind::Number: return "number";
        case PropertyKind::Boolean: return "boolean";
        case PropertyKind::Uuid: return "uuid";
        case PropertyKind::PropertyMap: return "object";
        case PropertyKind::Array: return "array";
        case PropertyKind::VertexRef: return "vertex";
        case PropertyKind::EdgeRef: return "edge";
        case PropertyKind::ValueMap: return "map";
        case PropertyKind::Compressed: return "string";
    }
    return "null";
}

std::optional<TraverserValue> walk_json_path(TraverserValue value, Segments segments) {
    for (const auto& seg : segments) {
        // Stays empty on a wrong container kind, a missing key or an index out of range, so one
        // test after the branches covers them.
        std::optional<TraverserValue> next;
        if (auto* c = value.as<tv::Computed>()) {
            ElementProperty& v = c->value;
            if (seg.is_index()) {
                if (v.is_array()) {
                    auto& items = v.items_mut();
                    if (auto pos = resolve_index(seg.index, items.size()))
                        next = TraverserValue::from(std::move(items[*pos]));
                }
            } else if (v.kind() == PropertyKind::PropertyMap) {
                if (ElementProperty* found = v.map_mut().get_mut(seg.name.view()))
                    next = TraverserValue::from(std::move(*found));
            } else if (v.is_value_map()) {
                // The lookup gives a pointer to const, so this value is copied, while the array
                // and property map branches move theirs out of the consumed container.
                if (const ElementProperty* found = v.vmap().get_str(seg.name.view()))
                    next = TraverserValue::from(*found);
            }
        } else if (auto* a = value.as<tv::Array>()) {
            if (seg.is_index())
                if (auto pos = resolve_index(seg.index, a->items.size())) next = std::move(a->items[*pos]);
        } else if (auto* r = value.as<tv::Record>()) {
            if (seg.is_name() && r->keys) {
                const auto& keys = *r->keys;
                // Bounded by both lists: a key without a matching value is not found. If a key
                // occurs twice, the first one wins.
                for (std::size_t i = 0; i < keys.size() && i < r->values.size(); ++i)
                    if (keys[i] == seg.name) {
                        next = std::move(r->values[i]);
                        break;
                    }
            }
        } else if (value.kind() == TvKind::Object) {
            if (seg.is_name()) {
                // This map is keyed by traverser values, so the name has to be wrapped as a
                // computed string before the lookup.
                auto key = TraverserValue::computed(ElementProperty::string(seg.name));
                if (const TraverserValue* found = value.object_map().get(key)) next = *found;
            }
        }
        if (!next) return std::nullopt;
        // The selected part already lives in next, apart from its container, so overwriting value
        // cannot destroy it.
        value = std::move(*next);
    }
    return value;
}

// The result points into the caller's value and lasts only as long as that value stays unchanged.
// With no segments it is the value itself.
const ElementProperty* descend_property(const ElementProperty& value, Segments segments) {
    const ElementProperty* cur = &value;
    for (const auto& seg : segments) {
        if (seg.is_index()) {
            if (!cur->is_array()) return nullptr;
            auto pos = resolve_index(seg.index, cur->items().size());
            if (!pos) return nullptr;
            cur = &cur->items()[*pos];
        } else if (cur->is_value_map()) {
            cur = cur->vmap().get_str(seg.name.view());
        } else if (cur->kind() == PropertyKind::PropertyMap) {
            cur = cur->map().get(seg.name.view());
        } else {
            return nullptr;
        }
        if (cur == nullptr) return nullptr;
    }
    return cur;
}

const ElementProperty* descend_properties(const PropertyMap& map, Segments segments) {
    if (segments.empty() || segments[0].is_index()) return nullptr;
    const ElementProperty* first = map.get(segments[0].name.view());
    if (first == nullptr) return nullptr;
    // With one segment the rest is empty, and the descent returns the property itself.
    return descend_property(*first, segments.subspan(1));
}

std::expected<void, error::PathWriteFault> write_below(ElementProperty& root, Segments segments, std::size_t start,
                                                       ElementProperty value) {
    using Fault = error::PathWriteFault;
    // Nothing is left to descend, so the new value replaces the root whole.
    if (start >= segments.size()) {
        root = std::move(value);
        return {};
    }
    ElementProperty* cur = &root;
    for (std::size_t i = start; i < segments.size(); ++i) {
        const auto& seg = segments[i];
        const bool last = i + 1 == segments.size();
        if (seg.is_index()) {
            if (!cur->is_array())
                return std::unexpected(Fault{Fault::IndexOnNonArray{prefix_text(segments, i), kind_word(*cur)}});
            auto& items = cur->items_mut();
            if (auto pos = resolve_index(seg.index, items.size())) {
                cur = &items[*pos];
                continue;
            }
            // Only a final, non-negative index equal to the length appends: in a list of 3, index
            // 3 adds an element, while 4 and -4 are refused.
            if (last && seg.index >= 0 && static_cast<std::uint64_t>(seg.index) == items.size()) {
                items.push_back(std::move(value));
                return {};
            }
            // Faults carry the text of the segments before the failing one, counted from segment 0
            // and not from start: for $.a[7] that is "$.a".
            return std::unexpected(Fault{Fault::IndexOutOfRange{prefix_text(segments, i), seg.index, items.size()}});
        }
        if (cur->kind() != PropertyKind::PropertyMap)
            return std::unexpected(Fault{Fault::KeyOnNonObject{prefix_text(segments, i), kind_word(*cur)}});
        auto& map = cur->map_mut();
        // An existing entry becomes the cursor. If it was the last segment, the loop ends and the
        // assignment after it overwrites the entry.
        if (ElementProperty* found = map.get_mut(seg.name.view())) {
            cur = found;
            continue;
        }
        // Everything below a missing key must be created, and only object levels can be. Looking
        // for an index before the insert keeps a refused write from leaving a half-built branch:
        // $.a.b[0] without "a" reports "$.a.b".
        for (std::size_t j = i + 1; j < segments.size(); ++j)
            if (segments[j].is_index()) return std::unexpected(Fault{Fault::MissingArray{prefix_text(segments, j)}});
        map.insert(seg.name, build_chain(segments.subspan(i + 1), std::move(value)));
        return {};
    }
    *cur = std::move(value);
    return {};
}

// Expects name segments only, which write_below checks first. Wrapping runs from the last segment
// outwards: b, c and the value 1 give {"b":{"c":1}}. No segments return the value as it came.
ElementProperty build_chain(Segments segments, ElementProperty value) {
    for (std::size_t i = segments.size(); i-- > 0;) {
        PropertyMap map;
        map.insert(segments[i].name, std::move(value));
        value = ElementProperty::property_map(std::move(map));
    }
    return value;
}

bool remove_below(ElementProperty& root, Segments segments, std::size_t start) {
    // The root itself cannot be removed here, so an empty remainder reports false.
    if (start >= segments.size()) return false;
    ElementProperty* cur = &root;
    for (std::size_t i = start; i < segments.size(); ++i) {
        const auto& seg = segments[i];
        const bool last = i + 1 == segments.size();
        if (seg.is_index()) {
            if (!cur->is_array()) return false;
            auto& items = cur->items_mut();
            auto pos = resolve_index(seg.index, items.size());
            if (!pos) return false;
            if (last) {
                // Later elements move down one place. The array stays in its parent even when this
                // empties it.
                items.erase(items.begin() + static_cast<std::ptrdiff_t>(*pos));
                return true;
            }
            cur = &items[*pos];
            continue;
        }
        if (cur->kind() != PropertyKind::PropertyMap) return false;
        auto& map = cur->map_mut();
        if (last) return map.remove(seg.name.view()).has_value();
        cur = map.get_mut(seg.name.view());
        if (cur == nullptr) return false;
    }
    // The last segment returns inside the loop on each branch, so this only completes the
    // function's return paths.
    return false;
}

}  // namespace marrowvine::value::json_path
