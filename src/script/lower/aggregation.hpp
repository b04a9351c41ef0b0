// Lowering rules of the aggregating barriers (fold, sum, mean, min, max,
// median, group, group_count, tree) and the collecting side-effect steps
// (aggregate, store, group(key), group_count(key), subgraph, side_effect, fail).
#pragma once

#include "script/lower/lower.hpp"

namespace marrowvine::script::lower::aggregation {

void fold(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void fold_with(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void reduce(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
// sum/min/max/mean with a scope: the global scope is the plain reducer.
void reduce_scoped(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void group(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void group_side_effect(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void tree(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void aggregate(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void subgraph(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void side_effect(const RecordedStep& step, AnonymousTraversal& level, bool top_level);
void fail(const RecordedStep& step, AnonymousTraversal& level, bool top_level);

}  // namespace marrowvine::script::lower::aggregation
