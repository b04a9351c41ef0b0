// Roles of job titles.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 12> JOB_ROLES = std::to_array<std::string_view>({
    "Engineer", "Manager", "Designer", "Architect", "Consultant", "Specialist", "Developer", "Administrator",
    "Coordinator", "Director", "Scientist", "Analyst"
});

}  // namespace marrowvine::script::fake::tables
