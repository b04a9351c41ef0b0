#include "traversal/physical/direct_run.hpp"

#include <algorithm>

#include "traversal/executor_support.hpp"
#include "traversal/physical/operators.hpp"

namespace marrowvine::traversal::direct_run {
namespace {

bool prefix_step_ok(const GraphStep& s, bool across_traversers) {
    switch (s.kind()) {
        case StepKind::Map:
        case StepKind::Filter: break;
        case StepKind::FlatMap:
            if (s.flat_map().is_batch()) return false;
            break;
        default: return false;
    }
    if (s.has_effects()) return false;
    if (across_traversers) {
        if (s.object().draws_from_generator()) return false;
        if (!const_cast<GraphStep&>(s).child_traversals_mut().empty()) return false;
    }
    return true;
}

}  // namespace

std::optional<DirectShape> shape_of(std::span<const GraphStep> steps, std::span<const PathRequirement> plan,
                                    const PathRequirement& entry, bool barrier_tail, bool across_traversers) {
    if (steps.empty() || plan.size() < steps.size() || !entry.is_none()) return std::nullopt;
    const std::size_t end = steps.size() - 1;
    const GraphStep& tail = steps[end];
    DirectShape shape;
    shape.end = end;
    shape.ends_in_count = tail.is(StepKind::Count);
    if (!shape.ends_in_count && !(barrier_tail && tail.is(StepKind::Barrier))) return std::nullopt;
    for (std::size_t i = 0; i <= end; ++i) {
        if (!plan[i].is_none()) return std::nullopt;
    }
    for (std::size_t i = 0; i < end; ++i) {
        if (!prefix_step_ok(steps[i], across_traversers)) return std::nullopt;
        // One expansion at most, as the prefix's last step.
        if (steps[i].is(StepKind::FlatMap) && i + 1 != end) return std::nullopt;
    }
    return shape;
}

bool context_allows(const TraverserContext& ctx) {
    return physical::allowed(ctx, physical::Operator::DirectChildRun);
}

std::optional<std::uint64_t> count_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                      const DirectShape& shape, Traverser t) {
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = PathRequirement::none();
    t.path = PathRef::none();
    // What the executor's count adds for one traverser reaching it.
    const auto unit = [&](const Traverser& x) { return ctx.bulked ? x.bulk : std::uint64_t(1); };
    for (std::size_t i = 0; i < shape.end; ++i) {
        const GraphStep& s = steps[i];
        const bool last = i + 1 == shape.end;
        if (!ctx.tick()) return std::nullopt;
        switch (s.kind()) {
            case StepKind::Map: {
                const GraphStepMap& m = s.map();
                if (!m.may_filter()) {
                    // A step that keeps every traverser leaves the count as it is.
                    if (last) return unit(t);
                    auto v = m.process(ctx, t);
                    if (!v) return std::nullopt;
                    t.value = std::move(*v);
                    break;
                }
                auto r = m.process_filter(ctx, std::move(t));
                if (!r) return std::nullopt;
                if (!*r) return 0;
                t = std::move(**r);
                t.path = PathRef::none();
                break;
            }
            case StepKind::Filter: {
                auto kept = s.filter().surviving_bulk(ctx, t);
                if (!kept) return std::nullopt;
                if (*kept == 0 || last) return *kept;
                t.bulk = *kept;
                break;
            }
            case StepKind::FlatMap: {
                auto c = s.flat_map().count_traverser(ctx, std::move(t));
                if (!c) return std::nullopt;
                return *c;
            }
            default: return std::nullopt;
        }
    }
    return unit(t);
}

}  // namespace marrowvine::traversal::direct_run
