// The run driver: one traversal from its permission check to its results.
#include "traversal/source.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/thread_owned.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/kept_plan.hpp"
#include "traversal/optimizer/optimizer.hpp"
#include "traversal/optimizer/path_analysis.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal {
namespace {

RunOutput early_failure(BoxedError e) {
    return RunOutput{ProfileContext{}, std::unexpected(std::move(e)), Expansion{}};
}

void respell(BoxedError& e, Spelling s) { TraverserError::respell(e, s == Spelling::Camel); }

// Most runs set no option on a graph whose policy sets none either: their
// parsed options are the same every time, so each thread parses them once and
// runs read that record in place. `owned` keeps the record of a run that has
// options of its own (on the heap: an empty optional of it is cleared whole on
// every run, options or not).
// Whether two option values are one to the parse: the same kind and the same value, a number
// the same alternative with the same bits (5 and 5.0 parse differently, and so may -0.0 and 0.0).
// Values of other kinds are never taken for the same.
bool same_option_value(const value::ElementProperty& a, const value::ElementProperty& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case value::PropertyKind::Null: return true;
        case value::PropertyKind::Boolean: return a.boolean_value() == b.boolean_value();
        case value::PropertyKind::String: return a.str().view() == b.str().view();
        case value::PropertyKind::Number: {
            const value::N& x = a.number().n();
            const value::N& y = b.number().n();
            return x.alt == y.alt && x.i == y.i;  // the integer or the float's bits
        }
        default: return false;
    }
}

template <class Map>
bool same_option_values(const Map& a, const Map& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, v] : a) {
        const auto it = b.find(key);
        if (it == b.end() || !same_option_value(v, it->second)) return false;
    }
    return true;
}

// The parse of the options set last on this thread with a policy, for the next runs that set the
// same (a call site run in a loop, a script run again): the parse reads the options and the
// policy alone. Only options that pass are kept, and none naming the memory limit, which "auto"
// resolves from the machine at each parse.
struct ParsedOptions {
    OptionMap options;
    graph::ExecutionPolicy policy;
    ExecutionOptions parsed;

    bool serves(const OptionMap& o, const graph::ExecutionPolicy& p) const {
        return same_option_values(options, o) && same_option_values(policy.defaults, p.defaults) &&
               policy.locked == p.locked;
    }
    static bool keepable(const OptionMap& o, const graph::ExecutionPolicy& p) {
        return !o.contains("memory.limit") && !p.defaults.contains("memory.limit");
    }
};

TResult<const ExecutionOptions*> parse_options(const OptionMap& options, const graph::ExecutionPolicy& policy,
                                               std::unique_ptr<ExecutionOptions>& owned) {
    if (!options.empty() || !policy.defaults.empty() || !policy.locked.empty()) {
        constinit thread_local std::optional<ParsedOptions>* kept = nullptr;
        std::optional<ParsedOptions>& last = base::thread_owned(kept);
        if (last && last->serves(options, policy)) return &last->parsed;
        auto parsed = ExecutionOptions::parse(options, policy);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        if (ParsedOptions::keepable(options, policy)) {
            // Kept only where every value compares: any other would never be found again.
            ParsedOptions kept{options, policy, std::move(*parsed)};
            if (!kept.serves(options, policy)) {
                owned = std::make_unique<ExecutionOptions>(std::move(kept.parsed));
                return owned.get();
            }
            last = std::move(kept);
            return &last->parsed;
        }
        owned = std::make_unique<ExecutionOptions>(std::move(*parsed));
        return owned.get();
    }
    constinit thread_local std::optional<ExecutionOptions>* kept_plain = nullptr;
    std::optional<ExecutionOptions>& plain = base::thread_owned(kept_plain);
    if (!plain) {
        auto parsed = ExecutionOptions::parse(options, policy);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        plain = std::move(*parsed);
    }
    return &*plain;
}

// Rolls the unit back if an exception unwinds through the run.
class UnitGuard {
 public:
    UnitGuard(RunGraph& graph, std::uint64_t start) : graph_(graph), start_(start) {}
    ~UnitGuard() {
        if (armed_) graph_.rollback_undo_unit(start_, std::string(kPanicRollbackReason));
    }
    void disarm() { armed_ = false; }

 private:
    RunGraph& graph_;
    std::uint64_t start_;
    bool armed_ = true;
};

// The rules hold no state, so a run with none disabled borrows this thread's
// set instead of making nine rule objects anew.
TraversalOptimizer& optimizer_for(const RuleNameSet& disabled, TraversalOptimizer& local) {
    const auto fill = [&disabled](TraversalOptimizer& o) {
        for (auto name : kOptimizerRuleNames) {
            if (disabled.contains(name)) continue;
            if (auto rule = OptimizationRule::make(name)) o.rules.push_back(std::move(rule));
        }
    };
    if (!disabled.empty()) {
        fill(local);
        return local;
    }
    thread_local TraversalOptimizer all = [&fill] {
        TraversalOptimizer o;
        fill(o);
        return o;
    }();
    all.applied.clear();
    return all;
}

// Path requirements of a level. A label requirement keeps only the labels the
// traversal declares, and which labels those are is known only once the whole
// tree has been walked. Which labels get declared does not depend on the
// narrowing, so the walk narrows at once to the labels declared before it
// starts (the seeded side-effect keys); it is walked again only when its steps
// declared more and some step asked for labels.
struct LevelPaths {
    std::vector<PathRequirement> requirements;
    Status error;
    bool mutates = false;
};

LevelPaths analyze_paths(std::vector<GraphStep>& steps, const TraverserContext& ctx,
                         std::vector<PathRequirement> buffer) {
    LevelPaths out;
    out.requirements = std::move(buffer);
    PathAnalysis analysis;
    for (const auto& [key, _] : ctx.side_effects) analysis.declared.push_back(key);
    analysis.full_paths = !ctx.options.path_analysis;
    const std::size_t seeded = analysis.declared.size();
    if (!analysis.full_paths) {
        // Sets never change once made: runs seeding no side effect share one empty
        // set, never freed since runs on other threads may hold it at exit.
        static const auto* const no_labels = new std::shared_ptr<const SmallLabelSet>(SmallLabelSet::make({}));
        analysis.restrict_to = seeded == 0 ? *no_labels : SmallLabelSet::make(analysis.declared);
    }
    analysis.analyze_level_into(steps, PathRequirement::none(), out.requirements);
    if (auto rejected = analysis.check_rejected_modulator()) {
        out.error = std::unexpected(std::move(*rejected));
    } else {
        out.error = analysis.check_undeclared_labels();
    }
    if (out.error && !analysis.full_paths && analysis.restricted && analysis.declared.size() != seeded) {
        PathAnalysis second;
        second.restrict_to = SmallLabelSet::make(analysis.declared);
        second.analyze_level_into(steps, PathRequirement::none(), out.requirements);
    }
    out.mutates = analysis.mutates;
    return out;
}

// This thread's requirement list, lent to one run at a time: a run that starts
// while another holds it (a nested one) finds it empty and makes its own.
class RequirementBuffer {
 public:
    static std::vector<PathRequirement> take() {
        std::vector<PathRequirement>* spare = spare_;
        return spare != nullptr ? std::move(*spare) : std::vector<PathRequirement>();
    }
    static void give_back(std::vector<PathRequirement> used) {
        if (used.capacity() > kKeptCapacity) return;
        std::vector<PathRequirement>& spare = base::thread_owned(spare_);
        if (spare.capacity() != 0) return;
        used.clear();
        spare = std::move(used);
    }

 private:
    static constexpr std::size_t kKeptCapacity = 64;
    static constinit thread_local std::vector<PathRequirement>* spare_;
};

constinit thread_local std::vector<PathRequirement>* RequirementBuffer::spare_ = nullptr;

}  // namespace

RunOutput GraphTraversalSource::run() {
    // 1. Permissions.
    if (restrictions) {
        // A kept plan's steps are copied for the run only past the check, or to place its refusal.
        const bool kept_steps = kept_plan && steps.empty();
        std::vector<StepAccess> granted;
        Status refused;
        for (const auto& [operation, request] : restrictions->declared) {
            refused = restrictions->authorize_once(granted, operation, request);
            if (!refused) break;
        }
        if (refused) {
            std::vector<std::string> keys;
            for (const auto& [key, value] : options) {
                if (!context::is_admin_option(key)) continue;
                const value::ElementProperty* in_force = nullptr;
                if (restrictions->options_in_force) {
                    if (auto it = restrictions->options_in_force->find(key); it != restrictions->options_in_force->end()) {
                        in_force = &it->second;
                    }
                }
                if (!in_force || !in_force->eq(value)) keys.push_back(key);
            }
            std::sort(keys.begin(), keys.end());
            for (const auto& key : keys) {
                refused = restrictions->authorize_once(granted, fmt::format("with({})", key), option_access(key));
                if (!refused) break;
            }
        }
        if (refused) {
            refused = kept_steps ? kept_plan->check_lowered(*restrictions, granted)
                                 : restrictions->check_steps(steps, granted);
            if (!refused) {
                if (kept_steps) steps = kept_plan->lowered();
                GraphStep::number_children(steps);
                const auto* r = restrictions.get();
                refused = std::unexpected(source::locate_pre_run_error(
                    steps, nullptr, std::move(refused.error()), [r](const GraphStep& s) { return r->check(s); }));
            }
        }
        if (!refused) {
            BoxedError e = std::move(refused.error());
            respell(e, context::requested_spelling(options));
            return early_failure(std::move(e));
        }
    }

    // 2. Options.
    const graph::ExecutionPolicy& policy = graph->execution_policy();
    std::unique_ptr<ExecutionOptions> owned_options;
    auto parsed = parse_options(options, policy, owned_options);
    if (!parsed) {
        BoxedError e = std::move(parsed.error());
        respell(e, context::requested_spelling(options));
        return early_failure(std::move(e));
    }
    const ExecutionOptions& parsed_options = **parsed;
    const Spelling spelling = parsed_options.spelling;

    // 3. The run's memory budget.
    std::optional<BudgetBaseline> run_budget = parsed_options.memory;
    if (run_budget) run_budget = BudgetBaseline::measure(run_budget->limit, *graph);
    const std::uint64_t max_expansion = parsed_options.max_expansion;
    const std::uint64_t max_bytes = parsed_options.max_materialized_bytes;

    // 4-5. Unit of work and its guard, exclusive handles only.
    const bool exclusive = graph->writable();
    std::optional<std::uint64_t> unit_start;
    std::optional<UnitGuard> guard;
    if (exclusive) {
        unit_start = graph->begin_undo_unit();
        guard.emplace(*graph, *unit_start);
    }

    // 6. Execution context.
    TraverserContext ctx(*graph, flags, profile_type, parsed_options);
    for (const auto& [key, seed] : side_effects) ctx.side_effects.insert_or_assign(key, seed);
    ctx.options.memory = run_budget;
    if (!shortcuts) ctx.options.shortcuts = false;
    ctx.deadline = Deadline::start_current(ctx.options.evaluation_timeout);
    ctx.results_wanted = results_wanted;
    ctx.value_offer = value_offer;

    TResult<std::vector<Traverser>> result;
    bool ready = true;
    if (sack) {
        auto interned = ctx.sacks.intern(*sack);
        if (!interned) {
            result = std::unexpected(std::move(interned.error()));
            ready = false;
        } else {
            ctx.initial_sack = *interned;
            ctx.sack_operator = sack_operator;
        }
    }

    if (ready) {
        std::shared_ptr<const LevelPlan> planned;
        // The plan the run reads: the kept plan's own in place (it outlives the run), or `planned`.
        const LevelPlan* plan = nullptr;
        std::vector<PathRequirement> requirements;
        Status plan_error;
        bool mutates = false;
        // A plan kept for these steps by an earlier run serves when planning would read
        // what it read then; a run that may keep one keeps its lowered steps first.
        const bool plain_planning = kept_plan && !ctx.profiling() && ctx.side_effects.empty();
        // The requirements the run reads: the kept plan's own, read in place (only a run that
        // plans anew replaces them), or this run's.
        std::span<const PathRequirement> path_plan;
        // The steps the run runs: its own, or the kept plan's where they keep nothing of a run.
        std::span<GraphStep> run_steps;
        if (plain_planning && kept_plan->fits(ctx.flags, ctx.options.optimizer_disabled, ctx.options.path_analysis)) {
            run_steps = kept_plan->planned_in_place();
            if (run_steps.empty()) {
                steps = kept_plan->planned();
                run_steps = steps;
            } else if (value_offer) {
                value_offer->runs_in_place(run_steps);
            }
            path_plan = kept_plan->requirements();
            plan = kept_plan->plan().get();
        } else {
            if (kept_plan && steps.empty()) steps = kept_plan->lowered();
            std::vector<GraphStep> lowered;
            const bool keeping = plain_planning && KeptPlan::keepable(steps);
            if (keeping) lowered = steps;
            // 7. Optimizer.
            TraversalOptimizer local;
            TraversalOptimizer& optimizer = optimizer_for(ctx.options.optimizer_disabled.set(), local);
            optimizer.plan_flag = (ctx.flags & TraverserContext::kPlanFlag) != 0;
            planned = optimizer.apply(steps);
            plan = planned.get();
            ctx.profile.optimizer_rules_applied.clear();
            // Only a profile reads them.
            if (ctx.profiling()) {
                for (auto& name : optimizer.applied) {
                    auto& list = ctx.profile.optimizer_rules_applied;
                    if (std::find(list.begin(), list.end(), name) == list.end()) list.emplace_back(name);
                }
            }

            // 8. Child numbering.
            GraphStep::number_children(steps);

            // 9. Path analysis.
            LevelPaths paths = analyze_paths(steps, ctx, RequirementBuffer::take());
            requirements = std::move(paths.requirements);
            plan_error = std::move(paths.error);
            mutates = paths.mutates;

            // 10. Physical plan: where the shortcut operators may take over (child
            // levels were planned with their path analysis).
            physical::plan_top_level(steps, requirements);
            if (keeping && plan_error && !mutates) {
                kept_plan->keep(KeptPlan::Inputs{ctx.flags, ctx.options.optimizer_disabled, ctx.options.path_analysis},
                                lowered, steps, requirements, planned);
            }
            path_plan = requirements;
            run_steps = steps;
        }
        if (!plan_error) {
            result = std::unexpected(source::locate_plan_error(run_steps, plan, std::move(plan_error.error())));
        } else {
            // 11. Merge switches.
            ctx.merge_enabled = ctx.options.bulk_merge && !mutates;
            ctx.bulk_one = ctx.options.bulk_one;
            ctx.lazy_merge = ctx.options.bulk_merge && !ctx.sack_operator && !ctx.options.bulk_one;

            // 12. Start traversers.
            std::vector<Traverser> start;
            if (!run_steps.empty() && run_steps.front().is(StepKind::FlatMap) &&
                run_steps.front().flat_map().can_start()) {
                run_steps.front().flat_map().mark_start();
                start.push_back(Traverser::fresh(TraverserValue(), ctx.initial_sack));
            }

            // 13. Execution: a level the counted start walk ends straight into it, the rest through
            // the level's loop.
            if (!start.empty() || !executor::run_counted_level(ctx, run_steps, plan, path_plan, result)) {
                result = execute_optimized_steps(run_steps, std::move(start), ctx, ProfileScope{}, plan, path_plan);
            }
        }
        if (requirements.capacity() != 0) RequirementBuffer::give_back(std::move(requirements));
    }

    // 14. Finish. The profile and the deadline go to the output straight from the context.
    if (spelling == Spelling::Camel) ctx.profile.respell(spelling);
    if (!result) {
        respell(result.error(), spelling);
        if (exclusive) {
            guard->disarm();
            graph->rollback_undo_unit(*unit_start, result.error()->message());
        }
    } else if (exclusive) {
        guard->disarm();
        if (auto committed = graph->commit_undo_unit(*unit_start); !committed) {
            result = std::unexpected(boxed(TraverserError(std::move(committed.error()))));
        }
    }
    return RunOutput{std::move(ctx.profile), std::move(result),
                     Expansion{std::move(ctx.deadline), ExpansionLimits{max_expansion, max_bytes, run_budget}}};
}

TResult<std::vector<Traverser>> GraphTraversalSource::internal_to_list_expanded(std::string_view step) {
    RunOutput out = run();
    if (!out.result) return std::unexpected(std::move(out.result.error()));
    // An empty list (the values went to the caller as the run met them, mostly) expands to itself.
    if (out.result->empty()) return std::move(out.result);
    return bulk::expand(std::move(*out.result), out.expansion.limits, out.expansion.deadline, step);
}

GraphTraversalSource GraphTraversalSource::restricted(Restrictions r) && {
    restrictions = std::make_shared<const Restrictions>(std::move(r));
    return std::move(*this);
}

GraphTraversalSource GraphTraversalSource::with_authorizer(std::shared_ptr<const Authorizer> authorizer) && {
    Restrictions r;
    r.authorizer = std::move(authorizer);
    r.options_in_force = std::make_shared<const OptionMap>(options);
    return std::move(*this).restricted(std::move(r));
}

}  // namespace marrowvine::traversal
