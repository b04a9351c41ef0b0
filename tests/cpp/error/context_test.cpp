/*
 * Checks the parts that describe where an error happened and how step names are spelled.
 * ValueOrigin turns an element and a property into text, level_segments() gives the path parts for
 * one nesting level, and StepFrame can carry a logical query beside its own steps. The spelling
 * functions build on stricter conditions: camel_case() converts whatever it gets, camel_name()
 * accepts plain snake names, and respell() changes names inside a whole query text.
 */
#include <gtest/gtest.h>

#include "error/error_context.hpp"
#include "error/spelling.hpp"

namespace marrowvine::error {
namespace {

TEST(ValueOrigin, NamesTheElementAndTheProperty) {
  ValueOrigin o{"vertex", "7", "person", std::nullopt};
  EXPECT_EQ(o.element(), "vertex id=\"7\" label=\"person\"");
  EXPECT_EQ(o.display(), "vertex id=\"7\" label=\"person\"");
  o.property = "age";
  EXPECT_EQ(o.display(), "vertex id=\"7\" label=\"person\" property=\"age\"");
  // Missing fields are left out together with their names, so an element with just a type has no
  // trailing space.
  EXPECT_EQ(ValueOrigin{"edge"}.element(), "edge");
  EXPECT_EQ((ValueOrigin{"edge", std::nullopt, "knows", std::nullopt}.element()), "edge label=\"knows\"");
}

TEST(LevelSegments, ChildIndexThenStepIndexOrQuestionMark) {
  // A question mark stands for an unknown step, while an unknown child index adds no segment.
  EXPECT_EQ(level_segments(0, std::nullopt), (std::vector<std::string>{"0", "?"}));
  EXPECT_EQ(level_segments(std::nullopt, std::nullopt), (std::vector<std::string>{"?"}));
  EXPECT_EQ(level_segments(3, 12), (std::vector<std::string>{"3", "12"}));
}

TEST(StepFrame, WithLogicalReplacesThePreviousLogicalFrame) {
  // The frame is moved into with_logical(), so f is not read afterwards. Its own position 1 must
  // survive the exchange.
  StepFrame f{{"v()", "out()"}, 1, LogicalFrame{{"a"}, {0}}};
  StepFrame g = std::move(f).with_logical(LogicalFrame{{"b", "c"}, {1}});
  ASSERT_TRUE(g.logical);
  EXPECT_EQ(g.logical->steps, (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(g.logical->positions, std::vector<std::size_t>{1});
  EXPECT_EQ(g.position, 1u);
}

TEST(Spelling, CamelCaseConversion) {
  EXPECT_EQ(spelling::camel_case("has_label"), "hasLabel");
  // A run of underscores is dropped as one and raises the next letter. Digits and non-ASCII
  // letters stay as they are.
  EXPECT_EQ(spelling::camel_case("a__b"), "aB");
  EXPECT_EQ(spelling::camel_case("_a"), "A");
  EXPECT_EQ(spelling::camel_case("a_1"), "a1");
  EXPECT_EQ(spelling::camel_case("a_é"), "aé");
  EXPECT_EQ(spelling::camel_case("x_"), "x");
}

TEST(Spelling, CamelNameOnlyForPlainSnakeNames) {
  EXPECT_EQ(spelling::camel_name("x1_y"), "x1Y");
  EXPECT_EQ(spelling::camel_name("has_label"), "hasLabel");
  // These names come back unchanged, even _x, whose like camel_case() would convert.
  for (const char* same : {"hasLabel", "Has_label", "has_label_", "has-label", "_x", "", "out"}) {
    EXPECT_EQ(spelling::camel_name(same), same);
  }
}

TEST(Spelling, RespellRewritesOnlyCallNamesOutsideLiterals) {
  using spelling::respell;
  EXPECT_EQ(respell("g.v().has_label(\"has_label(\").out_e()", Spelling::Camel), "g.v().hasLabel(\"has_label(\").outE()");
  EXPECT_EQ(respell("a_b( \"x\\\"y_z(\" c_d(", Spelling::Camel), "aB( \"x\\\"y_z(\" cD(");
  EXPECT_EQ(respell("\"open a_b(", Spelling::Camel), "\"open a_b(");
  // A name is rewritten only when the bracket follows directly and it starts with a letter, so
  // none of these four changes.
  EXPECT_EQ(respell("out_e ( 2x_y( _private( max_rows", Spelling::Camel), "out_e ( 2x_y( _private( max_rows");
  // Single quotes do not open a literal here, so the name between them is converted as well.
  EXPECT_EQ(respell("__.out_e() 'value_map()'", Spelling::Camel), "__.outE() 'valueMap()'");
  EXPECT_EQ(respell("has_label(x)", Spelling::Snake), "has_label(x)");
}

}  // namespace
}  // namespace marrowvine::error
