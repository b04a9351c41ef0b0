/*
 * Splits requested property keys into plain names and JSON paths, then looks the paths up for each
 * element or value. split() fixes each path's result text up front, and both append functions
 * reuse it, walking the paths in request order. render() works from the full key list instead, so
 * names and paths keep their original mix.
 */
#include "traversal/step/support/prop_path.hpp"

#include "value/json_path/path_access.hpp"
#include "value/literal/prop_key_literal.hpp"
#include "value/modulator.hpp"

namespace marrowvine::traversal::step::support {

std::pair<std::optional<std::vector<std::string>>, std::optional<PathKeys>> PathKeys::split(value::PropKeys keys) {
    auto names = std::move(keys).into_names();
    if (std::holds_alternative<value::PropKeys::All>(names)) return {std::nullopt, std::nullopt};
    if (auto* plain = std::get_if<value::PropKeys::Names>(&names)) return {std::move(*plain), std::nullopt};
    auto& given = std::get<value::PropKeys::Keys>(names);
    // Stays an empty list, not none, when each key is a path: none would mean every property.
    std::vector<std::string> plain;
    PathKeys pk;
    for (const auto& k : given) {
        if (k.is_name()) {
            plain.push_back(k.as_name().str());
            continue;
        }
        std::string text;
        value::json_path::write_segments(text, k.as_path().segments(), false);
        pk.paths.push_back(PathEntry{k.as_path(), value::SmallString(text)});
    }
    // Moved only after the loop, which reads the keys by reference. Keys a, path b, c leave two
    // names, one path and three entries here.
    pk.all_keys = std::move(given);
    return {std::move(plain), std::move(pk)};
}

void PathKeys::append(const value::PropertyMap* map, std::vector<value::SmallString>& keys,
                      std::vector<TraverserValue>& values, const Convert& convert) const {
    if (!map) return;
    for (const auto& entry : paths) {
        const value::ElementProperty* found = value::json_path::descend_properties(*map, entry.entry_path.segments());
        // A miss adds to neither vector, so keys and values stay paired by index.
        if (!found) continue;
        keys.push_back(entry.key_text);
        values.push_back(convert(found->to_logical()));
    }
}

void PathKeys::append_from_value(const value::GraphReader& g, const TraverserValue& v,
                                 std::vector<value::SmallString>& keys, std::vector<TraverserValue>& values) const {
    for (const auto& entry : paths) {
        auto found = value::resolve_json_path(g, v, entry.entry_path.segments());
        if (!found) continue;
        keys.push_back(entry.key_text);
        // Unlike append(), the resolved value goes in without a conversion.
        values.push_back(std::move(*found));
    }
}

std::string PathKeys::render() const {
    std::string out;
    for (std::size_t i = 0; i < all_keys.size(); ++i) {
        if (i) out += ", ";
        out += value::literal::script_prop_key(all_keys[i]);
    }
    return out;
}

}  // namespace marrowvine::traversal::step::support
