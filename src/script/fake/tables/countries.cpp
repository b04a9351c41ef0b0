// Country names.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

// Read by the country method alone, which takes one entry by position, from United States at 0 to
// Estonia at 59. Names of several words are single entries and are printed unchanged. The address
// method adds no country, so nothing here has to agree with CITIES.
constinit const std::array<std::string_view, 60> COUNTRIES = std::to_array<std::string_view>({
    "United States", "Canada", "Mexico", "Brazil", "Argentina", "Chile", "Peru", "Colombia", "Venezuela",
    "Ecuador", "United Kingdom", "Ireland", "France", "Germany", "Spain", "Portugal", "Italy", "Netherlands",
    "Belgium", "Switzerland", "Austria", "Sweden", "Norway", "Denmark", "Finland", "Iceland", "Poland",
    "Czech Republic", "Hungary", "Greece", "Turkey", "Egypt", "Morocco", "Nigeria", "Kenya", "South Africa",
    "Ghana", "Ethiopia", "Israel", "Saudi Arabia", "United Arab Emirates", "India", "Pakistan", "Bangladesh",
    "China", "Japan", "South Korea", "Vietnam", "Thailand", "Malaysia", "Singapore", "Indonesia",
    "Philippines", "Australia", "New Zealand", "Russia", "Ukraine", "Romania", "Croatia", "Estonia"
});

}  // namespace marrowvine::script::fake::tables
