// Argument converters of step methods and their refusals.
#include <gtest/gtest.h>

#include "lang/map.hpp"
#include "lang/value.hpp"
#include "script/builder/step.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic.hpp"
#include "script/tokens/by.hpp"
#include "script/tokens/cardinality.hpp"
#include "script/tokens/predicate.hpp"
#include "script_values.hpp"

namespace marrowvine::script {
namespace {

using lang::ScriptValue;
using tokens::predicate::ArgP;

using test_values::arr;
using test_values::map;
using test_values::num;
using test_values::str;
// Wraps a default-constructed traversal source as a script value. Tests pass it both where a
// traversal is accepted and, as a property key, where it has to be refused.
ScriptValue traversal() { return source::to_script_value(source::ScriptGraphTraversalSource{}); }

std::string text_of(const lang::ScriptEvalError& e) { return e.text(); }

// Two script forms become a traversal here besides a direct one: a shared cell, which is looked
// through to the value it holds, and a map that carries the schema identifier.
TEST(TraversalArgs, AcceptsTraversalsInCellsAndSchemaMaps) {
    auto t = dynamic::try_dynamic_to_gts(ScriptValue::shared_cell(traversal()));
    ASSERT_TRUE(t);
    // The value under "$schema" decides, not the presence of the key: the same key with "other" is
    // turned down below, and so is the identifier as a bare string, since it is not a map.
    auto schema = map({{"$schema", str(std::string(dynamic::kSchemaIdentifierUri))}});
    EXPECT_TRUE(dynamic::is_schema_map(schema));
    auto from_schema = dynamic::try_dynamic_to_gts(schema);
    ASSERT_TRUE(from_schema);
    // Asserted rather than expected, because steps[0] on the next line must not be read from an
    // empty list.
    ASSERT_EQ(from_schema->steps.size(), 1u);
    EXPECT_EQ(from_schema->steps[0]->kind(), source::RecordedKind::InferSchema);
    EXPECT_FALSE(dynamic::is_schema_map(map({{"$schema", str("other")}})));
    EXPECT_FALSE(dynamic::is_schema_map(str(std::string(dynamic::kSchemaIdentifierUri))));
    auto refused = dynamic::try_dynamic_to_gts(num(5));
    ASSERT_FALSE(refused);
    // In a type mismatch, text2 carries what was expected and text1 the type that was given.
    // Swapping the two would still build an error but reverse its meaning.
    EXPECT_EQ(refused.error().kind(), lang::ErrorKind::DataTypeMismatch);
    EXPECT_EQ(refused.error().text2(), "a traversal (__.out(), ...)");
    EXPECT_EQ(refused.error().text1(), "int64");
}

TEST(TraversalArgs, SelectorsAndConditions) {
    auto label = dynamic::selector_to_gts("choose", ScriptValue::custom(tokens::by::ArgBy(tokens::by::ArgBy::Label{})));
    ASSERT_TRUE(label);
    // The label token turns into an anonymous traversal marked private_graph while its graph
    // pointer stays empty, so code that takes this result cannot count on a graph being set.
    EXPECT_TRUE(label->anonymous && label->private_graph && !label->graph);
    EXPECT_EQ(label->steps[0]->kind(), source::RecordedKind::Label);
    // A key token has no selector form. The step name passed as the first argument is repeated in
    // the message, so a caller has to hand in the name the script's writer used.
    auto key = dynamic::selector_to_gts("branch", ScriptValue::custom(tokens::by::ArgBy(tokens::by::ArgBy::Key{})));
    ASSERT_FALSE(key);
    EXPECT_NE(text_of(key.error()).find("Argument mismatch for step 'branch': expected a traversal, T.label or T.id"),
              std::string::npos);
    // A predicate is turned into a traversal that begins with an Is step, so P.gt(3) and a written
    // traversal reach the caller in the same form.
    auto cond = dynamic::predicate_to_gts(ScriptValue::custom(ArgP::one(ArgP::Kind::Gt, num(3))));
    ASSERT_TRUE(cond);
    EXPECT_EQ(cond->steps[0]->kind(), source::RecordedKind::Is);
    // A plain value is not read as equality here, unlike in try_dynamic_to_argp, where 30 becomes
    // eq(30).
    auto bad = dynamic::predicate_to_gts(str("x"));
    ASSERT_FALSE(bad);
    EXPECT_NE(text_of(bad.error()).find("expected a traversal or a predicate (P.gt(1), ...), got string"),
              std::string::npos);
}

TEST(PredicateArgs, PlainValuesBecomeEqualityAndOthersAreRefused) {
    auto eq = dynamic::try_dynamic_to_argp(num(30));
    ASSERT_TRUE(eq);
    EXPECT_EQ(eq->kind(), ArgP::Kind::Eq);
    // A list is not taken as a set of alternatives and unit is not taken as a null to compare
    // with; both are refused with the same expectation text.
    for (const ScriptValue& v : {arr({num(30)}), ScriptValue::unit()}) {
        auto refused = dynamic::try_dynamic_to_argp(v);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text2(), "a predicate (P.eq(1), ...) or a value");
    }
    // An operand is held to a stricter rule than a filter argument: a number that
    // try_dynamic_to_argp would turn into an equality is refused under not().
    auto op = dynamic::predicate_operand("not", num(5));
    ASSERT_FALSE(op);
    EXPECT_NE(text_of(op.error()).find("Argument mismatch for step 'not'"), std::string::npos);
}

// The result is a variant. Alternative 0 holds a plain list of tokens, alternative 1 is used for a
// predicate that cannot be written as such a list.
TEST(PredicateArgs, SplitTokenArgs) {
    auto plain = dynamic::split_token_args("has_key", {str("a"), str("b")});
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::get<0>(*plain).size(), 2u);
    // A lone within is unpacked: within("a", "b") gives the same two tokens as passing "a" and "b"
    // directly.
    auto within = dynamic::split_token_args("has_key",
                                            {ScriptValue::custom(ArgP::list(ArgP::Kind::WithIn, {str("a"), str("b")}))});
    ASSERT_TRUE(within);
    EXPECT_EQ(std::get<0>(*within).size(), 2u);
    // neq("a") names what to leave out, not what to accept, so it must not be flattened into the
    // token list.
    auto neq = dynamic::split_token_args("has_label", {ScriptValue::custom(ArgP::one(ArgP::Kind::Neq, str("a")))});
    ASSERT_TRUE(neq);
    EXPECT_EQ(neq->index(), 1u);
    // Mixing is refused even for eq("b"), although its meaning is close to the plain string "b".
    auto mixed = dynamic::split_token_args("has_key", {str("a"), ScriptValue::custom(ArgP::one(ArgP::Kind::Eq, str("b")))});
    ASSERT_FALSE(mixed);
    EXPECT_NE(text_of(mixed.error()).find("got a predicate mixed with other arguments"), std::string::npos);
}

TEST(PredicateArgs, OperandsAndConversion) {
    using value::predicate::PValue;
    // Operands without a graph type of their own fall back to text: a character becomes a
    // one-character string, and the list of 1 and 2 becomes "[1, 2]".
    EXPECT_EQ(dynamic::dynamic_to_pvalue(ScriptValue::character(U'c')), PValue::string("c"));
    EXPECT_EQ(dynamic::dynamic_to_pvalue(arr({num(1), num(2)})), PValue::string("[1, 2]"));
    // Negative zero has to match positive zero once converted, or a filter on 0.0 could miss it.
    EXPECT_EQ(dynamic::dynamic_to_pvalue(ScriptValue::floating(-0.0)), PValue::floating(0.0));
    auto p = dynamic::argp_to_p(ArgP::two(ArgP::Kind::Between, num(1), num(5)));
    EXPECT_EQ(p.kind(), value::predicate::P::Kind::between);
}

TEST(ByArgs, Forms) {
    using tokens::by::ArgBy;
    // A number names a property through its text, so 1.5 selects the key "1.5".
    auto key = dynamic::try_dynamic_to_by(ScriptValue::floating(1.5));
    ASSERT_TRUE(key);
    ASSERT_TRUE(key->as<ArgBy::Property>());
    EXPECT_EQ(key->as<ArgBy::Property>()->key, "1.5");
    auto labels = dynamic::try_dynamic_to_by(arr({str("person"), str("software")}));
    ASSERT_TRUE(labels && labels->as<ArgBy::Labels>());
    EXPECT_EQ(labels->as<ArgBy::Labels>()->labels.size(), 2u);
    // One element that is not a string refuses the whole list, and the message names the type of
    // that element instead of the list's.
    auto bad_label = dynamic::try_dynamic_to_by(arr({str("person"), num(3)}));
    ASSERT_FALSE(bad_label);
    EXPECT_NE(text_of(bad_label.error()).find("got a list with an element of type int64"), std::string::npos);
    EXPECT_TRUE(dynamic::try_dynamic_to_by(traversal())->as<ArgBy::Traversal>());
    EXPECT_TRUE(dynamic::try_dynamic_to_by(ScriptValue::custom(traversal::Order::Desc))->as<ArgBy::Order>());
    EXPECT_TRUE(dynamic::try_dynamic_to_by(ScriptValue::shared_cell(ScriptValue::custom(value::Column::keys)))
                    ->as<ArgBy::Column>());
    for (const ScriptValue& v : {ScriptValue::unit(), map({{"a", num(1)}})}) {
        auto refused = dynamic::try_dynamic_to_by(v);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), lang::ErrorKind::DataTypeMismatch);
    }
}

TEST(IdArgs, IdsFromValuesElementsAndLists) {
    // Ids end up as text whatever they were given as: the integer 1 is read back as "1". The last
    // argument bounds how deep lists may nest.
    auto ids = dynamic::ids_from_dynamic("V", {num(1), str("a")}, 128);
    ASSERT_TRUE(ids);
    ASSERT_EQ(ids->size(), 2u);
    EXPECT_EQ((*ids)[0].view(), "1");
    // Nested lists are flattened into one sequence: two ids from the inner list plus "c" make
    // three.
    auto nested = dynamic::ids_from_dynamic("V", {arr({str("a"), str("b")}), str("c")}, 128);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->size(), 3u);
    // A map stands for an element and gives only its `id` entry; the label adds no id.
    auto element = dynamic::ids_from_dynamic("V", {map({{"id", str("x")}, {"label", str("person")}})}, 128);
    ASSERT_TRUE(element);
    EXPECT_EQ((*element)[0].view(), "x");
    // An `id` that holds a list is reported like a missing one, so lists are flattened around
    // elements but not inside their id.
    for (const ScriptValue& v : {map({{"name", str("x")}}), map({{"id", arr({num(1)})}})}) {
        auto refused = dynamic::ids_from_dynamic("V", {v}, 128);
        ASSERT_FALSE(refused);
        EXPECT_NE(text_of(refused.error()).find("got a map without an `id` key"), std::string::npos);
    }
    // With a bound of 1, the single list fits, while the list within a list needs 2 and hits the
    // limit.
    EXPECT_TRUE(dynamic::ids_from_dynamic("has_id", {arr({str("a")})}, 1));
    auto deep = dynamic::ids_from_dynamic("has_id", {arr({arr({str("a")})})}, 1);
    ASSERT_FALSE(deep);
    EXPECT_NE(text_of(deep.error()).find("script.max_value_depth"), std::string::npos);
}

TEST(IdArgs, PropertyKeysEntriesAndMergeArgs) {
    // Reading accepts a number as a key through its text, but writing does not: property_write_key
    // refuses an integer below.
    EXPECT_EQ(dynamic::dynamic_to_prop_key(num(1)).as_name().view(), "1");
    auto bad = dynamic::property_write_key(num(5));
    ASSERT_FALSE(bad);
    EXPECT_NE(text_of(bad.error()).find("expected a property name string or a jpath(..), got int64"), std::string::npos);
    // A traversal as the key is reported as a call with no matching overload, with the signature
    // in text1, not as a type mismatch.
    auto fnf = dynamic::property_write_key(traversal());
    ASSERT_FALSE(fnf);
    EXPECT_EQ(fnf.error().kind(), lang::ErrorKind::FunctionNotFound);
    EXPECT_EQ(fnf.error().text1(), "property (GraphTraversalSource, ..)");

    lang::ScriptObjectMap m;
    // Inserted before "a" on purpose: the entries must come out in key order, which the index
    // checks below rely on.
    m.insert_or_assign("b", num(1));
    tokens::cardinality::CardinalityValue tagged;
    tagged.value = num(2);
    tagged.cardinality = value::Cardinality::list;
    m.insert_or_assign("a", ScriptValue::custom(tagged));
    auto entries = dynamic::property_entries_of(m, 128);
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 2u);
    EXPECT_EQ((*entries)[0].key.view(), "a");
    EXPECT_EQ((*entries)[0].cardinality, value::Cardinality::list);
    // The untagged entry leaves its cardinality empty and no default is filled in, so a caller can
    // tell it from an explicit choice.
    EXPECT_FALSE((*entries)[1].cardinality);

    // The form's index tells the cases apart: 0 for unit, 1 for a traversal, 2 for another value.
    // The number 5 is not refused at this stage.
    auto unit = dynamic::script_merge_arg(ScriptValue::unit(), 128);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->form.index(), 0u);
    EXPECT_EQ(dynamic::script_merge_arg(traversal(), 128)->form.index(), 1u);
    EXPECT_EQ(dynamic::script_merge_arg(num(5), 128)->form.index(), 2u);
}

TEST(SchemaArgs, ModesAndGlobPathOptions) {
    EXPECT_EQ(*dynamic::schema_mode_arg(str("open")), graph::schema::SchemaMode::Open);
    // Mode names are case sensitive. A string that names no mode and a value that is no string
    // give different errors.
    auto upper = dynamic::schema_mode_arg(str("OPEN"));
    ASSERT_FALSE(upper);
    EXPECT_NE(text_of(upper.error()).find("unknown mode 'OPEN'"), std::string::npos);
    auto wrong = dynamic::schema_mode_arg(num(1));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), lang::ErrorKind::DataTypeMismatch);

    // Builds the option map from pairs, so a case can list its keys in an order of its choosing.
    auto opts = [](std::vector<std::pair<std::string, ScriptValue>> e) {
        lang::ScriptObjectMap m;
        for (auto& [k, v] : e) m.insert_or_assign(k, v);
        return dynamic::glob_path_options(m);
    };
    auto depth = opts({{"max_depth", num(2)}});
    ASSERT_TRUE(depth);
    EXPECT_EQ(depth->max_depth, 2);
    auto both = opts({{"prune", traversal()}, {"max_depth", num(1)}});
    ASSERT_TRUE(both && both->prune && both->max_depth);
    // Digits in a string are not parsed. The message gives the type because the value alone, `2`,
    // would read like a valid number.
    auto bad_depth = opts({{"max_depth", str("2")}});
    ASSERT_FALSE(bad_depth);
    EXPECT_NE(text_of(bad_depth.error()).find("got a value of type string (`2`)"), std::string::npos);
    auto unknown = opts({{"depth", num(2)}});
    ASSERT_FALSE(unknown);
    EXPECT_NE(text_of(unknown.error()).find("got the unknown key `depth`"), std::string::npos);
    // Keys are checked in sorted order, so "edges" is reported although "zzz" was inserted first
    // and is bad too. This keeps the error the same for the same set of keys.
    auto first_sorted = opts({{"zzz", num(1)}, {"edges", ScriptValue::boolean(true)}});
    ASSERT_FALSE(first_sorted);
    EXPECT_NE(text_of(first_sorted.error()).find("the reserved key `edges`, which is not implemented yet"),
              std::string::npos);
}

}  // namespace
}  // namespace marrowvine::script
