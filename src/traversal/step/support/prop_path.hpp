// The JSON-path keys of value_map() and element_map(): each path with the
// canonical "$" text that keys its value in the result.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traversal/traverser.hpp"
#include "value/prop_key.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::support {

struct PathEntry {
    value::json_path::JsonPath entry_path;
    value::SmallString key_text;
};

class PathKeys {
 public:
    std::vector<PathEntry> paths;
    std::vector<value::PropKey> all_keys;

    // The plain names (none: every property) and, when a key is a path, the path keys.
    static std::pair<std::optional<std::vector<std::string>>, std::optional<PathKeys>> split(value::PropKeys keys);

    using Convert = std::function<TraverserValue(value::ElementProperty)>;
    // Appends one entry per path that finds a value in the element's map; nothing without a map.
    void append(const value::PropertyMap* map, std::vector<value::SmallString>& keys,
                std::vector<TraverserValue>& values, const Convert& convert) const;
    void append_from_value(const value::GraphReader& g, const TraverserValue& v, std::vector<value::SmallString>& keys,
                           std::vector<TraverserValue>& values) const;
    std::string render() const;
    PathKeys clone() const { return *this; }
};

}  // namespace marrowvine::traversal::step::support
