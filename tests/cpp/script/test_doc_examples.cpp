// Every example of the documentation table runs on the modern sample graph
// and yields the result its row states. Rows whose example needs a function
// that does not exist yet are listed; they are skipped while they fail for
// that reason and checked like the others as soon as they run.
#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <string>
#include <string_view>

#include "script/docs.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace {

using terminal_result_testing::eval_on;
using terminal_result_testing::modern_graph;

// "section.name" of the rows whose example cannot run yet.
const std::set<std::string_view> kNotYetAvailable = {
#include "doc_examples_pending.inc"
};

// Rows whose example runs, but whose stated result needs engine work that is
// not there yet (optimizer rewrites, glob matching).
const std::set<std::string_view> kAwaitingEngineSupport = {
    "traversal.profile", "traversal.glob_path", "TraversalMetrics.to_json", "TraversalMetrics.to_map",
    "TraversalMetrics.to_table",
};

constexpr std::string_view kErrorPrefix = "error: ";

// The example's outcome as a row states it: a string as itself, unit as
// nothing, any other value as its text, a failure as "error: " and its text.
std::string outcome_of(std::string_view example) {
    const std::string script = "let doc_example_result = { " + std::string(example) +
                               " };\n"
                               "let t = type_of(doc_example_result);\n"
                               "if t == \"string\" { doc_example_result } else if t == \"()\" { \"\" }"
                               " else { doc_example_result.to_string() }";
    auto v = eval_on(modern_graph(), script);
    if (!v) return std::string(kErrorPrefix) + v.error().text();
    if (!v->is_string()) return "not a string: " + std::string(v->type_name());
    return std::string(v->as_string());
}

bool is_missing_feature(std::string_view outcome) {
    return outcome.starts_with(kErrorPrefix) && (outcome.find("Feature not implemented yet") != std::string::npos ||
                                                 outcome.find("Function not found") != std::string::npos ||
                                                 outcome.find("Variable not found") != std::string::npos);
}

std::string key_of(const docs::DocRow& row) { return std::string(row.section) + "." + std::string(row.name); }

TEST(DocExamples, EveryRunnableExampleYieldsItsStatedResult) {
    for (const docs::DocRow& row : docs::table()) {
        if (row.result == docs::kNotRun) continue;
        const std::string key = key_of(row);
        if (kAwaitingEngineSupport.contains(key)) continue;
        const std::string outcome = outcome_of(row.example);
        // A pending row is skipped only while its function is still missing;
        // once it runs, its stated result must hold like any other.
        if (kNotYetAvailable.contains(key)) {
            if (is_missing_feature(outcome)) continue;
            std::cout << "runs now, can leave the pending list: " << key << "\n";
        }
        if (row.result.empty()) {
            // Nothing worth showing (or a text over several lines): it must run.
            EXPECT_FALSE(outcome.starts_with(kErrorPrefix)) << key << ": " << row.example << "\n  got " << outcome;
        } else if (row.result.starts_with(kErrorPrefix)) {
            const std::string_view message = row.result.substr(kErrorPrefix.size());
            EXPECT_TRUE(outcome.starts_with(kErrorPrefix) && outcome.find(message) != std::string::npos)
                << key << ": " << row.example << "\n  expected " << row.result << "\n  got " << outcome;
        } else {
            EXPECT_EQ(outcome, row.result) << key << ": " << row.example;
        }
    }
}

TEST(DocExamples, PendingListNamesRowsOfTheTable) {
    std::set<std::string> keys;
    for (const docs::DocRow& row : docs::table()) keys.insert(key_of(row));
    for (std::string_view k : kNotYetAvailable) EXPECT_TRUE(keys.contains(std::string(k))) << k;
    for (std::string_view k : kAwaitingEngineSupport) EXPECT_TRUE(keys.contains(std::string(k))) << k;
}

}  // namespace
}  // namespace marrowvine::script
