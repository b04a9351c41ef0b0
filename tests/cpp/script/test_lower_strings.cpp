// Lowering of the string steps: the engine record each script call becomes,
// its family, static name and rendered form, and the parts and segments the
// step is built with.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "script/lower/lower.hpp"
#include "script/register/steps.hpp"
#include "script/register/tokens.hpp"
#include "script/register_values.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/map_steps/step_concat.hpp"
#include "traversal/step/map_steps/step_format.hpp"

#include "engine_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

using traversal::AnonymousTraversal;
using traversal::StepKind;

// Evaluates string-step scripts in a registered engine and checks the map step each one lowers to,
// then looks inside concat and format at the parts they were built with. The constructor must
// publish the registry and fill the scope before lowered can evaluate anything. The last test
// needs no engine: it calls the template parser directly and renders its segments as text.
class StringLowering : public ::testing::Test {
protected:
    StringLowering() {
        registry::Registry reg;
        register_::tokens::register_all(reg);
        register_::register_values(reg);
        register_::register_terminals(reg);
        register_::steps::register_all(reg);
        publish(engine_, std::move(reg));
        push_token_namespaces(scope_);
        push_sources(scope_);
    }

    // Scripts are lowered as anonymous traversals here, so they start with "__".
    AnonymousTraversal lowered(const std::string& s) { return script_traversal(engine_, scope_, s).lower(false); }

    lang::ScriptEngine engine_;
    lang::EngineScope scope_;
};

TEST_F(StringLowering, EachCallBecomesOneMapStep) {
    struct Row {
        std::string script, name, text;
    };
    // Scope.global is the default and drops out of the text, so trim(Scope.global) renders as
    // trim(), while Scope.local is kept. The unit value () is rendered as ().
    const std::vector<Row> rows = {
        {"__.trim()", "trim", "trim()"},
        {"__.trim(Scope.global)", "trim", "trim()"},
        {"__.trim(Scope.local)", "trim", "trim(Scope.local)"},
        {"__.l_trim(Scope.local)", "l_trim", "l_trim(Scope.local)"},
        {"__.r_trim()", "r_trim", "r_trim()"},
        {"__.to_lower()", "to_lower", "to_lower()"},
        {"__.to_upper(Scope.local)", "to_upper", "to_upper(Scope.local)"},
        {"__.length()", "length", "length()"},
        {"__.length(Scope.local)", "length", "length(Scope.local)"},
        {"__.substring(1, 3)", "substring", "substring(1, 3)"},
        {"__.substring(Scope.global, 1, 3)", "substring", "substring(1, 3)"},
        {"__.substring(-2)", "substring", "substring(-2)"},
        {"__.substring(Scope.local, 0, -1)", "substring", "substring(Scope.local, 0, -1)"},
        {"__.split(())", "split", "split(())"},
        {"__.split(Scope.local, \",\")", "split", "split(Scope.local, \",\")"},
        {"__.replace(\"an\", \"AN\")", "replace", "replace(\"an\", \"AN\")"},
        {"__.replace(Scope.local, \"a\", ())", "replace", "replace(Scope.local, \"a\", ())"},
        {"__.reverse()", "reverse", "reverse()"},
        {"__.conjoin(\"-\")", "conjoin", "conjoin(\"-\")"},
        {"__.concat()", "concat", "concat()"},
        {"__.concat(\"a\", (), 3)", "concat", "concat(\"a\", (), 3)"},
        {"__.format(\"%{a}\")", "format", "format(\"%{a}\")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        const AnonymousTraversal level = lowered(row.script);
        // Fatal, since the checks below read steps[0].
        ASSERT_EQ(level.steps.size(), 1u);
        EXPECT_TRUE(level.steps[0].is(StepKind::Map));
        EXPECT_EQ(level.steps[0].name(), row.name);
        EXPECT_EQ(level.steps[0].get_name(), row.text);
    }
}

TEST_F(StringLowering, ConcatPartsFollowTheArguments) {
    namespace ms = traversal::map_steps;
    AnonymousTraversal values = lowered("__.concat(\"a\", (), 3)");
    // A reference dynamic_cast throws on a wrong type, so a different step fails the test instead
    // of being misread. The level stays in a named variable to keep the step alive.
    const auto& parts = dynamic_cast<const ms::StepConcat&>(values.steps[0].object()).parts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<ms::ConcatPart::Text>(parts[0].part));
    EXPECT_TRUE(std::holds_alternative<ms::ConcatPart::Null>(parts[1].part));
    // The constant 3 is kept as a Value rather than turned into Text, which is what the plan check
    // below refuses.
    EXPECT_TRUE(std::holds_alternative<ms::ConcatPart::Value>(parts[2].part));
    // a constant that is not a string is refused before the level runs
    EXPECT_TRUE(values.steps[0].map().plan_check().has_value());

    AnonymousTraversal children = lowered("__.concat(__.values(\"name\"), __.to_upper())");
    ASSERT_EQ(children.steps.size(), 1u);
    const auto kids = children.steps[0].child_traversals_mut();
    ASSERT_EQ(kids.size(), 2u);
    // Traversal arguments become child traversals in argument order.
    EXPECT_EQ(kids[0]->text(), "__.values(\"name\")");
    EXPECT_EQ(kids[1]->text(), "__.to_upper()");
    EXPECT_EQ(children.steps[0].get_name(), "concat(__.values(\"name\"), __.to_upper())");
    // Unlike the constant 3 above, traversal arguments pass the plan check.
    EXPECT_FALSE(children.steps[0].map().plan_check().has_value());
}

TEST_F(StringLowering, FormatParsesItsTemplateOnceAndTakesByModulators) {
    namespace ms = traversal::map_steps;
    AnonymousTraversal level = lowered("__.format(\"%{name} is %{age}\").by(\"x\")");
    ASSERT_FALSE(level.steps.empty());
    const auto& step = dynamic_cast<const ms::StepFormat&>(level.steps[0].object());
    // The three segments are the placeholder name, the literal " is " and the placeholder age.
    ASSERT_EQ(step.segments().size(), 3u);
    EXPECT_EQ(level.steps[0].get_name(), "format(\"%{name} is %{age}\").by(\"x\")");
    // The labels come out as age, name, although the template mentions name first.
    EXPECT_EQ(level.steps[0].path_requirement().display(), "labels(age,name)");
}

TEST(FormatTemplate, SplitsIntoLiteralsAndPlaceholders) {
    namespace ms = traversal::map_steps;
    const auto render = [](std::string_view pattern) {
        std::string out;
        // Literals are written as L(...) and placeholders as P(...), so one string shows both the
        // split and its order.
        for (const auto& s : ms::step_format::parse_pattern(pattern)) {
            if (const auto* l = std::get_if<ms::Segment::Literal>(&s.part)) {
                out += "L(" + l->text + ")";
            } else {
                out += "P(" + std::get<ms::Segment::Placeholder>(s.part).name.str() + ")";
            }
        }
        return out;
    };
    EXPECT_EQ(render("Hello %{name}!"), "L(Hello )P(name)L(!)");
    EXPECT_EQ(render("%{a}%{b}"), "P(a)P(b)");
    EXPECT_EQ(render("abc"), "L(abc)");
    // An empty template gives no segments, not one empty literal.
    EXPECT_EQ(render(""), "");
    // A doubled percent sign keeps the brace from opening a placeholder, and both signs stay in
    // the literal.
    EXPECT_EQ(render("100%%{name}"), "L(100%%{name})");
    // Without a closing brace the text stays literal.
    EXPECT_EQ(render("%{name"), "L(%{name)");
    // A line break inside the braces prevents a placeholder; the next case shows the same for the
    // Unicode line separator.
    EXPECT_EQ(render("%{na\nme}"), "L(%{na\nme})");
    EXPECT_EQ(render("%{na\u2028me}"), "L(%{na\u2028me})");
    // An empty name still counts as a placeholder.
    EXPECT_EQ(render("%{}"), "P()");
    EXPECT_EQ(render("%{a b}"), "P(a b)");
    // The name runs to the first closing brace, so the inner "%{" becomes part of it.
    EXPECT_EQ(render("%{a%{b}"), "P(a%{b)");
    // Multi-byte characters stay whole on both sides of a split and inside a name.
    EXPECT_EQ(render("é%{ü}ö"), "L(é)P(ü)L(ö)");
}

}  // namespace
}  // namespace marrowvine::script::testing
