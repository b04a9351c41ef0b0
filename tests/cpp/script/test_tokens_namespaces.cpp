/*
 * Runs short scripts through one script engine and compares the text of each answer with the text
 * expected. Most tests hand a table of script and answer pairs to the fixture's check(); the
 * others call the engine directly where only the start or a part of the text matters. A failed
 * script comes back as text beginning with "error: ", so refusals are tested through the same call
 * as answers. The tables pin spelling exactly, including which of the dot and double-colon forms,
 * and which letter case, a name accepts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tokens_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

struct Case {
    const char* script;
    // Compared whole, so an answer that is a number or a truth value is written here as its text,
    // such as "true" or "()" for the unit value.
    const char* expected;
};

class TokenNamespaces : public ::testing::Test {
protected:
    static TokenEngine& engine() { return shared_token_engine(); }
    // The expectation is non-fatal, so one mismatch does not hide the rows after it; the script is
    // printed to tell which row failed.
    void check(const std::vector<Case>& cases) {
        for (const auto& c : cases) EXPECT_EQ(engine().text(c.script), c.expected) << c.script;
    }
};

TEST_F(TokenNamespaces, MembersPrintAsTheirCanonicalToken) {
    check({
        {"Column.keys.to_string()", "Column.keys"},
        {"Column::values.to_string()", "Column.values"},
        {"values.to_string()", "Column.values"},
        {"Scope.Global.to_string()", "Scope.global"},
        {"Scope::local.to_debug()", "Scope.local"},
        {"SchemaMode.closed.to_string()", "SchemaMode.closed"},
        {"Pop.First.to_string()", "Pop.first"},
        {"Direction.from.to_string()", "Direction.OUT"},
        {"Direction::to.to_string()", "Direction.IN"},
        {"Merge.outV.to_string()", "Merge.outV"},
        {"Order.Desc.to_string()", "Order.desc"},
        {"Order::Shuffle.to_string()", "Order.shuffle"},
        {"(ProfileType.Memory | ProfileType.Memory).to_string()", "ProfileType.Memory"},
        {"Operator.addAll.to_string()", "Operator.addAll"},
        {"Operator::and.to_string()", "Operator.and"},
        {"Barrier.normSack.to_string()", "Barrier.normSack"},
        {"WithOptions.map.to_string()", "WithOptions.map"},
        {"GType.INT.to_string()", "GType.LONG"},
        {"GType::FLOAT.to_string()", "GType.DOUBLE"},
        {"GType.VERTEX.to_string()", "GType.VERTEX"},
        {"CastPolicy.Error.to_string()", "CastPolicy.Error"},
        {"CastPolicy::Skip.to_string()", "CastPolicy.Skip"},
        {"CastPolicy.Default(0).to_string()", "CastPolicy.Default(0)"},
        {"CastPolicy::Default(()).to_string()", "CastPolicy.Default(())"},
        {"Pick.Any.to_string()", "Pick.any"},
        {"Pick::Unproductive.to_debug()", "Pick.unproductive"},
        {"V.Json.to_string()", "V.Json"},
        {"V::Mermaid.to_string()", "V.Mermaid"},
        {"V.Tree().to_debug()", "V.Tree"},
    });
}

TEST_F(TokenNamespaces, NamespaceObjectsPrintTheirName) {
    check({
        {"to_string(Column)", "Column"}, {"to_debug(Order)", "Order"}, {"to_string(P)", "P"},
        {"to_string(TextP)", "TextP"},   {"to_string(T)", "T"},       {"to_string(By)", "By"},
        {"to_string(Set)", "Set"},       {"to_string(UUID)", "UUID"}, {"to_string(V)", "V"},
        {"Operator.to_string()", "Operator"},
    });
}

// Some namespaces report the same type name as their members (Order and Order.asc), others a name
// of their own (ColumnTokens against Column). T.id reports By, and a cardinality changes from
// Cardinality to CardinalityValue once it is given a value.
TEST_F(TokenNamespaces, TypeNamesOfTokensAndObjects) {
    check({
        {"type_of(Order)", "Order"},
        {"type_of(Order.asc)", "Order"},
        {"type_of(Column)", "ColumnTokens"},
        {"type_of(Column.keys)", "Column"},
        {"type_of(T)", "TTokens"},
        {"type_of(T.id)", "By"},
        {"type_of(By)", "By"},
        {"type_of(Pick)", "Pick"},
        {"type_of(Pick.none)", "Pick"},
        {"type_of(Operator)", "OperatorTokens"},
        {"type_of(CastPolicy)", "CastPolicy"},
        {"type_of(CastPolicy.Skip)", "CastPolicy"},
        {"type_of(GType.INT)", "GType"},
        {"type_of(Cardinality.list(5))", "CardinalityValue"},
        {"type_of(Cardinality.list)", "Cardinality"},
        {"type_of(Cardinality)", "CardinalityTokens"},
        {"type_of(P)", "P"},
        {"type_of(Set)", "SetTokens"},
        {"type_of(Set.of())", "Set"},
        {"type_of(UUID())", "Uuid"},
        {"type_of(V)", "V"},
    });
}

// Both operators are tried on equal and on unequal operands, so neither could pass by giving a
// constant answer.
TEST_F(TokenNamespaces, EqualityOfPopOperatorBarrierWithOptions) {
    check({
        {"Pop.First == Pop.first", "true"},
        {"Pop.first != Pop.last", "true"},
        {"first == Pop.first", "true"},
        {"Operator.sum == Operator::sum", "true"},
        {"Operator.sum == Operator.sumLong", "false"},
        {"Operator.and != Operator.or", "true"},
        {"Barrier.normSack == Barrier::normSack", "true"},
        {"Barrier.normSack != Barrier.normSack", "false"},
        {"WithOptions.tokens == WithOptions::tokens", "true"},
    });
}

TEST_F(TokenNamespaces, UnregisteredMembersAreNotFound) {
    // Near misses of names that work elsewhere in these tests: Order::Shuffle is accepted but
    // Order::asc is not, V.Json but not V.json, T.key but not By.Key, By.Count but not T.count.
    // Column.keys is a value, so calling it fails too.
    for (const char* script : {"Order::asc", "Pick::any", "Column.foo", "Column.keys()", "By.Key", "T.count",
                               "V.json", "Property(\"age\")", "By::Key"}) {
        EXPECT_TRUE(engine().text(script).starts_with("error: ")) << script;
    }
}

// The tagged value prints in its debug form: the text "a" keeps its quotes, a token prints its
// canonical name, and a tag inside a tag prints in full.
TEST_F(TokenNamespaces, CardinalityTokensAndTaggedValues) {
    check({
        {"Cardinality.single.to_string()", "Cardinality.single"},
        {"Cardinality.single(30).to_string()", "Cardinality.single(30)"},
        {"Cardinality::list(5).to_string()", "Cardinality.list(5)"},
        {"Cardinality.list(\"a\").to_string()", "Cardinality.list(\"a\")"},
        {"Cardinality.set(T.id).to_string()", "Cardinality.set(T.id)"},
        {"Cardinality.list(Cardinality.single(1)).to_string()", "Cardinality.list(Cardinality.single(1))"},
        {"Cardinality::single.to_string()", "Cardinality.single"},
    });
    // The tagging functions of the module need the prefix.
    EXPECT_TRUE(engine().text("single(5)").starts_with("error: "));
    // Too deep to convert still prints, through the bounded debug text.
    EXPECT_TRUE(engine()
                    .text("let x = 1; for i in 0..200 { x = [x]; } Cardinality.list(x).to_string()")
                    .starts_with("Cardinality.list([[[["));
    // The bounded debug text stops at 128 levels with the cut marker.
    const std::string deep = engine().text("let x = 1; for i in 0..200 { x = [x]; } Cardinality.list(x).to_string()");
    EXPECT_NE(deep.find("[\u2026]"), std::string::npos) << deep;
}

// Unlike Cardinality.list, which still prints a value nested 200 deep, CastPolicy.Default refuses
// one past the limit when it is built, before any printing. Depths 128 and 129 sit on either side
// of that limit.
TEST_F(TokenNamespaces, CastPolicyDefaultHonoursTheDepthBound) {
    const char* nest = "let x = 1; for i in 0..N { x = [x]; } ";
    auto run = [&](int n, const char* call) {
        std::string s = nest;
        // N stands for the number of wraps and is the only capital N in the template. With n = 2
        // the loop turns 1 into [[1]], so n is also the depth of the lists.
        s.replace(s.find('N'), 1, std::to_string(n));
        return engine().text(s + call);
    };
    EXPECT_FALSE(run(128, "CastPolicy.Default(x).to_string()").starts_with("error"));
    EXPECT_FALSE(run(128, "CastPolicy::Default(x).to_string()").starts_with("error"));
    std::string deep = run(129, "CastPolicy.Default(x)");
    EXPECT_NE(deep.find("Resource limit 'script.max_value_depth' exceeded (limit 128)"), std::string::npos) << deep;
    EXPECT_NE(run(129, "CastPolicy::Default(x)").find("script.max_value_depth"), std::string::npos);
}

// By.Label and T.label print alike as T.label, while By.Count keeps its By name. A JSON path
// without the root gets it added, "a.b" becoming "$.a.b", and one that already has it stays as it
// is.
TEST_F(TokenNamespaces, ByAndTTokens) {
    check({
        {"By.Label.to_string()", "T.label"},
        {"By::Label.enum_type", "Label"},
        {"T::label.to_string()", "T.label"},
        {"By.Id.to_string()", "T.id"},
        {"By.Value.to_string()", "T.value"},
        {"By.Count.to_string()", "By.Count"},
        {"T.key.to_string()", "T.key"},
        {"type_of(T.key.value)", "()"},
        {"By.Property(\"age\").value", "age"},
        {"By::Property(\"age\").to_string()", "By.Property(\"age\")"},
        {"By.Property(\"\").to_string()", "By.Property(\"\")"},
        {"By.JsonPath(\"a.b\").to_string()", "By.JsonPath(\"$.a.b\")"},
        {"By::JsonPath(\"$.a.b\").value", "$.a.b"},
        {"By.JsonPath(\"a[0]\").enum_type", "JsonPath"},
    });
    std::string refused = engine().text("By.JsonPath(\"a[*]\")");
    EXPECT_TRUE(refused.starts_with("error: Error: Invalid JSONPath 'a[*]'")) << refused;
    // A number is not turned into a key: the call matches no function at all.
    EXPECT_TRUE(engine().text("By.Property(1)").starts_with("error: Function not found"));
    std::string long_key(70, 'k');
    // A long key is shortened only in print. The value property returns all 70 characters, while
    // to_string() states the length instead.
    EXPECT_EQ(engine().text("By.Property(\"" + long_key + "\").value"), long_key);
    EXPECT_NE(engine().text("By.Property(\"" + long_key + "\").to_string()").find("(70 chars)"), std::string::npos);
}

}  // namespace
}  // namespace marrowvine::script::testing
