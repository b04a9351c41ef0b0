// The lowering rules of merge_v, merge_e with their option(Merge, ..)
// modulators, property_json, remove_property and the label steps.
#pragma once

#include "script/lower/lower.hpp"

namespace marrowvine::script::lower::rules {

void merge_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void merge_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void option_merge(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void property_json(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void remove_property(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void add_label(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void drop_label(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void set_label(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

}  // namespace marrowvine::script::lower::rules
