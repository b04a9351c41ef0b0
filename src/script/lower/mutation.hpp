// The lowering rules of add_v, add_e and the property() forms; the dispatch in
// lower.cpp calls them for their kinds. from()/to() after an add_e are plain
// modulators and reach the add_e step through the attachment rules.
#pragma once

#include "script/lower/lower.hpp"

namespace marrowvine::script::lower::rules {

void add_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);                        // kind 131
void add_v_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);              // kind 141
void add_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level);                        // kind 127
void add_e_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);              // kind 128
void property(const RecordedStep& s, AnonymousTraversal& level, bool top_level);                     // kind 137
void property_value_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);     // kind 138
void property_key_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);       // kind 139
void property_key_value_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level); // kind 140
void property_cardinality(const RecordedStep& s, AnonymousTraversal& level, bool top_level);         // kind 142
void property_cardinality_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);  // kind 143
void property_entries(const RecordedStep& s, AnonymousTraversal& level, bool top_level);             // kind 144
void property_token(const RecordedStep& s, AnonymousTraversal& level, bool top_level);               // kind 145

}  // namespace marrowvine::script::lower::rules
