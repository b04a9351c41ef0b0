// The rules of the steps that hold child traversals: where, the logical
// filters, choose/branch with option(), union, coalesce, local, optional and
// flat_map.
#pragma once

#include "script/lower/lower.hpp"

namespace marrowvine::script::lower::branching {

void and_(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void or_(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void not_(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void filter(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void where_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void where_label_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void where_t(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void choose(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void choose_switch(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void branch(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void option(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void option_t(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void coalesce(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void union_(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void optional(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void local(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void flat_map(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

}  // namespace marrowvine::script::lower::branching
