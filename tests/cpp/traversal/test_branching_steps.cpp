// The steps that hold child traversals: the logical filters, where-scope
// labels, union/coalesce, local/optional/flat_map and choose/branch.
#include <gtest/gtest.h>

#include "executor_fixture.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/filter/logical.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"

namespace {

using namespace executor_testing;
namespace sf = marrowvine::traversal::step::filter;

// A filter that drops everything.
class BranchingDrop final : public GraphStepFilter {
 public:
    // The expected texts further down contain "__.thin()", which comes from this string, so
    // changing it breaks those comparisons.
    void fmt(std::string& out) const override { out += "thin()"; }
    // A plain false drops the traverser without an error, which keeps "drop" and "error" apart as
    // outcomes in the tables below.
    TResult<bool> process(TraverserContext&, const Traverser&) const override { return false; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<BranchingDrop>(*this); }
};

// Child levels: one that yields its input, one that yields nothing, one that fails.
AnonymousTraversal branching_yes() { return AnonymousTraversal(); }
AnonymousTraversal branching_no() {
    std::vector<GraphStep> steps;
    steps.push_back(make<BranchingDrop>("thin"));
    return AnonymousTraversal(std::move(steps));
}
// This level renders as "__.times(1)" and gives an error when it runs. It therefore doubles as a
// probe: a row that holds it and still expects "keep" or "drop" proves that the child was not run.
AnonymousTraversal branching_err() {
    std::vector<GraphStep> steps;
    steps.push_back(make<StepRepeatOut>("times", 1, false, true));
    return AnonymousTraversal(std::move(steps));
}
AnonymousTraversal branching_level(std::vector<GraphStep> steps) { return AnonymousTraversal(std::move(steps)); }
// Declared ahead of its definition because a lambda in the scope-label table calls it before the
// body appears.
AnonymousTraversal branching_to(std::int64_t c);
GraphStep branching_const(std::int64_t c) { return make<StepConst>("constant", c); }
GraphStep branching_as(std::vector<std::string> labels) {
    return make<StepAs>("as", std::move(labels));
}

// Takes functions instead of finished levels because the elements of an initializer_list are const
// and could not be moved out. Each call builds a fresh child, so naming branching_yes twice gives
// two separate levels.
std::vector<AnonymousTraversal> branching_list(std::initializer_list<AnonymousTraversal (*)()> makers) {
    std::vector<AnonymousTraversal> out;
    for (auto m : makers) out.push_back(m());
    return out;
}

class BranchingTest : public ExecutorTest {
 protected:
    // "keep", "drop" or "error" for one traverser of bulk 5.
    std::string decide(const GraphStepFilter& f) {
        // A bulk of 5 instead of 1 lets the check below tell a filter that keeps the whole bulk
        // from one that returns a bare 1 for a pass.
        auto r = f.surviving_bulk(*ctx, num(1, 5));
        // The error test has to come first, since reading *r from a failed result is not allowed.
        if (!r) return "error";
        if (*r == 0) return "drop";
        // A partial bulk such as 3 records a test failure here, yet the function still returns
        // "keep", so the row comparison alone would not show it.
        EXPECT_EQ(*r, 5u);
        return "keep";
    }
    std::vector<std::int64_t> values(const TResult<std::vector<Traverser>>& r) {
        std::vector<std::int64_t> out;
        // EXPECT is used because gtest's ASSERT macros return without a value and cannot appear in
        // a function that returns a vector. A failed result is reported here and then continues as
        // an empty list.
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error()->message());
        if (r) {
            for (const auto& t : *r) out.push_back(int_of(t));
        }
        return out;
    }
    // Runs the step one traverser at a time and lets each call append to the same vector, so the
    // output order is input order first and the step's own order second. The first error ends the
    // loop and discards the results gathered so far.
    TResult<std::vector<Traverser>> flat(const GraphStepFlatMap& f, std::vector<Traverser> in) {
        std::vector<Traverser> out;
        for (auto& t : in) {
            if (auto s = f.process(*ctx, std::move(t), out); !s) return std::unexpected(std::move(s.error()));
        }
        return out;
    }
};

TEST_F(BranchingTest, LogicalFiltersShortCircuitInArgumentOrder) {
    using sf::Connective;
    // The step is held by unique_ptr, which makes a Row move-only. That is why the table is filled
    // with push_back and not from a braced list, which would need copies.
    struct Row {
        const char* name;
        std::unique_ptr<GraphStepFilter> step;
        const char* expected;
    };
    std::vector<Row> rows;
    // With no children there is nothing to refuse the traverser, so and() keeps it; or() on the
    // next line has nothing to accept it and drops it.
    rows.push_back({"and()", std::make_unique<sf::StepConnective>(Connective::And, branching_list({})), "keep"});
    rows.push_back({"or()", std::make_unique<sf::StepConnective>(Connective::Or, branching_list({})), "drop"});
    rows.push_back({"and(yes, yes)", std::make_unique<sf::StepConnective>(Connective::And, branching_list({branching_yes, branching_yes})), "keep"});
    // The failing child stands second, so "drop" shows that and() stopped at the first refusal. In
    // the next row the first child accepts, the second is reached, and its error becomes the
    // result.
    rows.push_back({"and(no, err)", std::make_unique<sf::StepConnective>(Connective::And, branching_list({branching_no, branching_err})), "drop"});
    rows.push_back({"and(yes, err)", std::make_unique<sf::StepConnective>(Connective::And, branching_list({branching_yes, branching_err})), "error"});
    // The mirror case for or(): an accepting first child ends the search before the failing one.
    // With a refusing first child, two rows down, the error surfaces.
    rows.push_back({"or(yes, err)", std::make_unique<sf::StepConnective>(Connective::Or, branching_list({branching_yes, branching_err})), "keep"});
    rows.push_back({"or(no, no)", std::make_unique<sf::StepConnective>(Connective::Or, branching_list({branching_no, branching_no})), "drop"});
    rows.push_back({"or(no, err)", std::make_unique<sf::StepConnective>(Connective::Or, branching_list({branching_no, branching_err})), "error"});
    rows.push_back({"not(no)", std::make_unique<sf::StepNot>(branching_no()), "keep"});
    rows.push_back({"not(yes)", std::make_unique<sf::StepNot>(branching_yes()), "drop"});
    // Negation applies to a yes or no answer and not to a failure: an error in the child stays an
    // error and is not turned into "keep".
    rows.push_back({"not(err)", std::make_unique<sf::StepNot>(branching_err()), "error"});
    rows.push_back({"filter(yes)", std::make_unique<sf::StepFilter>(branching_yes()), "keep"});
    rows.push_back({"filter(no)", std::make_unique<sf::StepFilter>(branching_no()), "drop"});
    rows.push_back({"filter(err)", std::make_unique<sf::StepFilter>(branching_err()), "error"});
    for (const auto& row : rows) EXPECT_EQ(decide(*row.step), row.expected) << row.name;
}

TEST_F(BranchingTest, LogicalFilterTexts) {
    // A child level without steps is rendered as "__.identity()", which is why branching_yes()
    // appears under that name.
    EXPECT_EQ(sf::StepConnective(sf::Connective::Or, branching_list({branching_yes, branching_no})).text(),
              "or(__.identity(), __.thin())");
    EXPECT_EQ(sf::StepConnective(sf::Connective::And, branching_list({})).text(), "and()");
    EXPECT_EQ(sf::StepNot(branching_err()).text(), "not(__.times(1))");
    EXPECT_EQ(sf::StepFilter(branching_yes()).text(), "filter(__.identity())");
}

TEST_F(BranchingTest, ScopeLabelsTakeOneLabelFromEachEnd) {
    struct Row {
        const char* name;
        // Each inner list stands for one step of the child, in order, so {{"a"}, {}, {"b"}} builds
        // as("a").constant(1).as("b").
        std::vector<std::vector<std::string>> as_labels;  // empty inner list: a constant step
        std::optional<std::string> start, end;
        bool fails;
        // Counts the steps still in the child after extraction. A label step that was taken leaves
        // the level, so as("a").constant(1).as("b") goes from three steps to one.
        std::size_t steps_left;
        const char* rendered;
    };
    const std::vector<Row> rows = {
        {"only as(a)", {{"a"}}, "a", std::nullopt, false, 0, "__.as(\"a\")"},
        {"as(a).as(b)", {{"a"}, {"b"}}, "a", "b", false, 0, "__.as(\"a\").as(\"b\")"},
        {"x.as(b)", {{}, {"b"}}, std::nullopt, "b", false, 1, "__.constant(1).as(\"b\")"},
        {"as(a).x.as(b)", {{"a"}, {}, {"b"}}, "a", "b", false, 1, "__.as(\"a\").constant(1).as(\"b\")"},
        {"no labels", {{}}, std::nullopt, std::nullopt, false, 1, "__.constant(1)"},
        {"two at the start", {{"a", "b"}, {}}, std::nullopt, std::nullopt, true, 2, ""},
        {"two at the end", {{"a"}, {}, {"b", "c"}}, std::nullopt, std::nullopt, true, 3, ""},
    };
    for (const auto& row : rows) {
        std::vector<GraphStep> steps;
        for (const auto& labels : row.as_labels) {
            steps.push_back(labels.empty() ? branching_const(1) : branching_as(labels));
        }
        AnonymousTraversal child(std::move(steps));
        // Extraction edits the child in place and returns either the labels or an error text. A
        // lone as("a") counts as the start label and leaves the end label empty.
        auto r = sf::ScopeLabels::extract(child);
        // Checked before the failure branch so that it covers refused children too. In the last
        // row as("a") at the start would be acceptable, but the two labels at the end refuse the
        // whole child and all three steps must remain.
        EXPECT_EQ(child.steps.size(), row.steps_left) << row.name;
        if (row.fails) {
            // The string_view alternative is the refusal. ASSERT stops here on a mismatch, because
            // std::get on the wrong alternative would throw.
            ASSERT_TRUE(std::holds_alternative<std::string_view>(r)) << row.name;
            EXPECT_EQ(std::get<std::string_view>(r),
                      "the start and the end step of a where()-traversal can have only one label");
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<sf::ScopeLabels>(r)) << row.name;
        const auto& labels = std::get<sf::ScopeLabels>(r);
        EXPECT_EQ(labels.start_label, row.start) << row.name;
        EXPECT_EQ(labels.end_label, row.end) << row.name;
        // The extracted labels are no longer steps, so rendering has to put them back around what
        // is left: an empty child with start label "a" still reads as __.as("a").
        EXPECT_EQ(labels.render_child(child), row.rendered) << row.name;
    }
}

TEST_F(BranchingTest, ScopeLabelsResolveBeforeTheChildRuns) {
    using marrowvine::value::SmallString;
    auto keys = std::make_shared<const std::vector<SmallString>>(std::vector<SmallString>{SmallString("k")});
    // The traverser is a record with the single key "k" holding 7, and it carries no path. "k" is
    // thus a label that resolves, while "nowhere" has no value to find.
    const Traverser record(TraverserValue::record(keys, {TraverserValue::computed(ElementProperty::integer(7))}),
                           PathRef::none(), 1, SackRef::none());
    struct Row {
        const char* name;
        std::optional<std::string> start, end;
        AnonymousTraversal (*child)();
        const char* expected;
    };
    // The rows trace as follows. With start and end both "k", the child starts from 7, the
    // identity yields 7, and that equals the end value, so the traverser is kept. With a child
    // that yields 8 instead, 8 is compared with 7 and the traverser is dropped.
    const std::vector<Row> rows = {
        // A label that names nothing fails the traverser without running the child.
        {"start names nothing", "nowhere", std::nullopt, branching_err, "drop"},
        {"end names nothing", std::nullopt, "nowhere", branching_err, "drop"},
        {"start then end, both nothing", "nowhere", "k", branching_err, "drop"},
        // A key of the current record is a label's value; the child runs from it.
        {"start from a record key", "k", std::nullopt, branching_yes, "keep"},
        {"start and end equal", "k", "k", branching_yes, "keep"},
        {"end not reached", "k", "k", [] { return branching_to(8); }, "drop"},
        {"no labels, child fails", std::nullopt, std::nullopt, branching_err, "error"},
    };
    for (const auto& row : rows) {
        sf::ScopeLabels labels{row.start, row.end};
        // The last row has no labels to resolve, so nothing stops the failing child from running
        // and its error comes through. In the rows with "nowhere" the same child gives "drop",
        // which shows the order of lookup and run.
        auto r = labels.test(row.child(), *ctx, record);
        const std::string got = !r ? "error" : (*r ? "keep" : "drop");
        EXPECT_EQ(got, row.expected) << row.name;
    }
    // The requirement lists labels in sorted order and without repeats, so {"b", "a"} displays as
    // a,b and {"a", "a"} as a single a. The extra parentheses keep the commas inside the braces
    // from splitting the macro's arguments.
    EXPECT_EQ((sf::ScopeLabels{"b", "a"}.requirement().display()), "labels(a,b)");
    EXPECT_EQ((sf::ScopeLabels{"a", "a"}.requirement().display()), "labels(a)");
    EXPECT_TRUE(sf::ScopeLabels{}.requirement().is_none());
}

TEST_F(BranchingTest, WhereWithASeveralLabelAsKeepsItsChildAndFailsItsPlan) {
    std::vector<GraphStep> steps;
    steps.push_back(branching_as({"a", "b"}));
    steps.push_back(branching_const(1));
    // The constructor cannot hand back an error, so a refused extraction is stored in the step and
    // reported later by plan_check().
    sf::StepWhereT where(AnonymousTraversal(std::move(steps)));
    EXPECT_EQ(where.text(), "where(__.as(\"a\", \"b\").constant(1))");
    // No label is held, not even "a": the as() with two labels stays in the child as an ordinary
    // step, which is also why the text above shows it in full.
    EXPECT_FALSE(where.has_scope_labels());
    // The braced list holds one element, so the body runs once with e bound to the result of the
    // plan check.
    for (const auto& e : {where.plan_check()}) {
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ((*e)->message(),
                  "Query execution error: the start and the end step of a where()-traversal can have only one label");
    }
    // The child still runs as a plain existence test.
    EXPECT_EQ(decide(where), "keep");
}

TEST_F(BranchingTest, OnlyALeadingConnectiveOfAWhereChildTakesScopeLabels) {
    // where(__.or(__.as("a").constant(1), __.constant(2).as("b", "c"))): the second
    // child's label error reaches the or(), the first child keeps its labels.
    std::vector<AnonymousTraversal> children;
    {
        std::vector<GraphStep> s;
        s.push_back(branching_as({"a"}));
        s.push_back(branching_const(1));
        children.push_back(AnonymousTraversal(std::move(s)));
    }
    {
        std::vector<GraphStep> s;
        s.push_back(branching_const(2));
        // Two labels on the closing as() are what make this child refused; the first child has one
        // label at its start and is accepted.
        s.push_back(branching_as({"b", "c"}));
        children.push_back(AnonymousTraversal(std::move(s)));
    }
    std::vector<GraphStep> where_child;
    // The connective must be the first step of the where() child, since that position is what
    // makes where() pass scope labels on to the connective's own children.
    where_child.push_back(make<sf::StepConnective>("or", sf::Connective::Or, std::move(children)));
    sf::StepWhereT where(AnonymousTraversal(std::move(where_child)));
    // The label error belongs to the inner or(), so the check on where() itself finds nothing. The
    // inner step has to be asked separately, as is done below.
    EXPECT_FALSE(where.plan_check().has_value());
    EXPECT_EQ(where.text(), "where(__.or(__.as(\"a\").constant(1), __.constant(2).as(\"b\", \"c\")))");
    // The cast relies on the front step being the StepConnective built above; object() gives a
    // base reference and static_cast does not verify the type.
    auto& inner_or = static_cast<const sf::StepConnective&>(where.child().steps.front().object());
    // There is one entry per child, in child order, including an empty one for the refused child.
    // The size is asserted because the next lines index into the list.
    ASSERT_EQ(inner_or.scope_labels().size(), 2u);
    EXPECT_EQ(inner_or.scope_labels()[0].start_label, "a");
    EXPECT_FALSE(inner_or.scope_labels()[1].any());
    auto e = inner_or.plan_check();
    ASSERT_TRUE(e.has_value());
    EXPECT_NE((*e)->message().find("can have only one label"), std::string::npos);

    // After a leading as() the connective is not configured.
    std::vector<GraphStep> labelled;
    // The outer where() takes as("x") as its start label and removes it, which moves the not() to
    // the front of the child.
    labelled.push_back(branching_as({"x"}));
    labelled.push_back(make<sf::StepNot>("not",
                                         branching_level([] {
                                             // The steps are built in a function that is called on
                                             // the spot, because a braced vector would have to
                                             // copy each GraphStep out of its list.
                                             std::vector<GraphStep> s;
                                             s.push_back(branching_as({"y"}));
                                             return s;
                                         }())));
    sf::StepWhereT second(AnonymousTraversal(std::move(labelled)));
    // This cast is valid because as("x") has already been extracted; otherwise the front step
    // would be the as() and not the not().
    auto& inner_not = static_cast<const sf::StepNot&>(second.child().steps.front().object());
    // The inner as("y") is left as a normal step even though it could serve as a start label,
    // because the not() did not lead the child when where() was built.
    EXPECT_FALSE(inner_not.scope_labels().any());
}

TEST_F(BranchingTest, UnionRunsPerTraverserUnlessAChildHoldsABarrier) {
    std::vector<AnonymousTraversal> per;
    per.push_back(branching_level([] {
        std::vector<GraphStep> s;
        s.push_back(branching_const(10));
        return s;
    }()));
    per.push_back(branching_level([] {
        std::vector<GraphStep> s;
        s.push_back(branching_const(20));
        return s;
    }()));
    StepUnion u(std::move(per));
    EXPECT_FALSE(u.is_batch());
    // Each input goes through both children before the next one starts. Grouping by child would
    // have given 10, 10, 20, 20.
    EXPECT_EQ(values(flat(u, {num(1), num(2)})), (std::vector<std::int64_t>{10, 20, 10, 20}));
    EXPECT_EQ(u.text(), "union(__.constant(10), __.constant(20))");

    std::vector<AnonymousTraversal> batched;
    batched.push_back(branching_level([] {
        std::vector<GraphStep> s;
        // This step merges its whole input into one traverser, and three inputs come out as the
        // value 3. One child like this is enough to switch the whole union to batch mode.
        s.push_back(make<StepReduce>("reduce", StepReduce::Mode::One, true));
        return s;
    }()));
    batched.push_back(branching_level([] {
        std::vector<GraphStep> s;
        s.push_back(branching_const(20));
        return s;
    }()));
    StepUnion b(std::move(batched));
    ASSERT_TRUE(b.is_batch());
    // In batch mode the results are grouped by child: the first child sees all three traversers
    // and yields one 3, then the second yields 20 for each of them. Fed one at a time, the
    // reducing child would have produced three results.
    EXPECT_EQ(values(b.process_batch(*ctx, {num(1), num(2), num(3)})), (std::vector<std::int64_t>{3, 20, 20, 20}));
    // An empty batch gives no results at all, even though the first child is a reducing step.
    EXPECT_TRUE(b.process_batch(*ctx, {})->empty());

    // Equal children are not merged. One input of bulk 3 comes back as two traversers of bulk 3
    // each, six in total, and not as one of bulk 6.
    StepUnion twice(branching_list({branching_yes, branching_yes}));
    auto r = flat(twice, {num(7, 3)});
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 2u);
    for (const auto& t : *r) EXPECT_EQ(t.bulk, 3u);

    // A union without children has nobody to pass the input on, so the traverser disappears
    // without an error.
    StepUnion none({});
    EXPECT_TRUE(flat(none, {num(1)})->empty());
    EXPECT_EQ(none.text(), "union()");
}

TEST_F(BranchingTest, CoalesceTakesTheFirstChildThatYields) {
    std::vector<AnonymousTraversal> children;
    children.push_back(branching_no());
    children.push_back(branching_level([] {
        std::vector<GraphStep> s;
        s.push_back(branching_const(5));
        return s;
    }()));
    // Placed last on purpose: constant(5) has already yielded, so this child must not run, and any
    // attempt to run it would fail the comparison below.
    children.push_back(branching_err());
    StepCoalesce c(std::move(children));
    EXPECT_EQ(values(flat(c, {num(1), num(2)})), (std::vector<std::int64_t>{5, 5}));

    // An error is not the same as yielding nothing. The search stops at the failing child and does
    // not fall back to the identity behind it.
    StepCoalesce failing(branching_list({branching_err, branching_yes}));
    EXPECT_FALSE(flat(failing, {num(1)}).has_value());
    StepCoalesce empty(branching_list({branching_no}));
    EXPECT_TRUE(flat(empty, {num(1)})->empty());
    EXPECT_EQ(StepCoalesce({}).text(), "coalesce()");
}

TEST_F(BranchingTest, LocalOptionalAndFlatMap) {
    struct Row {
        ChildRun form;
        AnonymousTraversal (*child)();
        std::size_t results;
        bool fails;
        const char* text;
    };
    // Local and FlatMap give no result when the child yields nothing. Optional returns the input
    // in that case, hence one result for "__.thin()", but a failing child is still an error and
    // does not trigger the fallback.
    const std::vector<Row> rows = {
        {ChildRun::Local, branching_yes, 1, false, "local(__.identity())"},
        {ChildRun::Local, branching_no, 0, false, "local(__.thin())"},
        {ChildRun::Optional, branching_no, 1, false, "optional(__.thin())"},
        {ChildRun::Optional, branching_err, 0, true, "optional(__.times(1))"},
        {ChildRun::FlatMap, branching_yes, 1, false, "flat_map(__.identity())"},
        {ChildRun::FlatMap, branching_no, 0, false, "flat_map(__.thin())"},
    };
    for (const auto& row : rows) {
        StepChildRun step(row.form, row.child());
        EXPECT_EQ(step.text(), row.text);
        // The flat_map form is the one here that adds to the path; the local and optional forms
        // report false.
        EXPECT_EQ(step.extends_path(), row.form == ChildRun::FlatMap) << row.text;
        auto r = flat(step, {num(4, 3)});
        EXPECT_EQ(r.has_value(), !row.fails) << row.text;
        if (!r) continue;
        ASSERT_EQ(r->size(), row.results) << row.text;
        for (const auto& t : *r) {
            // The value is 4 both when the identity yields it and when optional() falls back to
            // its input, so one check covers all rows. The bulk of 3 must survive either way.
            EXPECT_EQ(int_of(t), 4);
            EXPECT_EQ(t.bulk, 3u) << row.text;
        }
    }
}

// A selector that yields the input's value, or nothing.
AnonymousTraversal branching_selector(bool yields) { return yields ? branching_yes() : branching_no(); }

AnonymousTraversal branching_to(std::int64_t c) {
    std::vector<GraphStep> s;
    s.push_back(branching_const(c));
    return AnonymousTraversal(std::move(s));
}

OptionKey branching_literal(std::int64_t v) { return OptionToken{option_token::Literal{ElementProperty::integer(v)}}; }

TEST_F(BranchingTest, ChooseAndBranchPickTheirOptions) {
    using marrowvine::value::P;
    using marrowvine::value::PValue;
    struct Row {
        const char* name;
        bool is_branch;
        bool selector_yields;
        // Options in the order in which they are added, each with the constant its branch yields,
        // so the numbers in the result tell which branches ran and in what order.
        std::vector<std::pair<OptionKey, std::int64_t>> options;
        std::vector<std::int64_t> expected;  // 0 stands for the input passed through
    };
    const OptionKey any = OptionToken{option_token::Any{}};
    const OptionKey none = OptionToken{option_token::None{}};
    const OptionKey unproductive = OptionToken{option_token::Unproductive{}};
    const OptionKey gt3 = OptionToken{option_token::Predicate{P::gt(PValue::integer(3))}};
    // The input is 4, so the literal 4 and gt(3) both match. choose() stops at the first match,
    // giving 1, while branch() runs both and puts Pick.any last even though it was added first,
    // giving 1, 2, 9. When the selector yields nothing, Pick.none is not used: choose() takes the
    // first Pick.unproductive, and branch() takes that and Pick.any.
    const std::vector<Row> rows = {
        {"choose: first match only", false, true, {{branching_literal(4), 1}, {gt3, 2}}, {1}},
        {"choose: no match passes through", false, true, {{branching_literal(5), 1}}, {0}},
        {"choose: Pick.none when nothing matches", false, true, {{branching_literal(5), 1}, {none, 2}, {none, 3}}, {2}},
        {"choose: no selector value", false, false, {{none, 1}, {unproductive, 2}, {unproductive, 3}}, {2}},
        {"choose: no selector value, no unproductive", false, false, {{none, 1}}, {0}},
        {"branch: every match, then Pick.any", true, true, {{any, 9}, {branching_literal(4), 1}, {gt3, 2}}, {1, 2, 9}},
        {"branch: every Pick.none", true, true, {{none, 1}, {none, 2}}, {1, 2}},
        {"branch: nothing matches", true, true, {{branching_literal(5), 1}}, {}},
        {"branch: no selector value", true, false, {{unproductive, 1}, {any, 2}, {none, 3}}, {1, 2}},
    };
    for (const auto& row : rows) {
        StepBranch step(branching_selector(row.selector_yields), row.is_branch);
        for (const auto& [key, c] : row.options) step.add_option(key, branching_to(c));
        std::vector<std::int64_t> expected;
        // Zero is free to mean "the input came through" because no option in the table yields 0;
        // it is replaced by the input's value, 4.
        for (auto v : row.expected) expected.push_back(v == 0 ? 4 : v);
        EXPECT_EQ(values(flat(step, {num(4)})), expected) << row.name;
    }
}

TEST_F(BranchingTest, ChooseRefusesPickAnyAndTraversalKeys) {
    StepBranch any(branching_yes(), false);
    // The input 1 matches this option, so the call could have been answered without looking at
    // Pick.any. It fails all the same, which shows that the refusal depends on the options present
    // and not on the match.
    any.add_option(branching_literal(1), branching_yes());
    any.add_option(OptionToken{option_token::Any{}}, branching_yes());
    auto r = flat(any, {num(1)});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->message(),
              "Invalid value for option 'choose().option': choose() picks at most one branch and does not accept "
              "Pick.any, branch()'s always-additional catch-all; use branch() instead, or Pick.none for a default "
              "branch.");
    // Also for an empty batch.
    EXPECT_FALSE(any.process_batch(*ctx, {}).has_value());

    StepBranch keyed(branching_yes(), false);
    keyed.add_option(branching_yes(), branching_yes());
    auto k = flat(keyed, {num(1)});
    ASSERT_FALSE(k.has_value());
    EXPECT_NE(k.error()->message().find("a traversal is not allowed as a choose() option key"), std::string::npos);

    StepBranch branch(branching_yes(), true);
    // A traversal used as a key matches when it yields something. The identity yields for the
    // input 1, so this option runs first and Pick.any follows with 8.
    branch.add_option(branching_yes(), branching_to(7));
    branch.add_option(OptionToken{option_token::Any{}}, branching_to(8));
    EXPECT_EQ(values(flat(branch, {num(1)})), (std::vector<std::int64_t>{7, 8}));
}

TEST_F(BranchingTest, IfThenElseAndItsText) {
    // The first traversal acts as the condition: if it yields, the second runs, otherwise the
    // third. Its value does not matter, as the input 5 shows by selecting constant(1).
    auto step = StepBranch::if_then_else(branching_yes(), branching_to(1), branching_to(2));
    EXPECT_EQ(values(flat(step, {num(5)})), (std::vector<std::int64_t>{1}));
    // An empty level as the last argument works as "leave it alone", so the input 5 comes back
    // unchanged.
    auto other = StepBranch::if_then_else(branching_no(), branching_to(1), AnonymousTraversal());
    EXPECT_EQ(values(flat(other, {num(5)})), (std::vector<std::int64_t>{5}));
    EXPECT_EQ(other.text(), "choose(__.thin(), __.constant(1), __.identity())");

    StepBranch sw(branching_yes(), false);
    // The form with separate options is rendered as a chain of option() calls, in contrast to the
    // three-argument text above.
    sw.add_option(branching_literal(29), branching_to(1));
    sw.add_option(OptionToken{option_token::None{}}, branching_to(2));
    EXPECT_EQ(sw.text(), "choose(__.identity()).option(29, __.constant(1)).option(Pick.none, __.constant(2))");
}

TEST_F(BranchingTest, BatchedBranchGroupsResultsByOption) {
    auto reducing = [] {
        std::vector<GraphStep> s;
        s.push_back(make<StepReduce>("reduce", StepReduce::Mode::One, true));
        return AnonymousTraversal(std::move(s));
    };
    // The selector passes the value through unchanged, so gt(2) is tested against the input itself
    // and sends 3, 4 and 5 to the reducing branch.
    StepBranch step(branching_yes(), false);
    step.add_option(OptionToken{option_token::Predicate{marrowvine::value::P::gt(marrowvine::value::PValue::integer(2))}},
                    reducing());
    ASSERT_TRUE(step.is_batch());
    // 1 and 2 pass through (last); 3, 4 and 5 reach the barrier together.
    EXPECT_EQ(values(step.process_batch(*ctx, {num(1), num(3), num(2), num(4), num(5)})),
              (std::vector<std::int64_t>{3, 1, 2}));
}

TEST_F(BranchingTest, OptionsAttachOnlyAcrossModulators) {
    struct Row {
        const char* name;
        // Each row stores a function that builds its level, because the table is const and
        // attach_option() needs steps it can change.
        std::function<std::vector<GraphStep>()> level;
        bool attaches;
    };
    const std::vector<Row> rows = {
        {"right after choose()", [] {
             std::vector<GraphStep> s;
             s.push_back(make<StepBranch>("choose", branching_yes(), false));
             return s;
         }, true},
        {"across a modulator", [] {
             std::vector<GraphStep> s;
             s.push_back(make<StepBranch>("branch", branching_yes(), true));
             // A modulator between the option and its branch step is skipped in the backward
             // search, whereas the as() in the next case ends it.
             s.push_back(make<StepBadBy>("by"));
             return s;
         }, true},
        {"behind an as()", [] {
             std::vector<GraphStep> s;
             s.push_back(make<StepBranch>("choose", branching_yes(), false));
             s.push_back(branching_as({"x"}));
             return s;
         }, false},
        {"after the if-then-else form", [] {
             std::vector<GraphStep> s;
             // if_then_else() returns a finished StepBranch, so it is wrapped by hand here instead
             // of having its constructor arguments passed through make.
             s.push_back(GraphStep("choose",
                                   std::make_unique<StepBranch>(StepBranch::if_then_else(
                                       branching_yes(), branching_yes(), branching_yes()))));
             return s;
         }, false},
        {"an empty level", [] { return std::vector<GraphStep>{}; }, false},
    };
    for (const auto& row : rows) {
        auto steps = row.level();
        const std::size_t before = steps.size();
        // When a target is found, the option is stored inside that branch step and the level keeps
        // its length. Otherwise a separate "option" step is appended, which carries the error to
        // execution.
        step_choose::attach_option(steps, branching_literal(1), branching_to(2));
        if (row.attaches) {
            EXPECT_EQ(steps.size(), before) << row.name;
            continue;
        }
        ASSERT_EQ(steps.size(), before + 1) << row.name;
        EXPECT_EQ(steps.back().name(), "option");
        EXPECT_EQ(steps.back().get_name(), "option(1, __.constant(2))");
        // It fails once a traverser reaches it, and not before.
        auto out = exec(steps, {});
        EXPECT_TRUE(out.has_value()) << row.name;
        // The stored step is called directly with one traverser, so its error is seen on its own
        // and not mixed with the steps before it.
        auto reached = steps.back().flat_map().process_batch(*ctx, {num(1)});
        ASSERT_FALSE(reached.has_value());
        EXPECT_EQ(reached.error()->message(),
                  "option(1, __.constant(2)) modulates a choose(traversal)/branch(traversal) or merge_v()/merge_e() "
                  "step, but the traversal has none for it (or it already has choose(predicate, onTrue, onFalse)'s "
                  "two fixed branches)");
    }
}

}  // namespace
