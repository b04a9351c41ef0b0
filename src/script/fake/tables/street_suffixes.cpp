// Street-type words.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 13> STREET_SUFFIXES = std::to_array<std::string_view>({
    "Street", "Avenue", "Road", "Lane", "Drive", "Court", "Place", "Boulevard", "Way", "Terrace", "Circle",
    "Parkway", "Trail"
});

}  // namespace marrowvine::script::fake::tables
