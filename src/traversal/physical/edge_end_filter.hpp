// The edge end filter: an existence filter (where(), filter(), not(), and()/or()) over edges
// whose every child takes one end of its edge (in_v() or out_v()) and then only tests that
// vertex (has_label(), and has() tests of its own values), no path or label read, nothing
// written. Each edge's verdict is found from the end itself, its labels by their label byte and
// each value test asked of it directly, with no child run per edge: the plain filter loop then
// takes the verdicts in place of its children's runs, with its own checks, samples and count.
//
// It declines, and the filter runs plainly, for a value other than an edge of the store, a
// value test that fails or keeps anything but all or nothing, and wherever the guard refuses.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/held_value_filter.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/walk_fold_plan.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::physical {

namespace edge_end_filter {

// The end a child takes, none where the child is of any other shape.
inline std::optional<step::navigation::End> child_end(const AnonymousTraversal& child) {
    using step::navigation::End;
    const auto& steps = child.steps;
    if (child.mutates || child.has_side_effects || !child.entry_requirement.is_none() || steps.empty() ||
        child.path_requirements.size() < steps.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!child.path_requirements[i].is_none() || steps[i].has_effects()) return std::nullopt;
        if (i == 0) continue;
        if (!steps[i].is(StepKind::Filter)) return std::nullopt;
        const GraphStepFilter& f = steps[i].filter();
        if (!step::navigation::walk_fold_plan::start_label_test(f) &&
            !step::navigation::walk_fold_plan::start_value_test(f)) {
            return std::nullopt;
        }
    }
    if (!steps[0].is(StepKind::FlatMap)) return std::nullopt;
    const auto* end = steps[0].flat_map().as_edge_end();
    if (!end || (end->end() != End::In && end->end() != End::Out)) return std::nullopt;
    return end->end();
}

}  // namespace edge_end_filter

// Whether the edge end filter may answer the filter `step` (plan_level marks it once).
inline bool edge_end_filter_at(const GraphStep& step) {
    if (!step.is(StepKind::Filter) || step.has_effects()) return false;
    const auto test = step.filter().existence_test();
    if (!test || test->children.empty()) return false;
    for (const AnonymousTraversal* child : test->children) {
        if (!edge_end_filter::child_end(*child)) return false;
    }
    return true;
}

// The tests of one filter edge_end_filter_at() holds for, made once for a run: each edge's
// verdict from its end.
class EdgeEndTests {
 public:
    using End = step::navigation::End;
    using Combine = GraphStepFilter::ExistenceTest::Combine;

    EdgeEndTests(TraverserContext& ctx, const graph::TraversalGraph& g, const GraphStepFilter& f)
        : ctx_(ctx), g_(g) {
        const auto test = f.existence_test();
        combine_ = test->combine;
        for (const AnonymousTraversal* c : test->children) {
            Child& child = children_.emplace_back();
            child.end = *edge_end_filter::child_end(*c);
            for (std::size_t i = 1; i < c->steps.size(); ++i) {
                const GraphStepFilter& t = c->steps[i].filter();
                Test& made = child.tests.emplace_back();
                made.filter = &t;
                if (step::navigation::walk_fold_plan::start_label_test(t)) {
                    made.labels = std::make_unique<step::navigation::VertexLabelTest>(g, t);
                    child.labels = true;
                } else if (const auto key = t.held_value_key(); key && allowed(ctx, Operator::ColumnKeyRead)) {
                    const auto number = t.stored_number_test();
                    made.held = std::make_unique<HeldValueFilter>(g, *key, number ? &number->predicate : nullptr);
                    child.held = true;
                    // A small integer of a column kept already is told by the predicate's leaf in place.
                    if (number && made.held->column()) {
                        made.leaf = number->predicate.number_leaf();
                        if (made.leaf) made.column = made.held->column();
                    }
                } else {
                    child.probes = true;
                }
            }
            samples_ += 1 + child.tests.size();
        }
        make_quick();
    }

    // The verdict on the live vertex in `slot` where the filter has one child whose every test
    // is told in place (a label test; a small integer of a column by the predicate's leaf), as
    // verdict_between() of an edge with that end gives it; none where it is not told so.
    [[gnu::always_inline]] std::optional<bool> quick(std::uint32_t slot) {
        if (!quick_count_) return std::nullopt;
        bool found = true;
        for (std::uint32_t i = 0; i < quick_count_ && found; ++i) {
            QuickTest& t = quick_[i];
            if (t.labels) {
                found = t.labels->pass(slot);
                continue;
            }
            if (slot >= t.size) return std::nullopt;
            std::int32_t x;
            if (t.bytes) {
                const std::int8_t b = t.bytes[slot];
                if (b == graph::VertexColumn::kNotHeldByte) return std::nullopt;
                x = b;
            } else {
                x = t.values[slot];
                if (x == graph::VertexColumn::kNotHeld) return std::nullopt;
            }
            found = t.leaf.test_int(x);
        }
        return found != quick_negated_;
    }
    // Asks for what quick() of `slot` reads; false where quick() does not tell this filter.
    [[gnu::always_inline]] bool prefetch_quick(std::uint32_t slot) const {
        if (!quick_count_) return false;
        for (std::uint32_t i = 0; i < quick_count_; ++i) {
            const QuickTest& t = quick_[i];
            if (t.labels) {
                base::prefetch(g_.slots().vertex_label_bytes_from(slot));
            } else if (slot < t.size) {
                base::prefetch(t.bytes ? static_cast<const void*>(t.bytes + slot) : t.values + slot);
            }
        }
        return true;
    }
    // The end quick() reads.
    End quick_end() const { return children_.front().end; }

    // The verdict on the edge in `slot` (`live` false: a removed edge, whose children yield
    // nothing), asking the children in order up to the one that decides, as the plain filter
    // asks them; none where a value test declines.
    std::optional<bool> verdict(bool live, std::uint32_t slot) {
        if (!live) return verdict_of(std::nullopt);
        return verdict_of(std::pair(g_.slots().source(slot), g_.slots().target(slot)));
    }
    // The same for the live edge from the vertex in slot `source` to the one in `target`.
    std::optional<bool> verdict_between(std::uint32_t source, std::uint32_t target) {
        return verdict_of(std::pair(source, target));
    }

    // Asks for the label bytes the verdict on the live edge in `slot` reads.
    void prefetch(std::uint32_t slot) const { prefetch_between(g_.slots().source(slot), g_.slots().target(slot)); }
    // The same for the live edge between the vertices in slots `source` and `target`.
    void prefetch_between(std::uint32_t source, std::uint32_t target) const {
        for (const Child& child : children_) {
            // The end's slot alone: its handle would wait on the generation, which only a value
            // test the filter tells itself reads.
            const std::uint32_t v = child.end == End::In ? target : source;
            if (child.probes) g_.prefetch_vertex_generation(v);
            if (child.labels) base::prefetch(g_.slots().vertex_label_bytes_from(v));
            if (!child.held) continue;
            for (const Test& t : child.tests) {
                if (t.column && v < t.column->size()) {
                    base::prefetch(t.column->value_address(v));
                } else if (t.held) {
                    t.held->prefetch(v);
                }
            }
        }
    }

    // Where every kept edge's end at `end` carries one of a few labels (a child of where(),
    // filter() or and() taking that end and testing its labels): those labels; else null.
    const LabelList* end_labels(End end) const {
        if (combine_ != Combine::All) return nullptr;
        for (const Child& child : children_) {
            if (child.end != end) continue;
            for (const Test& t : child.tests) {
                const auto listed = t.labels ? t.filter->label_test() : std::nullopt;
                if (listed && *listed) return *listed;
            }
        }
        return nullptr;
    }

    // The deadline samples the children's runs take for one edge: each child's steps.
    std::uint64_t samples() const { return samples_; }

    // The end every child takes, when they all take the same one: the verdict is then the
    // vertex's there, whatever the edge.
    std::optional<End> single_end() const {
        for (const Child& child : children_) {
            if (child.end != children_.front().end) return std::nullopt;
        }
        return children_.front().end;
    }

 private:
    struct Test {
        const GraphStepFilter* filter = nullptr;
        std::unique_ptr<step::navigation::VertexLabelTest> labels;
        std::unique_ptr<HeldValueFilter> held;  // a value test told from the key's column
        // The column's small integers told by the test's one number leaf.
        const graph::VertexColumn* column = nullptr;
        std::optional<value::P::NumberLeaf> leaf;
    };
    struct Child {
        End end = End::In;
        std::vector<Test> tests;
        bool labels = false;  // a label test among them
        bool held = false;    // a value test told from a column among them
        bool probes = false;  // a value test told by the filter itself among them
    };

    // The verdict on an edge between the vertices in the slots `ends` holds (none: a removed edge).
    std::optional<bool> verdict_of(std::optional<std::pair<std::uint32_t, std::uint32_t>> ends) {
        const bool decides = combine_ == Combine::Any;
        for (Child& child : children_) {
            bool found = false;
            if (ends) {
                // A live edge's ends are live, each its slot's occupant: its end is read as
                // in_v()/out_v() read it.
                const auto pass = passes(child, child.end == End::In ? ends->second : ends->first);
                if (!pass) return std::nullopt;
                found = *pass;
            }
            if (found == decides) return combine_ != Combine::None ? decides : !decides;
        }
        return combine_ != Combine::None ? !decides : decides;
    }

    // Whether the live vertex in `slot` passes every test of `child`: none where a value test declines.
    std::optional<bool> passes(Child& child, std::uint32_t slot) {
        for (Test& t : child.tests) {
            if (t.labels) {
                if (!t.labels->pass(slot)) return false;
                continue;
            }
            if (t.column && slot < t.column->size()) {
                if (const std::int32_t x = t.column->value_at(slot); x != graph::VertexColumn::kNotHeld) {
                    if (!t.leaf->test_int(x)) return false;
                    continue;
                }
            }
            // A value the end's column tells (a number, a text decided before) is told from it.
            if (t.held) {
                if (const auto told = t.held->test_occupant(slot)) {
                    if (!*told) return false;
                    continue;
                }
            }
            const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(slot)), PathRef::none(), 1, ctx_.initial_sack);
            auto kept = t.filter->surviving_bulk(ctx_, probe);
            if (!kept || *kept > 1) return std::nullopt;
            if (t.held) t.held->learn(*kept == 1);
            if (*kept == 0) return false;
        }
        return true;
    }

    // quick()'s tests, told once: a filter of one child with a few tests, each a label test or a
    // value test with a number leaf over a column kept already.
    struct QuickTest {
        step::navigation::VertexLabelTest* labels = nullptr;
        const std::int8_t* bytes = nullptr;
        const std::int32_t* values = nullptr;
        std::uint32_t size = 0;
        value::P::NumberLeaf leaf;
    };
    void make_quick() {
        if (children_.size() != 1 || children_.front().tests.size() > quick_.size()) return;
        std::uint32_t n = 0;
        for (Test& t : children_.front().tests) {
            QuickTest& q = quick_[n++];
            if (t.labels) {
                q.labels = t.labels.get();
                continue;
            }
            if (!t.column || !t.leaf) return;
            q.size = t.column->size();
            if (t.column->values.empty()) {
                q.bytes = t.column->bytes.data();
            } else {
                q.values = t.column->values.data();
            }
            q.leaf = *t.leaf;
        }
        quick_count_ = n;
        quick_negated_ = combine_ == Combine::None;
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    std::array<QuickTest, 4> quick_{};
    std::uint32_t quick_count_ = 0;
    bool quick_negated_ = false;
    Combine combine_ = Combine::All;
    std::vector<Child> children_;
    std::uint64_t samples_ = 0;
};

// Each traverser's verdict under the filter at `step`, in the batch's order (1 keeps it whole,
// 0 drops it); none where the filter is not marked, the guard refuses, or it declines.
inline std::optional<std::vector<std::uint8_t>> edge_end_verdicts(TraverserContext& ctx, const GraphStep& step,
                                                                  std::span<const Traverser> batch) {
    if (!(step.loop_mark().starts & kEdgeEndFilterAt) || !allowed(ctx, Operator::EdgeEndFilter)) return std::nullopt;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const graph::TraversalGraph& g = *store;
    EdgeEndTests tests(ctx, g, step.filter());
    std::vector<std::uint8_t> verdicts(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const auto* e = batch[k].value.as<value::tv::Edge>();
        if (!e) return std::nullopt;
        const auto verdict = tests.verdict(g.is_live(e->handle), e->handle.index);
        if (!verdict) return std::nullopt;
        verdicts[k] = *verdict;
    }
    if (!executor::sample_many(ctx, tests.samples() * batch.size())) return std::nullopt;
    return verdicts;
}

}  // namespace marrowvine::traversal::physical
