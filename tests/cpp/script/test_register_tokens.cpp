/*
 * Checks what token registration puts into a registry: how many functions, modules and constants,
 * in which order, and with which parameter texts and docs. Registration runs once, and the tests
 * share its frozen result and only read it. Two lookup helpers return pointers into that result,
 * or null when nothing matches, so each test asserts a pointer before reading through it.
 */
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/register/tokens.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::testing {
namespace {

struct TokenRegistry {
    registry::Registry reg;
    registry::Registry::Published pub;
    TokenRegistry() {
        register_::tokens::register_all(reg);
        // Freezing consumes the registry, so from here on the tests read pub and not reg.
        pub = std::move(reg).freeze();
    }
};

TokenRegistry& registrations() {
    static TokenRegistry r;
    return r;
}

// The arity counts every parameter, receiver included: the method eq is found in the main module
// with 2, the function eq in module P with 1. nth is counted down only once name and arity agree,
// so 0 gives the first overload and 1 the second.
const lang::FnEntry* find(const lang::ScriptModule& m, std::string_view name, std::size_t arity,
                          std::size_t nth = 0) {
    for (const auto& f : m.functions())
        if (f.name == name && f.params.size() == arity && nth-- == 0) return &f;
    return nullptr;
}

// The pointer is borrowed from the shared registrations, which own the module until the program
// ends.
const lang::ScriptModule* static_module(std::string_view name) {
    for (const auto& [n, m] : registrations().pub.statics)
        if (n == name) return m.get();
    return nullptr;
}

TEST(RegisterTokens, TotalsOfOneRun) {
    const auto& pub = registrations().pub;
    // 281 of the namespaces, 13 of Set and 16 of the non-string-key map.
    EXPECT_EQ(pub.main->functions().size(), 281u + 13u + 16u);
    // The 21 namespaces and the Set module.
    EXPECT_EQ(pub.statics.size(), 22u);
    EXPECT_EQ(pub.globals.size(), 3u);
    // Static and global modules are summed together, so a constant moved from one kind to the
    // other leaves the total at 99.
    std::size_t constants = 0;
    for (const auto& [n, m] : pub.statics) constants += m->variables().size();
    for (const auto& m : pub.globals) constants += m->variables().size();
    EXPECT_EQ(constants, 99u);
    std::vector<std::string> order;
    for (const auto& [n, m] : pub.statics) order.push_back(n);
    EXPECT_EQ(order, (std::vector<std::string>{"By", "P", "TextP", "Column", "Scope", "SchemaMode", "Pop",
                                               "Cardinality", "Direction", "Merge", "Operator", "Barrier",
                                               "WithOptions", "Set", "GType", "CastPolicy", "Order", "Pick", "UUID",
                                               "T", "ProfileType", "V"}));
}

TEST(RegisterTokens, GetterAndMethodDescriptions) {
    const auto& main = *registrations().pub.main;
    const lang::FnEntry* keys = find(main, "get$keys", 1);
    ASSERT_NE(keys, nullptr);
    EXPECT_EQ(keys->param_info, (std::vector<std::string>{"_: &mut ColumnTokens", "Column"}));
    EXPECT_TRUE(keys->doc.empty());
    const lang::FnEntry* eq = find(main, "eq", 2);
    ASSERT_NE(eq, nullptr);
    ASSERT_EQ(eq->param_info.size(), 3u);
    // Only the receiver and the return type are fixed; the argument's text between them is left
    // open.
    EXPECT_EQ(eq->param_info.front(), "_: P");
    EXPECT_EQ(eq->param_info.back(), "Predicate");
    EXPECT_FALSE(eq->doc.empty());
    const lang::FnEntry* type_of = find(main, "typeOf", 2);
    ASSERT_NE(type_of, nullptr);
    EXPECT_EQ(type_of->param_info, (std::vector<std::string>{"_: P", "_: GType", "Predicate"}));
    const lang::FnEntry* starting = find(main, "startingWith", 2);
    ASSERT_NE(starting, nullptr);
    // Section "P" has no row for the text forms; the index goes on to "TextP".
    ASSERT_EQ(starting->doc.size(), 3u);
    EXPECT_EQ(starting->doc.front(), "/// Text predicate: the string starts with the given text.");
    const lang::ScriptModule* p = static_module("P");
    ASSERT_NE(p, nullptr);
    const lang::FnEntry* module_eq = find(*p, "eq", 1);
    ASSERT_NE(module_eq, nullptr);
    EXPECT_TRUE(module_eq->doc.empty());
    // The two functions of P differ: eq is neither global nor documented, negate is both.
    EXPECT_FALSE(module_eq->global);
    const lang::FnEntry* negate = find(*p, "negate", 1);
    ASSERT_NE(negate, nullptr);
    EXPECT_TRUE(negate->global);
    EXPECT_EQ(negate->doc.size(), 3u);
    EXPECT_NE(p->doc().find("PascalCase twins"), std::string::npos);
}

TEST(RegisterTokens, PascalCaseOnlyInTheStaticModules) {
    for (const auto& g : registrations().pub.globals) {
        // This lookup takes the name alone, so a PascalCase name in a global module fails the test
        // whatever its argument count.
        for (const char* n : {"Eq", "WithIn", "Containing", "TypeOf"}) EXPECT_EQ(g->find(n), nullptr) << n;
    }
    const lang::ScriptModule* p = static_module("P");
    ASSERT_NE(p, nullptr);
    // Probes the ends of the variadic range: 1 and 10 arguments are found, 11 are not.
    EXPECT_NE(find(*p, "WithIn", 1), nullptr);
    EXPECT_NE(find(*p, "WithIn", 10), nullptr);
    EXPECT_EQ(find(*p, "WithIn", 11), nullptr);
    const lang::ScriptModule* text_p = static_module("TextP");
    ASSERT_NE(text_p, nullptr);
    EXPECT_NE(find(*text_p, "StartingWith", 1), nullptr);
    EXPECT_EQ(text_p->find("Regex"), nullptr);
}

}  // namespace
}  // namespace marrowvine::script::testing
