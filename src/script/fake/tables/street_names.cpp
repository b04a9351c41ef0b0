// The name part of street names.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 60> STREET_NAMES = std::to_array<std::string_view>({
    "Oak", "Maple", "Cedar", "Pine", "Elm", "Walnut", "Willow", "Birch", "Spruce", "Chestnut", "Hickory",
    "Magnolia", "Sycamore", "Poplar", "Aspen", "Washington", "Lincoln", "Jefferson", "Madison", "Franklin",
    "Jackson", "Adams", "Monroe", "Hamilton", "Grant", "Lake", "Hill", "Park", "Main", "Church", "Mill",
    "River", "Spring", "Meadow", "Forest", "Valley", "Ridge", "Sunset", "Highland", "Prospect", "Center",
    "Union", "Market", "Bridge", "Harbor", "Garden", "Orchard", "Railroad", "Summit", "Lakeview", "Fairview",
    "Riverside", "Woodland", "Cherry", "Dogwood", "Laurel", "Holly", "Juniper", "Cypress", "Hawthorn"
});

}  // namespace marrowvine::script::fake::tables
