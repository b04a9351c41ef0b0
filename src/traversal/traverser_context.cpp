/*
 * Enforces the limits on what a loop iteration produces and makes the run's random generator on
 * demand. check_loop_traverser tests nesting depth first, then bytes against the run's own limit,
 * then bytes against the memory budget if there is one, and returns the first failure. Depth is
 * one running count across traverser values and the property values inside them.
 */
#include "traversal/traverser_context.hpp"

#include "base/saturating.hpp"
#include "traversal/bulk.hpp"
#include "traversal/memory_budget.hpp"
#include "value/depth.hpp"

namespace marrowvine::traversal {
namespace {


// `reached` levels already enclose `p`, so only the rest of the limit is left for it: with limit 5
// and 2 reached, 3 remain. The early return also keeps the subtraction from wrapping.
bool property_too_deep(const value::ElementProperty& p, std::uint64_t limit, std::uint64_t reached) {
    if (!p.is_container()) return false;
    if (reached >= limit) return true;
    return value::depth::property_exceeds_depth(p, std::size_t(limit - reached));
}

}  // namespace

bool traverser_value_exceeds_depth(const TraverserValue& root, std::uint64_t limit) {
    using namespace value::tv;
    using value::TvKind;
    // (value, depth of the level holding it); the root sits at depth 0.
    std::vector<std::pair<const TraverserValue*, std::uint64_t>> stack;
    stack.emplace_back(&root, 0);
    while (!stack.empty()) {
        // Copied, not bound by reference, because pop_back destroys the stack entry.
        auto [v, depth] = stack.back();
        stack.pop_back();
        switch (v->kind()) {
            case TvKind::Computed:
                if (property_too_deep(v->as<Computed>()->value, limit, depth)) return true;
                break;
            case TvKind::PathProperty: {
                if (depth + 1 > limit) return true;
                if (property_too_deep(v->as<PathProperty>()->payload->value, limit, depth + 1)) return true;
                break;
            }
            case TvKind::Path:
                // A container counts as a level even when empty, since the test comes before its
                // members are pushed. With limit 1, an array inside an array fails: the outer one
                // passes with 0 + 1, the inner one is met at depth 1 and 2 exceeds 1.
                if (depth + 1 > limit) return true;
                for (const auto& s : v->as<Path>()->path.steps) stack.emplace_back(&s.value(), depth + 1);
                break;
            case TvKind::Record:
                if (depth + 1 > limit) return true;
                for (const auto& x : v->as<Record>()->values) stack.emplace_back(&x, depth + 1);
                break;
            case TvKind::Object:
                if (depth + 1 > limit) return true;
                for (const auto& e : v->object_map()) {
                    stack.emplace_back(&e.key, depth + 1);
                    stack.emplace_back(&e.value, depth + 1);
                }
                break;
            case TvKind::Entry:
                if (depth + 1 > limit) return true;
                stack.emplace_back(&v->entry_key(), depth + 1);
                stack.emplace_back(&v->entry_value(), depth + 1);
                break;
            case TvKind::Array:
                if (depth + 1 > limit) return true;
                for (const auto& x : v->as<Array>()->items) stack.emplace_back(&x, depth + 1);
                break;
            default: break;
        }
    }
    return false;
}

base::ChaCha12& TraverserContext::rng() {
    // Made once: a seed changed after the first use has no effect on this context.
    if (!rng_slot) {
        rng_slot = options.random_seed ? base::ChaCha12::from_seed_u64(*options.random_seed)
                                       : base::ChaCha12::from_entropy();
    }
    return *rng_slot;
}

BoxedError TraverserContext::value_depth_error(std::uint64_t limit) {
    return boxed(TraverserError::ResourceLimitExceeded{"traversal.max_value_depth", limit, std::nullopt});
}

Status TraverserContext::check_loop_traverser(const Traverser& t) const {
    const std::uint64_t limit = options.max_value_depth;
    if (traverser_value_exceeds_depth(t.value, limit)) return fail(value_depth_error(limit));
    const value::ElementProperty* sack = t.sack.is_none() ? nullptr : &sacks.get(t.sack);
    if (sack && value::depth::property_exceeds_depth(*sack, std::size_t(limit))) return fail(value_depth_error(limit));
    std::uint64_t bytes = profile::estimate_traverser_value_bytes(t.value);
    // `paths.bytes()` is the figure for the run's whole path arena, not for this traverser's path
    // alone. Sums saturate, since a wrapped total could pass as small. With 300 for the value, 600
    // for the paths and 200 for the sack, the total of 1100 fails a limit of 1000; an equal total
    // passes.
    bytes = base::sat_add(bytes, paths.bytes());
    if (sack) bytes = base::sat_add(bytes, sack->estimated_heap_bytes());
    if (bytes > options.max_materialized_bytes) {
        return fail(bulk::materialized_bytes_error(options.max_materialized_bytes, bytes));
    }
    if (!options.memory) return {};
    const std::uint64_t total = base::sat_add(options.memory->current_base(), bytes);
    if (total > options.memory->limit) return fail(memory_budget::memory_limit_error(options.memory->limit, total));
    return {};
}

}  // namespace marrowvine::traversal
