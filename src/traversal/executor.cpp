// The batch executor of one optimized level: each step consumes the whole
// current batch and produces the next. The loop owns what surrounds a step
// (path mode, modulator checks, deadline, profile, limits, fused-count carry);
// one handler per step kind decides what the step does to the batch.
#include <chrono>
#include <memory>
#include <utility>

#include "base/internal_fault.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/folded_count.hpp"
#include "traversal/physical/local_tail.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/physical/projected_rows.hpp"
#include "traversal/physical/property_drop.hpp"
#include "traversal/physical/walk_write.hpp"
#include "traversal/physical/sack_fold.hpp"
#include "traversal/physical/scan_tail.hpp"
#include "traversal/physical/stored_count.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/physical/text_chain.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/physical/tree_roots.hpp"
#include "traversal/physical/walked_path_fold.hpp"
#include "traversal/physical/walked_select_fold.hpp"

namespace marrowvine::traversal {
namespace {

using Clock = std::chrono::steady_clock;
using executor::StepCall;
using executor::StepOutcome;

// The position a modulator's failure is reported at: the step it modulates.
BoxedError modulator_error(std::span<GraphStep> steps, std::size_t modulator_index, std::size_t current_index,
                           std::uint64_t user_position, const LevelBase& base, const LevelPlan* plan,
                           BoxedError error) {
    const bool current_is_modulator = steps[current_index].is(StepKind::Modulator);
    const std::uint64_t i_prime = current_is_modulator ? user_position : user_position + 1;
    std::string name = "by()";
    std::uint64_t p = 0;
    if (auto target = source::modulated_step(steps, modulator_index)) {
        name = target->second->get_name();
        std::uint64_t between = 0;
        if (target->first <= current_index) {
            for (std::size_t i = target->first; i < modulator_index; ++i) {
                if (!steps[i].is(StepKind::Modulator)) ++between;
            }
        }
        p = i_prime > between ? i_prime - between : 0;
    }
    return source::step_failed(std::move(name), base.step_offset + p, base.child_index,
                               source::plan_frame(steps, plan, p), std::move(error));
}

TResult<StepOutcome> dispatch(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    using namespace executor;
    switch (call.step().kind()) {
        case StepKind::Init: return run_init(ctx, call, std::move(batch));
        case StepKind::Append: return run_append(ctx, call, std::move(batch));
        case StepKind::Map: return run_map(ctx, call, std::move(batch));
        case StepKind::FlatMap: return run_flat_map(ctx, call, std::move(batch));
        case StepKind::Barrier: return run_barrier(ctx, call, std::move(batch));
        case StepKind::FlatBarrier: return run_flat_barrier(ctx, call, std::move(batch));
        case StepKind::Filter: return run_filter(ctx, call, std::move(batch));
        case StepKind::As: return run_as(ctx, call, std::move(batch));
        case StepKind::SideEffect: return run_side_effect(ctx, call, std::move(batch));
        case StepKind::SideEffectMut: return run_mutating(ctx, call, std::move(batch));
        case StepKind::Count: return run_count(ctx, call, std::move(batch));
        case StepKind::Modulator: {
            // Only a modulator at the head of the list gets here; the others
            // were checked after the step they follow.
            if (auto s = call.step().modulator().check(); !s) {
                return std::unexpected(modulator_error(call.steps, call.list_index, call.list_index,
                                                       call.user_position, *call.base, call.plan,
                                                       std::move(s.error())));
            }
            StepOutcome o;
            o.batch = std::move(batch);
            return o;
        }
    }
    throw InternalFault("a step of an unknown kind");
}

// Bulk units beyond one per traverser, for the profile's bulk total of a step
// (or an operator) that put out `out` traversers and left `batch`.
std::uint64_t bulk_surplus(const TraverserContext& ctx, std::uint64_t out, const std::vector<Traverser>& batch) {
    if (!ctx.profiling() || !ctx.bulked || out != batch.size()) return 0;
    std::uint64_t sum = 0;
    for (const auto& t : batch) {
        if (__builtin_add_overflow(sum, t.bulk, &sum)) {
            sum = UINT64_MAX;
            break;
        }
    }
    return sum > batch.size() ? sum - batch.size() : 0;
}

}  // namespace

TResult<std::vector<Traverser>> GraphTraversalSource::execute_optimized_steps(
    std::span<GraphStep> steps, std::vector<Traverser> batch, TraverserContext& ctx, ProfileScope base,
    const LevelPlan* plan, std::span<const PathRequirement> path_plan) {
    // Only the level the run started with is read partly; its children run whole.
    const std::uint64_t wanted = std::exchange(ctx.results_wanted, UINT64_MAX);
    if (steps.empty()) return batch;
    PathModeGuard mode_guard(ctx);
    std::uint64_t user_position = 0;
    bool previous_none = false;
    bool carry = false;
    std::uint64_t carried = 0;
    // The whole length of the batch a stopped scan handed on, which the next step counts as received.
    std::optional<std::uint64_t> handed_whole;
    std::size_t index = 0;
    while (true) {
        GraphStep& step = steps[index];
        const bool is_modulator = step.is(StepKind::Modulator);
        const PathRequirement& requirement = index < path_plan.size() ? path_plan[index] : source::FULL_PATH_MODE;
        const bool upkeep = requirement.is_full() || (requirement.is_none() && !previous_none);

        std::size_t next = index + 1;
        for (; next < steps.size() && steps[next].is(StepKind::Modulator); ++next) {
            if (auto s = steps[next].modulator().check(); !s) {
                return std::unexpected(
                    modulator_error(steps, next, index, user_position, base, plan, std::move(s.error())));
            }
        }
        const bool has_next = next < steps.size();
        const StepCall call{steps,       index,   user_position, &base, plan, &requirement, upkeep,
                            has_next && steps[next].is(StepKind::Count)};

        if (!is_modulator && ctx.deadline) {
            if (auto s = ctx.deadline->check(); !s) return std::unexpected(call.wrap(std::move(s.error())));
        }
        ctx.path_mode = requirement;
        const std::uint64_t handed = std::exchange(handed_whole, std::nullopt).value_or(batch.size());
        const std::uint64_t in = step.is(StepKind::Count) && carry ? carried : handed;
        const bool profiled = !is_modulator && ctx.profiling();
        const ProfileKey key{base.child_index, base.step_offset + user_position};
        const auto enter = [&] {
            ctx.profile.enter_step(key, [&] { return source::profile_step(step, requirement); });
        };

        // The operators the physical plan lets take over from this step. One
        // that replaces the steps by work of its own shows in the profile as
        // one node of its own; a streamed run runs the steps and fills theirs
        // (under a memory profile, one node of its own too).
        const std::uint32_t starts = step.loop_starts();
        if (index == 0 && (starts & physical::kFixedLengthAt)) {
            // The whole level, to the reduction that ends it.
            physical::OperatorNode node(ctx, physical::Operator::FixedLength, key);
            if (auto answer = physical::run_fixed_length(ctx, call, path_plan, batch)) {
                node.close(in, answer->size(), bulk_surplus(ctx, answer->size(), *answer));
                return std::move(*answer);
            }
        }
        // A level's start scan run into the barrier a sink or a scan tail ends at.
        if (index == 0 && (starts & (physical::kScanSinkAt | physical::kScanTailAt))) {
            const bool sinks = starts & physical::kScanSinkAt;
            physical::OperatorNode node(ctx, sinks ? physical::Operator::ScanSink : physical::Operator::ScanTail, key);
            if (auto sunk = sinks ? executor::run_sink(ctx, steps, path_plan, batch)
                                  : physical::run_scan_tail(ctx, call, batch)) {
                const std::uint64_t out = sunk->fused_count.value_or(sunk->batch.size());
                node.close(in, out, bulk_surplus(ctx, out, sunk->batch));
                user_position += sunk->steps_run;
                previous_none = true;
                carry = sunk->fused_count.has_value();
                carried = sunk->fused_count.value_or(0);
                batch = std::move(sunk->batch);
                if (sunk->end >= steps.size()) return batch;
                index = sunk->end;
                continue;
            }
        }
        // A walk whose ends a write takes as the walk finds them: the steps up to the count() after
        // the write, or to the drop().
        if (starts & physical::kWalkWriteAt) {
            physical::OperatorNode node(ctx, physical::Operator::WalkWrite, key);
            if (auto written = physical::run_walk_write(ctx, call, path_plan, batch)) {
                if (!*written) {
                    node.take_back();
                    return std::unexpected(std::move(written->error()));
                }
                physical::WalkWritten& w = **written;
                node.close(in, w.batch.size());
                const std::size_t last = index + w.covered - 1;
                user_position += w.covered;
                previous_none = path_plan[last].is_none();
                carry = w.counted;
                carried = w.count;
                batch = std::move(w.batch);
                if (last + 1 >= steps.size()) return batch;
                index = last + 1;
                continue;
            }
        }
        if (!is_modulator && (starts & physical::kWalkFoldAt)) {
            physical::OperatorNode node(ctx, physical::Operator::WalkFold, key);
            const auto memory = step_memory_snapshot(ctx);
            const auto started = profiled ? Clock::now() : Clock::time_point{};
            if (auto folded = step::navigation::walk_fold(ctx, call, batch)) {
                if (!*folded) {
                    // Only the scan it ran the plain way fails: the scan's node, left open as a failed step's.
                    node.take_back();
                    if (profiled) enter();
                    return std::unexpected(std::move(folded->error()));
                }
                executor::StreamOutcome& o = **folded;
                const std::uint64_t out = o.fused ? o.fused_count : o.batch.size();
                if (o.scan_only) {
                    // The fold gave up after the scan it ran the plain way: the scan's own node.
                    node.take_back();
                    if (profiled) {
                        enter();
                        ctx.profile.exit_step(
                            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started), in, out,
                            bulk_surplus(ctx, out, o.batch), step_memory_metrics(memory));
                    }
                } else {
                    if (o.shown_as) node.name_as(*o.shown_as);
                    node.close(in, out, bulk_surplus(ctx, out, o.batch));
                }
                user_position += o.steps_run;
                previous_none = true;
                carry = o.fused;
                carried = o.fused_count;
                batch = std::move(o.batch);
                if (o.end >= steps.size()) return batch;
                index = o.end;
                continue;
            }
        }
        // Walks and path tests folded straight into the reduction of their path()'s unfold(), or a
        // tree() made with the one level the count(Scope.local) after it reads.
        if (starts & physical::kPathsReadAt) {
            // The tree() itself, the walks before a tree(), or the walks before a path()'s fold.
            const bool tree = physical::tree_roots_at(steps, path_plan, index);
            const std::size_t folded = tree ? 0 : physical::walked_path_fold_at(steps, path_plan, index);
            const std::size_t selected = tree || folded ? 0 : physical::walked_select_fold_at(steps, path_plan, index);
            const std::size_t last = tree       ? index
                                     : folded   ? folded
                                     : selected ? selected
                                                : physical::walked_tree_at(steps, path_plan, index);
            physical::OperatorNode node(
                ctx, folded || selected ? physical::Operator::WalkedPathFold : physical::Operator::TreeRoots, key);
            if (auto answer = tree       ? physical::run_tree_roots(ctx, call, batch)
                              : folded   ? physical::run_walked_path_fold(ctx, call, path_plan, batch)
                              : selected ? physical::run_walked_select_fold(ctx, call, path_plan, batch)
                                         : physical::run_walked_tree(ctx, call, path_plan, batch)) {
                node.close(in, answer->size(), bulk_surplus(ctx, answer->size(), *answer));
                for (std::size_t k = index; k <= last; ++k) user_position += steps[k].is(StepKind::Modulator) ? 0 : 1;
                previous_none = path_plan[last].is_none();
                carry = false;
                batch = std::move(*answer);
                if (last + 1 >= steps.size()) return batch;
                index = last + 1;
                continue;
            }
        }
        // The level's last walk and the step after it, read into the caller's list from the batch
        // the steps before made; declined, they run the plain way from here.
        if (index != 0 && (starts & physical::kValueReadAt)) {
            if (const auto read = direct_run::ValueRead::plan(ctx, steps, index, batch)) {
                physical::TicksBack back(ctx);
                if (read->run(ctx, steps, batch, wanted)) {
                    back.keep();
                    return std::vector<Traverser>{};
                }
            }
        }
        // The top level's last walks and the path() of their rows, handed to the caller's rows.
        if ((starts & physical::kWalkedRowsAt) && wanted == UINT64_MAX &&
            physical::run_walked_rows(ctx, call, path_plan, batch)) {
            batch.clear();
            return batch;
        }
        // A values() and the text steps after it (with the dedup() a count() reads), one pass over
        // the stored texts: one row for the steps.
        if (const LoopMark mark = step.loop_mark(); mark.text_steps != 0) {
            physical::OperatorNode node(ctx, physical::Operator::TextChain, key);
            if (const auto chained = physical::run_text_chain(
                    ctx, call, path_plan, {mark.text_steps, mark.text_distinct}, batch)) {
                const std::size_t last = index + chained->covered - 1;
                const std::uint64_t out = chained->fused ? chained->count : batch.size();
                node.close(in, out, bulk_surplus(ctx, out, batch));
                user_position += chained->covered;
                previous_none = path_plan[last].is_none();
                carry = chained->fused;
                carried = chained->count;
                if (last + 1 >= steps.size()) return batch;
                index = last + 1;
                continue;
            }
        }
        if (!is_modulator && (starts & (physical::kStreamAt | physical::kValueReadAt))) {
            if (auto stream_to = executor::stream_end(ctx, steps, index, batch)) {
                // The stream makes the profile rows of the steps it runs.
                auto streamed = executor::run_stream(ctx, steps, index, *stream_to, std::move(batch), base, plan,
                                                     path_plan, user_position, upkeep, wanted);
                if (!streamed) return std::unexpected(std::move(streamed.error()));
                user_position += streamed->steps_run;
                previous_none = true;
                carry = streamed->fused;
                carried = streamed->fused_count;
                batch = std::move(streamed->batch);
                if (streamed->end >= steps.size()) return batch;
                index = streamed->end;
                continue;
            }
        }

        // Counts read from the paths where they lie: the steps they cover show as the operator's row.
        if (starts & physical::kPathLengthAt) {
            // The path(), its count(Scope.local), and the reduction after them when one was planned.
            const bool reduced = (starts & physical::kReducedLengthAt) && index + 2 < path_plan.size();
            physical::OperatorNode node(ctx, physical::Operator::PathLength, key);
            if (reduced ? physical::run_reduced_length(ctx, call, path_plan, batch)
                        : physical::run_path_length(ctx, call, batch)) {
                const std::size_t last = next + (reduced ? 1 : 0);
                node.close(in, batch.size(), bulk_surplus(ctx, batch.size(), batch));
                user_position += last - index + 1;
                previous_none = path_plan[last].is_none();
                carry = false;
                if (last + 1 >= steps.size()) return batch;
                index = last + 1;
                continue;
            }
        }
        // A path() read by its unfold() (and the reduction after them when one was planned), or a
        // project() read by its select(), run over the batch in place: one row for the steps.
        if (starts & (physical::kPathUnfoldAt | physical::kProjectSelectAt)) {
            const bool unfolds = starts & physical::kPathUnfoldAt;
            const bool reduced = unfolds && (starts & physical::kReducedUnfoldAt) && next + 1 < path_plan.size();
            physical::OperatorNode node(ctx, unfolds ? physical::Operator::PathUnfold : physical::Operator::ProjectSelect,
                                        key);
            const bool ran = !unfolds  ? physical::run_project_select(ctx, call, batch)
                             : reduced ? physical::run_reduced_unfold(ctx, call, path_plan, batch)
                                       : physical::run_path_unfold(ctx, call, batch);
            if (ran) {
                node.close(in, batch.size(), bulk_surplus(ctx, batch.size(), batch));
                const std::size_t last = next + (reduced ? 1 : 0);
                user_position += reduced ? 3 : 2;
                previous_none = path_plan[last].is_none();
                carry = false;
                if (last + 1 >= steps.size()) return batch;
                index = last + 1;
                continue;
            }
        }
        // The top level's last step handing its results to the caller's rows: the run's list is empty.
        if ((starts & physical::kProjectedRowsAt) && !has_next && wanted == UINT64_MAX &&
            physical::run_projected_rows(ctx, call, batch)) {
            batch.clear();
            return batch;
        }
        // A map() or local() of a walk's fold read by the local-scope steps after its fold: each list
        // read from the walk at the positions they keep, one row for the steps.
        if (starts & physical::kLocalTailAt) {
            physical::OperatorNode node(ctx, physical::Operator::LocalTail, key);
            const std::size_t length = physical::local_tail_at(steps, path_plan, index);
            if (length != 0 && physical::run_local_tail(ctx, call, path_plan, batch)) {
                const std::size_t last = index + length - 1;
                node.close(in, batch.size(), bulk_surplus(ctx, batch.size(), batch));
                user_position += length;
                previous_none = path_plan[last].is_none();
                carry = false;
                if (last + 1 >= steps.size()) return batch;
                index = last + 1;
                continue;
            }
        }
        // A sack() read by the reduction right after it (the sacks folded where they lie), a map()
        // whose folded list only the count(Scope.local) after it reads (counted, no list made), or a
        // properties() read only by the drop() right after it (each key dropped where it is found, no
        // reference made): one row for both steps.
        if (starts & (physical::kSackFoldAt | physical::kFoldedCountAt | physical::kPropertyDropAt)) {
            const physical::Operator op = (starts & physical::kSackFoldAt)      ? physical::Operator::SackFold
                                          : (starts & physical::kFoldedCountAt) ? physical::Operator::FoldedCount
                                                                                : physical::Operator::PropertyDrop;
            physical::OperatorNode node(ctx, op, key);
            // None: the operator declined, and the steps run plainly.
            std::optional<Status> ran;
            switch (op) {
                case physical::Operator::PropertyDrop:
                    ran = physical::run_property_drop(ctx, call, path_plan, batch);
                    break;
                case physical::Operator::SackFold:
                    if (physical::run_sack_fold(ctx, call, path_plan, batch)) ran = Status{};
                    break;
                default:
                    if (physical::run_folded_count(ctx, call, batch)) ran = Status{};
                    break;
            }
            if (ran) {
                if (!*ran) return std::unexpected(std::move(ran->error()));
                node.close(in, batch.size(), bulk_surplus(ctx, batch.size(), batch));
                user_position += 2;
                previous_none = path_plan[next].is_none();
                carry = false;
                if (next + 1 >= steps.size()) return batch;
                index = next + 1;
                continue;
            }
        }
        // A store() read only by the cap() and count(Scope.local) ending the level: counted, no list made.
        if (starts & physical::kStoredCountAt) {
            physical::OperatorNode node(ctx, physical::Operator::StoredCount, key);
            if (physical::run_stored_count(ctx, call, batch)) {
                node.close(in, batch.size());
                return batch;
            }
        }
        if (starts & physical::kCountedEndsAt) {
            physical::OperatorNode node(ctx, physical::Operator::CountedEnds, key);
            if (auto counted = physical::run_counted_ends(ctx, call, path_plan, batch)) {
                node.close(in, counted->fused_count);
                // The steps before the count(), the test's by() modulators among them.
                const std::size_t covered = physical::counted_ends_covers(steps, index);
                std::size_t last = index;
                for (std::size_t k = index; k < index + covered; ++k) {
                    if (steps[k].is(StepKind::Modulator)) continue;
                    ++user_position;
                    last = k;
                }
                previous_none = path_plan[last].is_none();
                carry = true;
                carried = counted->fused_count;
                batch = std::move(counted->batch);
                index += covered;
                continue;
            }
        }

        // A sort keeping only the leading results read after it shows as the
        // operator: a row of the step would count the whole output it never made.
        // Made only where it shows: an empty optional of it is cleared whole for every step run.
        std::unique_ptr<physical::OperatorNode> sort_node;
        if (profiled && (starts & physical::kLeadingSortAt) && executor::leading_read(ctx, steps, index)) {
            sort_node = std::make_unique<physical::OperatorNode>(ctx, physical::Operator::LeadingSort, key);
        } else if (profiled) {
            enter();
        }
        const auto memory_base = is_modulator ? std::nullopt : step_memory_snapshot(ctx);
        // Step times are read only for the profile.
        const auto started = profiled ? Clock::now() : Clock::time_point{};

        // A start step that ends the level may stop scanning at what the caller reads.
        if (index == 0 && !has_next) ctx.results_wanted = wanted;
        auto outcome = dispatch(ctx, call, std::move(batch));
        ctx.results_wanted = UINT64_MAX;
        if (!outcome) {
            // A failed step's node is left open; the sort's is the step's own.
            if (sort_node) {
                sort_node->take_back();
                enter();
            }
            return std::unexpected(std::move(outcome.error()));
        }
        const auto elapsed = profiled
                                 ? std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started)
                                 : std::chrono::nanoseconds{};
        if (outcome->fused) {
            carried = outcome->fused_count;
            outcome->out = outcome->fused_count;
        }

        if (!is_modulator) {
            const std::uint64_t length = outcome->whole_length.value_or(outcome->batch.size());
            if (length > ctx.options.max_traversers) {
                return std::unexpected(call.wrap(executor::traverser_limit_error(ctx, length)));
            }
            if (auto s = executor::memory_check(ctx, length); !s) return std::unexpected(call.wrap(std::move(s.error())));
            if (sort_node) {
                sort_node->close(in, outcome->out, bulk_surplus(ctx, outcome->out, outcome->batch));
            } else if (profiled) {
                ctx.profile.exit_step(elapsed, in, outcome->out, bulk_surplus(ctx, outcome->out, outcome->batch),
                                      step_memory_metrics(memory_base));
            }
            ++user_position;
            handed_whole = outcome->whole_length;
            previous_none = requirement.is_none();
            carry = outcome->fused || (carry && !step.is(StepKind::Count));
        }
        batch = std::move(outcome->batch);
        if (!has_next) return batch;
        index = next;
    }
}

}  // namespace marrowvine::traversal
