/*
 * Forwards to the shared type rules, adding none of its own.
 */
#include "value/predicate/type_of.hpp"

namespace marrowvine::value::predicate {

std::optional<ValueType> type_of(const ElementProperty& value) { return types::type_of(value); }

}  // namespace marrowvine::value::predicate
