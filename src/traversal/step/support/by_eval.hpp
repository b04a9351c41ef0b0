// Applying one by() argument to a traverser: the value it projects, no value,
// or an error. A child traversal runs with the traverser as its start.
#pragma once

#include "traversal/step/by.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"
#include "value/key_table.hpp"

namespace marrowvine::traversal::step::support {

value::Fetched fetch_by(TraverserContext& ctx, const Traverser& t, const By& by);
// fetch_by() of a traverser of bulk 1 with no path and the run's initial sack holding `value`;
// made only for a by() that runs a child.
value::Fetched fetch_by_value(TraverserContext& ctx, const TraverserValue& value, const By& by);

// The stored value of by(key) on a vertex or edge, read in its map where it lies; none when
// the element has no such key (or is gone). `key_id` is the key's number taken when the by()
// was given, or kNoKeyId to look the key up by its text (a later write may have numbered it).
const value::ElementProperty* element_key(TraverserContext& ctx, const TraverserValue& element,
                                          const std::string& key, value::KeyId key_id);

// Sets `into` to the value a read of `stored` gives (TraverserValue::from of its logical form),
// made in place when it is a plain scalar.
void set_stored(TraverserValue& into, const value::ElementProperty& stored);

// The child traversal a by() holds, or null.
AnonymousTraversal* by_traversal(By& by);

}  // namespace marrowvine::traversal::step::support
