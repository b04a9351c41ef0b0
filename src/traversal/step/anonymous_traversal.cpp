/*
 * Builds the step lists of traversals, renders nested ones as text and prepares them for running.
 * Steps enter through push_step_into(), which hands a modulator's content to an earlier step and
 * then appends the modulator as well, either unchanged or turned into a rejected step that carries
 * the refusal. analyze_paths() works on the finished list: it stores the path requirements and
 * flags and then plans the level, so steps should be pushed before it is called.
 */
#include "traversal/step/anonymous_traversal.hpp"

#include <atomic>

#include "traversal/optimizer/path_analysis.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"

namespace marrowvine::traversal {

// fetch_add returns the old value, so the first serial is 1 and 0 is not handed out short of a
// wraparound. Relaxed order is enough because callers need distinct numbers, not ordering of other
// memory.
std::uint64_t LevelSerial::draw() noexcept {
    static std::atomic<std::uint64_t> drawn{0};
    return drawn.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Modulators are left out of the text, so a level that is empty or holds only modulators renders
// as __.identity().
void AnonymousTraversal::fmt(std::string& out) const {
    out += "__";
    bool wrote = false;
    for (const auto& step : steps) {
        if (step.is(StepKind::Modulator)) continue;
        out += '.';
        out += step.get_name();
        wrote = true;
    }
    if (!wrote) out += ".identity()";
}

std::string render_traversals(const std::vector<AnonymousTraversal>& levels) {
    std::string out;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i) out += ", ";
        levels[i].fmt(out);
    }
    return out;
}

std::string render_traversals(const std::vector<const AnonymousTraversal*>& levels) {
    std::string out;
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i) out += ", ";
        levels[i]->fmt(out);
    }
    return out;
}

// Looks at the steps of this level without descending into their child traversals. Init and
// FlatBarrier steps count only when they report that they need it; the other two kinds always do.
bool AnonymousTraversal::has_barrier(const std::vector<GraphStep>& steps) {
    for (const auto& step : steps) {
        switch (step.kind()) {
            case StepKind::Barrier:
            case StepKind::Count: return true;
            case StepKind::Init:
                if (step.init().is_count_only()) return true;
                break;
            case StepKind::FlatBarrier:
                if (step.flat_barrier().needs_whole_batch()) return true;
                break;
            default: break;
        }
    }
    return false;
}

PathRequirement AnonymousTraversal::analyze_paths(PathAnalysis& analysis, const PathRequirement& after) {
    // The flags are shared with the enclosing level. Saving and clearing them lets the analysis
    // below report what this level does by itself, whatever was found before it.
    const bool outer_mutates = analysis.mutates;
    const bool outer_side_effects = analysis.has_side_effects;
    analysis.mutates = false;
    analysis.has_side_effects = false;
    auto [requirements, input] = analysis.analyze_level(steps, after);
    path_requirements = std::move(requirements);
    entry_requirement = input;
    mutates = analysis.mutates;
    has_side_effects = analysis.has_side_effects;
    // Planning receives this whole object, so it comes after the requirements and flags have been
    // stored.
    physical::plan_child(*this);
    // Merges rather than restores: if the outer level had mutated and this one only reads, mutates
    // stays false here while the analysis goes on with true.
    analysis.mutates = outer_mutates || mutates;
    analysis.has_side_effects = outer_side_effects || has_side_effects;
    return input;
}

void AnonymousTraversal::push_step(GraphStep step) { push_step_into(steps, std::move(step), "__"); }

AnonymousTraversal AnonymousTraversal::by(AnonymousTraversal child) && {
    push_step(GraphStep::make<StepBy>("by", By(By::Traversal{std::move(child)})));
    return std::move(*this);
}

AnonymousTraversal AnonymousTraversal::by(Order order) && {
    push_step(GraphStep::make<StepBy>("by", By(By::OrderBy{order})));
    return std::move(*this);
}

// The keys id and label select the element's id and label, so properties of those names cannot be
// reached through this overload. Any other key, even an empty one, is taken as a property name.
AnonymousTraversal AnonymousTraversal::by(std::string_view key) && {
    std::optional<By> by;
    if (key == "id") {
        by.emplace(By::Id{});
    } else if (key == "label") {
        by.emplace(By::Label{});
    } else {
        by.emplace(By::Property{std::string(key)});
    }
    push_step(GraphStep::make<StepBy>("by", std::move(by)));
    return std::move(*this);
}

// Cuts the text at the first parenthesis and maps internal variants to the name a user writes:
// has_p(x) gives has. Text without a parenthesis is kept whole.
std::string user_step_name(std::string_view step_text) {
    const auto paren = step_text.find('(');
    std::string_view name = paren == std::string_view::npos ? step_text : step_text.substr(0, paren);
    if (name == "where_p" || name == "where_t") return "where";
    if (name == "has_p") return "has";
    return std::string(name);
}

namespace {

struct Refusal {
    std::string_view modulator;
    std::string message;
};

GraphStep rejected(GraphStep&& modulator_step, std::string step_text, Refusal r, std::uint64_t position) {
    // Read first, because replace_object() below swaps out the object that knows the side.
    const std::optional<EndpointSide> endpoint = modulator_step.modulator().endpoint_side();
    modulator_step.replace_object(std::make_unique<StepModulatorRejected>(std::move(step_text), std::move(r.message),
                                                                          r.modulator, position, endpoint));
    return std::move(modulator_step);
}

// Steps a modulator looks past when searching for its target, so a by() written after as() still
// reaches the step before the as().
bool is_passable(const GraphStep& s) { return s.is(StepKind::As) || s.is(StepKind::Modulator); }

// The add_e() a from()/to() pushed now reaches back to over as(), other
// modulators and property().
std::optional<std::size_t> endpoint_target(const std::vector<GraphStep>& steps) {
    std::size_t i = steps.size();
    while (i > 0) {
        const GraphStep& s = steps[i - 1];
        // A side-effect step at index 0 is not skipped but falls through to the endpoint test. For
        // add_e(), property(), as() the walk passes indexes 2 and 1 and returns 0.
        if (is_passable(s) || (s.is(StepKind::SideEffectMut) && s.side_effect_mut().passes_add_modulators() && i > 1)) {
            --i;
            continue;
        }
        if (s.is(StepKind::SideEffectMut) && s.side_effect_mut().takes_endpoints()) return i - 1;
        break;
    }
    return std::nullopt;
}

}  // namespace

// Uses the same search as push_step_into(), so both agree on which step is meant; null when none
// is in reach.
ModulatedStep* endpoint_add_e(std::vector<GraphStep>& steps) {
    const std::optional<std::size_t> target = endpoint_target(steps);
    return target ? steps[*target].modulated() : nullptr;
}

// Every call adds exactly one step to the list. A modulator changes its target in place and is
// then appended too, which later calls rely on when they count positions.
void push_step_into(std::vector<GraphStep>& steps, GraphStep step, std::string_view root_text) {
    if (!step.is(StepKind::Modulator)) {
        steps.push_back(std::move(step));
        return;
    }
    auto& mod = step.modulator();
    // Only from() and to() carry labels or a traversal.
    const std::optional<EndpointSide> side = mod.endpoint_side();
    std::optional<LabelList> args = side ? mod.get_args() : std::nullopt;
    std::optional<By> by = mod.get_by();
    std::optional<AnonymousTraversal> traversal = side ? mod.get_traversal() : std::nullopt;
    const WithOption with = mod.get_with_option();

    // from() and to() first look for a step that takes endpoints, which may lie behind property().
    // Failing that, they fall back like other modulators to the nearest step that is not passable,
    // as with path().from().
    std::optional<std::size_t> target;
    if (args || traversal) target = endpoint_target(steps);
    if (!target) {
        for (std::size_t i = steps.size(); i > 0; --i) {
            if (!is_passable(steps[i - 1])) {
                target = i - 1;
                break;
            }
        }
    }

    if (!target) {
        // With nothing to modulate, a modulator that carries content is rejected under the root
        // text, and one that carries none is appended unchanged.
        std::optional<Refusal> r;
        if (with.has_key()) {
            r = Refusal{"with()", "with() configures the step before it, and there is none"};
        } else if (args || traversal) {
            r = Refusal{"from()/to()", "from()/to() modulates the step before it, and there is none"};
        } else if (by) {
            r = Refusal{"by()", "by() modulates the step before it, and there is none"};
        }
        if (r) {
            steps.push_back(rejected(std::move(step), std::string(root_text), std::move(*r), 1));
        } else {
            steps.push_back(std::move(step));
        }
        return;
    }

    const std::size_t t = *target;
    // Counts modulators of the same name since the target, starting at 1: in order().by().by() the
    // second by() finds one before it and gets position 2.
    std::uint64_t position = 1;
    for (std::size_t i = t + 1; i < steps.size(); ++i) {
        if (steps[i].is(StepKind::Modulator) && steps[i].name() == step.name()) ++position;
    }
    GraphStep& target_step = steps[t];
    // add_e() takes every from()/to(): no refusal text to render.
    if (!by && !with.has_key() && target_step.is(StepKind::SideEffectMut) &&
        target_step.side_effect_mut().takes_endpoints()) {
        if (args) target_step.modulated()->push_modulator_args(std::move(*args), *side);
        if (traversal) target_step.side_effect_mut().push_modulator_traversal(std::move(*traversal), *side);
        steps.push_back(std::move(step));
        return;
    }
    // Copied before the pushes below change the target, so messages show the step as it stood
    // without this modulator.
    const std::string target_text = target_step.get_name();
    const std::string n = user_step_name(target_text);
    std::optional<Refusal> a, b, c, d;
    const bool offers = target_step.modulated() != nullptr;
    if (args) {
        // A truthy result from a push means refusal. A target with no modulated interface is
        // refused without being asked.
        if (!offers || target_step.modulated()->push_modulator_args(std::move(*args), *side)) {
            a = Refusal{"from()/to()", n + "() does not take from()/to() modulators"};
        }
    }
    if (by) {
        if (!offers || target_step.modulated()->push_modulator_by(std::move(*by), step.name())) {
            // For select the message keeps the full text with its arguments; other steps are shown
            // as the bare name and ().
            const std::string x = n == "select" ? target_text : n + "()";
            b = Refusal{"by()", x + " does not take by() modulators"};
        }
    }
    if (traversal) {
        if (!target_step.is(StepKind::SideEffectMut) ||
            target_step.side_effect_mut().push_modulator_traversal(std::move(*traversal), *side)) {
            c = Refusal{"from()/to()", n + "() does not take from()/to() modulators"};
        }
    }
    if (with.has_key()) {
        std::optional<std::string> refusal;
        if (target_step.is(StepKind::Map)) {
            refusal = target_step.map().push_with_option(with);
        } else {
            refusal = std::string("this step does not take with(WithOptions..) options");
        }
        if (refusal) d = Refusal{"with()", n + "(): " + *refusal};
    }
    // Only one refusal is reported, endpoints before by() and by() before with(). Parts the target
    // already accepted stay applied even when another part is refused.
    std::optional<Refusal>* first = a ? &a : c ? &c : b ? &b : d ? &d : nullptr;
    if (first) {
        steps.push_back(rejected(std::move(step), n, std::move(**first), position));
    } else {
        steps.push_back(std::move(step));
    }
}

}  // namespace marrowvine::traversal
