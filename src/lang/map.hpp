// The map behind map values: the complete MapEntries and the heap object that
// holds them, for the files that build, read or iterate maps.
#pragma once

#include <string>
#include <utility>

#include <absl/container/btree_map.h>

#include "lang/value.hpp"

namespace marrowvine::lang {

struct MapObj final : HeapObj {
    MapEntries entries;
    MapObj() : HeapObj(ValueKind::Map) {}
    explicit MapObj(MapEntries e) : HeapObj(ValueKind::Map), entries(std::move(e)) {}
};

}  // namespace marrowvine::lang
