// What value_map() and element_map() list of a stored vertex, for a read
// that makes their maps straight from the store.
#pragma once

#include <string>
#include <vector>

namespace marrowvine::traversal::map_steps {

// The map value_map() or element_map() makes of a stored vertex when it is made of the
// vertex's own entries alone: which of them it lists. A read of stored
// elements straight into a caller's maps lists the same entries.
struct StoredMapShape {
    bool id = false;      // an "id" entry
    bool label = false;   // a "label" entry, for an element that has a label
    bool listed = false;  // each property value in a one-element list (value_map)
    const std::vector<std::string>* keys = nullptr;  // the property keys listed; null: every key
    bool needs_id = false;  // without an "id" entry, the element must have an id all the same
};

}  // namespace marrowvine::traversal::map_steps
