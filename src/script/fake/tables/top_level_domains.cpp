// Generic top-level domain labels.
// The count is part of the contract: it decides which entry a seed draws.
#include "script/fake/tables.hpp"

namespace marrowvine::script::fake::tables {

constinit const std::array<std::string_view, 6> TOP_LEVEL_DOMAINS = std::to_array<std::string_view>({
    "com", "net", "org", "info", "biz", "app"
});

}  // namespace marrowvine::script::fake::tables
