// The reserved example domains, so generated addresses never reach anyone.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 3> EMAIL_DOMAINS = std::to_array<std::string_view>({
    "example.com", "example.org", "example.net"
});

}  // namespace marrowvine::script::fake::tables
