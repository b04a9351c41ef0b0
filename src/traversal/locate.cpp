// Locating the failing step of an error and building its frame.
#include <algorithm>

#include "traversal/kept_plan.hpp"
#include "traversal/source.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal {

// Turns a raw position, which counts every entry of the level, into a step index, which leaves
// modulators out. In a level of step, step, modulator, step, raw position 3 gives index 2. A
// position past the end gives the count of all steps that are not modulators.
std::size_t step_index_at(std::span<const GraphStep> steps, std::size_t raw_position) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < raw_position && i < steps.size(); ++i) n += !steps[i].is(StepKind::Modulator);
    return n;
}

namespace source {
namespace {

constexpr std::string_view kDisplay = " [display]";
// The length is compared first: with a shorter text the subtraction would wrap and substr would
// throw.
bool is_display(std::string_view text) {
    return text.size() >= kDisplay.size() && text.substr(text.size() - kDisplay.size()) == kDisplay;
}

}  // namespace

const PathRequirement FULL_PATH_MODE = PathRequirement::full();

TResult<std::uint64_t> scale_fused(std::uint64_t count, std::uint64_t bulk) {
    std::uint64_t r;
    if (__builtin_mul_overflow(count, bulk, &r)) return fail(bulk::overflow("count"));
    return r;
}

// Gives the label only when all entries are equal, so {"a", "a"} gives "a" and {"a", "b"} gives
// none. The view points into `labels` and must not outlive it.
std::optional<std::string_view> single_label(const std::vector<std::string>& labels) {
    if (labels.empty()) return std::nullopt;
    for (const auto& l : labels) {
        if (l != labels.front()) return std::nullopt;
    }
    return std::string_view(labels.front());
}

// Walks back from a modulator to the step it belongs to, and returns that step's raw position with
// a pointer into `steps`. None comes back when only As steps and modulators stand before it. A raw
// position past the end searches from the last step.
std::optional<std::pair<std::size_t, const GraphStep*>> modulated_step(std::span<const GraphStep> steps,
                                                                      std::size_t raw_position) {
    if (raw_position == 0) return std::nullopt;
    const std::size_t from = std::min(raw_position, steps.size());
    if (raw_position < steps.size()) {
        const GraphStep& m = steps[raw_position];
        // An endpoint-side modulator may stand behind side effects that pass such modulators on,
        // so these are stepped over too until a step that takes endpoints is found. A step that
        // answers yes to both questions is stepped over.
        if (m.is(StepKind::Modulator) && m.modulator().endpoint_side()) {
            for (std::size_t i = raw_position; i > 0; --i) {
                const GraphStep& s = steps[i - 1];
                if (s.is(StepKind::As) || s.is(StepKind::Modulator) ||
                    (s.is(StepKind::SideEffectMut) && s.side_effect_mut().passes_add_modulators())) {
                    continue;
                }
                if (s.is(StepKind::SideEffectMut) && s.side_effect_mut().takes_endpoints()) {
                    return std::make_pair(i - 1, &s);
                }
                // Another kind of step ends this search, and the plain rule below decides: the
                // nearest earlier step that is neither an As nor a modulator.
                break;
            }
        }
    }
    for (std::size_t i = from; i > 0; --i) {
        const GraphStep& s = steps[i - 1];
        if (!s.is(StepKind::As) && !s.is(StepKind::Modulator)) return std::make_pair(i - 1, &s);
    }
    return std::nullopt;
}

// Drops the texts that end in the display suffix, except those listed in `positions`, and
// renumbers the positions to match. With texts {"A", "B [display]", "C"} and position 2, the
// result is {"A", "C"} and position 1.
std::pair<std::vector<std::string>, std::vector<std::size_t>> without_display_steps(
    std::vector<std::string> texts, const std::vector<std::size_t>& positions) {
    // With nothing to drop, the positions go back as given; the path below returns them sorted,
    // without duplicates and without those past the end of the texts.
    if (std::none_of(texts.begin(), texts.end(), [](const std::string& t) { return is_display(t); })) {
        return {std::move(texts), positions};
    }
    std::vector<std::string> kept;
    std::vector<std::size_t> new_positions;
    std::vector<std::size_t> sorted = positions;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const bool listed = std::binary_search(sorted.begin(), sorted.end(), i);
        if (!is_display(texts[i]) || listed) {
            if (listed) new_positions.push_back(kept.size());
            kept.push_back(std::move(texts[i]));
        }
    }
    return {std::move(kept), std::move(new_positions)};
}

// Builds the frame that shows a level with its failing step marked: first the steps as they stand
// in `steps`, then, with a plan, the steps at their user positions. `step_index` leaves modulators
// out, as step_index_at counts.
error::StepFrame plan_frame(std::span<const GraphStep> steps, const LevelPlan* plan, std::size_t step_index) {
    std::vector<std::string> texts;
    for (const auto& s : steps) {
        if (!s.is(StepKind::Modulator)) texts.push_back(s.get_name());
    }
    auto [kept, positions] = without_display_steps(std::move(texts), {step_index});
    error::StepFrame frame;
    frame.steps = std::move(kept);
    frame.position = positions.empty() ? step_index : positions.front();
    if (!plan) return frame;

    std::size_t raw = steps.size();
    for (std::size_t i = 0, n = 0; i < steps.size(); ++i) {
        if (steps[i].is(StepKind::Modulator)) continue;
        if (n++ == step_index) {
            raw = i;
            break;
        }
    }
    struct Slot {
        std::optional<std::string> text;
        bool modulator = false;
    };
    std::vector<Slot> slots(plan->user_step_count);
    // Rewritten entries fill their slots before the origins do, and the loop over the origins
    // leaves filled slots alone, so the text recorded for a rewritten position wins over the name
    // of a step that now stands for it.
    for (const auto& [pos, rewritten] : plan->rewritten) {
        if (pos >= slots.size()) continue;
        if (auto name = user_text(rewritten)) {
            slots[pos] = Slot{std::move(*name), false};
        } else {
            const auto& step = std::get<GraphStep>(rewritten);
            slots[pos] = Slot{step.get_name(), step.is(StepKind::Modulator)};
        }
    }
    for (std::size_t i = 0; i < plan->origins.size() && i < steps.size(); ++i) {
        const auto pos = plan->origins[i].user_position;
        if (pos < slots.size() && !slots[pos].text) {
            slots[pos] = Slot{steps[i].get_name(), steps[i].is(StepKind::Modulator)};
        }
    }
    std::vector<std::string> logical_steps;
    // Maps a user position to its place among the logical steps. Slots that hold a modulator or no
    // text get none: step, modulator, step maps to 0, none, 1.
    std::vector<std::optional<std::size_t>> map(slots.size());
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].text && !slots[i].modulator) {
            map[i] = logical_steps.size();
            logical_steps.push_back(*slots[i].text);
        }
    }
    std::vector<std::size_t> logical_positions;
    if (raw < plan->origins.size()) {
        for (auto p : plan->origins[raw].positions()) {
            if (p < map.size() && map[p]) logical_positions.push_back(*map[p]);
        }
    }
    auto [lsteps, lpos] = without_display_steps(std::move(logical_steps), logical_positions);
    return std::move(frame).with_logical(error::LogicalFrame{std::move(lsteps), std::move(lpos)});
}

BoxedError step_failed(std::string step_name, std::uint64_t step_index, std::optional<std::uint64_t> child_index,
                       error::StepFrame frame, BoxedError source) {
    TraverserError::StepFailed f;
    f.step_name = std::move(step_name);
    f.step_index = std::size_t(step_index);
    f.child_index = child_index ? std::optional<std::size_t>(std::size_t(*child_index)) : std::nullopt;
    f.frame = std::make_unique<error::StepFrame>(std::move(frame));
    f.source = std::move(source);
    return boxed(TraverserError(std::move(f)));
}

// Searches depth first for the first step the predicate accepts, testing a step before its
// children. The match is recorded first and each enclosing step then inserts itself ahead of it,
// so `found` runs from the outermost step to the innermost. Without a match `found` is left
// untouched.
bool find_fault(std::span<GraphStep> steps, const LevelPlan* plan, StepAt location, const StepPredicate& predicate,
                std::vector<Fault>& found) {
    const auto record = [&](std::size_t raw) {
        const GraphStep& step = steps[raw];
        // A failing modulator is reported as the step it modulates, since step indexes do not
        // count modulators. Without such a step it gets a frame holding itself alone.
        if (step.is(StepKind::Modulator)) {
            auto target = modulated_step(steps, raw);
            if (!target) {
                error::StepFrame own;
                own.steps = {step.get_name()};
                own.position = 0;
                found.insert(found.begin(), Fault{step.get_name(), {location.child_index, location.step_index}, own});
                return;
            }
            const std::size_t idx = step_index_at(steps, target->first);
            found.insert(found.begin(), Fault{target->second->get_name(),
                                              {location.child_index, idx + location.step_index},
                                              plan_frame(steps, plan, idx)});
            return;
        }
        const std::size_t idx = step_index_at(steps, raw);
        found.insert(found.begin(),
                     Fault{step.get_name(), {location.child_index, idx + location.step_index}, plan_frame(steps, plan, idx)});
    };
    for (std::size_t raw = 0; raw < steps.size(); ++raw) {
        if (predicate(steps[raw])) {
            record(raw);
            return true;
        }
        for (AnonymousTraversal* child : steps[raw].child_traversals_mut()) {
            if (find_fault(child->steps, child->optimized ? child->plan.get() : nullptr,
                           StepAt{child->child_index, 0}, predicate, found)) {
                record(raw);
                return true;
            }
        }
    }
    return false;
}

// Wraps the error from the last fault to the first: with an outer and an inner step found, the
// inner one wraps the original error and the outer one wraps that. With no match the error returns
// unchanged.
BoxedError locate_pre_run_error(std::span<GraphStep> steps, const LevelPlan* plan, BoxedError error,
                                const StepPredicate& predicate) {
    std::vector<Fault> found;
    if (!find_fault(steps, plan, StepAt{std::nullopt, 0}, predicate, found)) return error;
    for (std::size_t i = found.size(); i > 0; --i) {
        Fault& f = found[i - 1];
        error = step_failed(std::move(f.text), f.at.step_index, f.at.child_index, std::move(f.frame), std::move(error));
    }
    return error;
}

BoxedError locate_plan_error(std::span<GraphStep> steps, const LevelPlan* plan, BoxedError error) {
    if (error->as<TraverserError::StepFailed>()) return error;
    if (const auto* ve = error->as<TraverserError::ValueError>()) {
        if (const auto* undeclared = ve->error.as<error::ValueError::UndeclaredLabel>()) {
            const std::string wanted = undeclared->label;
            return locate_pre_run_error(steps, plan, std::move(error), [wanted](const GraphStep& s) {
                if (!s.is(StepKind::Map)) return false;
                auto labels = s.map().required_labels();
                return labels && std::find(labels->begin(), labels->end(), wanted) != labels->end();
            });
        }
    }
    // Here the error does not say which step it came from, so the plan checks are run again and
    // the first step whose check gives the same message is blamed. The text is taken before the
    // error is moved.
    const std::string text = error->message();
    return locate_pre_run_error(steps, plan, std::move(error), [text](const GraphStep& s) {
        std::optional<BoxedError> e;
        switch (s.kind()) {
            case StepKind::Map: e = s.map().plan_check(); break;
            case StepKind::Filter: e = s.filter().plan_check(); break;
            case StepKind::SideEffectMut: e = s.side_effect_mut().plan_check(); break;
            case StepKind::Modulator:
                if (auto st = s.modulator().check(); !st) e = std::move(st.error());
                break;
            default: break;
        }
        return e && *e && (*e)->message() == text;
    });
}

std::pair<std::string, std::optional<std::string>> profile_step(const GraphStep& step, const PathRequirement& req) {
    return {step.get_name(), req.is_none() ? std::nullopt : std::optional<std::string>(req.display())};
}

}  // namespace source

// An error met on the results names no step, so the last step that is not a modulator is blamed. A
// level without one leaves the error as it is.
BoxedError GraphTraversalSource::locate_result_error(BoxedError error) const {
    if (error->as<TraverserError::StepFailed>()) return error;
    // A run of a kept plan's steps in place left its own list empty.
    const std::span<const GraphStep> steps =
        this->steps.empty() && kept_plan ? kept_plan->lent_in_place() : std::span<const GraphStep>(this->steps);
    std::optional<std::size_t> last;
    for (std::size_t i = steps.size(); i > 0; --i) {
        if (!steps[i - 1].is(StepKind::Modulator)) {
            last = i - 1;
            break;
        }
    }
    if (!last) return error;
    const std::size_t idx = step_index_at(steps, *last);
    // No plan is passed, so the frame has no logical part. The spelling is set last, so that it is
    // applied to the new wrapper too.
    auto wrapped = source::step_failed(steps[*last].get_name(), idx, std::nullopt,
                                       source::plan_frame(steps, nullptr, idx), std::move(error));
    TraverserError::respell(wrapped, context::requested_spelling(options) == Spelling::Camel);
    return wrapped;
}

}  // namespace marrowvine::traversal
