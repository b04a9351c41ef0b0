/*
 * Checks the registered step functions from two sides: as a table of entries with names, argument
 * counts, parameter texts and docs, and as calls made from scripts. The table tests share one
 * registry, built on first use, and read pointers into it, so it has to stay alive and unchanged
 * while they run. The call tests use a fixture that builds a registry and an engine for each test.
 * Both set up the registry in the same order: tokens, the traversal's display name, then the
 * steps.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"
#include "lang/display_text.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/register/steps.hpp"
#include "script/register/tokens.hpp"
#include "script/registry.hpp"
#include "script/traversal_value.hpp"

#include "engine_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

using source::ScriptGraphTraversalSource;

// Tokens first (their display names), then the traversal's display name, then the steps.
struct StepRegistry {
    registry::Registry reg;
    StepRegistry() {
        register_::tokens::register_all(reg);
        reg.register_type_with_name<ScriptGraphTraversalSource>("GraphTraversalSource");
        register_::steps::register_all(reg);
    }
    const lang::ScriptModule& main() { return reg.main_module(); }
};

// Built on the first call and kept until the program ends, so the entry pointers that
// step_entries() hands out stay valid from one test to the next.
StepRegistry& shared_steps() {
    static StepRegistry r;
    return r;
}

// The step functions: those whose first parameter is the traversal.
std::vector<const lang::FnEntry*> step_entries() {
    std::vector<const lang::FnEntry*> out;
    const std::string traversal = registry::type_name<ScriptGraphTraversalSource>();
    // Binds by reference because the address of each entry is kept. An entry without parameters is
    // ruled out before params[0] is read, and registration order is preserved, which the table
    // order test relies on.
    for (const auto& f : shared_steps().main().functions())
        if (!f.params.empty() && f.params[0].custom == lang::custom_type_of<ScriptGraphTraversalSource>())
            out.push_back(&f);
    return out;
}

TEST(RegisterSteps, CountsOfNamesAndRegistrations) {
    auto entries = step_entries();
    // Each overload and each argument count is an entry of its own, so 738 entries share 188
    // names. A new overload changes this number alone; a new step or alias changes the count of
    // names as well.
    EXPECT_EQ(entries.size(), 738u);
    std::set<std::string> names;
    for (const auto* f : entries) names.insert(f->name);
    EXPECT_EQ(names.size(), 188u);
    std::multiset<std::string> all;
    for (const auto* f : entries) all.insert(f->name);
    EXPECT_TRUE(names.contains("has_label"));
    EXPECT_TRUE(names.contains("hasLabel"));
    for (const char* n : {"v", "V", "e", "E", "in", "in_", "as", "as_", "is", "is_", "has_value_any", "groupCount",
                          "withSideEffect", "toE", "to_e"})
        EXPECT_TRUE(names.contains(n)) << n;
}

TEST(RegisterSteps, FirstRegistrationsFollowTheTableOrder) {
    auto entries = step_entries();
    std::vector<std::string> first;
    // The receiver is a parameter too, so one is taken off: V() has one parameter and reads V/0.
    // V/1 and v/1 come twice because two one-argument forms are registered, each under both names.
    for (std::size_t i = 0; i < 12 && i < entries.size(); ++i)
        first.push_back(entries[i]->name + "/" + std::to_string(entries[i]->params.size() - 1));
    EXPECT_EQ(first, (std::vector<std::string>{"V/0", "v/0", "V/1", "v/1", "V/1", "v/1", "E/0", "e/0", "E/1", "e/1",
                                               "E/1", "e/1"}));
    // has_id with one value, then with one array, each under both names.
    std::vector<std::string> has_id;
    for (const auto* f : entries)
        if (f->name == "has_id" || f->name == "hasId") has_id.push_back(f->name + "/" + std::to_string(f->params.size() - 1));
    // Stops the test when there are too few entries, as begin() + 4 would otherwise run past the
    // end.
    ASSERT_GE(has_id.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(has_id.begin(), has_id.begin() + 4),
              (std::vector<std::string>{"has_id/1", "hasId/1", "has_id/1", "hasId/1"}));
    // A variadic family: every count under every name before the next count.
    std::vector<std::string> vargs;
    // More than two parameters means at least two arguments after the receiver, which leaves out
    // the one-argument forms. Counts 2 to 10 under two names give 9 * 2 = 18 entries, from V/2 at
    // index 0 to v/10 at index 17.
    for (const auto* f : entries)
        if ((f->name == "V" || f->name == "v") && f->params.size() > 2) vargs.push_back(f->name + "/" + std::to_string(f->params.size() - 1));
    ASSERT_EQ(vargs.size(), 18u);
    EXPECT_EQ(vargs[0], "V/2");
    EXPECT_EQ(vargs[1], "v/2");
    EXPECT_EQ(vargs[17], "v/10");
}

TEST(RegisterSteps, DescriptionsNameTheTraversalAndAliasesShareDocs) {
    std::map<std::string, std::vector<std::string>> docs;
    for (const auto* f : step_entries()) {
        ASSERT_FALSE(f->param_info.empty()) << f->name;
        EXPECT_EQ(f->param_info.front(), "_: &mut GraphTraversalSource") << f->name;
        // The first entry of a name supplies its doc, so later overloads play no part in the alias
        // comparison.
        if (!docs.contains(f->name)) docs[f->name] = f->doc;
    }
    for (auto [a, b] : {std::pair{"V", "v"}, {"withSack", "with_sack"}, {"group_count", "groupCount"}})
        EXPECT_EQ(docs[a], docs[b]) << a;
    const lang::FnEntry* limit = nullptr;
    // Two parameters are the receiver and one argument; the expected list still has three texts
    // because the return type comes last.
    for (const auto* f : step_entries())
        if (f->name == "limit" && f->params.size() == 2) limit = f;
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->param_info,
              (std::vector<std::string>{"_: &mut GraphTraversalSource", "_: i64", "GraphTraversalSource"}));
}

// Drops each underscore and raises the letter after it, so group_count gives groupCount. A
// trailing underscore just vanishes.
std::string camel_of(const std::string& snake) {
    std::string out;
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = true;
            continue;
        }
        // The cast to unsigned char is needed because toupper is undefined for negative char
        // values other than EOF.
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

// Puts an underscore before every capital and lowers it, so groupCount gives group_count. A
// leading capital gets one as well: V would give _v, which is why the spelling test skips
// one-letter names.
std::string snake_of(const std::string& camel) {
    std::string out;
    for (char c : camel) {
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '_';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

TEST(RegisterSteps, EveryStepHasItsSnakeAndCamelSpelling) {
    std::set<std::string> names;
    for (const auto* f : step_entries()) names.insert(f->name);
    // Steps registered under their snake_case name only.
    const std::set<std::string> snake_only = {"has_p", "has_value_any", "has_value_p", "where_p", "where_t"};
    for (const auto& n : names) {
        if (n.size() < 2 || n.back() == '_' || snake_only.contains(n)) continue;
        if (n.find('_') != std::string::npos) {
            EXPECT_TRUE(names.contains(camel_of(n))) << n;
        }
        // snake_of() changes a name only if it holds a capital, so this picks out the camelCase
        // names and covers the reverse direction.
        if (n != snake_of(n)) {
            EXPECT_TRUE(names.contains(snake_of(n))) << n;
        }
    }
    for (auto [a, b] : {std::pair{"v", "V"}, {"e", "E"}, {"in", "in_"}, {"as", "as_"}, {"is", "is_"},
                        {"has_label", "hasLabel"}, {"to_e", "toE"}}) {
        EXPECT_TRUE(names.contains(a)) << a;
        EXPECT_TRUE(names.contains(b)) << b;
    }
}

class StepCalls : public ::testing::Test {
protected:
    StepCalls() {
        // The shared registry cannot serve here: publish() takes its registry by move, and the
        // table tests still read theirs.
        registry::Registry reg;
        register_::tokens::register_all(reg);
        reg.register_type_with_name<ScriptGraphTraversalSource>("GraphTraversalSource");
        register_::steps::register_all(reg);
        publish(engine_, std::move(reg));
        push_sources(scope_, false);
    }
    std::expected<lang::ScriptValue, lang::ScriptEvalError> eval(const std::string& s) {
        // Evaluates in a copy, so that a variable declared by one script does not reach the next
        // through scope_.
        lang::EngineScope scope = scope_;
        return engine_.eval_text(scope, s);
    }
    std::size_t steps_of(const std::string& s) { return script_traversal(engine_, scope_, s).steps.size(); }
    lang::ScriptEngine engine_;
    lang::EngineScope scope_;
};

TEST_F(StepCalls, EachSpellingRecordsOneStepAndLeavesTheReceiver) {
    EXPECT_EQ(steps_of("g.V()"), 1u);
    EXPECT_EQ(steps_of("g.v().count()"), 2u);
    // A step call yields a new traversal: after two limit() calls on it, a still holds the single
    // step of g.v().
    EXPECT_EQ(steps_of("let a = g.v(); let b = a.limit(1); let c = a.limit(2); a"), 1u);
    EXPECT_EQ(steps_of("g.v([1, 2]).has_label(\"person\").hasLabel(\"x\")"), 3u);
    EXPECT_EQ(steps_of("let t = g.v(); let f = || t; t.out()"), 2u);
}

TEST_F(StepCalls, WrongArgumentTypesFindNoFunction) {
    // Neither a float nor a string is converted to the i64 that limit() takes, so the function
    // lookup itself fails.
    for (const char* s : {"g.limit(1.5)", "g.v().limit(\"x\")"}) {
        auto r = eval(s);
        ASSERT_FALSE(r) << s;
        EXPECT_EQ(r.error().kind(), lang::ErrorKind::FunctionNotFound) << s;
    }
}

}  // namespace
}  // namespace marrowvine::script::testing
