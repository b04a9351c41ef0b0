// Seniority words of job titles; the two empty entries make a title without one.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 9> JOB_LEVELS = std::to_array<std::string_view>({
    "", "", "Junior", "Lead", "Principal", "Senior", "Chief", "Associate", "Staff"
});

}  // namespace marrowvine::script::fake::tables
