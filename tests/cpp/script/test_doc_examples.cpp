// Every example of the documentation table runs on the modern sample graph
// and yields the result its row states. Rows whose example needs a function
// that does not exist yet are listed; they pass while they fail for that
// reason, and fail the test as soon as they run, so the list cannot go stale.
#include <gtest/gtest.h>

#include <map>
#include <regex>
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
const std::map<std::string_view, std::string_view> kAwaitingEngineSupport = {};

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

// The example with every optimizer rule off: each traversal source of the
// script starts with the option that disables them.
std::string doc_without_optimizer(std::string_view example) {
    static const std::regex source(
        R"((^|[^\w.$"'])g\.(?=(v|e|add_v|add_e|inject|merge_v|merge_e|union|call|with|with_sack|with_side_effect)\())");
    static const std::string disabled = "$1g.with(\"optimizer.disabled\", [\"all\"]).";
    // String and character literals stay as written: a saved query's body holds traversals too.
    std::string out;
    std::size_t plain = 0;
    for (std::size_t i = 0; i < example.size(); ++i) {
        const char quote = example[i];
        if (quote != '"' && quote != '\'') continue;
        std::size_t end = i + 1;
        while (end < example.size() && example[end] != quote) end += example[end] == '\\' ? 2 : 1;
        end = std::min(end + 1, example.size());
        out += std::regex_replace(std::string(example.substr(plain, i - plain)), source, disabled);
        out += example.substr(i, end - i);
        plain = i = end;
        --i;
    }
    out += std::regex_replace(std::string(example.substr(plain)), source, disabled);
    return out;
}

// Error texts without what names the rewritten plan: the plan lines, plan
// positions, and script positions the inserted option shifts.
std::string doc_comparable(std::string text) {
    static const std::regex plan_lines("\n  plan:  [^\n]*\n[^\n]*");
    static const std::regex positions(R"(#[\d.]+|position \d+)");
    static const std::string inserted = "g.with(\"optimizer.disabled\", [\"all\"]).";
    for (std::size_t at; (at = text.find(inserted)) != std::string::npos;) text.replace(at, inserted.size(), "g.");
    return std::regex_replace(std::regex_replace(text, plan_lines, ""), positions, "#");
}

// A rewrite never changes an outcome: every example that runs gives the same
// result, or the same error, with the optimizer off. Profiles list the rules
// that fired, so examples that show one are left out.
TEST(DocExamples, EveryExampleGivesTheSameOutcomeWithoutTheOptimizer) {
    std::size_t compared = 0;  // a source pattern that matches nothing would compare nothing
    for (const docs::DocRow& row : docs::table()) {
        if (row.result == docs::kNotRun) continue;
        const std::string key = key_of(row);
        if (kAwaitingEngineSupport.contains(key) || kNotYetAvailable.contains(key)) continue;
        const std::string_view example = row.example;
        if (example.find("profile") != std::string_view::npos || example.find("explain") != std::string_view::npos) {
            continue;
        }
        const std::string off = doc_without_optimizer(example);
        if (off == example) continue;
        ++compared;
        EXPECT_EQ(doc_comparable(outcome_of(example)), doc_comparable(outcome_of(off))) << key << ": " << example;
    }
    EXPECT_GT(compared, 0u);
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
