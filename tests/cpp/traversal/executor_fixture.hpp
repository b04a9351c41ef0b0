// Small steps of every kind and a fixture that runs a level of them over a
// real graph, for the executor tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/start_steps.hpp"

namespace executor_testing {

using namespace marrowvine::traversal;
using marrowvine::graph::TraversalGraph;
using marrowvine::value::ElementProperty;
namespace tv = marrowvine::value::tv;

// Supplies small configurable steps and the ExecutorTest fixture, which plans a list of them and
// hands it straight to the executor over a real graph. Steps report what happened to them through
// counters held by shared pointers: clone_box copies the pointer, so a test that keeps the
// original's counter also sees calls made on clones. Induced failures are all built here as
// query-execution errors, and inner() later strips the step frames around them. A typical test
// builds steps with make(), a batch with num(), runs exec() and then reads results and counters.
inline BoxedError boom(std::string_view what = "boom") {
    return boxed(TraverserError::QueryExecution{std::string(what), "it broke"});
}

// Supplies only its text and its clone; the counting itself is inherited from GraphStepCount.
class StepCount final : public GraphStepCount {
 public:
    void fmt(std::string& out) const override { out += "count()"; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCount>(*this); }
};

// Turns every value into a constant; fails for values equal to `poison` when set.
class StepConst final : public GraphStepMap {
 public:
    explicit StepConst(std::int64_t c, std::optional<std::int64_t> poison = {}, bool filters = false)
        : c_(c), poison_(poison), filters_(filters) {}
    void fmt(std::string& out) const override { out += "constant(" + std::to_string(c_) + ")"; }
    TResult<TraverserValue> process(TraverserContext&, const Traverser& t) const override {
        // Counted before the poison test, so a failing call counts too. The counter sits behind a
        // pointer, which lets this const method change it.
        ++*calls;
        if (poison_) {
            // Values that are not computed numbers can never match the poison; they become the
            // constant like the rest.
            if (const auto* c = t.value.as<tv::Computed>(); c && c->value.is_number() &&
                                                            c->value.number().as_int() == *poison_) {
                return fail(boom("constant"));
            }
        }
        return TraverserValue::computed(ElementProperty::integer(c_));
    }
    // Only announces the filtering form. process_filter does not look at filters_ itself, so
    // whether even values are dropped depends on the caller asking here first.
    bool may_filter() const override { return filters_; }
    // Filtering form: drops even values.
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override {
        // Expects computed values to be numbers. A 4 is dropped and answered with an empty
        // optional, which is not a failure; a 3 goes on to the base class, as does anything that
        // is not a computed value.
        if (const auto* c = t.value.as<tv::Computed>(); c && c->value.number().as_int() % 2 == 0) {
            return std::optional<Traverser>();
        }
        return GraphStepMap::process_filter(ctx, std::move(t));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepConst>(*this); }
    std::shared_ptr<int> calls = std::make_shared<int>(0);

 private:
    std::int64_t c_;
    std::optional<std::int64_t> poison_;
    bool filters_;
};

// Emits each input `k` times; with `batch` it takes whole batches.
class StepRepeatOut final : public GraphStepFlatMap {
 public:
    // With k = 0 the step succeeds and emits nothing. `fails` makes every call of process fail.
    explicit StepRepeatOut(std::size_t k, bool batch = false, bool fails = false)
        : k_(k), batch_(batch), fails_(fails) {}
    void fmt(std::string& out) const override { out += "times(" + std::to_string(k_) + ")"; }
    Status process(TraverserContext&, Traverser t, std::vector<Traverser>& out) const override {
        ++*calls;
        // Fails after counting but before emitting, so `out` is left untouched.
        if (fails_) return fail(boom("times"));
        // Each copy keeps the full bulk: k = 3 and one traverser of bulk 2 give three traversers
        // of bulk 2, six units in all.
        for (std::size_t i = 0; i < k_; ++i) out.push_back(t);
        return {};
    }
    TResult<std::vector<Traverser>> process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const override {
        // Counted apart from `calls`, so a test can tell whether the executor handed over a batch
        // or single traversers.
        ++*batch_calls;
        return GraphStepFlatMap::process_batch(ctx, std::move(batch));
    }
    bool is_batch() const override { return batch_; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRepeatOut>(*this); }
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    std::shared_ptr<int> batch_calls = std::make_shared<int>(0);

 private:
    std::size_t k_;
    bool batch_;
    bool fails_;
};

// Lets `answer(bulk)` units of each traverser through.
class StepThin final : public GraphStepFilter {
 public:
    explicit StepThin(std::function<TResult<std::uint64_t>(const Traverser&)> answer) : answer_(std::move(answer)) {}
    void fmt(std::string& out) const override { out += "thin()"; }
    // Lets everything pass, so thinning is visible only where the executor asks surviving_bulk.
    TResult<bool> process(TraverserContext&, const Traverser&) const override { return true; }
    TResult<std::uint64_t> surviving_bulk(TraverserContext&, const Traverser& t) const override { return answer_(t); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepThin>(*this); }

 private:
    // Copied along with the step by clone_box. State captured by value is then separate in each
    // clone, so a counter belongs behind a reference or pointer.
    std::function<TResult<std::uint64_t>(const Traverser&)> answer_;
};

// A barrier answering one traverser (or nothing, or failing).
class StepReduce final : public GraphStepBarrier {
 public:
    enum class Mode { One, Nothing, Fail };
    // The mode and the always_emits() answer are set independently, so a test can pair a step that
    // emits nothing with either answer.
    explicit StepReduce(Mode mode, bool always) : mode_(mode), always_(always) {}
    void fmt(std::string& out) const override { out += "reduce()"; }
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override {
        ++*calls;
        if (mode_ == Mode::Fail) return fail(boom("reduce"));
        std::vector<Traverser> out;
        if (mode_ == Mode::One) {
            // Answers the number of traversers, not of units: two traversers of bulk 3 give 2, not
            // 6, and an empty batch gives 0. The result starts afresh from the context's initial
            // sack instead of taking over an input's.
            out.push_back(Traverser::fresh(TraverserValue::computed(ElementProperty::integer(std::int64_t(batch.size()))),
                                           ctx.initial_sack));
        }
        return out;
    }
    bool always_emits() const override { return always_; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepReduce>(*this); }
    std::shared_ptr<int> calls = std::make_shared<int>(0);

 private:
    Mode mode_;
    bool always_;
};

// A flat barrier that keeps its batch, or drops it.
class StepKeep final : public GraphStepFlatBarrier {
 public:
    explicit StepKeep(bool discard = false) : discard_(discard) {}
    void fmt(std::string& out) const override { out += discard_ ? "discard()" : "barrier()"; }
    TResult<std::vector<Traverser>> process(TraverserContext&, std::vector<Traverser> batch) const override {
        // Dropping the batch is a success with no results, unlike a failing step.
        if (discard_) return std::vector<Traverser>{};
        return batch;
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepKeep>(*this); }

 private:
    bool discard_;
};

// Records what passes; fails on the traverser holding `poison` when set.
class StepRecord final : public GraphStepSideEffect {
 public:
    explicit StepRecord(std::optional<std::int64_t> poison = {}) : poison_(poison) {}
    void fmt(std::string& out) const override { out += "record()"; }
    Status process(TraverserContext&, const Traverser& t) const override {
        if (poison_) {
            // The failing traverser is not recorded: with poison 2, the values 1, 2, 3 leave only
            // the entry for 1 when the error is returned.
            if (const auto* c = t.value.as<tv::Computed>(); c && c->value.number().as_int() == *poison_) {
                return fail(boom("record"));
            }
        }
        // Stores the bulk and not the value, so one traverser of bulk 3 adds the single entry 3.
        seen->push_back(t.bulk);
        return {};
    }
    Status finish_batch(TraverserContext&) const override {
        ++*finished;
        return {};
    }
    void declare_side_effect(TraverserContext&) const override { ++*declared; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRecord>(*this); }
    std::shared_ptr<std::vector<std::uint64_t>> seen = std::make_shared<std::vector<std::uint64_t>>();
    // Kept apart from `seen`, so finishing a batch and declaring the side effect can be checked
    // even when no traverser passed.
    std::shared_ptr<int> finished = std::make_shared<int>(0);
    std::shared_ptr<int> declared = std::make_shared<int>(0);

 private:
    std::optional<std::int64_t> poison_;
};

// add_v("made"): one vertex per unit, and one for the start call.
class StepMake final : public GraphStepSideEffectMut {
 public:
    // The graph is borrowed, so it must outlive the step and its clones. An empty hook is skipped.
    explicit StepMake(TraversalGraph* g, std::function<void()> hook = {}) : g_(g), hook_(std::move(hook)) {}
    void fmt(std::string& out) const override { out += "add_v(\"made\")"; }
    // Refuses the ordinary call, so a run that does not go through process_unit shows up as an
    // error.
    TResult<Traverser> process(TraverserContext&, Traverser) const override {
        return fail(boom("only units"));
    }
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override {
        // Runs before the counter and the insertion, so the hook sees the graph as the previous
        // unit left it.
        if (hook_) hook_();
        ++*calls;
        // Calls are numbered from 1: with fail_at = 2 the first vertex is made and the second call
        // fails before adding anything.
        if (fail_at && *calls == *fail_at) return fail(boom("add_v"));
        auto h = g_->add_vertex(std::nullopt, {"made"}, {});
        if (!h) return fail(TraverserError(std::move(h.error())));
        std::vector<Traverser> out;
        if (t) {
            // One call adds one vertex whatever the bulk. The new traverser takes over the path,
            // bulk and sack of its input.
            out.push_back(Traverser(TraverserValue::vertex(*h), t->path, t->bulk, t->sack));
        } else {
            // A start call has no input to inherit from, so the sack comes from the context.
            out.push_back(Traverser::fresh(TraverserValue::vertex(*h), ctx.initial_sack));
        }
        return out;
    }
    bool extends_path() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepMake>(*this); }
    std::shared_ptr<int> calls = std::make_shared<int>(0);
    // Unlike `calls`, this is copied by value when the step is cloned, so it has to be set before
    // the step is handed over.
    std::optional<int> fail_at;

 private:
    TraversalGraph* g_;
    std::function<void()> hook_;
};

// A modulator whose check fails.
class StepBadBy final : public GraphStepModulator {
 public:
    void fmt(std::string& out) const override { out += "by()"; }
    Status check() const override { return fail(boom("by")); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepBadBy>(*this); }
};

// The name given here is independent of the text that the step's own fmt() writes.
template <class T, class... A>
GraphStep make(std::string_view name, A&&... args) {
    return GraphStep::make<T>(name, std::forward<A>(args)...);
}

inline Traverser num(std::int64_t v, std::uint64_t bulk = 1) {
    return Traverser(TraverserValue::computed(ElementProperty::integer(v)), PathRef::none(), bulk, SackRef::none());
}

inline std::int64_t int_of(const Traverser& t) {
    // Only for traversers that hold a computed number; the cast is not checked, and for another
    // kind of value it gives null.
    return t.value.as<tv::Computed>()->value.number().as_int();
}

// Follows the sources of nested StepFailed errors to the first error of another kind; an unwrapped
// error is returned as it is. The reference points into `e`, which must stay alive while the
// result is used.
inline const TraverserError& inner(const BoxedError& e) {
    const TraverserError* cur = e.get();
    while (const auto* f = cur->as<TraverserError::StepFailed>()) cur = f->source.get();
    return *cur;
}

class ExecutorTest : public ::testing::Test {
 protected:
    TraversalGraph graph;
    // The order of these members matters: the context is built on the run and the run on the
    // graph, and they are destroyed in reverse.
    std::unique_ptr<TraversalGraphRun> run_graph = std::make_unique<TraversalGraphRun>(graph);
    std::unique_ptr<TraverserContext> ctx = std::make_unique<TraverserContext>(*run_graph);

    marrowvine::graph::VertexHandle vertex(std::string id, std::vector<std::string> labels,
                                           marrowvine::value::PropertyMap props = {}) {
        auto h = graph.add_vertex(std::string_view(id), std::move(labels), std::move(props));
        // Throws so that a broken setup ends the test at once and callers get a plain handle.
        if (!h) throw std::runtime_error(h.error().message());
        return *h;
    }
    marrowvine::graph::EdgeHandle edge(std::string id, std::optional<std::string> label, std::string_view from,
                                       std::string_view to, marrowvine::value::PropertyMap props = {}) {
        // Both end vertices must already exist, because the lookups are dereferenced without a
        // check.
        auto h = graph.add_edge(std::string_view(id), std::move(label), *graph.find_vertex(from),
                                *graph.find_vertex(to), std::move(props));
        if (!h) throw std::runtime_error(h.error().message());
        return *h;
    }

    TResult<std::vector<Traverser>> exec(std::vector<GraphStep>& steps, std::vector<Traverser> batch = {},
                                         std::vector<PathRequirement> reqs = {}, LevelBase base = {}) {
        // Leaving out the requirements means "none" for each step. A list that is passed in is
        // used as it stands, so it should hold one entry per step, in step order.
        if (reqs.empty()) reqs.assign(steps.size(), PathRequirement::none());
        // As a run plans a level before running it.
        marrowvine::traversal::physical::plan_level(steps, reqs);
        // Uses the fixture's own context, so successive calls within one test share it.
        return GraphTraversalSource::execute_optimized_steps(steps, std::move(batch), *ctx, base, nullptr, reqs);
    }
};

}  // namespace executor_testing
