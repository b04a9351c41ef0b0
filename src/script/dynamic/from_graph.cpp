/*
 * Converts stored graph values into script values, recursing through lists and maps.
 * element_property_to_dynamic takes any kind: it hands null, text, number and boolean to
 * scalar_to_dynamic, tries text_pieces for lists, and calls itself for the items of other lists
 * and, through element_to_map, for map entries. It takes its argument by value and moves nested
 * content out of it instead of copying.
 */
#include "script/dynamic/from_graph.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lang/map.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/uuid.hpp"
#include "value/property_map.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::dynamic {

lang::ScriptValue compressed_to_dynamic(const value::CompressedText& value) {
    return lang::ScriptValue::string(value.text().str());
}

std::pair<std::string, lang::ScriptValue> element_to_map(std::string_view key, value::ElementProperty value) {
    return {std::string(key), element_property_to_dynamic(std::move(value))};
}

std::optional<lang::ScriptValue> scalar_to_dynamic(const value::ElementProperty& value) {
    using value::PropertyKind;
    switch (value.kind()) {
        case PropertyKind::Null: return lang::ScriptValue::unit();
        case PropertyKind::String: return lang::ScriptValue::string(value.str().str());
        case PropertyKind::Number: return number_to_dynamic(value.number());
        case PropertyKind::Boolean: return lang::ScriptValue::boolean(value.boolean_value());
        default: return std::nullopt;
    }
}

namespace {

// A list of two or more texts alone, made as one block of pieces: one allocation for all of its
// strings instead of one each. The block lives while any of its strings does, so it is made only
// for a list of bounded count and size (a script keeping one string keeps at most that much);
// none for any other list.
std::optional<lang::ScriptValue> text_pieces(const std::vector<value::ElementProperty>& items) {
    constexpr std::size_t kMostTexts = 4096;
    constexpr std::size_t kMostChars = 64 * 1024;
    // A single text gains nothing from a shared block, and an empty list has nothing to put in it.
    // 4096 texts still pass, 4097 do not.
    if (items.size() < 2 || items.size() > kMostTexts) return std::nullopt;
    std::size_t bytes = 0;
    for (const value::ElementProperty& item : items) {
        if (item.kind() != value::PropertyKind::String) return std::nullopt;
        bytes += item.str().view().size();
        // Tested per item, so an oversized list is dropped before any text is copied. The sum is
        // of bytes, not characters, and exactly 65536 still passes.
        if (bytes > kMostChars) return std::nullopt;
    }
    std::string chars;
    chars.reserve(bytes);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    ranges.reserve(items.size());
    for (const value::ElementProperty& item : items) {
        const std::string_view text = item.str().view();
        // Each range is offset and length, with the offset taken before the append: "ab" and "cde"
        // give (0, 2) and (2, 3) over "abcde".
        ranges.emplace_back(chars.size(), text.size());
        chars.append(text);
    }
    return lang::ScriptValue::string_pieces(chars, ranges);
}

}  // namespace

lang::ScriptValue element_property_to_dynamic(value::ElementProperty value) {
    using value::PropertyKind;
    switch (value.kind()) {
        case PropertyKind::Null:
        case PropertyKind::String:
        case PropertyKind::Number:
        // These four kinds are the ones scalar_to_dynamic answers, so the optional is never empty
        // here; a kind added to this group must be added there too.
        case PropertyKind::Boolean: return *scalar_to_dynamic(value);
        case PropertyKind::Uuid: return lang::ScriptValue::custom(tokens::uuid::ScriptUuid{value.uuid_value()});
        case PropertyKind::PropertyMap:
        case PropertyKind::VertexRef:
        case PropertyKind::EdgeRef: {
            lang::MapEntries entries;
            auto from = std::move(value.map_mut()).into_entries();
            entries.reserve(from.size());
            for (auto& entry : from) {
                auto [k, v] = element_to_map(entry.key.view(), std::move(entry.value));
                // Should a key come twice, the later value replaces the earlier one.
                entries.insert_or_assign(std::move(k), std::move(v));
            }
            return lang::ScriptValue::from_heap(new lang::MapObj(std::move(entries)));
        }
        case PropertyKind::Array: {
            // Must come before the loop below moves the items out; text_pieces only reads, so on
            // nullopt the list is still whole.
            if (auto texts = text_pieces(value.items())) return std::move(*texts);
            std::vector<lang::ScriptValue> items;
            items.reserve(value.items().size());
            for (auto& item : value.items_mut()) items.push_back(element_property_to_dynamic(std::move(item)));
            return lang::ScriptValue::array(std::move(items));
        }
        case PropertyKind::ValueMap:
            return lang::ScriptValue::custom(tokens::map::ScriptMap{std::move(value.vmap_mut())});
        case PropertyKind::Compressed: return compressed_to_dynamic(value.compressed_text());
    }
    return lang::ScriptValue::unit();
}

}  // namespace marrowvine::script::dynamic
