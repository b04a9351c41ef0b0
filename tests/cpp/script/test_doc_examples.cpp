// Every example of the documentation table runs on the modern sample graph
// and yields the result its row states. Rows whose example needs a function
// that does not exist yet are listed; they pass while they fail for that
// reason, and fail the test as soon as they run, so the list cannot go stale.
#include <gtest/gtest.h>

#include <map>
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

// Rows that are not run: their example runs, but its stated result needs
// engine work that is not there yet, named next to each.
const std::map<std::string_view, std::string_view> kAwaitingEngineSupport = {
    {"traversal.profile", "the stated rules applied need the count_pushdown optimizer rewrite"},
    {"traversal.glob_path", "needs glob matching over the file tree source"},
    {"TraversalMetrics.to_json", "the stated rules applied need the count_pushdown optimizer rewrite"},
    {"TraversalMetrics.to_map", "the stated rules applied need the count_pushdown optimizer rewrite"},
    {"TraversalMetrics.to_table", "the stated plan needs the count_pushdown optimizer rewrite of v().count()"},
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

// Whether the example's outcome is the result its row states. An empty result
// (nothing worth showing, or a text over several lines) asks only that it runs;
// an "error: " result, that it fails with that message.
bool yields_stated_result(const docs::DocRow& row, const std::string& outcome) {
    if (row.result.empty()) return !outcome.starts_with(kErrorPrefix);
    if (row.result.starts_with(kErrorPrefix)) {
        return outcome.starts_with(kErrorPrefix) &&
               outcome.find(row.result.substr(kErrorPrefix.size())) != std::string::npos;
    }
    return outcome == row.result;
}

TEST(DocExamples, EveryRunnableExampleYieldsItsStatedResult) {
    for (const docs::DocRow& row : docs::table()) {
        // The table marks the examples that need a file, a store, saved queries or a
        // compression definition, none of which the sample graph has; they are not run.
        if (row.result == docs::kNotRun) continue;
        const std::string key = key_of(row);
        if (kAwaitingEngineSupport.contains(key)) continue;
        const std::string outcome = outcome_of(row.example);
        if (kNotYetAvailable.contains(key)) {
            if (is_missing_feature(outcome)) continue;
            ADD_FAILURE() << key << " runs now: remove it from doc_examples_pending.inc; it gave " << outcome;
        }
        EXPECT_TRUE(yields_stated_result(row, outcome))
            << key << ": " << row.example << "\n  expected " << (row.result.empty() ? "to run" : row.result)
            << "\n  got " << outcome;
    }
}

TEST(DocExamples, PendingListNamesRowsOfTheTable) {
    std::set<std::string> keys;
    for (const docs::DocRow& row : docs::table()) keys.insert(key_of(row));
    for (std::string_view k : kNotYetAvailable) EXPECT_TRUE(keys.contains(std::string(k))) << k;
    for (const auto& awaiting : kAwaitingEngineSupport)
        EXPECT_TRUE(keys.contains(std::string(awaiting.first))) << awaiting.first;
}

}  // namespace
}  // namespace marrowvine::script
