/*
 * Forwards message and cause lookups from a borrowed error view to the error its pointer names.
 */
#include "error/diagnostic.hpp"
#include "error/overloaded.hpp"
#include "error/traverser_error.hpp"

namespace marrowvine::error {

std::string ErrorRef::message() const {
  return std::visit([](const auto* e) { return std::string(e->message()); }, target_);
}

std::optional<ErrorRef> ErrorRef::source() const {
  // The exact pointer overloads beat the generic one, which ends the chain for every other type; a
  // type that gains causes needs its own lambda here.
  return std::visit(Overloaded{
                        [](const TraverserError* e) { return e->source(); },
                        [](const GraphError* e) { return e->source(); },
                        [](const IOError* e) { return e->source(); },
                        [](const DynError* e) { return e->source(); },
                        [](const auto*) { return std::optional<ErrorRef>(); },
                    },
                    target_);
}

}  // namespace marrowvine::error
