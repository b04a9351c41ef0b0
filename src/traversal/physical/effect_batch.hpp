// An effect batch: a filter (where(), filter(), not()) whose one child is list steps and the
// cap() that ends it (kEffectBatchRun) runs that child for every traverser of its batch, the
// first on its own, as the filter runs it, and the rest in one run over all their units.
//
// Why it gives the plain answer: the cap() answers once whatever reaches it, so every unit's
// run yields, and the filter's verdict is the first traverser's for all of them. The list
// steps add each unit's value in turn, so one run over the units in order leaves the lists as
// the runs one at a time do. After the first run, the cap()'s keys are all there (a missing
// one has already failed), so only the list steps can fail in the rest, and they meet their
// first failure at the same unit. The deadline is charged the ticks the runs one at a time
// take (each unit's run takes those of the first). It declines, before running anything,
// where a batch would differ: an aggregate() into a reduced side effect (folded once a batch,
// not once a unit), a cap() of a subgraph (read in full, where building it may fail), more
// units than the traverser limit admits in one batch, a profiled run (whose rows count each
// unit's run) and a batch of one. It is made in evaluate.cpp, beside the child runs it stands for.
//
// An effect write: a side_effect() whose child is one property() of a constant key and value
// (kEffectWriteRun) writes its batch through one batch writer of that step, as the plain run
// over a batch of traversers writes them, instead of a child run per traverser. Each child run
// would write its one unit through a writer of its own and hand it on to be dropped; one writer
// for all makes the same writes in the same order, with the same checks and errors (wrapped as
// the child's run wraps them), and an undo entry the rollback and the change capture read as
// the runs' entries one by one. The deadline is sampled as those runs sample it: once for the
// side_effect() and once for the write, per traverser. It declines, before writing anything, on
// a batch of one, a traverser of bulk other than 1 (its child runs once per unit), a profiled
// or traced run (whose rows and events show each child run), and where the step has no batch
// writer for the run (a read-only store, a value past the depth limit). It is made in
// executor_mutating.cpp, beside the batch writes of the plain step.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::physical {

// Whether the filter `f` keeps every traverser of `batch` (it keeps all or none), its child
// run for each; none where it declines, nothing run.
std::optional<TResult<bool>> effect_batch(TraverserContext& ctx, const GraphStepFilter& f,
                                          const std::vector<Traverser>& batch);

// Whether the side_effect() of `child` wrote every traverser of `batch` (or failed doing so, as
// its child runs one by one fail); none where it declines, nothing written.
std::optional<Status> effect_write(TraverserContext& ctx, const AnonymousTraversal& child,
                                   std::span<const Traverser> batch);

// The writes of an effect write, handed one traverser at a time, in the batch's order (by
// effect_write, and by a walk's ends: physical/walk_write.hpp). While it lives the context is
// as each child run has it: the child's path mode, outside any loop.
class EffectWriter {
 public:
    // Whether an effect write may take `units` traversers of bulk 1 for `child` in this run
    // (besides the step's batch writer, which ready() tells).
    static bool admits(const TraverserContext& ctx, const AnonymousTraversal& child, std::size_t units);
    EffectWriter(TraverserContext& ctx, const AnonymousTraversal& child, std::size_t units);
    EffectWriter(const EffectWriter&) = delete;
    EffectWriter& operator=(const EffectWriter&) = delete;
    ~EffectWriter();

    // The step has a batch writer for the run: else nothing may be written through this.
    bool ready() const { return writer_ != nullptr; }
    const std::uint32_t* entry_guess() const { return writer_->entry_guess(); }
    const std::uint32_t* entry_key() const { return writer_->entry_key(); }
    // The side_effect()'s sample, then the child run's (its clock reading before the step, once),
    // then the write, failing as the child's run fails.
    Status write(const Traverser& t);
    // The same for the element in `slot`, where the writer writes slots (UnitWriter::write_slot).
    bool writes_slots() const { return writer_->writes_slots(); }
    Status write_slot(std::uint32_t slot, bool edge);

 private:
    TraverserContext& ctx_;
    LevelBase base_;
    const PathRequirement* requirement_;
    executor::StepCall call_;
    PathModeGuard mode_;
    bool in_repeat_;
    bool first_ = true;
    // The samples before each write, as write() takes them.
    Status before_write();
    std::unique_ptr<UnitWriter> writer_;
};

}  // namespace marrowvine::traversal::physical
