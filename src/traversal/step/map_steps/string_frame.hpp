// What the string map steps share: the null pass, the mapping of lists in
// local scope, the cast errors of values without text and the bound on the
// strings they produce. Each step brings only its transform and its names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {

using TextOp = step::support::local_scope::TextOp;

namespace string_frame {

// True when the value reads as null for a string step: a computed null, or a
// property (other than id and label) that is missing, gone with its element,
// or stored as null.
bool is_null_like(const value::GraphReader& g, const TraverserValue& v);

// The items of a value in list form (an array, a path's objects, a stored or computed array);
// none for any other value.
std::optional<std::vector<TraverserValue>> list_items(const value::GraphReader& g, const TraverserValue& v);

// The single-value path: the value's text through `op`, the result measured
// against the run's limit when `measure` is set.
TResult<TraverserValue> single_value(TraverserContext& ctx, const Traverser& t, const TextOp& op, bool measure = true);

// The whole frame: null pass, then (local) the list mapping, then the single-value path.
TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t, bool local, std::string_view element_name,
                                const TextOp& op, bool measure_single = true);

// The kind word of a value in list and string argument errors: "map" for
// records and objects; a property names its stored value's type.
std::string list_kind_name(const value::GraphReader& g, const TraverserValue& v);

// "name()" or "name(Scope.local)".
void write_scoped_name(std::string& out, std::string_view name, bool local);

}  // namespace string_frame

// A string step whose only field is its scope flag.
class ScopedStringStep : public GraphStepMap {
 public:
    explicit ScopedStringStep(bool local) : local_(local) {}
    bool local() const { return local_; }

 protected:
    bool local_;
};

}  // namespace marrowvine::traversal::map_steps
