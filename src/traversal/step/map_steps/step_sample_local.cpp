/*
 * Draws n items from a list or n entries from a map held by one traverser. apply() sorts the value
 * into scalar, list or entries; a scalar passes through, and the other two go to choose(), which
 * gets its random indexes from draw_below(). The draws advance the context's generator, so their
 * number and order affect what it gives afterwards.
 */
#include "traversal/step/map_steps/step_sample_local.hpp"

#include <bit>
#include <utility>
#include <vector>

#include "base/chacha.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::map_steps {

namespace local_scope = step::support::local_scope;

std::uint64_t step_sample_local::draw_below(base::ChaCha12& rng, std::uint64_t bound) {
    // For a bound of 5 the shift is 61 and the zone is 5 * 2^61 - 1. A product whose low half lies
    // above the zone is drawn again, which keeps the indexes equally likely.
    const std::uint64_t zone = (bound << std::countl_zero(bound)) - 1u;
    for (;;) {
        const unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * bound;
        if (static_cast<std::uint64_t>(m) <= zone) return static_cast<std::uint64_t>(m >> 64);
    }
}

namespace {

// The chosen elements in draw order; all of them, untouched, when n covers the
// pool, so the generator is only made and read when something is left out.
template <class T>
std::vector<T> choose(TraverserContext& ctx, std::vector<T> pool, std::uint64_t n) {
    if (n >= pool.size()) return pool;
    std::vector<T> out;
    if (n == 0) return out;
    out.reserve(n);
    base::ChaCha12& rng = ctx.rng();
    for (std::uint64_t i = 0; i < n; ++i) {
        // The pool is larger than n, so at least two elements remain at each draw, as draw_below()
        // needs: taking 3 of 5 draws below 5, 4 and 3.
        const std::uint64_t j = step_sample_local::draw_below(rng, pool.size());
        // Swap removal: the last element fills the hole.
        out.push_back(std::move(pool[j]));
        // The test avoids moving the last element onto itself.
        if (j + 1 != pool.size()) pool[j] = std::move(pool.back());
        pool.pop_back();
    }
    return out;
}

}  // namespace

void StepSampleLocal::fmt(std::string& out) const {
    out += "sample(Scope.local, ";
    out += std::to_string(n_);
    out += ')';
}

TResult<TraverserValue> StepSampleLocal::apply(TraverserContext& ctx, TraverserValue v) const {
    // A path is not sampled.
    if (v.as<value::tv::Path>()) return v;
    auto shape = local_scope::classify(ctx.reader(), std::move(v));
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (auto* one = std::get_if<local_scope::Scalar>(&*shape)) return std::move(one->value);
    if (auto* list = std::get_if<local_scope::List>(&*shape)) {
        return TraverserValue::array(choose(ctx, std::move(list->items), n_));
    }
    auto chosen = choose(ctx, std::move(std::get<local_scope::Entries>(*shape).pairs), n_);
    auto map = value::StreamMap::with_capacity(chosen.size());
    for (auto& [key, value] : chosen) map.insert(std::move(key), std::move(value));
    return TraverserValue::object(std::move(map));
}

}  // namespace marrowvine::traversal::map_steps
