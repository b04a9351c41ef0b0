// The flat barriers dedup, order, barrier and sample (the Scope.local forms of
// dedup, order and sample are map steps), and repeat with its modulators,
// which the attachment functions join into one loop step in either order.
#include <memory>
#include <string>

#include "script/lower/lower_rules.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_sample.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_order_local.hpp"
#include "traversal/step/map_steps/step_sample_local.hpp"

namespace marrowvine::script::lower::rules {

namespace step = source::step;
using traversal::LoopCondition;
using traversal::LoopModulator;

namespace {

// Anything other than local counts as global in the rules below, so a further Scope value would
// take the global path silently.
bool is_local_scope(value::Scope scope) { return scope == value::Scope::local; }

}  // namespace

// order() is called on the moved level and hands back the extended traversal, so the result has to
// be assigned to level again.
void order_global(const RecordedStep&, AnonymousTraversal& level, bool) { level = std::move(level).order(); }

void order_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    if (is_local_scope(s.as<step::OrderScoped>()->scope)) {
        append(level, GraphStep::make<traversal::map_steps::StepOrderLocal>("order"));
        // Leaving here keeps the local form from also adding the global order step below.
        return;
    }
    level = std::move(level).order();
}

void dedup(const RecordedStep&, AnonymousTraversal& level, bool) { level = std::move(level).dedup(); }

void dedup_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::DedupScoped>();
    // Labels name stream positions; inside one list they have nothing to pick.
    if (is_local_scope(p->scope)) {
        append(level, GraphStep::make<traversal::map_steps::StepDedupLocal>("dedup"));
        return;
    }
    // Without labels this takes the same builder as dedup(), so the plain and the scoped global
    // form give the same result. The test comes after the scope test, so a local dedup never gets
    // this far, whatever its labels.
    if (p->labels.empty()) {
        level = std::move(level).dedup();
        return;
    }
    std::vector<std::string> labels;
    labels.reserve(p->labels.size());
    for (const auto& l : p->labels) labels.push_back(l.str());
    // Reached with global scope and at least one label. The labels were copied in recorded order,
    // so the step owns its strings and does not refer to the recorded script.
    append(level, GraphStep::make<traversal::step_dedup::StepDedup>("dedup", std::move(labels)));
}

void barrier(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, traversal::step_barrier::barrier_step(s.as<step::BarrierStep>()->size, false));
}

// Shares barrier_step with barrier: no size and the flag set, where barrier passes its recorded
// size and false.
void barrier_norm_sack(const RecordedStep&, AnonymousTraversal& level, bool) {
    append(level, traversal::step_barrier::barrier_step(std::nullopt, true));
}

// The count is handed on unchanged in both scopes; the scope decides between a map step inside one
// collection and a barrier over the stream.
void sample(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::Sample>();
    if (is_local_scope(p->scope)) {
        append(level, GraphStep::make<traversal::map_steps::StepSampleLocal>("sample", p->count));
        return;
    }
    append(level, traversal::step_sample::sample_step(p->count));
}

void repeat(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::Repeat>();
    // The body is lowered completely as a traversal of its own before level.steps is touched, so
    // modulators inside the body attach within the body and not to this level.
    AnonymousTraversal body = lower_child(p->body);
    // Stays null for an unnamed loop, which keeps "no name" apart from an empty one.
    std::shared_ptr<const std::string> name;
    if (p->name) name = std::make_shared<const std::string>(p->name->str());
    traversal::step_repeat::attach_repeat(level.steps, std::move(name), std::move(body));
}

// A times is recorded as an until modulator whose condition is a count: times(3) becomes
// until(LoopCondition::times(3)). It is therefore the same kind of modulator as until, not a third
// kind beside until and emit.
void times(const RecordedStep& s, AnonymousTraversal& level, bool) {
    traversal::step_repeat::attach_loop_modulator(
        level.steps, LoopModulator::until(LoopCondition::times(s.as<step::Times>()->count)));
}

// The condition is lowered as a child first; the attachment function then receives the finished
// condition and the steps of this level.
void until(const RecordedStep& s, AnonymousTraversal& level, bool) {
    traversal::step_repeat::attach_loop_modulator(
        level.steps, LoopModulator::until(LoopCondition::traversal(lower_child(s.as<step::Until>()->condition))));
}

void emit(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto& condition = s.as<step::Emit>()->condition;
    // A bare emit() has no condition and becomes LoopCondition::always(). With a condition, the
    // child is lowered and tested instead. Both then go through the same emit modulator.
    LoopCondition c = condition ? LoopCondition::traversal(lower_child(*condition)) : LoopCondition::always();
    traversal::step_repeat::attach_loop_modulator(level.steps, LoopModulator::emit(std::move(c)));
}

}  // namespace marrowvine::script::lower::rules
