// Step methods of the script traversal value, called from scripts through the
// step registrations: what each call records, what it refuses, and that the
// receiver never changes.
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"
#include "script/builder/methods.hpp"
#include "script/builder/step.hpp"
#include "script/register/steps.hpp"
#include "script/register/tokens.hpp"
#include "script/register_values.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/traversal_value.hpp"

#include "engine_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

using source::ScriptGraphTraversalSource;
using source::RecordedStep;
using source::RecordedKind;
namespace step = source::step;

// Gives a test one engine with the tokens, source options and steps registered, and a scope
// holding the token namespaces, `g` and `__`. The helpers evaluate a script and hand back its
// traversal, its last step, its step kinds or its error text. GoogleTest builds a new fixture for
// each test, so nothing carries over between tests.
class BuilderSteps : public ::testing::Test {
protected:
    BuilderSteps() {
        registry::Registry reg;
        register_::tokens::register_all(reg);
        reg.register_type_with_name<ScriptGraphTraversalSource>("GraphTraversalSource");
        register_::register_terminals(reg);  // the source options (with, ...) and texts
        register_::steps::register_all(reg);
        // Publishing freezes and consumes the registry, so every registration has to come before
        // this call.
        publish(engine_, std::move(reg));
        push_token_namespaces(scope_);
        push_sources(scope_);
    }

    std::expected<lang::ScriptValue, lang::ScriptEvalError> eval(const std::string& s) {
        // Each script runs in a copy of the scope. Its `let` variables are gone afterwards, so a
        // later script in the same test can use the same names.
        lang::EngineScope scope = scope_;
        return engine_.eval_text(scope, s);
    }
    ScriptGraphTraversalSource traversal(const std::string& s) { return script_traversal(engine_, scope_, s); }
    // The last recorded step of the script's traversal.
    RecordedStep last(const std::string& s) {
        auto t = traversal(s);
        if (t.steps.empty()) {
            ADD_FAILURE() << s << " recorded nothing";
            // The failure is already recorded; the Identity step merely gives the caller something
            // to hold. A typed as() on it returns null.
            return RecordedStep(step::Identity{});
        }
        // Returned by value, because the traversal ends with this function. A caller that keeps
        // the pointer from as() must first store the returned step in a local, or the pointer
        // dangles after the statement.
        return *t.steps.back();
    }
    // Names the kinds in recording order, for calls that record several steps or when the whole
    // chain matters.
    std::vector<std::string> kinds(const std::string& s) {
        std::vector<std::string> out;
        for (const auto& st : traversal(s).steps) out.emplace_back(source::kind_name(st->kind()));
        return out;
    }
    // The error text of a script that must fail.
    std::string error(const std::string& s) {
        auto r = eval(s);
        if (r) {
            ADD_FAILURE() << s << " did not fail";
            // The empty text also makes an exact comparison in the caller fail.
            return {};
        }
        return r.error().text(false);
    }

    lang::ScriptEngine engine_;
    lang::EngineScope scope_;
};

// Copies the texts into a plain vector, so that they can be compared with == and printed on a
// mismatch.
std::vector<std::string> texts(const source::Texts& list) { return {list.begin(), list.end()}; }
// The ids a start step recorded; none when it recorded no list.
std::vector<std::string> texts(const step::StartIds& ids) { return ids && *ids ? (*ids)->texts() : std::vector<std::string>{}; }
// Builds start ids as a recorded step holds them: a shared pointer to an optional list. The
// overload of texts() above reads a null pointer and an empty optional alike as no ids.
step::StartIds listed(std::vector<std::string> ids) {
    return std::make_shared<const std::optional<traversal::IdList>>(traversal::IdList(std::move(ids)));
}

TEST(StepRecord, KindsAreNumberedInDeclarationOrder) {
    EXPECT_EQ(source::kind_name(RecordedKind::StartV), "StartV");
    EXPECT_EQ(source::kind_name(RecordedKind::HasLabel), "HasLabel");
    // The numbers are pinned on purpose. A kind inserted ahead of these shifts them and fails
    // here, and so does a reordering that moves one of them.
    EXPECT_EQ(static_cast<int>(RecordedKind::HasLabel), 60);
    EXPECT_EQ(static_cast<int>(RecordedKind::Out), 101);
    EXPECT_EQ(static_cast<int>(RecordedKind::Source), 154);
    EXPECT_EQ(source::kind_name(static_cast<RecordedKind>(180)), "PathTree");
    // The kind follows from the payload's type; the caller does not pass it.
    EXPECT_EQ(RecordedStep(step::Coin{0.5f}).kind(), RecordedKind::Coin);
    EXPECT_EQ(RecordedStep(step::PathTree{}).kind(), RecordedKind::PathTree);
}

TEST(StepRecord, AccessChecksTheKindAndCopiesShareThePayload) {
    const RecordedStep coin(step::Coin{0.5f});
    ASSERT_NE(coin.as<step::Coin>(), nullptr);
    EXPECT_EQ(coin.as<step::Coin>()->probability, 0.5f);
    // Asking for the wrong payload type gives null, so code can probe a step without checking its
    // kind first.
    EXPECT_EQ(coin.as<step::PathTree>(), nullptr);

    const RecordedStep copy = coin;  // NOLINT: the copy is the point
    EXPECT_EQ(copy.kind(), RecordedKind::Coin);
    // Equal addresses show that copying a step shares its payload and does not duplicate it.
    EXPECT_EQ(copy.as<step::Coin>(), coin.as<step::Coin>());

    const step::StartV ids{listed({"1", "2"}), true};
    // Constructing from a named payload must not move out of it, which is why the ids are read
    // below from both the step and the original.
    const RecordedStep from_lvalue(ids);  // copies, leaving the original intact
    ASSERT_NE(from_lvalue.as<step::StartV>(), nullptr);
    EXPECT_EQ(texts(from_lvalue.as<step::StartV>()->ids), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(texts(ids.ids), (std::vector<std::string>{"1", "2"}));
}

TEST(StepRecord, ACopyOfASharedStepOutlivesIt) {
    source::StepPtr shared = RecordedStep::make(step::StartV{listed({"7"}), true});
    RecordedStep copy = *shared;
    // The const_cast allows a real move out of a step that others may hold. The copy was taken
    // before it, so this also checks that the move leaves the copy's payload whole.
    RecordedStep moved = std::move(const_cast<RecordedStep&>(*shared));  // NOLINT: a move out of a shared step
    // Drops the original owner. From here the ids must stay alive through copy and moved alone.
    shared.reset();
    for (const RecordedStep* s : {&copy, &moved}) {
        ASSERT_NE(s->as<step::StartV>(), nullptr);
        EXPECT_EQ(texts(s->as<step::StartV>()->ids), std::vector<std::string>{"7"});
    }
}

// Values derived from one another keep their own steps, however long the
// chains and wherever they fork (the first steps live in the value, later
// ones in a buffer the values share).
TEST(StepRecord, ForkedListsKeepTheirOwnSteps) {
    using source::StepList;
    // The count serves as a tag that tells which list appended the step: from 0 for the common
    // part, from 100 for a, from 200 for b and 300 for base.
    auto limit = [](int64_t n) { return RecordedStep::make(step::Limit{n}); };
    auto counts = [](const StepList& l) {
        std::vector<int64_t> out;
        for (const auto& s : l) out.push_back(s->as<step::Limit>()->count);
        return out;
    };
    // Forks at the empty list, at short lengths and at longer ones. With fork_at 2, a must read 0,
    // 1, 100 to 109, b must read 0, 1, 200 to 209, and base must read 0, 1, 300.
    for (int64_t fork_at : {0, 2, 3, 4, 5, 8, 9, 17}) {
        StepList base;
        for (int64_t i = 0; i < fork_at; ++i) base.push_back(limit(i));
        StepList a = base, b = base;
        StepList moved = StepList(base);
        // The two lists take turns, so both append at the same index in each round. If one wrote
        // into room the other also uses, the wrong hundred would show up.
        for (int64_t i = 0; i < 10; ++i) {
            a.push_back(limit(100 + i));
            b.push_back(limit(200 + i));
        }
        // base grows last, when a and b are already longer than it is, so its append must not
        // overwrite the step either of them holds at that index.
        base.push_back(limit(300));
        std::vector<int64_t> want_a, want_b, want_base;
        for (int64_t i = 0; i < fork_at; ++i) {
            want_a.push_back(i);
            want_b.push_back(i);
            want_base.push_back(i);
        }
        // Copied before 300 is added to want_base, because this list must stay as it was at the
        // fork.
        std::vector<int64_t> want_moved = want_base;
        for (int64_t i = 0; i < 10; ++i) {
            want_a.push_back(100 + i);
            want_b.push_back(200 + i);
        }
        want_base.push_back(300);
        EXPECT_EQ(counts(a), want_a) << fork_at;
        EXPECT_EQ(counts(b), want_b) << fork_at;
        EXPECT_EQ(counts(base), want_base) << fork_at;
        EXPECT_EQ(counts(moved), want_moved) << fork_at;
        // Assigning to a list that already has ten steps of its own must replace them, not add to
        // them.
        a = b;
        EXPECT_EQ(counts(a), want_b) << fork_at;
        // base is not read again after the move; its expected content is now checked through a.
        a = std::move(base);
        EXPECT_EQ(counts(a), want_base) << fork_at;
    }
}

// Steps made one after another share a block with room for several: values
// forked from one another anywhere in a chain, before, at or past the end of
// a block, keep their own steps, and a step copied out of a block outlives it.
TEST(StepRecord, ForkedValuesKeepTheirOwnStepsMadeInSharedBlocks) {
    using source::add_step;
    const std::string long_key(40, 'k');  // a payload with text of its own on the heap
    // Flattens a traversal into numbers: a Limit gives its count, a Property the negated value.
    // Properties are made at indexes 2, 5, 8 and so on, never at 0, so the sign alone tells the
    // two kinds apart.
    auto values = [](const ScriptGraphTraversalSource& t) {
        std::vector<int64_t> out;
        for (const auto& s : t.steps) {
            if (const auto* l = s->as<step::Limit>()) out.push_back(l->count);
            else if (const auto* p = s->as<step::Property>()) out.push_back(-p->value.number().as_int());
        }
        return out;
    };
    for (int64_t fork_at : {0, 1, 2, 5, 6, 7, 8, 13, 14, 15}) {
        ScriptGraphTraversalSource base;
        std::vector<int64_t> want_base;
        for (int64_t i = 0; i < fork_at; ++i) {
            // add_step returns an extended traversal and leaves its argument alone, so base is
            // reassigned each time. Every third step is a Property with a long key: for fork_at 6
            // the values are 0, 1, -2, 3, 4, -5.
            base = i % 3 == 2 ? add_step(base, step::Property{value::PropKey::name(value::SmallString(long_key)),
                                                              value::ElementProperty::integer(i)})
                              : add_step(base, step::Limit{i});
            want_base.push_back(i % 3 == 2 ? -i : i);
        }
        ScriptGraphTraversalSource a = base, b = base;
        std::vector<int64_t> want_a = want_base, want_b = want_base;
        for (int64_t i = 0; i < 12; ++i) {
            // a and b are both extended from the same base and then grow in turn, so their new
            // steps compete for the same free places.
            a = add_step(a, step::Limit{100 + i});
            b = add_step(b, step::Limit{200 + i});
            want_a.push_back(100 + i);
            want_b.push_back(200 + i);
            // By now a and b have each extended base once. Two more extensions of the same base
            // follow, and neither may reuse a step made for another.
            if (i == 0) {
                // Two extensions of one value: the second gets a step of its own.
                auto twice = add_step(base, step::Limit{400});
                auto again = add_step(base, step::Limit{500});
                EXPECT_EQ(twice.steps.back()->as<step::Limit>()->count, 400) << fork_at;
                EXPECT_EQ(again.steps.back()->as<step::Limit>()->count, 500) << fork_at;
            }
        }
        // Extends base after both long chains are built; base itself must still read as it did at
        // the fork, which the checks below confirm.
        auto extended = add_step(base, step::Limit{300});
        EXPECT_EQ(values(a), want_a) << fork_at;
        EXPECT_EQ(values(b), want_b) << fork_at;
        EXPECT_EQ(values(base), want_base) << fork_at;
        want_base.push_back(300);
        EXPECT_EQ(values(extended), want_base) << fork_at;
        if (fork_at > 0) {
            // Equal pointers, not just equal values: the common first step is shared by both forks
            // and not copied.
            EXPECT_EQ(a.steps[0], b.steps[0]) << fork_at;
            // The copy is taken first and then every traversal that holds the original step is
            // emptied. Its payload must survive without them.
            RecordedStep copy = *base.steps.back();
            base = ScriptGraphTraversalSource();
            a = ScriptGraphTraversalSource();
            b = ScriptGraphTraversalSource();
            extended = ScriptGraphTraversalSource();
            // want_a at fork_at - 1 is the last step of base. For fork_at 6 that is -5, a
            // Property; for fork_at 7 it is 6, a Limit.
            EXPECT_EQ(copy.kind(), want_a[static_cast<std::size_t>(fork_at - 1)] < 0 ? RecordedKind::Property
                                                                                       : RecordedKind::Limit);
            if (const auto* p = copy.as<step::Property>()) {
                // Reads the key's own text, which would be lost if it had been released together
                // with the traversals.
                EXPECT_EQ(p->key.as_name().view(), long_key);
            }
        }
    }
}

TEST_F(BuilderSteps, TheReceiverKeepsItsStepsAndExtensionsAreIndependent) {
    // The script returns t after a and b were derived from it, so a single StartV proves that
    // neither call changed the receiver.
    EXPECT_EQ(kinds("let t = g.v(); let a = t.out(); let b = t.in_e(); t"), std::vector<std::string>{"StartV"});
    // The same script is run twice with a different last expression, so that both extensions of
    // one receiver can be looked at.
    auto a = traversal("let t = g.v(); let a = t.limit(1); let b = t.limit(2); a");
    auto b = traversal("let t = g.v(); let a = t.limit(1); let b = t.limit(2); b");
    ASSERT_EQ(a.steps.size(), 2u);
    ASSERT_EQ(b.steps.size(), 2u);
    EXPECT_EQ(a.steps[1]->as<step::Limit>()->count, 1);
    EXPECT_EQ(b.steps[1]->as<step::Limit>()->count, 2);
    // A captured (shared) receiver can be extended; a refused call on it ends the
    // script with its own error (scripts cannot catch errors).
    EXPECT_EQ(kinds("let t = g.v(); let f = || t; let bad = 0; t.out()"), (std::vector<std::string>{"StartV", "Out"}));
    EXPECT_EQ(error("let t = g.v(); let f = || t; let r = t.times(-1); t"),
              "times() expects a number of iterations from 0 to 4294967295, got -1");
    auto anon = traversal("__.out()");
    // The anonymous flag set on `__` carries over to traversals derived from it, and there is
    // still no graph behind them.
    EXPECT_TRUE(anon.anonymous);
    EXPECT_FALSE(anon.graph);
}

TEST_F(BuilderSteps, EachCallFormRecordsItsKind) {
    // Pairs a script with the kind of its last step. One method can record different kinds,
    // depending on its arguments: has_id with P.within records the plain HasId, with P.neq it
    // records HasIdP, and substring records Substring with two arguments but SubstringScoped with
    // one. A new call form belongs here as a new row.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g.V()", "StartV"}, {"g.e(1)", "StartE"}, {"g.inject(1)", "Inject"}, {"g.cap(\"a\")", "Cap"},
        {"g.fold()", "Fold"}, {"g.fold(0, Operator.sum)", "FoldWith"}, {"g.count(Scope.global)", "CountScoped"},
        {"g.sum(Scope.local)", "SumScoped"}, {"g.order(Scope.local)", "OrderScoped"}, {"g.order()", "OrderGlobal"},
        {"g.limit(Scope.local, 2)", "LimitScoped"}, {"g.skip(3)", "Skip"}, {"g.tail()", "Tail"},
        {"g.range(Scope.local, 1, 2)", "RangeScoped"}, {"g.sample(2)", "Sample"}, {"g.dedup()", "Dedup"},
        {"g.dedup(Scope.local)", "DedupScoped"}, {"g.dedup(\"a\")", "DedupScoped"}, {"g.to_upper(Scope.local)", "ToUpperScoped"},
        {"g.to_upper()", "ToUpper"}, {"g.as_string(Scope.local)", "AsStringScoped"}, {"g.as_string()", "AsString"},
        {"g.as_number(GType.LONG)", "AsNumber"}, {"g.cast(GType.STRING)", "Cast"}, {"g.substring(1, 2)", "Substring"},
        {"g.substring(1)", "SubstringScoped"}, {"g.format(\"%{a}\")", "Format"}, {"g.conjoin(\",\")", "Conjoin"},
        {"g.split(Scope.local, \",\")", "Split"}, {"g.replace(\"a\", \"b\")", "ReplaceScoped"},
        {"g.combine([1])", "ListFunction"}, {"g.concat(\"a\")", "Concat"}, {"g.concat(__.out())", "ConcatTraversals"},
        {"g.math(\"_ + 1\")", "Math"}, {"g.coin(0.5)", "Coin"}, {"g.coin(1)", "Coin"}, {"g.is(3)", "Is"},
        {"g.not(__.out())", "Not"}, {"g.and()", "AndInfix"}, {"g.or([__.out()])", "Or"}, {"g.barrier(2)", "BarrierStep"},
        {"g.barrier(Barrier.normSack)", "BarrierNormSack"}, {"g.fail(\"x\")", "Fail"}, {"g.to(Direction.BOTH)", "Both"},
        {"g.to_e(Direction.IN)", "InE"}, {"g.to_v(Direction.OUT)", "OutV"}, {"g.to_v(Direction.IN)", "InV"},
        {"g.to_v(Direction.BOTH)", "BothV"}, {"g.to([\"x\"])", "To"}, {"g.from([\"x\"])", "From"},
        {"g.from(__.out())", "FromTraversal"}, {"g.union()", "Union"}, {"g.coalesce(__.out())", "Coalesce"},
        {"g.select(Column.keys)", "SelectColumn"}, {"g.select(\"a\")", "Select"}, {"g.select(__.out())", "SelectTraversal"},
        {"g.as(\"a\")", "As"}, {"g.values(\"a\")", "Values"}, {"g.element_map()", "ElementMap"},
        {"g.value_map(true)", "ValueMapKeys"}, {"g.project(\"a\")", "Project"}, {"g.group(\"g\")", "GroupSideEffect"},
        {"g.group_count(\"g\")", "GroupCountSideEffect"}, {"g.group()", "Group"}, {"g.by()", "ByModulator"},
        {"g.has(\"a\")", "HasProperty"}, {"g.has_not(\"a\")", "HasNot"}, {"g.has(\"a\", 1)", "Has"},
        {"g.has(\"a\", P.gt(1))", "HasP"}, {"g.has_p(\"a\", 1)", "HasP"}, {"g.has(T.label, \"x\")", "HasLabel"},
        {"g.has(T.id, P.gt(3))", "HasIdP"}, {"g.has_id(P.within([\"1\", \"2\"]))", "HasId"},
        {"g.has_id(P.neq(\"1\"))", "HasIdP"}, {"g.has_label()", "HasAnyLabel"}, {"g.has_value([1, 2])", "HasValueAny"},
        {"g.has_value(P.gt(1))", "HasValueP"}, {"g.has_value(1)", "HasValue"}, {"g.add_v(\"person\")", "AddV"},
        {"g.add_v(__.constant(\"x\"))", "AddVTraversal"}, {"g.add_e(\"knows\")", "AddE"},
        {"g.add_e(__.constant(\"x\"))", "AddETraversal"}, {"g.add_label(\"x\")", "AddLabelStep"},
        {"g.drop_label(\"x\")", "DropLabel"}, {"g.set_label(\"x\")", "SetLabel"}, {"g.property(\"k\", 1)", "Property"},
        {"g.property(\"k\", __.constant(1))", "PropertyValueTraversal"},
        {"g.property(__.constant(\"k\"), 1)", "PropertyKeyTraversal"},
        {"g.property(__.constant(\"k\"), __.constant(1))", "PropertyKeyValueTraversal"},
        {"g.property(Cardinality.list, \"k\", 1)", "PropertyCardinality"},
        {"g.property(Cardinality.list, \"k\", __.constant(1))", "PropertyCardinalityTraversal"},
        {"g.property(())", "PropertyEntries"}, {"g.property(T.id, \"x\")", "PropertyToken"},
        {"g.property_json(#{a: 1})", "PropertyJson"}, {"g.merge_v()", "MergeV"}, {"g.merge_e(#{a: 1})", "MergeE"},
        {"g.option(Merge.onCreate, #{a: 1})", "OptionMerge"}, {"g.subgraph(\"s\")", "Subgraph"},
        {"g.json_path(\"$.a[0]\")", "JsonPathStep"}, {"g.glob_path(\"a/*\")", "GlobPath"}, {"g.with_path()", "Source"},
        {"g.sack(Operator.sum)", "SackWith"}, {"g.where(__.out())", "WhereT"}, {"g.where(P.gt(3))", "WhereP"},
        {"g.where(\"a\", P.eq(\"b\"))", "WhereLabelP"}, {"g.choose(T.label)", "ChooseSwitch"}, {"g.branch(T.id)", "Branch"},
        {"g.choose(P.gt(1), __.out())", "Choose"}, {"g.option(Pick.none, __.constant(0))", "Option"},
        {"g.option(__.values(\"x\"), __.out())", "OptionT"}, {"g.aggregate(\"x\")", "Aggregate"},
        {"g.store(\"x\")", "StoreSideEffect"}, {"g.tree()", "PathTree"}, {"g.repeat(\"l\", __.out())", "Repeat"},
        {"g.times(0)", "Times"}, {"g.until(__.out())", "Until"}, {"g.emit()", "Emit"}, {"g.loops(\"l\")", "Loops"},
        {"g.local(__.out())", "Local"}, {"g.side_effect(__.out())", "SideEffect"}, {"g.other_v()", "OtherV"},
        {"g.remove_property(\"a\")", "RemoveProperty"}, {"g.drop()", "Drop"}, {"g.constant(#{a: [1]})", "Constant"},
    };
    for (const auto& [script, kind] : cases) {
        auto t = traversal(script);
        // Ends the test before back() is called on an empty list.
        ASSERT_FALSE(t.steps.empty()) << script;
        EXPECT_EQ(source::kind_name(t.steps.back()->kind()), kind) << script;
    }
}

TEST_F(BuilderSteps, CountsAndPositionsAreNarrowedWithoutLosingTheirSide) {
    // The count is unsigned, so a negative sample size becomes 0 and does not wrap to a huge
    // number. limit() below keeps -1 as it is.
    EXPECT_EQ(last("g.sample(-3)").as<step::Sample>()->count, 0u);
    EXPECT_EQ(last("g.sample(2)").as<step::Sample>()->scope, value::Scope::global);
    EXPECT_EQ(last("g.limit(-1)").as<step::Limit>()->count, -1);
    // The step is kept in a local because the pointer taken from it on the next line reads into
    // its payload.
    const RecordedStep tail_step = last("g.tail(Scope.local)");
    const auto* tail = tail_step.as<step::TailScoped>();
    ASSERT_NE(tail, nullptr);
    // Given a scope but no count, tail keeps one element.
    EXPECT_EQ(tail->count, 1);
    EXPECT_EQ(tail->scope, value::Scope::local);
    // Both positions lie outside 32 bits and are clamped to the nearest end. Cutting off the high
    // bits would turn 5000000000 into 705032704 and change which part of the text is meant.
    const RecordedStep sub_step = last("g.substring(-5000000000, 5000000000)");
    const auto* sub = sub_step.as<step::Substring>();
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->start, -2147483648);
    EXPECT_EQ(sub->end, 2147483647);
    const RecordedStep from_step = last("g.substring(3)");
    const auto* from = from_step.as<step::SubstringScoped>();
    ASSERT_NE(from, nullptr);
    EXPECT_EQ(from->start, 3);
    // The form with one argument has no end at all, which differs from an end clamped to the
    // maximum.
    EXPECT_FALSE(from->end.has_value());
    // The probability is stored as a float, so it must be compared with 0.1f; the double 0.1 is a
    // different number.
    EXPECT_EQ(last("g.coin(0.1)").as<step::Coin>()->probability, 0.1f);
    EXPECT_EQ(last("g.coin(1)").as<step::Coin>()->probability, 1.0f);
    // 1e300 is beyond the range of a float and becomes infinity; the step is still recorded and
    // the call does not fail.
    EXPECT_EQ(last("g.coin(1e300)").as<step::Coin>()->probability, std::numeric_limits<float>::infinity());
    // The largest size that is accepted. One more, 4294967296, is refused in
    // RefusalsNameWhatWasGiven.
    EXPECT_EQ(last("g.barrier(4294967295)").as<step::BarrierStep>()->size, 4294967295u);
    EXPECT_EQ(last("g.times(4294967295)").as<step::Times>()->count, 4294967295u);
}

TEST_F(BuilderSteps, LabelsAndKeysBecomeTexts) {
    EXPECT_EQ(texts(last("g.out(5)").as<step::Out>()->labels), std::vector<std::string>{"5"});
    // Repeated labels are kept; the list is not reduced to a set.
    EXPECT_EQ(texts(last("g.in_e([\"a\", \"a\"])").as<step::InE>()->labels), (std::vector<std::string>{"a", "a"}));
    // After a direction, a list and separate values are joined into one flat list in the order
    // given.
    EXPECT_EQ(texts(last("g.to(Direction.IN, [\"a\", \"b\"], \"c\")").as<step::In>()->labels),
              (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(texts(last("g.cap(42)").as<step::Cap>()->keys), std::vector<std::string>{"42"});
    // has() with three arguments records two steps: the label filter first, then the test on the
    // property.
    EXPECT_EQ(kinds("g.has(\"person\", \"age\", P.gt(30))"), (std::vector<std::string>{"HasLabel", "HasP"}));
    EXPECT_EQ(kinds("g.has(\"person\", \"age\", 3)"), (std::vector<std::string>{"HasLabel", "Has"}));
    // One by() call with a key and an order records two modulators after the order step.
    EXPECT_EQ(kinds("g.order().by(\"age\", Order.desc)"),
              (std::vector<std::string>{"OrderGlobal", "ByModulator", "ByModulator"}));
    // An empty list of labels is not the same as no labels. add_v([]) records a list with nothing
    // in it, while add_v() records no list, so code that reads the step has to tell the two apart.
    const RecordedStep add_v_step = last("g.add_v([])");
    const auto* add_v = add_v_step.as<step::AddV>();
    ASSERT_NE(add_v, nullptr);
    ASSERT_TRUE(add_v->labels.has_value());
    EXPECT_TRUE(add_v->labels->empty());
    EXPECT_FALSE(last("g.add_v()").as<step::AddV>()->labels.has_value());
    // One label is held in the step itself; any other count in a list.
    const auto labels = [](const source::InlineTexts& list) { return std::vector<std::string>(list.begin(), list.end()); };
    EXPECT_EQ(labels(*last("g.add_v(\"p\")").as<step::AddV>()->labels), std::vector<std::string>{"p"});
    EXPECT_EQ(labels(last("g.add_e(\"x\").from(\"a\")").as<step::From>()->labels), std::vector<std::string>{"a"});
    EXPECT_EQ(labels(last("g.add_e(\"x\").to(7)").as<step::To>()->labels), std::vector<std::string>{"7"});
    EXPECT_EQ(labels(*last("g.add_v([\"p\", \"q\"])").as<step::AddV>()->labels), (std::vector<std::string>{"p", "q"}));
    // Copies a step whose single label is held inline and reads it back through the copy, a case
    // the list form does not cover.
    const RecordedStep copied = last("g.add_e(\"x\").from(\"a\")");
    const RecordedStep copy = copied;
    EXPECT_EQ(labels(copy.as<step::From>()->labels), std::vector<std::string>{"a"});
    // No message and an empty message are kept apart: fail() has no value, fail("") has a value
    // that is empty.
    EXPECT_FALSE(last("g.fail()").as<step::Fail>()->message.has_value());
    EXPECT_EQ(last("g.fail(\"\")").as<step::Fail>()->message, source::Text(""));
}

TEST_F(BuilderSteps, SeparateLabelsOfDedupAndSelect) {
    const RecordedStep local_step = last("g.dedup(Scope.local, \"a\")");
    ASSERT_NE(local_step.as<step::DedupScoped>(), nullptr);
    EXPECT_EQ(texts(local_step.as<step::DedupScoped>()->labels), std::vector<std::string>{"a"});
    // Labels without a scope still record DedupScoped, the same kind as the form that names the
    // scope.
    const RecordedStep labels_step = last("g.dedup(\"a\", \"b\")");
    ASSERT_NE(labels_step.as<step::DedupScoped>(), nullptr);
    EXPECT_EQ(texts(labels_step.as<step::DedupScoped>()->labels), (std::vector<std::string>{"a", "b"}));
    // Pop is taken from the first place, and the string and the list after it are merged into
    // three keys.
    const RecordedStep sel_step = last("g.select(Pop.all, \"a\", [\"b\", \"c\"])");
    const auto* sel = sel_step.as<step::SelectPop>();
    ASSERT_NE(sel, nullptr);
    EXPECT_EQ(texts(sel->keys), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(sel->pop, value::Pop::all);
}

TEST_F(BuilderSteps, RefusalsOfSeveralLabelsNameWhatWasGiven) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g.dedup(1, \"a\")", "Function not found: dedup (int64, string)"},
    };
    // These compare the whole text, while the second table looks for a part of it, for messages
    // whose other wording is not under test.
    for (const auto& [script, text] : cases) EXPECT_EQ(error(script), text) << script;
    const std::vector<std::pair<std::string, std::string>> contains = {
        {"g.dedup(\"a\", 1)", "a step label string"},
        {"g.concat(__.out(), \"a\")",
         "Argument mismatch for step 'concat': expected only strings or only traversals, got strings mixed with traversals"},
        {"g.select(\"a\", Pop.last)", "in position 2 (Pop must be the first argument)"},
        {"g.select(Pop.first, \"a\", __.out())", "got first with 2 keys, one of them a traversal"},
        {"g.select(Pop.first, Pop.last)", "after first"},
    };
    // The position named in the select() message counts from 1: in select("a", Pop.last) the Pop
    // stands in position 2.
    for (const auto& [script, part] : contains) EXPECT_NE(error(script).find(part), std::string::npos) << script;
}

TEST_F(BuilderSteps, FilterAndProjectionValuesRecordWhatTheListFormRecords) {
    // Text-list steps: the separate values and the one list give the same texts.
    const std::vector<std::pair<std::string, std::vector<std::string>>> label_cases = {
        {"g.v().has_label(\"person\", \"software\")", {"person", "software"}},
        {"g.v().hasLabel(\"person\", \"software\")", {"person", "software"}},
        {"g.v().has_label([\"person\", \"software\"])", {"person", "software"}},
    };
    // hasLabel is an alias, so it must record the same kind and the same texts as has_label.
    for (const auto& [script, expected] : label_cases) {
        const RecordedStep st = last(script);
        ASSERT_NE(st.as<step::HasLabel>(), nullptr) << script;
        EXPECT_EQ(texts(st.as<step::HasLabel>()->labels), expected) << script;
    }
    // Repeats are kept and the number 1 becomes the text "1", so three arguments give three keys.
    const RecordedStep keys = last("g.v().has_key(\"name\", \"name\", 1)");
    ASSERT_NE(keys.as<step::HasKey>(), nullptr);
    EXPECT_EQ(texts(keys.as<step::HasKey>()->keys), (std::vector<std::string>{"name", "name", "1"}));
    // A list, a single id and a map with an `id` key may be mixed. They are flattened from left to
    // right, and the map adds the value under `id`.
    const RecordedStep ids = last("g.v().has_id([\"1\", \"2\"], \"3\", #{id: \"4\"})");
    ASSERT_NE(ids.as<step::HasId>(), nullptr);
    EXPECT_EQ(texts(ids.as<step::HasId>()->ids), (std::vector<std::string>{"1", "2", "3", "4"}));
    // Two separate values record HasValueAny, the kind has_value_any records for a list. One plain
    // value records HasValue.
    const RecordedStep any = last("g.v().has_value(1, 2)");
    ASSERT_NE(any.as<step::HasValueAny>(), nullptr);
    EXPECT_EQ(any.as<step::HasValueAny>()->values.size(), 2u);
    EXPECT_EQ(last("g.v().has_value_any([1, 2])").kind(), any.kind());
    const RecordedStep as = last("g.v().as_(\"a\", \"b\")");
    ASSERT_NE(as.as<step::As>(), nullptr);
    EXPECT_EQ(texts(as.as<step::As>()->labels), (std::vector<std::string>{"a", "b"}));
    const RecordedStep cap = last("g.v().cap(\"a\", \"b\", \"c\")");
    ASSERT_NE(cap.as<step::Cap>(), nullptr);
    EXPECT_EQ(texts(cap.as<step::Cap>()->keys), (std::vector<std::string>{"a", "b", "c"}));
    const RecordedStep project = last("g.v().project(\"a\", \"b\")");
    ASSERT_NE(project.as<step::Project>(), nullptr);
    EXPECT_EQ(texts(project.as<step::Project>()->keys), (std::vector<std::string>{"a", "b"}));
    // Both spellings must give two keys; a list taken as one value would give one.
    for (const char* script : {"g.v().values(\"name\", \"age\")", "g.v().values([\"name\", \"age\"])"}) {
        const RecordedStep values = last(script);
        ASSERT_NE(values.as<step::Values>(), nullptr) << script;
        EXPECT_EQ(values.as<step::Values>()->keys.size(), 2u) << script;
    }
    EXPECT_EQ(last("g.v().properties(\"a\", \"b\")").as<step::Properties>()->keys.size(), 2u);
    EXPECT_EQ(last("g.v().elementMap(\"a\", \"b\")").as<step::ElementMap>()->keys.size(), 2u);
    // A leading true asks for the tokens and is not a key, so three arguments give two keys.
    const RecordedStep value_map = last("g.v().value_map(true, \"name\", \"age\")");
    ASSERT_NE(value_map.as<step::ValueMapKeys>(), nullptr);
    EXPECT_TRUE(value_map.as<step::ValueMapKeys>()->with_tokens);
    EXPECT_EQ(value_map.as<step::ValueMapKeys>()->keys.size(), 2u);
}

TEST_F(BuilderSteps, SeparateChildTraversalsKeepTheirOrder) {
    const RecordedStep both = last("g.v().and(__.out(), __.in())");
    ASSERT_NE(both.as<step::And>(), nullptr);
    EXPECT_EQ(both.as<step::And>()->children.size(), 2u);
    EXPECT_EQ(last("g.v().or(__.out(), __.in(), __.both())").as<step::Or>()->children.size(), 3u);
    EXPECT_EQ(last("g.v().coalesce(__.out(), __.in())").as<step::Coalesce>()->branches.size(), 2u);
    // Ten is the largest number of separate children accepted here; the same call with eleven is
    // refused in the next test.
    const RecordedStep ten = last("g.v().union(__.out(), __.out(), __.out(), __.out(), __.out(), __.out(), __.out(), "
                          "__.out(), __.out(), __.in())");
    ASSERT_NE(ten.as<step::Union>(), nullptr);
    EXPECT_EQ(ten.as<step::Union>()->branches.size(), 10u);
    // concat picks the kind by what it is given: strings record Concat, traversals record
    // ConcatTraversals.
    EXPECT_EQ(last("g.v().concat(\"a\", \"b\")").as<step::Concat>()->values.size(), 2u);
    EXPECT_EQ(last("g.v().concat(__.out(), __.in())").as<step::ConcatTraversals>()->traversals.size(), 2u);
}

TEST_F(BuilderSteps, SeparateValuesFailAsTheListFormFails) {
    // The step name in a message does not always follow the spelling in the script. hasLabel is
    // reported as 'has_label', but valueMap as 'valueMap'.
    const std::vector<std::pair<std::string, std::string>> contains = {
        {"g.v().has_label(\"person\", P.eq(\"software\"))",
         "Argument mismatch for step 'has_label': expected values, or a single predicate, got a predicate mixed with "
         "other arguments"},
        {"g.v().hasLabel(\"person\", P.eq(\"software\"))", "step 'has_label'"},
        {"g.v().has_id(\"1\", #{name: \"x\"})", "got a map without an `id` key"},
        {"g.v().or([__.out()], __.in())", "array"},
        {"g.v().coalesce(__.out(), 1, \"x\")", "int64"},
        {"g.v().value_map(\"name\", true)", "step 'value_map'"},
        {"g.v().valueMap(\"name\", true)", "step 'valueMap'"},
    };
    for (const auto& [script, part] : contains) EXPECT_NE(error(script).find(part), std::string::npos) << script;
    const std::string eleven = "g.v().union(__.out(), __.out(), __.out(), __.out(), __.out(), __.out(), "
                               "__.out(), __.out(), __.out(), __.out(), __.out())";
    // With eleven arguments no overload matches, so the error comes from the function lookup and
    // not from the step itself.
    EXPECT_NE(error(eleven).find("Function not found"), std::string::npos);
}

// Written values (property with a name or a token key) are the graph values
// constant() records for the same script value, whatever the value's kind and
// however the key and the value are held (literal, variable, captured cell).
TEST_F(BuilderSteps, WrittenValuesAreConvertedAsConstantsAre) {
    // Each entry is script source, pasted into the scripts below. The list covers numbers, a
    // boolean, a string, a nested list, a map, the unit value and a token.
    const std::vector<std::string> values = {"1", "-7", "true", "\"x\"", "-0.0", "2.5", "[1, \"a\", [2]]",
                                             "#{a: 1}", "()", "GType.STRING"};
    // Three ways to hand over the value: "{v}" stands for the literal itself, "v" is a variable,
    // and "f()" is the result of a closure that captured it.
    const std::vector<std::string> holders = {"{v}", "v", "f()"};
    for (const auto& v : values) {
        // The closure names kk as a statement of its own just to capture it, so the key variable
        // is a captured one too, like v.
        const std::string prefix = "let v = " + v + "; let kk = \"k\"; let f = || { kk; v }; ";
        // The value recorded by constant() is the reference. It is made with the same prefix, so v
        // is held in the same way in both scripts.
        const RecordedStep constant_step = last(prefix + "g.constant(v)");
        const auto* want = constant_step.as<step::Constant>();
        ASSERT_NE(want, nullptr) << v;
        for (const auto& holder : holders) {
            // Puts the literal in place of the marker: for the value 2.5 the call becomes
            // g.property("k", 2.5).
            std::string held = holder == "{v}" ? v : holder;
            // Tries the key both as a literal and as the captured variable, so with three holders
            // each value is written six times under a name and three more times under a token.
            for (const std::string key : {"\"k\"", "kk"}) {
                const RecordedStep written = last(prefix + "g.property(" + key + ", " + held + ")");
                const auto* p = written.as<step::Property>();
                ASSERT_NE(p, nullptr) << v << " " << held;
                EXPECT_EQ(p->key.as_name().view(), "k") << v;
                EXPECT_EQ(p->value, want->value) << v << " " << held << ": " << p->value.debug();
            }
            const RecordedStep token = last(prefix + "g.property(T.id, " + held + ")");
            ASSERT_NE(token.as<step::PropertyToken>(), nullptr) << v;
            EXPECT_EQ(token.as<step::PropertyToken>()->value, want->value) << v << " " << held;
        }
    }
    // Too deep a value fails alike in every form.
    const std::string deep = "let d = 1; for i in 0..129 { d = [d]; } ";
    const std::string refused = error(deep + "g.constant(d)");
    EXPECT_NE(refused.find("script.max_value_depth"), std::string::npos) << refused;
    // The texts must be equal in full, so the error may not depend on which step was given the
    // value or on how it was held.
    EXPECT_EQ(error(deep + "g.property(\"k\", d)"), refused);
    EXPECT_EQ(error(deep + "g.property(T.id, d)"), refused);
    EXPECT_EQ(error(deep + "let f = || d; g.property(\"k\", d)"), refused);
}

TEST_F(BuilderSteps, TokenFormsRecordTheirTokens) {
    // The token is stored as a boolean: true stands for T.label, false for T.id.
    EXPECT_TRUE(last("g.property(T.label, \"x\")").as<step::PropertyToken>()->token);
    EXPECT_FALSE(last("g.property(T.id, \"x\")").as<step::PropertyToken>()->token);
    const RecordedStep with_step = last("g.with(WithOptions.tokens, WithOptions.all)");
    const auto* with = with_step.as<step::WithOption>();
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(with->key, value::WithOptions::tokens);
    EXPECT_EQ(with->value, value::WithOptions::all);
    // With one argument the option is recorded with no value, and nothing is filled in at this
    // point.
    EXPECT_FALSE(last("g.with(WithOptions.tokens)").as<step::WithOption>()->value.has_value());
    const RecordedStep cast_step = last("g.cast(GType.STRING)");
    const auto* cast = cast_step.as<step::Cast>();
    ASSERT_NE(cast, nullptr);
    // A cast without a policy records the error policy.
    EXPECT_EQ(cast->policy, value::CastPolicy::error());
    const RecordedStep merge_step = last("g.option(Merge.onMatch, (), Cardinality.list)");
    const auto* merge = merge_step.as<step::OptionMerge>();
    ASSERT_NE(merge, nullptr);
    EXPECT_EQ(merge->cardinality, value::Cardinality::list);
    // The unit value is accepted as a merge argument and is held in the same form as a map's
    // entries.
    EXPECT_TRUE(std::holds_alternative<source::ScriptMergeArg::Entries>(merge->arg.form));
    const RecordedStep option_step = last("g.option(29, __.out())");
    const auto* option = option_step.as<step::Option>();
    ASSERT_NE(option, nullptr);
    // A plain number as an option key is kept as a property value and not as a token or a
    // traversal.
    EXPECT_TRUE(std::holds_alternative<source::Prop>(option->key));
    const RecordedStep choose_step = last("g.choose(P.gt(1), __.out())");
    const auto* choose = choose_step.as<step::Choose>();
    ASSERT_NE(choose, nullptr);
    // Without a third argument, choose() fills in the other branch with a single Identity step, so
    // elements that fail the test pass through unchanged. The size is asserted before the step is
    // indexed.
    ASSERT_EQ(choose->on_false.steps.size(), 1u);
    EXPECT_EQ(choose->on_false.steps[0]->kind(), RecordedKind::Identity);
    // A predicate used as the condition becomes a traversal that starts with an Is step, so the
    // recorded condition is a traversal here too.
    EXPECT_EQ(choose->condition.steps[0]->kind(), RecordedKind::Is);
}

TEST_F(BuilderSteps, SourceOptionsAndSourceSteps) {
    auto t = traversal("g.with(\"evaluationTimeout\", 500).with(\"evaluationTimeout\", 1000)");
    // with() on the source sets an option and records no step. The second call with the same key
    // replaces the first, which leaves one option with the value 1000.
    EXPECT_TRUE(t.steps.empty());
    ASSERT_EQ(t.options.size(), 1u);
    EXPECT_EQ(t.options.at("evaluationTimeout"), value::ElementProperty::integer(1000));
    auto bulk = traversal("g.with_bulk(false)");
    // The option is stored the other way round from the call: with_bulk(false) sets "bulk.one" to
    // true.
    EXPECT_EQ(bulk.options.at("bulk.one"), value::ElementProperty::boolean(true));
    // Several names can be given for one option. "x" is not set, so the value comes from
    // "bulk.one"; with "x" alone the last argument is returned as the default.
    EXPECT_TRUE(source::get_bool_option(bulk, {"x", "bulk.one"}, false));
    EXPECT_FALSE(source::get_bool_option(bulk, {"x"}, false));
    // Gives the position of the recorded form among the variant's alternatives, so reordering
    // those alternatives fails here. A set of values takes form 4 while a list takes form 2, and
    // none of these scripts reaches form 5.
    auto form = [&](const std::string& s) { return last(s).as<step::Source>()->source.form.index(); };
    EXPECT_EQ(form("g.with_sack(1)"), 0u);
    EXPECT_EQ(form("g.with_sack(1, Operator.sum)"), 1u);
    EXPECT_EQ(form("g.with_side_effect(\"x\", [1, 2])"), 2u);
    EXPECT_EQ(form("g.with_side_effect(\"a\", 0, Operator.sum)"), 3u);
    EXPECT_EQ(form("g.with_side_effect(\"x\", Set.of(1, 2))"), 4u);
    EXPECT_EQ(form("g.with_path()"), 6u);
}

TEST_F(BuilderSteps, RefusalsNameWhatWasGiven) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g.barrier(0)", "barrier(0): the size must be an integer from 1 to 4294967295"},
        {"g.barrier(4294967296)", "barrier(4294967296): the size must be an integer from 1 to 4294967295"},
        {"g.times(-1)", "times() expects a number of iterations from 0 to 4294967295, got -1"},
        {"g.property(T.value, 1)",
         "property() takes only T.id or T.label as a token key; write a property with a string key instead, for "
         "example property(\"name\", \"odrin\")"},
        {"g.to(\"a\", \"b\")", "Function not found: to (string, string)"},
        {"g.toE(\"x\", 1)", "Function not found: toE (string, int64)"},
    };
    // Whole texts are compared here because they name the accepted range or the value that was
    // given, such as 4294967296, the first size that no longer fits.
    for (const auto& [script, text] : cases) EXPECT_EQ(error(script), text) << script;
    const std::vector<std::pair<std::string, std::string>> contains = {
        {"g.fold(0, \"sum\")", "fold(seed, BiFunction) is not supported"},
        {"g.with_sack(1, \"sum\")", "with_sack(initial, UnaryOperator)"},
        {"g.sack(\"sum\")", "sack(BiFunction) is not supported"},
        {"g.barrier(2.5)", "integer barrier size (barrier(Consumer) is not supported)"},
        {"g.add_e(42)", "Argument mismatch for step 'add_e': expected a label string or a traversal, got int64"},
        {"g.remove_property([])", "expected property keys as strings, got an empty array"},
        {"g.remove_property([\"a\", 1])", "got a value of type int64 (`1`)"},
        {"g.select(Pop.last)", "got last without a label"},
        {"g.has(T.value, 1)", "got T.value"},
        {"g.has(T.id, [1, 2])", "an array (use P.within([..]) to match any of several values)"},
        {"g.has(T.key, Order.desc)", "got T.key"},
        {"g.json_path(\"$..a\")", "Invalid JSONPath"},
        {"g.glob_path(\"a\", #{case_insensitive: true})", "the reserved key `case_insensitive`"},
        {"g.subgraph()", "subgraph() needs a label"},
        {"g.split(1)", "expected a string or ()"},
        {"g.replace(1, \"b\")", "Argument mismatch for step 'replace'"},
        {"g.choose(1, __.out())", "Argument mismatch for step 'choose'"},
        {"g.option(29, 5)", "a traversal (__.out(), ...)"},
        {"g.until(5)", "a traversal (__.out(), ...)"},
    };
    // Runs the script once more to print the text on a mismatch; each run gets its own copy of the
    // scope, so the second gives the same error.
    for (const auto& [script, part] : contains) EXPECT_NE(error(script).find(part), std::string::npos) << script << ": " << error(script);
}

// Separate values record what the list form of the step records.
TEST_F(BuilderSteps, SeparateValuesRecordWhatTheListFormRecords) {
    using Labels = std::vector<std::string>;
    // Reads the ids from either start step, so V and E scripts can share the checks. Any other
    // kind fails the test and gives an empty list.
    auto ids = [&](const std::string& s) -> Labels {
        RecordedStep st = last(s);
        if (const auto* v = st.as<step::StartV>()) return texts(v->ids);
        if (const auto* e = st.as<step::StartE>()) return texts(e->ids);
        ADD_FAILURE() << s << " recorded no start step";
        return {};
    };
    EXPECT_EQ(ids("g.v(1, 2)"), (Labels{"1", "2"}));
    // Checks two things at once: v and V are the same step, and separate ids record what one list
    // of ids records.
    EXPECT_EQ(ids("g.V(1, 2)"), ids("g.v([1, 2])"));
    EXPECT_EQ(ids("g.e(\"7\", \"9\")"), (Labels{"7", "9"}));
    EXPECT_EQ(ids("g.v([1, 2], 3)"), (Labels{"1", "2", "3"}));
    // Nested lists are flattened at every level, so [[1, 2]] and 3 give three ids.
    EXPECT_EQ(ids("g.v([[1, 2]], 3)"), (Labels{"1", "2", "3"}));
    // An element map stands for its `id`, and the number 5 becomes the text "5".
    EXPECT_EQ(ids("g.v(#{id: 5}, \"2\")"), (Labels{"5", "2"}));
    EXPECT_EQ(ids("g.v(1, 2, 3, 4, 5, 6, 7, 8, 9, 10)").size(), 10u);
    // The list form reads its list in place: pieces of a split, a list held in
    // a closure's cell, nested lists; the list itself is left as it was.
    EXPECT_EQ(ids("g.v(\"a,b,a\".split(\",\"))"), (Labels{"a", "b", "a"}));
    EXPECT_EQ(ids("let l = [[1], \"2\"]; let f = || l; g.v(l)"), (Labels{"1", "2"}));
    EXPECT_EQ(ids("g.e([\"7\", [9, #{id: 4}]])"), (Labels{"7", "9", "4"}));
    // The first call reads l in place and its result is thrown away. The second call passes l
    // twice and must still find 1 and 2 in it each time.
    EXPECT_EQ(ids("let l = [1, 2]; g.v(l); g.v(l, l)"), (Labels{"1", "2", "1", "2"}));

    // Unlike start ids, injected values are not flattened: [2, 3] stays one value, so there are
    // two here. For the same reason inject([1, 2]) below records a single value.
    const RecordedStep inject_step = last("g.inject(1, [2, 3])");
    const auto* inject = inject_step.as<step::Inject>();
    ASSERT_NE(inject, nullptr);
    ASSERT_EQ(inject->values.size(), 2u);
    EXPECT_EQ(inject->values[0], value::ElementProperty::integer(1));
    EXPECT_EQ(last("g.inject(1, 2, 3)").as<step::Inject>()->values.size(), 3u);
    EXPECT_EQ(last("g.inject([1, 2])").as<step::Inject>()->values.size(), 1u);

    // Covers the six navigation steps, whose payloads are separate types that all carry a label
    // list. The first as() that is not null decides.
    auto labels = [&](const std::string& s) -> Labels {
        RecordedStep st = last(s);
        if (const auto* x = st.as<step::Out>()) return texts(x->labels);
        if (const auto* x = st.as<step::In>()) return texts(x->labels);
        if (const auto* x = st.as<step::Both>()) return texts(x->labels);
        if (const auto* x = st.as<step::OutE>()) return texts(x->labels);
        if (const auto* x = st.as<step::InE>()) return texts(x->labels);
        if (const auto* x = st.as<step::BothE>()) return texts(x->labels);
        ADD_FAILURE() << s << " recorded no navigation step";
        return {};
    };
    // Holds the script, the expected kind and the expected labels. In out(), a list that stands
    // next to another value turns into one label with the list's own text, whereas after a
    // direction in to() or to_e() a list is flattened. Direction.from acts as OUT and Direction.to
    // as IN.
    const std::vector<std::tuple<std::string, std::string, Labels>> navigation = {
        {"g.out(\"knows\", \"created\")", "Out", {"knows", "created"}},
        {"g.in(\"knows\", \"created\")", "In", {"knows", "created"}},
        {"g.in_(\"knows\", \"created\")", "In", {"knows", "created"}},
        {"g.both(\"knows\", \"knows\")", "Both", {"knows", "knows"}},
        {"g.out(\"knows\", 1)", "Out", {"knows", "1"}},
        {"g.out([\"knows\", \"created\"], \"likes\")", "Out", {"[\"knows\", \"created\"]", "likes"}},
        {"g.out_e(\"knows\", \"created\")", "OutE", {"knows", "created"}},
        {"g.outE(\"knows\", \"created\")", "OutE", {"knows", "created"}},
        {"g.inE(\"knows\", \"knows\")", "InE", {"knows", "knows"}},
        {"g.both_e(\"knows\", 7)", "BothE", {"knows", "7"}},
        {"g.to(Direction.OUT, [\"knows\", \"created\"], \"likes\")", "Out", {"knows", "created", "likes"}},
        {"g.to(Direction.BOTH, [])", "Both", {}},
        {"g.to(Direction.from, \"knows\")", "Out", {"knows"}},
        {"g.to(Direction.to, \"knows\")", "In", {"knows"}},
        {"g.to_e(Direction.BOTH, [\"knows\", \"created\"], \"likes\")", "BothE", {"knows", "created", "likes"}},
        {"g.toE(Direction.OUT, [])", "OutE", {}},
        {"g.to_e(Direction.to, \"knows\")", "InE", {"knows"}},
        {"let d = Direction.IN; let f = || d; g.to_e(d, \"knows\")", "InE", {"knows"}},
        {"g.out(\"a\", \"b\", \"c\", \"d\", \"e\", \"f\", \"g\", \"h\", \"i\", \"j\")", "Out",
         {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}},
    };
    for (const auto& [script, kind, expected] : navigation) {
        auto t = traversal(script);
        // Each script is run here for its kind and again inside labels() for its texts.
        ASSERT_FALSE(t.steps.empty()) << script;
        EXPECT_EQ(source::kind_name(t.steps.back()->kind()), kind) << script;
        EXPECT_EQ(labels(script), expected) << script;
    }
    EXPECT_EQ(last("g.out(\"knows\", \"created\")").kind(), last("g.out([\"knows\", \"created\"])").kind());
    // A list on its own in out() does give one label per entry, so it matches the separate form.
    EXPECT_EQ(labels("g.out(\"knows\", \"created\")"), labels("g.out([\"knows\", \"created\"])"));

    // The receiver keeps its steps, also when it is a captured variable.
    EXPECT_EQ(kinds("let t = g.v(); let a = t.out(\"x\", \"y\"); t"), std::vector<std::string>{"StartV"});
    // t is captured by a closure and then extended twice. The second result must hold StartV and
    // In, with no trace of the Out recorded by the first.
    EXPECT_EQ(kinds("let t = g.v(); let f = || t; let a = t.out(\"x\", \"y\"); t.in(\"x\", \"y\")"),
              (std::vector<std::string>{"StartV", "In"}));
}

TEST_F(BuilderSteps, SeparateValueRefusals) {
    // The direction has to come first. With a string or a number in its place no overload matches,
    // so the error lists the argument types in the order given.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"g.to(\"knows\", \"created\")", "Function not found: to (string, string)"},
        {"g.to(1, Direction.OUT)", "Function not found: to (int64, Direction)"},
        {"g.to_e(\"knows\", Direction.IN)", "Function not found: to_e (string, Direction)"},
    };
    for (const auto& [script, text] : cases) EXPECT_EQ(error(script), text) << script;
    // Messages use the name 'V' even when the script wrote v. A map whose `id` is itself a list is
    // refused like a map that has no `id`. Eleven separate arguments are one more than the longest
    // form accepted.
    const std::vector<std::pair<std::string, std::string>> contains = {
        {"g.v(1, #{name: \"x\"})", "Argument mismatch for step 'V': expected ids (strings, numbers, UUIDs), elements or lists of them, got a map without an `id` key"},
        {"g.E(1, #{name: \"x\"})", "Argument mismatch for step 'E'"},
        {"g.v(1, #{id: [1]})", "a map without an `id` key"},
        {"g.out(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)", "Function not found"},
        {"g.v(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)", "Function not found"},
        {"g.inject(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11)", "Function not found"},
    };
    for (const auto& [script, part] : contains)
        EXPECT_NE(error(script).find(part), std::string::npos) << script << ": " << error(script);
    // Lists nested up to the value-depth bound pass; one level more is refused.
    auto nested = [](int levels) {
        // Wraps the number 1 in as many lists as asked: two levels give [[1]]. The 2 beside it
        // makes the call use the form with separate values.
        return "let a = 1; for i in 0.." + std::to_string(levels) + " { a = [a]; } g.v(a, 2)";
    };
    // 128 levels flatten to the single id "1", which together with "2" makes two ids.
    EXPECT_EQ(texts(last(nested(128)).as<step::StartV>()->ids).size(), 2u);
    EXPECT_NE(error(nested(129)).find("Resource limit 'script.max_value_depth' exceeded (limit 128)"), std::string::npos);
}

TEST_F(BuilderSteps, ChildTraversalsAreCopiesOfTheirArguments) {
    // c is reassigned after it was passed to where(). The recorded child must still have the one
    // step it had then, although c itself now has two.
    auto t = traversal("let c = __.out(); let t = g.where(c); c = c.in(); t");
    const auto* where = t.steps.back()->as<step::WhereT>();
    ASSERT_NE(where, nullptr);
    EXPECT_EQ(where->traversal.steps.size(), 1u);
    // The same rule for a traversal used as a property key: k gains an out() later, while the
    // recorded key keeps its single constant step.
    auto p = traversal("let k = __.constant(\"k\"); let t = g.property(k, __.constant(1)); k = k.out(); t");
    EXPECT_EQ(p.steps.back()->as<step::PropertyKeyValueTraversal>()->key.steps.size(), 1u);
}

}  // namespace
}  // namespace marrowvine::script::testing
