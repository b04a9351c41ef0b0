// Child folds over a batch: a child level that is a walk fold ending in a
// reduction of one key's stored values (hops, label and stored-number filters
// on the vertices they reach, values(key), then sum(), mean(), min() or max())
// is worked out for each traverser of a batch by one kernel, made once: the
// walks' label tests, the filters' verdicts, the keys' vertex columns and the
// scratch lists are set up when the kernel opens, and each traverser then
// costs a pass over its adjacency and the columns, with no traverser, fold
// record or child run made between the start and its answer.
//
// Its answer is the one the child's first result gives: the same reduction of
// the same values met in the same order (the ends in the order the walks hand
// them on, so a float sum is the general path's to the bit), nothing where the
// child yields nothing (no end, or no end holding a value). Where the plain
// run would meet something the kernel does not take in place (a value a
// reduction refuses, a filter's value that is no number, an overflow, a limit,
// the deadline, a vertex that is gone) it declines for that traverser, and the
// child runs the plain way, meeting what it meets there.
//
// The order().by() leaders of the scan sink open one for their key; map() and
// any other step that reads a child's first result use the ones the run keeps
// on its context for the traversers after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "traversal/traverser_context.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal {
class AnonymousTraversal;
}

namespace marrowvine::traversal::physical {

// Whether the plan may fold `level` over batches (the shape above, a whole-level walk fold
// with no path kept anywhere): the test plan_child marks kBatchFoldRun by. With `steps`, the
// same of the level's first `steps` steps alone, the level's walk fold taking at least those.
bool batch_foldable(const AnonymousTraversal& level, std::size_t steps = SIZE_MAX);

// Whether the plan may count `level` over batches by the same kernel: walks and label or
// stored-number filters as above, perhaps a values() of one key, then count() or a fold() of no
// seed (whose length a folded count reads), no path kept anywhere: the test plan_child marks
// kBatchCountRun by.
bool batch_countable(const AnonymousTraversal& level);

class ChildFoldBatch;

// The store's column of `key` as the run's folds hold it: the run keeps the last ones taken,
// each good while the store's vertex stamp, which names one state of one store, and its slot
// count are those it was made at; null where the store keeps none. `reads` is how many values
// the asking fold reads of the key (by default, as many as a scan of every slot).
std::shared_ptr<const graph::VertexColumn> held_vertex_column(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                              const value::ResolvedKey& key,
                                                              std::uint64_t reads = UINT64_MAX);

// The kernel for `child` in this run; null where the plan did not mark the child or the
// run allows no such operator.
std::shared_ptr<ChildFoldBatch> open_child_fold(TraverserContext& ctx, const AnonymousTraversal& child);

// The value of the child's first result for `t` by `kernel`: the outer none where it
// declines (the child then runs the plain way), the inner none where the child yields nothing.
std::optional<std::optional<value::ElementProperty>> child_fold_value(ChildFoldBatch& kernel, const Traverser& t);

// The same for a fresh traverser of bulk 1 at the vertex `h`, made by the caller only where
// it keeps it.
std::optional<std::optional<value::ElementProperty>> child_fold_value(ChildFoldBatch& kernel, value::VertexHandle h);
// The count a level kBatchCountRun marks closes with for `t`, by the kernel the run keeps on its
// context: the ends its walks and filters hand the tail, or those of them holding the key of its
// values() (each gives one value), as many as the plain run hands the count() or fold(); none
// where it declines (the level then runs the plain way), with its ticks given back.
std::optional<std::uint64_t> child_fold_count(TraverserContext& ctx, const AnonymousTraversal& child,
                                              const Traverser& t);

// One start's share of a sum(), min() or max() of the child over many starts, as group()'s
// value traversal reduces a key's starts: the reduction of that start's values (none where it
// has none), how many values and how many ends of the last walk it met. Only where every value
// was a small integer of the key's column, which such a reduction takes the same whether added
// one by one or start by start (while fewer than 2^32 of them are added, no sum overflows);
// none otherwise, and where the kernel declines, with its ticks given back.
struct ChildIntegers {
    std::optional<std::int64_t> value;
    std::uint64_t values = 0;
    std::uint64_t ends = 0;
};
std::optional<ChildIntegers> child_fold_integers(ChildFoldBatch& kernel, const Traverser& t);

// The value of the reduction a level kReducedTestRun marks (physical/reduced_test.hpp) makes for
// one unit of `t`, by the kernel the run keeps on its context: the outer none where it declines,
// the inner none where the reduction answers nothing.
std::optional<std::optional<value::ElementProperty>> child_fold_reduced(TraverserContext& ctx,
                                                                        const AnonymousTraversal& child,
                                                                        const Traverser& t);

// Asks for what the kernel's first walk reads from the vertex in `slot`, a few vertices ahead.
void child_fold_fetch(const ChildFoldBatch& kernel, std::uint32_t slot);

// The same through the kernel the run keeps on its context for `child`, opened on first use
// and again once the store has changed under it; declines where none may open.
std::optional<std::optional<value::ElementProperty>> child_fold_value(TraverserContext& ctx,
                                                                      const AnonymousTraversal& child,
                                                                      const Traverser& t);

}  // namespace marrowvine::traversal::physical
