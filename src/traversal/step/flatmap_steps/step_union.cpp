/*
 * Runs child traversals on each incoming traverser and decides which of their results go on: those
 * of all children, those of the first child that yields, or those of a single child. Each step has
 * a run path that appends results to the output and a counting path that asks the children for a
 * direct count, falling back to the base class when a child cannot give one. The two paths have to
 * agree on which children contribute. Path analysis passes the needs of later steps into the
 * children and merges what comes back.
 */
#include "traversal/step/flatmap_steps/step_union.hpp"

#include "traversal/step/flatmap_steps/step_choose.hpp"

namespace marrowvine::traversal {

namespace {

// The pointers refer into the step's own vector, so they hold only while that vector is neither
// resized nor destroyed.
std::vector<AnonymousTraversal*> pointers(std::vector<AnonymousTraversal>& children) {
    std::vector<AnonymousTraversal*> out;
    out.reserve(children.size());
    for (auto& c : children) out.push_back(&c);
    return out;
}

// Each child gets the same downstream need, since the results of any of them may reach the later
// steps.
PathRequirement union_over(std::vector<AnonymousTraversal>& children, PathAnalysis& analysis,
                           const PathRequirement& downstream) {
    PathRequirement need = PathRequirement::none();
    for (auto& c : children) need = PathRequirement::union_(need, c.analyze_paths(analysis, downstream));
    return need;
}

void append_all(std::vector<Traverser>& out, std::vector<Traverser> results) {
    for (auto& r : results) out.push_back(std::move(r));
}

// The results each child gives `t`, counted by the children's direct runs; none where one of
// them cannot count so, and the step then counts what it makes.
template <class Fold>
std::optional<std::uint64_t> direct_counts(TraverserContext& ctx, const std::vector<AnonymousTraversal>& children,
                                           const Traverser& t, Fold&& fold) {
    // The fold updates the total in place and returns true to stop early; the total so far is then
    // returned as a normal result. With no children the answer is 0.
    std::uint64_t n = 0;
    for (const auto& child : children) {
        const auto c = child.direct_list_count(ctx, t);
        if (!c) return std::nullopt;
        if (fold(n, *c)) break;
    }
    return n;
}

}  // namespace

// ---- union() ----

void StepUnion::fmt(std::string& out) const {
    out += "union(";
    out += render_traversals(children_);
    out += ')';
}

// Holds only in a union marked as the start, and only where the first step of the child is an
// Append.
bool StepUnion::from_nothing(const AnonymousTraversal& child) const {
    return is_start_ && !child.steps.empty() && child.steps.front().is(StepKind::Append);
}

// Children run in order on the same traverser, so it is passed on without being moved. The first
// failure ends the step, and results already appended stay in the buffer.
Status StepUnion::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    for (const auto& child : children_) {
        if (!from_nothing(child)) {
            if (auto s = child.append_to(ctx, t, out); !s) return s;
            continue;
        }
        auto results = run_child_level(ctx, child, {});
        if (!results) return std::unexpected(std::move(results.error()));
        append_all(out, std::move(*results));
    }
    return {};
}

// Results are grouped by child: for inputs A and B, all that the first child makes comes before
// anything from the second, whereas process() finishes A before B. An empty batch gives nothing,
// even for a child that produces from nothing.
TResult<std::vector<Traverser>> StepUnion::process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const {
    std::vector<Traverser> out;
    if (batch.empty() || children_.empty()) return out;
    for (const auto& child : children_) {
        // The batch is copied for each child, because every one of them needs the full input.
        auto results = run_child_level(ctx, child, from_nothing(child) ? std::vector<Traverser>{} : batch);
        if (!results) return results;
        append_all(out, std::move(*results));
    }
    return out;
}

TResult<std::uint64_t> StepUnion::count_traverser(TraverserContext& ctx, Traverser t) const {
    // A start union may hold children that ignore the incoming traverser, so counting them from it
    // would be wrong; it is left to the base class.
    if (!is_start_) {
        bool overflow = false;
        const auto n = direct_counts(ctx, children_, t, [&](std::uint64_t& n, std::uint64_t c) {
            // On overflow the total has wrapped and the loop stops, yet direct_counts still
            // returns it as a number. The flag is what keeps that number from being used.
            overflow = __builtin_add_overflow(n, c, &n);
            return overflow;
        });
        // Past the integers the step's own count gives the error.
        if (n && !overflow) return *n;
    }
    return GraphStepFlatMap::count_traverser(ctx, std::move(t));
}

// One child with a barrier moves the whole union to batch runs, since process() would show that
// barrier a single traverser at a time.
bool StepUnion::is_batch() const {
    for (const auto& c : children_) {
        if (AnonymousTraversal::has_barrier(c.steps)) return true;
    }
    return false;
}

std::vector<AnonymousTraversal*> StepUnion::child_traversals_mut() { return pointers(children_); }

PathRequirement StepUnion::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) {
    return union_over(children_, analysis, downstream);
}

// ---- coalesce() ----

void StepCoalesce::fmt(std::string& out) const {
    out += "coalesce(";
    out += render_traversals(children_);
    out += ')';
}

// A child's results are collected apart from the output so that their emptiness can be tested.
// Children after the first that yields are not run, and if none yields the traverser is dropped.
Status StepCoalesce::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    for (const auto& child : children_) {
        auto results = child.apply_to(ctx, t);
        if (!results) return std::unexpected(std::move(results.error()));
        if (results->empty()) continue;
        append_all(out, std::move(*results));
        return {};
    }
    return {};
}

TResult<std::uint64_t> StepCoalesce::count_traverser(TraverserContext& ctx, Traverser t) const {
    // The first child that yields gives the count.
    const auto n = direct_counts(ctx, children_, t, [](std::uint64_t& n, std::uint64_t c) {
        // Replaces the total and does not add to it: counts of 0, 3 and 5 stop at 3, and the last
        // child is not asked.
        n = c;
        return c != 0;
    });
    if (n) return *n;
    return GraphStepFlatMap::count_traverser(ctx, std::move(t));
}

std::vector<AnonymousTraversal*> StepCoalesce::child_traversals_mut() { return pointers(children_); }

PathRequirement StepCoalesce::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) {
    return union_over(children_, analysis, downstream);
}

// ---- local(), optional(), flat_map() ----

void StepChildRun::fmt(std::string& out) const {
    // Indexed by the numeric value of ChildRun, so the names must stay in the order of the enum.
    static constexpr std::string_view kNames[] = {"local(", "optional(", "flat_map("};
    out += kNames[static_cast<int>(form_)];
    child_.fmt(out);
    out += ')';
}

Status StepChildRun::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    if (form_ == ChildRun::Local) return child_.append_to(ctx, t, out);
    if (form_ == ChildRun::Optional) {
        // The buffer may already hold results of earlier traversers, so growth is measured and not
        // emptiness. If it held 4 before and 4 after, the child gave nothing and the input itself
        // is appended.
        const std::size_t before = out.size();
        if (auto s = child_.append_to(ctx, t, out); !s) return s;
        if (out.size() == before) out.push_back(std::move(t));
        return {};
    }
    auto results = child_.apply_to(ctx, t);
    if (!results) return std::unexpected(std::move(results.error()));
    switch (form_) {
        case ChildRun::Local: append_all(out, std::move(*results)); break;
        case ChildRun::Optional:
            if (results->empty()) {
                out.push_back(std::move(t));
            } else {
                append_all(out, std::move(*results));
            }
            break;
        case ChildRun::FlatMap:
            // Only the value and the bulk come from the child's result. Path and sack are the
            // input's, so whatever the child did to either is discarded.
            for (auto& r : *results) out.emplace_back(std::move(r.value), t.path, r.bulk, t.sack);
            break;
    }
    return {};
}

// When an optional() child counts 0, an input of bulk 5 counts as 5 in a bulked run and as 1
// otherwise.
TResult<std::uint64_t> StepChildRun::count_traverser(TraverserContext& ctx, Traverser t) const {
    if (const auto n = child_.direct_list_count(ctx, t)) {
        // optional() passes the traverser itself on when the child gives nothing.
        if (form_ == ChildRun::Optional && *n == 0) return ctx.bulked ? t.bulk : std::uint64_t(1);
        return *n;
    }
    return GraphStepFlatMap::count_traverser(ctx, std::move(t));
}

PathRequirement StepChildRun::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) {
    switch (form_) {
        case ChildRun::Local: return child_.analyze_paths(analysis, downstream);
        case ChildRun::Optional:
            // The input itself may go on in place of results, so the downstream need applies to it
            // as well as to the child.
            return PathRequirement::union_(child_.analyze_paths(analysis, downstream), downstream);
        // Paths built inside the child are thrown away by process(), so later steps ask nothing of
        // them.
        default: return child_.analyze_paths(analysis, PathRequirement::none());
    }
}

}  // namespace marrowvine::traversal
