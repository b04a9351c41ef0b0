// Fields of work of job titles.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 15> JOB_AREAS = std::to_array<std::string_view>({
    "Product", "Marketing", "Sales", "Finance", "Security", "Research", "Operations", "Design", "Support",
    "Quality", "Legal", "Data", "Network", "Infrastructure", "Customer"
});

}  // namespace marrowvine::script::fake::tables
