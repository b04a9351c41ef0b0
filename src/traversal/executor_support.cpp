/*
 * Supplies the helpers that step handlers share: building a count's single traverser, keeping
 * paths, sampling the deadline, naming errors and enforcing the memory budget. Failures travel
 * back as values, so each helper returns early and the caller has to test the result before going
 * on. Fused counts run through count_traverser, which adds a root path on request. Buffer growth
 * runs through reserve_charged, which asks memory_charge before it allocates.
 */
#include "traversal/executor_support.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "graph/huge_array.hpp"
#include "traversal/memory_budget.hpp"

namespace marrowvine::traversal::executor {
namespace {

// What a traverser in a batch is estimated to cost beyond the graph.
constexpr std::uint64_t kBytesPerTraverser = 80;

}  // namespace

BoxedError StepCall::wrap(std::string name, BoxedError error) const {
    // The reported position is the level's offset plus the position within the level, so an offset
    // of 4 and a user position of 2 give 6. `base` is read unchecked and must be set.
    return source::step_failed(std::move(name), base->step_offset + user_position, base->child_index,
                               source::plan_frame(steps, plan, user_position), std::move(error));
}

std::string StepCall::user_name() const {
    if (plan && list_index < plan->origins.size()) {
        const StepOrigin& origin = plan->origins[list_index];
        // Remembered text is looked up only for a step with nothing merged into it. Otherwise, or
        // when no rewritten entry at that position yields text, the step object names itself.
        if (origin.merged.empty()) {
            for (const auto& [pos, rewritten] : plan->rewritten) {
                if (pos != origin.user_position) continue;
                if (auto text = user_text(rewritten)) return std::move(*text);
            }
        }
    }
    return step().get_name();
}

TResult<Traverser> count_traverser(TraverserContext& ctx, std::uint64_t n, bool root, std::string_view step) {
    auto value = bulk::count_property(n, step);
    if (!value) return std::unexpected(std::move(value.error()));
    Traverser t = Traverser::fresh(TraverserValue::computed(std::move(*value)), ctx.initial_sack);
    if (root) {
        if (auto s = root_path(ctx, t); !s) return std::unexpected(std::move(s.error()));
    }
    return t;
}

TResult<StepOutcome> fused(TraverserContext& ctx, std::uint64_t n, bool root, std::string_view step) {
    auto t = count_traverser(ctx, n, root, step);
    if (!t) return std::unexpected(std::move(t.error()));
    StepOutcome o;
    o.batch = take_one_traverser_list();
    o.batch.push_back(std::move(*t));
    o.fused = true;
    // The batch holds one traverser while both figures carry n: a fused count of 5000 reports 5000
    // out, not 1.
    o.fused_count = n;
    o.out = n;
    return o;
}

Status add_count(std::uint64_t& total, std::uint64_t n) {
    // The builtin stores the wrapped sum even when it overflows, so `total` is meaningless after a
    // failure.
    if (__builtin_add_overflow(total, n, &total)) return fail(bulk::overflow("count"));
    return {};
}

TResult<std::uint64_t> batch_count(const TraverserContext& ctx, const std::vector<Traverser>& batch) {
    // Without bulking each traverser counts once; with it, three traversers of bulk 3, 1 and 2
    // count as 6.
    if (!ctx.bulked) return std::uint64_t(batch.size());
    std::uint64_t n = 0;
    for (const auto& t : batch) {
        if (auto s = add_count(n, t.bulk); !s) return std::unexpected(std::move(s.error()));
    }
    return n;
}

Status upkeep(TraverserContext& ctx, Traverser& t, bool extends) {
    switch (ctx.path_mode.kind) {
        case PathRequirement::Kind::None: t.path = PathRef::none(); return {};
        case PathRequirement::Kind::Labels: return {};
        case PathRequirement::Kind::Full: break;
    }
    // Only Full mode gets here. A step that does not extend paths leaves the traverser's path as
    // it came.
    if (!extends) return {};
    auto pushed = ctx.paths.push(t.path, t.value.clone(), nullptr);
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    t.path = *pushed;
    return {};
}

Status root_path(TraverserContext& ctx, Traverser& t) {
    if (!ctx.path_mode.is_full()) return {};
    auto pushed = ctx.paths.push(PathRef::none(), t.value.clone(), nullptr);
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    t.path = *pushed;
    return {};
}

Status sample_one(TraverserContext& ctx) { return ctx.tick(1); }

Status sample_many(TraverserContext& ctx, std::uint64_t n) {
    if (!ctx.deadline) return {};
    // The counter wraps at 2^32; a batch of 1,024 or more is checked whatever
    // its remainder.
    if (auto s = ctx.deadline->tick(std::uint32_t(n)); !s) return s;
    // A batch of 2^32 + 5 ticks by only 5 after the cast, so the deadline is checked directly. One
    // of 5000 keeps its size in the cast and needs no second check.
    if (n >= 1024 && std::uint32_t(n) < 1024) return ctx.deadline->check();
    return {};
}

BoxedError traverser_limit_error(const TraverserContext& ctx, std::uint64_t length) {
    return boxed(TraverserError::ResourceLimitExceeded{"traversal.max_traversers", ctx.options.max_traversers, length});
}

Status memory_budget_check(const TraverserContext& ctx, std::uint64_t length) {
    // Dereferenced without a null test: callers come through memory_check or make sure a budget
    // exists.
    const auto& budget = ctx.options.memory;
    std::uint64_t observed;
    if (budget->tracked) {
        observed = memory_budget::live_bytes();
    } else {
        const std::uint64_t elements = ctx.graph.element_count();
        // A graph that shrank below its baseline counts as zero growth, since the unsigned
        // subtraction would wrap to a huge number.
        const std::uint64_t growth = elements > budget->baseline_elements ? elements - budget->baseline_elements : 0;
        // Saturating sums stay at the maximum instead of wrapping to a small figure that would
        // pass the limit. A footprint of 1000, 10 bytes per element, growth of 50 and 100
        // traversers give 1000 + 500 + 8000 = 9500.
        observed = base::sat_add(
            base::sat_add(budget->baseline_footprint, base::sat_mul(budget->bytes_per_element, growth)),
            base::sat_mul(kBytesPerTraverser, length));
    }
    if (observed > budget->limit) return fail(memory_budget::memory_limit_error(budget->limit, observed));
    return {};
}

Status memory_charge(const TraverserContext& ctx, std::uint64_t bytes) {
    const auto& budget = ctx.options.memory;
    // The estimate counts traversers, not buffers: only a measured heap has the buffer in it.
    if (!budget || !budget->tracked) return {};
    const std::uint64_t observed = base::sat_add(budget->current_base(), bytes);
    if (observed > budget->limit) return fail(memory_budget::memory_limit_error(budget->limit, observed));
    return {};
}

Status reserve_charged(const TraverserContext& ctx, std::vector<Traverser>& out, std::size_t more) {
    const std::size_t need = out.size() + more;
    if (need <= out.capacity()) return {};
    // With size and capacity both 100, one more grows to 200, while 300 more grows to 400.
    const std::size_t grown = std::max(need, out.capacity() * 2);
    if (auto s = memory_charge(ctx, base::sat_mul(std::uint64_t(grown), sizeof(Traverser))); !s) return s;
    out.reserve(grown);
    // The pointer is taken after reserve, which moves the buffer, and the advice covers only the
    // unused tail.
    graph::huge_pages::advise_huge(out.data() + out.size(), (out.capacity() - out.size()) * sizeof(Traverser));
    return {};
}

}  // namespace marrowvine::traversal::executor
