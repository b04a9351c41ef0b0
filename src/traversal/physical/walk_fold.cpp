#include "traversal/physical/walk_fold.hpp"
#include "traversal/physical/listed_child_values.hpp"
#include "traversal/physical/unfolded_lists.hpp"

#include "traversal/physical/walk_folder.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"

#include <algorithm>

namespace marrowvine::traversal::step::navigation {

namespace walk_fold_run {
namespace {

// What reads a Tail::Count whose ends the plain run holds (StretchPlan::held_count), made
// from `count`, the ends' bulk units (a stricter bound than the traversers where a merge
// bulked them: the run then declines where the plain one might not fail); false where the
// plain run must answer.
// - A constant() and a sum() or mean(): `count` traversers of the constant (each of bulk 1 in
//   the plain run, or merged: the constant times each bulk added up gives the same), where no
//   partial sum rounds and the fold does not fail (an overflow, which the plain run meets).
// - A fold() and count(Scope.local): the list's length, where fold() copies each bulked end
//   out within its limits (a vertex is estimated at no bytes beyond its traverser's).
// - A merging barrier() and count(): `count` itself; the barrier ticks for the `traversers`
//   that stand for it.
bool read_held_count(TraverserContext& ctx, StepsAt at, const StretchPlan& plan, std::uint64_t count, bool merged,
                     executor::StreamOutcome& outcome, std::uint64_t traversers) {
    if (!within_limits(ctx, count)) return false;
    outcome.fused = false;
    // The barrier's merge ticks once a traverser; a sack operator or bulk.one merges otherwise.
    if (plan.merged_count) {
        const bool ticks = ctx.merge_enabled && traversers >= 2;
        return !ctx.sack_operator && !ctx.bulk_one && (!ticks || executor::sample_many(ctx, traversers)) &&
               fuse_count(ctx, count, outcome);
    }
    if (plan.local_count) {
        if (merged) {
            constexpr std::uint64_t kEach = 80;
            if (!bulk::expands_within(step_fold::run_limits(ctx), count, base::sat_mul(kEach, count)) ||
                !executor::sample_many(ctx, count)) {
                return false;
            }
        }
        if (count > std::uint64_t(INT64_MAX)) return false;
        Traverser t = Traverser::fresh(TraverserValue::computed(value::ElementProperty::integer(std::int64_t(count))),
                                       ctx.initial_sack);
        if (!within_limits(ctx, 1) || !executor::root_path(ctx, t)) return false;
        outcome.batch.push_back(std::move(t));
        return true;
    }
    const value::ElementProperty& c = dynamic_cast<const map_steps::StepConstant&>(at[plan.values].map()).value();
    const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
    if (!barrier || (!c.is_number() && !c.is_null())) return false;
    if (count != 0 && c.is_number()) {
        if (!exact_multiple(c, plan.sums, count)) return false;
        const auto pushed = barrier->push_stored(ctx, c, count);
        if (!pushed || !pushed->has_value()) return false;
    }
    return finish_fold(ctx, *barrier, outcome.batch);
}

// The key of group_count().by(T.label), which a label() then group_count() counts by.
const By kByLabel{By::Label{}};

// The key of the values() a group_count() of the values themselves reads (values_grouped), as
// the by(key) that counts each vertex under the same value; any other plan has none.
By grouped_values_key(StepsAt at, const StretchPlan& plan) {
    if (!plan.values_grouped) return By{By::Identity{}};
    return By{By::Property{(*at[plan.values].flat_map().as_values()->keys())[0]}};
}
// The stages from `k` on and the tail carried as counts per slot (physical/bulk_walk.hpp)
// from the folder's slots as they stand: none where the counts do not say and the folder goes
// on from `k` (it is as it was), else the fold's answer, or none where the plain run must go.
using BulkAnswer = std::optional<std::optional<executor::StreamOutcome>>;
BulkAnswer bulk_fold(TraverserContext& ctx, const WalkFoldStart& start, StepsAt at, std::size_t head, std::size_t k,
                     Folder& folder) {
    using Go = physical::BulkWalks::Go;
    const StretchPlan& plan = *start.stretch;
    const BulkAnswer declined{std::in_place};
    // Where the counts do not say: the folder goes on.
    const BulkAnswer off;
    physical::BulkWalks bulk(ctx, folder.graph());
    bulk.start(folder.slots(), folder.bulks());
    // A constant() folded by its count reads ends the plain run holds.
    const bool counted = plan.tail == Tail::Count && !plan.held_count;
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    outcome.shown_as = physical::Operator::BulkWalk;
    std::optional<std::uint64_t> count;
    for (; k < plan.stages.size(); ++k) {
        const Stage& stage = plan.stages[k];
        // The step a count() follows hands on the count alone: the plain run holds none of its output.
        const bool held = !counted || k + 1 < plan.stages.size();
        Go go = Go::On;
        switch (stage.kind) {
            case StageKind::Walk:
                if (!held) {
                    if (!(count = bulk.count_walk(at.walk(stage)))) return declined;
                    break;
                }
                go = bulk.walk(at.walk(stage));
                break;
            case StageKind::Pass:
                go = bulk.barrier(static_cast<const step_barrier::StepLazyBarrier&>(at[stage.step].flat_barrier()));
                break;
            case StageKind::Dedup: go = bulk.dedup(held); break;
            default:
                go = bulk.filter([&](std::vector<std::uint32_t>& slots) { return folder.keep_slots(stage, at, slots); },
                                 held);
                break;
        }
        if (go == Go::Plain) return declined;
        if (go == Go::Off) return off;
    }
    const auto answered = [&] {
        if (bulk.merged() || folder.merged()) ctx.bulked = true;
        return BulkAnswer(std::in_place, std::move(outcome));
    };
    switch (plan.tail) {
        case Tail::Count:
            if (!count) count = bulk.units();
            if (!count) return declined;
            if (plan.held_count ? !read_held_count(ctx, at, plan, *count, bulk.merged() || folder.merged(), outcome,
                                                   bulk.length())
                                : !fuse_count(ctx, *count, outcome)) {
                return declined;
            }
            return answered();
        case Tail::Group: {
            // The groups go in the order the plain run first meets their keys: the leading
            // distinct ends in its order, up to the first that hold every key the ends hold,
            // then the others; each end with its bulk.
            // A label() right before group_count() groups the labels as the plain tail does.
            const By values_key = grouped_values_key(at, plan);
            const By& key_by = plan.labels_grouped   ? kByLabel
                               : plan.values_grouped ? values_key
                                                     : at[plan.barrier].barrier().as_group()->key_by();
            const bool label_values = plan.labels_grouped || plan.values_grouped;
            const StepBranch* choice = plan.choice_grouped ? grouped_choice(at[plan.values]) : nullptr;
            std::vector<std::uint32_t> slots, lead;
            std::vector<std::uint64_t> bulks;
            bulk.reached(slots);
            const auto bulks_of = [&] {
                bulks.resize(slots.size());
                for (std::size_t i = 0; i < slots.size(); ++i) bulks[i] = bulk.bulk_at(slots[i]);
            };
            bulks_of();
            value::StreamMap every;
            if (!folder.count_groups_of(key_by, slots, bulks, every, label_values, choice)) return off;
            for (std::size_t want = 16;; want *= 4) {
                if (!bulk.first_met(want, lead)) return off;
                std::vector<std::uint64_t> ones(lead.size(), 1);
                value::StreamMap met;
                if (!folder.count_groups_of(key_by, lead, ones, met, label_values, choice)) return off;
                if (met.size() == every.size() || lead.size() < want) break;
            }
            std::vector<std::uint64_t> first((folder.graph().vertex_slot_count() + std::size_t{63}) / 64, 0);
            for (const std::uint32_t u : lead) first[u >> 6] |= std::uint64_t{1} << (u & 63);
            std::vector<std::uint32_t> rest = std::move(slots);
            slots = lead;
            for (const std::uint32_t u : rest) {
                if (!((first[u >> 6] >> (u & 63)) & 1)) slots.push_back(u);
            }
            bulks_of();
            value::StreamMap map;
            if (!folder.count_groups_of(key_by, slots, bulks, map, label_values, choice)) return off;
            Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
            if (!within_limits(ctx, 1) || !executor::root_path(ctx, t)) return declined;
            outcome.batch.push_back(std::move(t));
            return answered();
        }
        case Tail::ValuesFold: {
            const value::ResolvedKey key = *at[plan.values].flat_map().as_values()->single_key();
            const auto column =
                key.id() == value::kNoKeyId ? nullptr : physical::held_vertex_column(ctx, folder.graph(), key);
            const auto summed = column ? bulk.small_sum(*column) : std::nullopt;
            if (!summed) return off;
            // values() hands on one traverser per end that holds the key.
            if (!within_limits(ctx, summed->first)) return declined;
            const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
            if (!barrier) return declined;
            if (summed->first != 0) {
                const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(summed->second), 1);
                if (!pushed || !pushed->has_value()) return declined;
            }
            if (!finish_fold(ctx, *barrier, outcome.batch)) return declined;
            return answered();
        }
        default: return off;
    }
}

// Whether the folder's slots, before the stage at `k`, are many enough, and the stages left
// such, that counts per slot carry them: from a walk whose ends the plain run holds on. One
// such walk left the list walks about as fast, but from half the slots or more.
bool bulk_pays(TraverserContext& ctx, const StretchPlan& plan, std::size_t k, const Folder& folder) {
    if (k < plan.bulk_from || k >= plan.stages.size() || plan.stages[k].kind != StageKind::Walk) return false;
    if (ctx.in_repeat || !folder.one_per_slot() || !physical::allowed(ctx, physical::Operator::BulkWalk) ||
        !physical::BulkWalks::pays(folder.graph(), folder.size())) {
        return false;
    }
    // Two walks are enough to know: a long chain is not scanned to its end at every stage.
    const std::size_t held_to = plan.stages.size() - (plan.tail == Tail::Count && !plan.held_count ? 1 : 0);
    std::size_t held_walks = 0;
    for (std::size_t i = k; i < held_to && held_walks < 2; ++i) held_walks += plan.stages[i].kind == StageKind::Walk;
    // One walk read by a group or a sum is folded as fast from the list as from the counts, and
    // one whose count a constant() or fold() reads is counted from the degrees as fast.
    return held_walks == 2 ||
           (held_walks == 1 && plan.tail == Tail::Count && !plan.held_count &&
            folder.size() * 2 >= folder.graph().vertex_slot_count());
}


// The fold of a start's stages over the vertices the folder started from, `at` finding the
// steps they name; none when it does not answer. The barrier's fold is this run's own.
std::optional<executor::StreamOutcome> fold(TraverserContext& ctx, const WalkFoldStart& start, StepsAt at,
                                            std::size_t head, Folder& folder, std::size_t ran = 0) {
    const StretchPlan& plan = *start.stretch;
    // A group's folding is asked for before any stage runs: without one the plain run goes.
    const step_group::StepGroup* group =
        plan.tail == Tail::Group ? at[plan.barrier].barrier().as_group() : nullptr;
    std::optional<step_group::GroupFolding> folding;
    if (group && group->accepted_form() == step_group::GroupForm::Reducing) {
        folding = group->streamed_folding(ctx);
        if (!folding || !folding->reads_slots()) return std::nullopt;
    }
    // The last walk hands its ends to the tail as it makes them, where the plan lets it and
    // no merge has bulked the slots; otherwise every stage runs over the whole list.
    const std::uint32_t into_tail = plan.walk_into_tail;
    std::size_t plain_to = plan.stages.size();
    std::size_t first = start.from + ran;
    if (ran == 0 && start.counts_back && folder.fresh()) {
        if (!folder.walk_back(at.walk(plan.stages[first]))) return std::nullopt;
        ++first;
    } else if (into_tail != StretchPlan::kNoWalk && into_tail >= first) {
        plain_to = into_tail;
    } else if (plan.counted_children) {
        // The last stage, a child, is counted by the tail.
        plain_to = plan.stages.size() - 1;
    }
    // An optional() none of whose tests can fail, right after the first walk the fold runs,
    // gives one result a walk: the walk's ends are counted, not made.
    const VertexWalkStep* optional_walk = nullptr;
    if (plan.counted_children && plain_to == first + 1 && plan.stages[first].kind == StageKind::Walk &&
        at.walk(plan.stages[first]).yields_vertices()) {
        const auto children = child_walks(at[plan.stages.back().step], at.after(plan.stages.back()), true);
        if (children && folder.never_fails(*children, folder.size())) {
            optional_walk = &at.walk(plan.stages[first]);
            plain_to = first;
        }
    }
    // A choose() right before the count() has each start's branch counted, not made.
    const bool counted_choice = plan.tail == Tail::Count && !plan.held_count && plain_to == plan.stages.size() &&
                                first < plain_to && plan.stages.back().kind == StageKind::Choose;
    if (counted_choice) --plain_to;
    // A count() right after a loop of one walk counts its last run's ends.
    const Stage* counted_loop = plan.tail == Tail::Count && !plan.counted_children && !plan.held_count &&
                                        plain_to == plan.stages.size() && first < plain_to &&
                                        plan.stages.back().kind == StageKind::Repeat
                                    ? &plan.stages.back()
                                    : nullptr;
    const std::size_t run_to = plain_to - (counted_loop ? 1 : 0);
    // A start taken for the counts per slot leaves a short list to the stream.
    if (start.bulk_only && !physical::BulkWalks::pays(folder.graph(), folder.size())) return std::nullopt;
    for (std::size_t k = first; k < plan.stages.size(); ++k) {
        if (bulk_pays(ctx, plan, k, folder)) {
            if (auto carried = bulk_fold(ctx, start, at, head, k, folder)) return std::move(*carried);
        }
        if (k >= run_to) break;
        if (const auto ran = folder.walk_window(std::span(plan.stages).subspan(k, run_to - k), at, k == first)) {
            if (*ran == 0) return std::nullopt;
            k += *ran - 1;
            continue;
        }
        if (!folder.run(plan.stages[k], at)) return std::nullopt;
    }
    std::optional<std::uint64_t> loop_count;
    if (counted_loop && !folder.count_loop(*counted_loop, at, loop_count)) return std::nullopt;
    bool streams = !plan.counted_children && !counted_choice && plain_to < plan.stages.size();
    if (streams && folder.merged()) {
        streams = false;
        for (std::size_t k = plain_to; k < plan.stages.size(); ++k) {
            if (!folder.run(plan.stages[k], at)) return std::nullopt;
        }
    }
    // Runs the last walk and its filters share by share, each share handed to `take`.
    const auto walk_into = [&](auto take) {
        const std::span<const Stage> filters = std::span<const Stage>(plan.stages).subspan(plain_to + 1);
        return folder.walk_through(at.walk(plan.stages[plain_to]), filters, at, take);
    };
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    std::optional<std::uint64_t> count;
    switch (plan.tail) {
        case Tail::Count:
            if (loop_count) {
                count = loop_count;
            } else if (counted_choice) {
                count = folder.count_choice(*branch_choice(at[plan.stages.back().step]));
            } else if (optional_walk) {
                const auto counted = folder.count_walk(*optional_walk);
                if (counted && folder.checked(counted->first)) count = counted->second;
            } else if (plan.counted_children) {
                const auto children = child_walks(at[plan.stages.back().step], at.after(plan.stages.back()), true);
                if (children) count = folder.count_children(*children);
            } else if (streams && plain_to + 1 == plan.stages.size() && folder.fresh()) {
                // Nothing tests the last walk's ends: their number is the count. The plain run
                // counts them as the walk makes them and holds none, so no limit reads that
                // number; a walk to edges holds its edges before the step to their ends.
                const VertexWalkStep& w = at.walk(plan.stages[plain_to]);
                if (const auto counted = folder.count_walk(w);
                    counted && (w.yields_vertices() || folder.checked(counted->first))) {
                    count = counted->first;
                }
            } else if (streams) {
                std::uint64_t n = 0;
                if (!walk_into([&] { return n += folder.size(), true; })) return std::nullopt;
                count = n;
            } else {
                count = folder.units();
            }
            if (!count) return std::nullopt;
            break;
        case Tail::ValuesCount: {
            const ValueTests tests(at, plan);
            const ValueTests* is = tests.empty() ? nullptr : &tests;
            // The count of the slots, or of each share the last walk hands on, added up.
            const auto counted = [&](const auto& count_of) -> std::optional<std::uint64_t> {
                if (!streams) return count_of();
                std::uint64_t n = 0;
                const bool ok = walk_into([&] {
                    const auto part = count_of();
                    return part && !__builtin_add_overflow(n, *part, &n);
                });
                return ok ? std::optional<std::uint64_t>(n) : std::nullopt;
            };
            if (plan.counted_child) {
                const CountedWalks walks = counted_walks(at[plan.values], plan.folded_child);
                // A union() of several hands each start's counts on as a batch of as many.
                if (walks.size() > ctx.options.max_traversers) return std::nullopt;
                count = counted([&] { return folder.count_counts(walks, is, plan.folded_child); });
            } else if (plan.property_values) {
                // properties(keys), value() or has_value() tests: each key's kept values counted,
                // the counts added up. The plain run's batch of property objects, at most one a
                // key an end, must be within the limits: the run goes back where that bound is not.
                const auto keys =
                    dynamic_cast<const step_properties::StepProperties&>(at[plan.values].flat_map()).resolved_keys();
                std::uint64_t ends = 0;
                count = counted([&]() -> std::optional<std::uint64_t> {
                    std::uint64_t n = 0;
                    const auto units = folder.units();
                    if (!units || __builtin_add_overflow(ends, *units, &ends)) return std::nullopt;
                    for (const value::ResolvedKey& key : keys) {
                        const auto part = folder.count_values(key, is);
                        if (!part || __builtin_add_overflow(n, *part, &n)) return std::nullopt;
                    }
                    return n;
                });
                std::uint64_t made = 0;
                if (count && (__builtin_mul_overflow(ends, keys.size(), &made) || !folder.checked(made))) {
                    count.reset();
                }
            } else {
                const value::ResolvedKey key = *at[plan.values].flat_map().as_values()->single_key();
                if (plan.local_count && !streams && !folder.bulks().empty()) {
                    count = physical::listed_count(ctx, folder.graph(), key, folder.slots(), folder.bulks());
                } else {
                    count = counted([&] { return folder.count_values(key, is); });
                }
            }
            if (!count) return std::nullopt;
            if (plan.local_count) {
                // The length of the list fold() makes, counted by the count(Scope.local) after it.
                if (*count > std::uint64_t(INT64_MAX) || !folder.checked(*count) || (plan.capped && *count == 0)) {
                    return std::nullopt;
                }
                Traverser t = Traverser::fresh(
                    TraverserValue::computed(value::ElementProperty::integer(std::int64_t(*count))), ctx.initial_sack);
                if (!within_limits(ctx, 1) || !executor::root_path(ctx, t)) return std::nullopt;
                outcome.batch.push_back(std::move(t));
                if (folder.merged()) ctx.bulked = true;
                return outcome;
            }
            break;
        }
        case Tail::ValuesFold: {
            const std::unique_ptr<BarrierFold> barrier =
                plan.local_sum ? summing_step().barrier().fold() : at[plan.barrier].barrier().fold();
            if (!barrier) return std::nullopt;
            const auto* math = plan.math ? &dynamic_cast<const step_math::StepMath&>(at[plan.math - 1].map()) : nullptr;
            std::vector<value::ResolvedKey> keys;
            if (plan.math_by_key) {
                keys.emplace_back(*math->key_read_alone());
            } else if (plan.key_set) {
                if (!physical::allowed(ctx, physical::Operator::KeySetValues)) return std::nullopt;
                // The has_key() after properties(): a set, each key read once whatever its repeats.
                std::vector<std::string> named;
                for (const std::string& k : *at[plan.values + 1].filter().keys()) {
                    if (std::find(named.begin(), named.end(), k) == named.end()) named.push_back(k);
                }
                keys = step_values::resolve_named_keys(named, step_values::named_key_ids(named));
            } else if (const GraphStepFlatMap& values = at[plan.values].flat_map(); plan.property_values) {
                keys = dynamic_cast<const step_properties::StepProperties&>(values).resolved_keys();
            } else {
                keys = values.as_values()->resolved_keys();
            }
            Folder::ValueSource source(std::move(keys), math, ValueTests(at, plan));
            source.own_order = plan.key_set;
            if (plan.local_sum && !folder.copies_out(source.keys)) return std::nullopt;
            std::optional<std::uint64_t> folded;
            if (streams || plan.integer_sum) {
                Folder::ValueRun run;
                run.sums = plan.sums;
                run.integers = plan.integer_sum;
                const auto fold_on = [&] { return folder.fold_source_on(source, *barrier, run); };
                const bool ok = streams ? walk_into(fold_on) : fold_on();
                if (ok && run.flush(ctx, *barrier)) folded = run.n;
            } else {
                folded = folder.fold_values(source, *barrier, plan.sums);
            }
            if (!folded || !folder.checked(*folded) || (plan.capped && *folded == 0)) return std::nullopt;
            // The plain run makes an object of each property of each element before has_key().
            if (plan.key_set && !folder.checked(source.made)) return std::nullopt;
            if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::CoalescedValues:
        case Tail::LocalValues:
        case Tail::SlicedValues:
        case Tail::ChildValues: {
            if (plan.distinct) {
                if (const auto step = child_values(at[plan.values], true)) count = folder.count_distinct_child_values(*step);
                if (!count) return std::nullopt;
                break;
            }
            std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
            if (!barrier && plan.tail == Tail::LocalValues) barrier = physical::listing_fold(at[plan.barrier]);
            if (!barrier) return std::nullopt;
            std::optional<std::uint64_t> folded;
            if (plan.tail == Tail::ChildValues) {
                // The last walk's ends, where it streams, come a share at a time.
                const auto step = child_values(at[plan.values]);
                Folder::ValueRun run;
                run.sums = plan.sums;
                std::uint64_t n = 0;
                const auto take = [&] {
                    const auto k = step ? folder.fold_child_values(*step, *barrier, run) : std::nullopt;
                    return k && (n += *k, true);
                };
                if ((streams ? walk_into(take) : take()) && run.flush(ctx, *barrier)) folded = n;
            } else if (plan.tail == Tail::SlicedValues) {
                const auto from = std::size_t(std::ptrdiff_t(plan.values) + at.shift);
                const auto step = physical::allowed(ctx, physical::Operator::SlicedValues)
                                      ? sliced_values(at.list.subspan(from))
                                      : std::nullopt;
                if (step) folded = folder.fold_sliced_values(*step, *barrier);
            } else if (plan.tail == Tail::LocalValues) {
                const auto step = local_values(at[plan.values], at[plan.values + 1]);
                if (step) folded = folder.fold_local_values(*step, *barrier);
            } else if (const auto step = coalesced_values(at[plan.values])) {
                folded = folder.fold_coalesced(*step, *barrier);
            } else if (const auto walks =
                           plan.listed_child ? listed_child_values(at[plan.values]) : union_values(at[plan.values])) {
                folded = folder.fold_union_values(*walks, *barrier);
            }
            if (!folded || !folder.checked(*folded) || (plan.listed_child && *folded == 0)) return std::nullopt;
            if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::SelectedCounts: {
            const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
            if (!barrier) return std::nullopt;
            const auto project = std::size_t(std::ptrdiff_t(plan.values) + at.shift);
            // The project() and select() each hand on one traverser per end; a local() or map()
            // hands on one.
            const auto* math =
                plan.counted_math ? &dynamic_cast<const step_math::StepMath&>(at[plan.values].map()) : nullptr;
            const CountedWalks walks = math               ? CountedWalks{counted_walk_of(&math->child_bys()->front())}
                                       : plan.counted_child ? counted_walks(at[plan.values], plan.folded_child)
                                                          : CountedWalks{counted_walk_of(physical::selected_by(at.list, project))};
            if (walks.size() > ctx.options.max_traversers) return std::nullopt;
            // A folded child's count(Scope.local) is one step more.
            const std::uint32_t steps_per_slot = plan.counted_child && !plan.folded_child ? 2 : 3;
            Folder::ValueRun run;
            run.sums = plan.sums;
            const auto take = [&] {
                if (!folder.checked(folder.size())) return false;
                if (math) return folder.fold_math_counts_on(walks, *math, *barrier, run);
                return folder.fold_counts_on(walks, *barrier, run, steps_per_slot, plan.folded_child);
            };
            const bool ok = streams ? walk_into(take) : take();
            if (!ok || !run.flush(ctx, *barrier) || !folder.checked(run.n)) return std::nullopt;
            if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::Group: {
            value::StreamMap map;
            if (folding) {
                if (!folder.fold_groups(*folding, map)) return std::nullopt;
            } else if (!(plan.labels_grouped   ? folder.count_groups(kByLabel, map, true)
                         : plan.values_grouped ? folder.count_groups(grouped_values_key(at, plan), map, true)
                         : plan.choice_grouped ? folder.count_choices(*grouped_choice(at[plan.values]), group->key_by(), map)
                                               : folder.count_groups(group->key_by(), map))) {
                return std::nullopt;
            }
            Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
            if (!folder.checked(1) || !executor::root_path(ctx, t)) return std::nullopt;
            outcome.batch.push_back(std::move(t));
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::EdgeLabels: {
            const VertexWalkStep& w = *at[plan.edge_walk].flat_map().as_vertex_walk();
            if (plan.distinct_labels) {
                count = folder.edge_labels(w, nullptr);
                if (!count) return std::nullopt;
                break;
            }
            value::StreamMap map;
            if (!folder.edge_labels(w, &map)) return std::nullopt;
            Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
            if (!folder.checked(1) || !executor::root_path(ctx, t)) return std::nullopt;
            outcome.batch.push_back(std::move(t));
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::VertexLabels:
            count = folder.vertex_labels();
            if (!count) return std::nullopt;
            break;
        case Tail::SortedDistinct:
        case Tail::DistinctLabels: {
            Folder::FirstKept kept;
            const bool labels = plan.tail == Tail::DistinctLabels;
            const std::optional<value::ResolvedKey> key =
                labels ? std::nullopt : at[plan.values].flat_map().as_values()->single_key();
            const auto take = [&] { return labels ? folder.first_labels(kept) : folder.first_values(*key, kept); };
            if (!(streams ? walk_into(take) : take())) return std::nullopt;
            const std::optional<bool> descending =
                labels ? std::nullopt : at[plan.barrier].flat_barrier().as_order()->sorts_values_by_number();
            if (!folder.kept_references(kept, labels ? "label" : key->text(), descending, outcome.batch)) {
                return std::nullopt;
            }
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::Leading: {
            const auto* order = at[plan.barrier].flat_barrier().as_order();
            const GraphStepFlatBarrier& slice = at[plan.slice].flat_barrier();
            const std::uint64_t keep = *slice.reads_leading();
            std::vector<Traverser> leading;
            bool made = false;
            if (plan.sorted_values) {
                const value::ResolvedKey key = *at[plan.values].flat_map().as_values()->single_key();
                made = folder.leading_ends(key, *order->sorts_values_by_number(), keep, leading, true);
            } else if (const auto one = order->sorts_by_one_key(); plan.edge_ends) {
                made = folder.leading_edges(*at[plan.edge_walk].flat_map().as_vertex_walk(), one->second, keep, leading);
            } else {
                made = folder.leading_ends(value::ResolvedKey(one->first->as<By::Property>()->key), one->second, keep,
                                           leading);
            }
            if (!made) return std::nullopt;
            // The limit() or range() cuts them as it cuts the whole sorted stream: by traversers,
            // or by bulk units once a merge has bulked the run.
            const bool bulked = ctx.bulked;
            if (folder.merged()) ctx.bulked = true;
            auto cut = slice.process(ctx, std::move(leading));
            if (!cut || !folder.checked(cut->size())) {
                ctx.bulked = bulked;
                return std::nullopt;
            }
            outcome.batch = std::move(*cut);
            return outcome;
        }
    }
    if (plan.tail == Tail::Count && plan.held_count) {
        if (!read_held_count(ctx, at, plan, *count, folder.merged(), outcome, streams ? *count : folder.size())) {
            return std::nullopt;
        }
    } else if (!fuse_count(ctx, *count, outcome)) {
        return std::nullopt;
    }
    if (folder.merged()) ctx.bulked = true;
    return outcome;
}

std::uint64_t walk_alone_count(const TraversalGraph& g, const VertexWalkStep& w, std::uint32_t slot);

// walk_exists() for a walk to edges and tests of one property key each. Where no edge's map
// holds the keys (as counts kept already say), each test gives every walked edge the same
// verdict, so a start passes where its walk crosses an edge and the verdicts all keep it.
// Where a map may hold one, the plain run reads each edge's.
std::optional<bool> edge_key_exists(TraverserContext& ctx, const TraversalGraph& g, const WalkExistsPlan& plan,
                                    StepsAt at, const Traverser& t) {
    for (std::size_t k = 1; k < plan.stages.size(); ++k) {
        if (!step::filter::edges_lack_key(g, at.filter(plan.stages[k]), false)) return std::nullopt;
    }
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v || !g.is_live(v->handle) || !ctx.tick()) return std::nullopt;
    const std::uint64_t n = walk_alone_count(g, at.walk(plan.stages[0]), v->handle.index);
    // The plain run holds the walk's output whole under its limits; where they would fail,
    // that run gives the error.
    if (!within_limits(ctx, n)) return std::nullopt;
    return n != 0 && *plan.edge_verdict;
}

}  // namespace
}  // namespace walk_fold_run

std::optional<bool> walk_exists(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    using namespace walk_fold_run;
    const WalkExistsPlan* plan = child.existence_fold.get();
    if (!plan || !(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ExistenceFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    // A child of several walks alone would ask for the kept degrees (its limits) once a start;
    // value tests are the probes' alone.
    if (plan->probes_only()) return std::nullopt;
    const StepsAt at{child.steps};
    if (plan->edge_verdict) return edge_key_exists(ctx, *store, *plan, at, t);
    if (plan->labels_only) return labelled_exists(ctx, *store, t, plan->stages, at);
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    return folder.exists(plan->stages, at);
}

std::optional<bool> walk_reaches(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t,
                                 const TraverserValue& to) {
    using namespace walk_fold_run;
    const WalkExistsPlan* plan = child.existence_fold.get();
    if (!plan || !plan->labels_only || !(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ReachFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    const auto* vertex = to.as<value::tv::Vertex>();
    if (!store || !vertex || !store->is_live(vertex->handle)) return std::nullopt;
    // An end is the vertex of its slot as the slot holds it now: equal to a live `to` by slot alone.
    return labelled_exists(ctx, *store, t, plan->stages, StepsAt{child.steps}, vertex->handle.index);
}

namespace walk_fold_run {
namespace {

// The ends of one walk from a vertex slot that pass its label list. A short list's numbers are
// kept by the step (found by text once per table size) and the entries' tags compared as numbers,
// with no verdict learned per traverser.
std::uint64_t walk_alone_count(const TraversalGraph& g, const VertexWalkStep& w, std::uint32_t slot) {
    const AdjRange outs = w.walk() != Walk::In ? g.out_edges_at(slot) : AdjRange();
    const AdjRange ins = w.walk() != Walk::Out ? g.in_edges_at(slot) : AdjRange();
    if (!w.label_list()) return std::uint64_t{outs.size()} + ins.size();
    step::navigation::FoundLabels found;
    if (!w.found_labels(g, found)) {
        EdgeLabelTest test(g, w);
        return w.passing_at(g, slot, test);
    }
    // Found at the table's present size, so every entry's number is decided.
    if (found.count == 0) return 0;
    std::uint64_t n = 0;
    for (const AdjRange& range : {outs, ins}) {
        for (const graph::AdjEntry& e : range) {
            // A narrow tag is the label's number; a wide one sends to the edge's slot.
            n += found.listed(g.entry_label(e));
        }
    }
    return n;
}

}  // namespace
}  // namespace walk_fold_run

bool counted_by_tags(const AnonymousTraversal& child) {
    const WalkExistsPlan* plan = child.existence_fold.get();
    return plan && plan->labels_only && (child.level_runs & physical::kExistenceFoldRun);
}

std::optional<std::uint64_t> walk_count(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    using namespace walk_fold_run;
    if (!counted_by_tags(child) || !physical::allowed(ctx, physical::Operator::CountedChild)) return std::nullopt;
    const WalkExistsPlan* plan = child.existence_fold.get();
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    if (plan->stages.size() == 1) {
        // A walk alone: its arrays' lengths, or their entries' label tags, and no end made. The
        // plain run ticks once and holds the walk's count under its limits, the memory budget
        // looked at from a block of ends on; where they would fail, that run gives the error.
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || !store->is_live(v->handle) || !ctx.tick()) return std::nullopt;
        const VertexWalkStep& w = StepsAt{child.steps}.walk(plan->stages[0]);
        const std::uint64_t n = walk_alone_count(*store, w, v->handle.index);
        if (n > ctx.options.max_traversers || ((n >> 12) != 0 && !executor::memory_check(ctx, n))) return std::nullopt;
        return n;
    }
    std::uint64_t n = 0;
    const auto seen = labelled_ends(ctx, *store, t, plan->stages, StepsAt{child.steps}, std::nullopt,
                                    [&](std::uint32_t) {
                                        ++n;
                                        return false;
                                    });
    if (!seen) return std::nullopt;
    return n;
}

bool folds_handed_sacks(const WalkFoldStart& start) { return start.sack_sums && !start.scan; }

bool folds_whole_level(const AnonymousTraversal& child, std::size_t steps) {
    if (child.steps.empty()) return false;
    const WalkFoldStart* start = child.steps.front().walk_fold_plan();
    // A modulator's check is the executor's to make, at the level's start.
    return start && !start->scan && !start->reads && !start->path_sums && !start->sack_sums && !start->select_sums && !start->path_lengths &&
           !start->labelled_math && start->covered >= std::min(steps, child.steps.size()) &&
           std::none_of(child.steps.begin(), child.steps.end(),
                        [](const GraphStep& s) { return s.is(StepKind::Modulator); });
}

std::optional<std::optional<Traverser>> walk_fold_first(TraverserContext& ctx, const AnonymousTraversal& child,
                                                         const Traverser& t) {
    using namespace walk_fold_run;
    if (!(child.level_runs & physical::kWholeWalkFoldRun)) return std::nullopt;
    const std::span<const GraphStep> steps = child.steps;
    const WalkFoldStart* start = steps[0].walk_fold_plan();
    // A child run straight down its level, by its fold; in a loop's body a dedup() drops what any run of the
    // loop has seen.
    const unsigned planned = start->dedups ? unsigned(physical::kOutsideRepeat) : 0u;
    if (!physical::allowed(ctx, physical::Operator::DirectChildRun) ||
        !physical::allowed(ctx, physical::Operator::WalkFold, planned)) {
        return std::nullopt;
    }
    const TraversalGraph* store = ctx.graph.store();
    if (!store || t.bulk != 1 || t.sack != ctx.initial_sack) return std::nullopt;
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = child.path_requirements.empty() ? source::FULL_PATH_MODE : child.path_requirements[0];
    physical::TicksBack ticks(ctx);
    if (!ctx.tick()) return std::nullopt;
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    auto folded = fold(ctx, *start, StepsAt{steps, -std::ptrdiff_t(start->head)}, 0, folder);
    if (!folded || folded->end < steps.size()) return std::nullopt;
    ticks.keep();
    if (folded->batch.empty()) return std::optional<Traverser>();
    return std::optional<Traverser>(std::move(folded->batch.front()));
}

std::optional<TResult<executor::StreamOutcome>> walk_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                          std::vector<Traverser>& batch) {
    using namespace walk_fold_run;
    const std::span<GraphStep> steps = call.steps;
    const std::size_t head = call.list_index;
    const WalkFoldStart* start = steps[head].walk_fold_plan();
    // The steps it covers lie within the list it was planned on, and so within any tail of it.
    if (!start || head + start->covered > steps.size()) return std::nullopt;
    if (!start->scan && batch.empty()) return std::nullopt;
    // In a loop's body a dedup() drops what any run of the loop has seen, and labels are
    // the loop's to keep across its runs.
    const unsigned planned =
        start->dedups || start->reads || start->path_sums || start->sack_sums || start->select_sums ||
                start->path_lengths || start->labelled_math
            ? unsigned(physical::kOutsideRepeat)
            : 0u;
    if (!physical::allowed(ctx, physical::Operator::WalkFold, planned)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const StepsAt at{steps, std::ptrdiff_t(head) - start->head};
    if (start->stretch && !start->stretch->read_backs.empty()) {
        // select() reads a side effect of the label's name before the path.
        for (const std::string& label : start->stretch->read_backs) {
            if (!ctx.side_effects.empty() && ctx.side_effects.find(label) != ctx.side_effects.end()) {
                return std::nullopt;
            }
        }
        // The plain run keeps a path node for each traverser of each step it covers at most,
        // every step's output held within the traverser limit: past the arena's room it fails
        // where the fold would not.
        const unsigned __int128 nodes =
            static_cast<unsigned __int128>(ctx.options.max_traversers) * (std::uint64_t{start->covered} + 1);
        if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    }
    // A capped list stands for a fold()'s only while its key holds nothing.
    if (start->stretch && start->stretch->capped &&
        !physical::capped_list_open(ctx, at[start->stretch->capped - 1])) {
        return std::nullopt;
    }
    if (start->stretch && start->stretch->listed_child &&
        !physical::listed_child_open(ctx, at[start->stretch->values])) {
        return std::nullopt;
    }
    // A scan's window is cut from the vertices it hands straight to the fold, unseeded.
    if (start->window && (head != 0 || !batch.empty() || start->reads || start->path_sums || start->sack_sums)) {
        return std::nullopt;
    }
    if (start->reads) {
        if (start->reads->form == walk_fold_plan::StartRead::Form::Exists) {
            return exists_fold(ctx, *store, *start, at, head, batch);
        }
        return start_read_fold(ctx, *store, *start, at, head, batch);
    }
    if (start->path_sums) return path_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->select_sums) return select_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->labelled_math) return labelled_math_fold(ctx, *store, call, *start, at, head, batch);
    if (start->path_lengths) return path_length_fold(ctx, *store, *start, at, head, batch);
    if (start->sack_sums && !start->scan) return sack_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->edge_ends) {
        // The edge scan's ends go straight to the fold; the plain run's scan and end step each
        // hand on one traverser per edge, checked here as there.
        if (head != 0 || !batch.empty() || start->sack_sums || start->window) return std::nullopt;
        // Their distinct vertices counted: which vertices' arrays hold the labels' edges.
        const StretchPlan& plan = *start->stretch;
        if (!start->edge_filters && plan.tail == Tail::Count && !plan.held_count && !plan.counted_children &&
            plan.stages.size() == 1 && plan.stages[0].kind == StageKind::Dedup && plain_dedup(at[plan.stages[0].step])) {
            executor::StreamOutcome outcome;
            outcome.end = head + start->covered;
            outcome.steps_run = steps_counted(steps, head, start->covered);
            const auto n = physical::distinct_edge_ends(ctx, *store, call.step().init(), *start->edge_ends == End::Out);
            if (n && fuse_count(ctx, *n, outcome)) return TResult<executor::StreamOutcome>(std::move(outcome));
        }
        Folder folder(ctx, *store);
        const bool started = start->edge_filters
                                 ? folder.start_filtered_edge_ends(call, *start->edge_ends,
                                                                   steps.subspan(head + 1, start->edge_filters))
                                 : folder.start_edge_ends(call, *start->edge_ends);
        if (!started || !folder.checked(folder.size())) return std::nullopt;
        return fold(ctx, *start, at, head, folder);
    }
    if (!start->scan) {
        Folder folder(ctx, *store);
        if (!folder.start(batch)) return std::nullopt;
        return fold(ctx, *start, at, head, folder);
    }
    if (head == 0 && batch.empty() && !start->sack_sums) {
        // The run's start scan hands its vertices straight to the fold, with the loop's
        // checks on their number: no traverser is made. Where the fold does not answer,
        // the loop runs the scan again the plain way and meets what it meets.
        if (start->unrolled && !start->window) {
            const StepRepeat& repeat = *repeat_of(at[start->stretch->stages[start->from].step]);
            if (const auto count = physical::unrolled_count(ctx, *store, call, repeat, start->unrolled)) {
                executor::StreamOutcome outcome;
                outcome.end = head + start->covered;
                outcome.steps_run = steps_counted(steps, head, start->covered);
                if (fuse_count(ctx, *count, outcome)) return TResult<executor::StreamOutcome>(std::move(outcome));
            }
        }
        Folder folder(ctx, *store);
        // A tail() of the first walk is read from the last vertex back, no slot gathered.
        if (start->whole_scan && !start->window && !start->bulk_only && !start->counts_back) {
            if (const auto ran = folder.scan_tail(std::span(start->stretch->stages).subspan(start->from), at)) {
                if (*ran == 0) return std::nullopt;
                return fold(ctx, *start, at, head, folder, *ran);
            }
        }
        if (!folder.start_scan(call, start->whole_scan) || !folder.checked(folder.size())) return std::nullopt;
        if (start->window) folder.window(start->window->first, start->window->second);
        return fold(ctx, *start, at, head, folder);
    }

    // The scan runs as the loop would run it, with the loop's checks on its output;
    // when the fold does not answer, the loop goes on after the scan.
    auto scanned = executor::run_init(ctx, call, std::move(batch));
    if (!scanned) return TResult<executor::StreamOutcome>(std::unexpected(std::move(scanned.error())));
    const std::uint64_t length = scanned->whole_length.value_or(scanned->batch.size());
    if (length > ctx.options.max_traversers) {
        return TResult<executor::StreamOutcome>(
            std::unexpected(call.wrap(executor::traverser_limit_error(ctx, length))));
    }
    if (auto s = executor::memory_check(ctx, length); !s) {
        return TResult<executor::StreamOutcome>(std::unexpected(call.wrap(std::move(s.error()))));
    }
    if (!scanned->batch.empty() && start->sack_sums) {
        // The sacks the scan gave its traversers are the walks' first.
        if (auto folded = sack_sum_fold(ctx, *store, *start, at, head, scanned->batch)) {
            return TResult<executor::StreamOutcome>(std::move(*folded));
        }
    } else if (!scanned->batch.empty()) {
        Folder folder(ctx, *store);
        if (folder.start(scanned->batch)) {
            if (auto folded = fold(ctx, *start, at, head, folder)) {
                return TResult<executor::StreamOutcome>(std::move(*folded));
            }
        }
    }
    executor::StreamOutcome outcome;
    outcome.batch = std::move(scanned->batch);
    outcome.end = head + 1;
    outcome.steps_run = 1;
    outcome.scan_only = true;
    return TResult<executor::StreamOutcome>(std::move(outcome));
}


}  // namespace marrowvine::traversal::step::navigation
