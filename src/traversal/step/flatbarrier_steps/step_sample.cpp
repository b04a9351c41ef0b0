/*
 * Cuts a batch down to a fixed number of bulk units, drawn uniformly or by a projected weight. A
 * by() is recorded as it arrives, and a bad one surfaces as an error when process runs. process
 * projects the weights, returns early if the batch has no more units than asked, and otherwise
 * counts the units drawn per traverser; both ways of drawing fill that one array, which then
 * becomes the new bulks.
 */
#include "traversal/step/flatbarrier_steps/step_sample.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include <absl/container/flat_hash_set.h>

#include "error/value_error.hpp"
#include "traversal/bulk.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"
#include "value/physical.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal {
namespace step_sample {

using step::support::by_traversal;
using step::support::fetch_by;

void StepSample::fmt(std::string& out) const {
    out += fmt::format("sample({})", amount_);
    if (by_) {
        out += ".by(";
        by_->fmt(out);
        out += ')';
    }
}

// The first by() is stored even when refused; by_check_ keeps the complaint, and process consults
// it before projecting anything. The test for an earlier by_ must precede the store, or the first
// call would count as a second.
bool StepSample::push_modulator_by(By by, std::string_view) {
    ++by_check_.by_count;
    if (const char* reason = projection_refusal(
            by, "an order or Count is not a weight; sample() weighs each traverser by a property, T.id/T.label or "
                "a traversal")) {
        by_check_.reject(reason);
    } else if (by_) {
        by_check_.reject("sample() takes at most one by() modulator, the weight");
    }
    if (!by_) by_ = std::move(by);
    return false;
}

std::vector<AnonymousTraversal*> StepSample::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (by_) {
        if (AnonymousTraversal* child = by_traversal(*by_)) out.push_back(child);
    }
    return out;
}

// The weight child gets no path requirement from downstream, since the sample uses just the value
// it yields.
PathRequirement StepSample::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    if (by_) {
        if (AnonymousTraversal* child = by_traversal(*by_)) return child->analyze_paths(analysis, PathRequirement::none());
    }
    return PathRequirement::none();
}

std::vector<std::uint64_t> distinct_positions(base::ChaCha12& rng, std::uint64_t n, std::uint64_t k) {
    // Floyd's algorithm: k draws, each set of k positions equally likely.
    absl::flat_hash_set<std::uint64_t> chosen;
    chosen.reserve(k);
    // Earlier rounds could not reach j, so it is free whenever r is already taken, and each round
    // adds exactly one position. With n = 5 and k = 2, j runs 3, 4; drawing 3 twice yields {3, 4}.
    // A k above n would wrap n - k.
    for (std::uint64_t j = n - k; j < n; ++j) {
        const std::uint64_t r = rng.below(j + 1);
        if (!chosen.insert(r).second) chosen.insert(j);
    }
    return std::vector<std::uint64_t>(chosen.begin(), chosen.end());
}

namespace {

BoxedError weight_error(std::string actual) {
    return boxed(TraverserError::ValueError{error::ValueError::SampleWeight{std::move(actual)}});
}

// The weight of a projected value: a finite number of at least 0.
TResult<double> weight_of(const value::ElementProperty& p) {
    if (!p.is_number()) return fail(weight_error(value::types::value_type_name(p)));
    const auto& n = p.number();
    const double w = n.is_int() ? double(n.as_int()) : n.as_float();
    // NaN or infinity would spoil the sums in process. Zero passes, and weighted draws then skip
    // that traverser.
    if (!std::isfinite(w) || w < 0.0) return fail(weight_error(value::physical::to_display_text(p).str()));
    return w;
}

}  // namespace

TResult<std::vector<Traverser>> StepSample::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto e = by_check_.check("sample")) return std::unexpected(std::move(*e));
    std::vector<double> weights;
    if (by_) {
        std::vector<Traverser> kept;
        kept.reserve(batch.size());
        weights.reserve(batch.size());
        for (auto& t : batch) {
            auto projected = fetch_by(ctx, t, *by_);
            if (!projected) return std::unexpected(std::move(projected.error()));
            // A traverser with an empty projection drops out entirely; weights and kept grow
            // together so that one index serves both.
            if (!*projected) continue;
            auto p = (*projected)->into_node_property(ctx.reader());
            if (!p) return std::unexpected(std::move(p.error()));
            auto w = weight_of(*p);
            if (!w) return std::unexpected(std::move(w.error()));
            weights.push_back(*w);
            kept.push_back(std::move(t));
        }
        batch = std::move(kept);
    }
    if (batch.empty()) return batch;

    std::vector<std::uint64_t> ends;
    ends.reserve(batch.size());
    std::uint64_t total = 0;
    for (const auto& t : batch) {
        if (__builtin_add_overflow(total, t.bulk, &total)) return fail(bulk::overflow("sample"));
        ends.push_back(total);
    }
    // Everything fits, so no units are drawn and even zero weights stay. Below this line total -
    // amount_ cannot wrap.
    if (total <= amount_) return batch;

    std::vector<std::uint64_t> drawn(batch.size(), 0);
    auto& rng = ctx.rng();
    if (!by_) {
        // Drawing the units left out is the same draw and cheaper when most are kept.
        const bool complement = amount_ > total - amount_;
        for (std::uint64_t p : distinct_positions(rng, total, complement ? total - amount_ : amount_)) {
            // The ends are exclusive, hence upper_bound: bulks 3 and 2 give ends 3 and 5, so
            // position 2 falls to the first traverser and position 3 to the second.
            const auto owner = std::upper_bound(ends.begin(), ends.end(), p) - ends.begin();
            ++drawn[std::size_t(owner)];
        }
        if (complement) {
            for (std::size_t i = 0; i < batch.size(); ++i) drawn[i] = batch[i].bulk - drawn[i];
        }
    } else {
        for (std::uint64_t d = 0; d < amount_; ++d) {
            // Summed afresh for each draw because drawn units are not put back. Bulks 2 and 1 with
            // weights 1 and 3 make 5; a random 0.5 gives r = 2.5, the first traverser takes off 2,
            // and the 0.5 left lands in the second's 3.
            double remaining = -0.0;
            for (std::size_t i = 0; i < batch.size(); ++i) remaining += double(batch[i].bulk - drawn[i]) * weights[i];
            // No unit with weight is left, so the result can hold fewer than amount_ units.
            if (!(remaining > 0.0)) break;
            double r = remaining * rng.next_f64();
            std::optional<std::size_t> chosen, candidate;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (drawn[i] == batch[i].bulk || !(weights[i] > 0.0)) continue;
                const double h = weights[i] * double(batch[i].bulk - drawn[i]);
                if (h > r) {
                    chosen = i;
                    break;
                }
                r -= h;
                candidate = i;
            }
            if (!chosen) chosen = candidate;  // rounding left r just past the last unit
            if (!chosen) break;
            ++drawn[*chosen];
        }
    }
    std::vector<Traverser> out;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Walking the batch by index keeps its order, whatever order the units were drawn in.
        if (drawn[i] == 0) continue;
        batch[i].bulk = drawn[i];
        out.push_back(std::move(batch[i]));
    }
    return out;
}

GraphStep sample_step(std::uint64_t amount) { return GraphStep::make<StepSample>("sample", amount); }

}  // namespace step_sample
}  // namespace marrowvine::traversal
