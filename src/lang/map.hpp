// The map behind map values: the complete MapEntries and the heap object that
// holds them, for the files that build, read or iterate maps.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include <absl/container/btree_map.h>

#include "lang/value.hpp"

namespace marrowvine::lang {

struct MapObj final : HeapObj {
    MapEntries entries;
    // What the map's own blocks cost (the object, its nodes, its keys), when a literal built it
    // so and nothing changed its entries since: it may then serve a later run of a literal of
    // the same keys (take_literal_map). 0 otherwise.
    uint32_t literal_bytes = 0;
    MapObj() : HeapObj(ValueKind::Map) {}
    explicit MapObj(MapEntries e) : HeapObj(ValueKind::Map), entries(std::move(e)) {}
};

// A literal of at most this many keys may be served by the thread's spare map.
inline constexpr std::size_t kLiteralMapKeys = 4;

// The map a literal built that this thread gave up last, when its keys are `keys` in this order:
// taken, with every value (), for the literal to set in order (a loop passing `#{id: id}` to a
// call then allocates nothing for it). Null when the thread keeps none of those keys. While kept
// it counts as released memory, and as built again when taken.
MapObj* take_literal_map(std::span<const std::string> keys) noexcept;


}  // namespace marrowvine::lang
