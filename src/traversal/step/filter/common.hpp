// What the filter steps share: reading properties through the run's graph,
// the family's cast errors, predicate evaluation and label-list texts.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::filter {

using value::ElementProperty;
using value::P;
using value::PropertyMap;

inline value::predicate::EvalContext eval_context(const TraverserContext& ctx) {
    return value::predicate::EvalContext{ctx.reader(), &ctx.paths, nullptr};
}

// The five kinds the property filters read, and the refusal of every other kind.
inline constexpr std::string_view kPropertyHolders[] = {"computed", "vertexProperty", "edgeProperty", "vertex",
                                                        "edge"};
BoxedError not_a_property_holder(const TraverserValue& v);
// A traverser holding an edge that no longer exists.
BoxedError stale_edge();
// A value that should hold a property map but holds `actual`.
BoxedError not_a_map(const ElementProperty& actual);
BoxedError property_not_found(std::string_view key, bool edge);

// The property map that a vertex or edge property element holds as its value,
// or that a computed value is; the errors has() gives when there is none.
TResult<const PropertyMap*> held_map(const value::GraphReader& g, const TraverserValue& v);

// The stored value a property element names, read in place; none when its
// element is gone or lacks the key (and for every other kind of value).
using support::local_scope::stored_value;

// A filter's property key with its key number, found on first use: a number, once given, never
// changes, so every later run reuses it. A key without one yet is looked up again.
class StepKeyId {
 public:
    StepKeyId() = default;
    StepKeyId(const StepKeyId& other)
        : id_(other.id_.load(std::memory_order_relaxed)), unheld_at_(other.unheld_at_.load(std::memory_order_relaxed)) {}
    StepKeyId& operator=(const StepKeyId& other) {
        id_.store(other.id_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        unheld_at_.store(other.unheld_at_.load(std::memory_order_relaxed), std::memory_order_relaxed);
        return *this;
    }
    value::ResolvedKey resolve(std::string_view key) const {
        value::KeyId id = id_.load(std::memory_order_relaxed);
        if (id == value::kNoKeyId) {
            id = value::key_table::find(key);
            if (id != value::kNoKeyId) id_.store(id, std::memory_order_relaxed);
        }
        return value::ResolvedKey(key, id);
    }
    // Whether no property map holds the key (key_table::never_held), asked of the table again
    // only once another text has been numbered since it last said so.
    bool never_held(std::string_view key) const {
        const std::uint32_t now = value::key_table::numbered();
        if (unheld_at_.load(std::memory_order_relaxed) == now) return true;
        if (id_.load(std::memory_order_relaxed) != value::kNoKeyId || !value::key_table::never_held(key)) return false;
        unheld_at_.store(now, std::memory_order_relaxed);
        return true;
    }

 private:
    mutable std::atomic<value::KeyId> id_{value::kNoKeyId};
    // The count of numbered texts when the key was last found held by no map; none yet at its start.
    mutable std::atomic<std::uint32_t> unheld_at_{UINT32_MAX};
};

// The path requirement of a predicate: the step labels its operands may name.
PathRequirement predicate_requirement(const P& p);

// Labels, ids or keys as quoted script strings, joined and cut after 16.
std::string quoted_list(const LabelList& items);

}  // namespace marrowvine::traversal::step::filter
