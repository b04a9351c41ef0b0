#include "traversal/step/flatbarrier_steps/step_barrier.hpp"

#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "error/script_error.hpp"
#include "error/value_error.hpp"
#include "traversal/bulk.hpp"
#include "traversal/traverser_context.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal {
namespace step_barrier {

void StepBarrier::fmt(std::string& out) const {
    if (norm_sack_) {
        out += "barrier(Barrier.normSack)";
    } else if (max_size_) {
        out += fmt::format("barrier({})", *max_size_);
    } else {
        out += "barrier()";
    }
}

BoxedError StepBarrier::size_error() const {
    return boxed(TraverserError(error::ScriptError(error::ScriptError::ArgumentMismatch{
        "barrier", "a maximum size of at least 1", std::to_string(max_size_.value_or(0))})));
}

namespace {

BoxedError norm_sack_error(const value::ElementProperty& sack) {
    return boxed(TraverserError::ValueError{error::ValueError::OperatorFailed{
        "normSack", error::OperatorFailure{error::OperatorFailure::IncompatibleOperands{"number"}},
        value::operator_::describe(sack), "the sum of the sacks (float64)"}});
}

std::optional<double> sack_number(const value::ElementProperty& sack) {
    if (!sack.is_number()) return std::nullopt;
    const auto& n = sack.number();
    return n.is_int() ? double(n.as_int()) : n.as_float();
}

}  // namespace

TResult<std::vector<Traverser>> StepBarrier::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (max_size_ && *max_size_ == 0) return fail(size_error());
    auto merged = bulk::merge_dispatch(ctx, std::move(batch), "barrier", false);
    if (!merged) return std::unexpected(std::move(merged.error()));
    std::vector<Traverser> out = std::move(merged->traversers);
    if (!norm_sack_ || out.empty()) return out;

    // Every sack is checked before any changes, so a failing step changes none.
    double total = 0.0;
    for (const auto& t : out) {
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        const auto& sack = ctx.sacks.get(t.sack);
        if (sack.is_null()) continue;
        const auto x = sack_number(sack);
        if (!x) return fail(norm_sack_error(sack));
        total += *x * double(t.bulk);
    }
    for (auto& t : out) {
        if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
        const auto x = sack_number(ctx.sacks.get(t.sack));
        if (!x) continue;
        double scaled = ctx.sack_operator ? *x * double(t.bulk) / total : *x / total;
        if (scaled == 0.0) scaled = 0.0;  // -0.0 is stored as +0.0
        auto ref = ctx.sacks.intern(value::ElementProperty::floating(scaled));
        if (!ref) return std::unexpected(std::move(ref.error()));
        t.sack = *ref;
    }
    return out;
}

StepLazyBarrier::StepLazyBarrier(const StepLazyBarrier& other)
    : GraphStepFlatBarrier(other),
      next_step_(static_cast<GraphStepFlatMap*>(other.next_step_->clone_box().release())) {}

bool StepLazyBarrier::may_merge(const TraverserContext& ctx) {
    return ctx.lazy_merge && ctx.merge_enabled && !ctx.path_mode.is_full();
}

bool StepLazyBarrier::merge_pays(TraverserContext& ctx, std::span<const Traverser> batch) const {
    if (batch.size() < kSampleSize) return true;
    struct KeyHash {
        std::size_t operator()(const Traverser* t) const { return bulk::merge_key_hash(t->value, t->path, t->sack); }
    };
    struct KeyEq {
        bool operator()(const Traverser* a, const Traverser* b) const { return bulk::merge_key_eq(*a, *b, true); }
    };
    // Per key seen: its per-unit estimate, once a second traverser asked for it.
    absl::flat_hash_map<const Traverser*, std::optional<std::uint64_t>, KeyHash, KeyEq> sample;
    sample.reserve(kSampleSize);
    std::uint64_t saving = 0;
    for (std::size_t i = 0; i < kSampleSize; ++i) {
        const Traverser& t = batch[i];
        if (!bulk::mergeable(t.value)) continue;
        auto [it, fresh] = sample.try_emplace(&t, std::nullopt);
        if (fresh) continue;
        if (!it->second) {
            auto n = next_step_->count_traverser(ctx, t);
            // A step that cannot estimate is no reason to fail: merge instead.
            if (!n) return true;
            it->second = *n / (t.bulk == 0 ? 1 : t.bulk);
        }
        std::uint64_t add;
        if (__builtin_mul_overflow(*it->second, t.bulk, &add)) add = UINT64_MAX;
        if (__builtin_add_overflow(saving, add, &saving)) saving = UINT64_MAX;
        if (saving > kSavingThreshold) return true;
    }
    return false;
}

bool StepLazyBarrier::merges_sampled(const TraverserContext& ctx, std::uint64_t length, std::uint64_t repeats,
                                     std::uint64_t saving) {
    // The merge's own look at the batch is the same sample.
    static_assert(bulk::kLazyLook == kSampleSize);
    // With nothing equal the merge hands the batch back as it was.
    if (!may_merge(ctx) || repeats == 0) return false;
    if (length < kSampleSize) return true;
    if (saving <= kSavingThreshold) return false;
    // Past its look the merge gives up on a batch that merged too little.
    return length == kSampleSize || repeats >= bulk::kLazyMinMerged;
}

TResult<std::vector<Traverser>> StepLazyBarrier::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (!may_merge(ctx) || !merge_pays(ctx, batch)) return batch;
    // A sum too large to count fails here: left unmerged, the batch would fan out at every
    // later step. Only in a loop's body does the loop's own merge, one iteration on, report it.
    auto merged = bulk::merge_dispatch(ctx, std::move(batch), "lazy_barrier", true, ctx.in_repeat);
    if (!merged) return std::unexpected(std::move(merged.error()));
    return std::move(merged->traversers);
}

GraphStep barrier_step(std::optional<std::uint32_t> max_size, bool norm_sack) {
    return GraphStep::make<StepBarrier>("barrier", max_size, norm_sack);
}

GraphStep lazy_barrier_step(std::unique_ptr<GraphStepFlatMap> next_step) {
    return GraphStep::make<StepLazyBarrier>("barrier", std::move(next_step));
}

}  // namespace step_barrier
}  // namespace marrowvine::traversal
