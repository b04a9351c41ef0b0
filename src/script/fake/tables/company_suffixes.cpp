// Legal-form words of company names, without punctuation.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 12> COMPANY_SUFFIXES = std::to_array<std::string_view>({
    "Inc", "LLC", "Ltd", "Corp", "Group", "Holdings", "Partners", "Associates", "Industries", "Enterprises",
    "Company", "Limited"
});

}  // namespace marrowvine::script::fake::tables
