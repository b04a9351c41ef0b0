// The step-name spelling's table of registered name pairs is filled from the script registrations.
#include <gtest/gtest.h>

#include "script/registry.hpp"
#include "traversal/spelling.hpp"

namespace marrowvine::script {
namespace {

TEST(RegisteredNames, TheSpellingTableHoldsTheRegisteredPairs) {
    registry::install_registered_names();
    const auto& pairs = traversal::spelling::registered_pairs();
    ASSERT_TRUE(pairs.contains("group_count"));
    EXPECT_EQ(pairs.at("group_count"), "groupCount");
    ASSERT_TRUE(pairs.contains("has_label"));
    EXPECT_EQ(pairs.at("has_label"), "hasLabel");
    // Only names whose camelCase form is registered too.
    for (const auto& [snake, camel] : pairs) EXPECT_EQ(camel, traversal::spelling::camel_case(snake));
}

}  // namespace
}  // namespace marrowvine::script
