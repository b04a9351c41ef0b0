// A traversal ready to run on a graph, and the run driver that executes it:
// permissions, options, memory budget, unit of work, optimizer, path analysis,
// execution, commit or rollback.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error_context.hpp"
#include "traversal/bulk.hpp"
#include "traversal/cancel.hpp"
#include "traversal/option_map.hpp"
#include "traversal/optimizer/plan.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/profile.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::graph::schema {
class GraphSchema;
struct SchemaPatch;
struct SchemaDiff;
struct SchemaValidation;
}

namespace marrowvine::traversal {

struct Expansion {
    std::optional<Deadline> deadline;
    ExpansionLimits limits = ExpansionLimits::unlimited();
};

struct RunOutput {
    ProfileContext profile;
    TResult<std::vector<Traverser>> result;
    Expansion expansion;
};

// Where a level's steps sit for errors and profile keys.
struct ProfileScope {
    std::optional<std::uint64_t> child_index;
    std::uint64_t step_offset = 0;
};
// A level's place: its child index and the user position of its first step.
using LevelBase = ProfileScope;

inline constexpr std::string_view kPanicRollbackReason =
    "a panic unwound through the unit (an engine bug); its changes were rolled back";

class KeptPlan;

class GraphTraversalSource {
 public:
    explicit GraphTraversalSource(RunGraph& graph) : graph(&graph) {}

    SideEffectMap side_effects;
    OptionMap options;
    std::optional<value::ElementProperty> sack;
    std::optional<value::Operator> sack_operator;
    std::shared_ptr<const Restrictions> restrictions;
    RunGraph* graph;
    std::vector<GraphStep> steps;
    std::uint32_t flags = TraverserContext::kPlanFlag;
    context::ProfileType profile_type;
    // How many results the caller reads: a run of read-only steps that cannot
    // fail on the elements it has not reached yet may stop once it has them.
    std::uint64_t results_wanted = UINT64_MAX;
    // False runs every step on the general executor: the host's switch for
    // tests and benchmarks, no script option.
    bool shortcuts = true;
    // A caller taking the stored values of the results straight (to_list() of a
    // script): its offer, made for `steps`.
    direct_run::ValueReadOffer* value_offer = nullptr;
    // A plan kept for this run's steps (kept_plan.hpp): with it the steps may be
    // left empty, the kept plan's lowered steps standing for them.
    KeptPlan* kept_plan = nullptr;

    RunOutput run();
    TResult<std::vector<Traverser>> internal_to_list_expanded(std::string_view step);

    template <class T>
    TResult<T> atomically(const std::function<TResult<T>(GraphTraversalSource&)>& work);

    // Schema operations. Each asks the restrictions, when there are any, first: Update on Schema for the
    // changes, Read for the others (validation asks nothing; its callers authorize). A change runs in a
    // unit of its own and leaves the old schema in force on any failure.
    Status set_schema(graph::schema::GraphSchema schema);
    TResult<graph::schema::GraphSchema> patch_schema(const graph::schema::SchemaPatch& patch);
    TResult<graph::schema::SchemaDiff> diff_schema(const graph::schema::GraphSchema& proposed) const;
    TResult<graph::schema::GraphSchema> infer_schema() const;
    graph::schema::SchemaValidation validation(graph::schema::GraphSchema proposed) const;
    TResult<graph::schema::SchemaValidation> validate_schema_patch(const graph::schema::SchemaPatch& patch) const;

    GraphTraversalSource restricted(Restrictions r) &&;
    GraphTraversalSource with_authorizer(std::shared_ptr<const Authorizer> authorizer) &&;

    // The error of converting results, attributed to the last step.
    BoxedError locate_result_error(BoxedError error) const;

    // Runs a whole level (or its tail) batch at a time.
    static TResult<std::vector<Traverser>> execute_optimized_steps(std::span<GraphStep> steps,
                                                                   std::vector<Traverser> batch,
                                                                   TraverserContext& ctx, ProfileScope scope,
                                                                   const LevelPlan* plan,
                                                                   std::span<const PathRequirement> path_plan);
    // Depth-first evaluation of a level's tail for one traverser.
    static TResult<bool> exists_in_level(std::span<GraphStep> level, std::size_t current, const Traverser& t,
                                         TraverserContext& ctx, std::uint64_t child_index,
                                         std::uint64_t step_index, const LevelPlan* plan,
                                         std::span<const PathRequirement> path_plan,
                                         std::vector<Traverser>& buffer, std::optional<Traverser>* first);
    static bool take_first(std::vector<Traverser> list, std::optional<Traverser>* first);
    static std::optional<metrics::MemoryMetrics> step_memory_metrics(
        const std::optional<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>>& snapshot);
    // The thread's allocation counters before a step, when the run's profile measures memory.
    static std::optional<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>> step_memory_snapshot(
        const TraverserContext& ctx);
};

namespace source {

extern const PathRequirement FULL_PATH_MODE;

TResult<std::uint64_t> scale_fused(std::uint64_t count, std::uint64_t bulk);
std::optional<std::string_view> single_label(const std::vector<std::string>& labels);

std::optional<std::pair<std::size_t, const GraphStep*>> modulated_step(std::span<const GraphStep> steps,
                                                                      std::size_t raw_position);
std::pair<std::vector<std::string>, std::vector<std::size_t>> without_display_steps(
    std::vector<std::string> texts, const std::vector<std::size_t>& positions);
error::StepFrame plan_frame(std::span<const GraphStep> steps, const LevelPlan* plan, std::size_t step_index);

struct StepAt {
    std::optional<std::uint64_t> child_index;
    std::uint64_t step_index = 0;
};
struct Fault {
    std::string text;
    StepAt at;
    error::StepFrame frame;
};
using StepPredicate = std::function<bool(const GraphStep&)>;
bool find_fault(std::span<GraphStep> steps, const LevelPlan* plan, StepAt location, const StepPredicate& predicate,
                std::vector<Fault>& found);
BoxedError locate_pre_run_error(std::span<GraphStep> steps, const LevelPlan* plan, BoxedError error,
                                const StepPredicate& predicate);
BoxedError locate_plan_error(std::span<GraphStep> steps, const LevelPlan* plan, BoxedError error);
// The label of a profile node and the text of its path requirement.
std::pair<std::string, std::optional<std::string>> profile_step(const GraphStep& step, const PathRequirement& req);
// Wraps an error as the failure of a step.
BoxedError step_failed(std::string step_name, std::uint64_t step_index, std::optional<std::uint64_t> child_index,
                       error::StepFrame frame, BoxedError source);

}  // namespace source

// The step index of each raw position: the number of non-modulator steps before it.
std::size_t step_index_at(std::span<const GraphStep> steps, std::size_t raw_position);

template <class T>
TResult<T> GraphTraversalSource::atomically(const std::function<TResult<T>(GraphTraversalSource&)>& work) {
    if (!graph->writable()) return work(*this);
    const std::uint64_t start = graph->begin_undo_unit();
    TResult<T> result = [&]() -> TResult<T> {
        try {
            return work(*this);
        } catch (...) {
            graph->rollback_undo_unit(start, std::string(kPanicRollbackReason));
            throw;
        }
    }();
    if (!result) {
        graph->rollback_undo_unit(start, result.error()->message());
        return result;
    }
    if (auto committed = graph->commit_undo_unit(start); !committed) {
        return fail(TraverserError(std::move(committed.error())));
    }
    return result;
}

}  // namespace marrowvine::traversal
