#include "traversal/optimizer/optimizer.hpp"

// GCC reports the GraphStep alternative of a freshly built Rewritten as maybe
// uninitialised when the string alternative is the one made.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/context.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/element_property.hpp"

namespace marrowvine::traversal {

// ---- Plan bookkeeping ----

LevelPlan* Plan::rewrite_mut() {
    if (!track_origins_) return nullptr;
    if (!level_plan_) {
        level_plan_ = std::make_shared<LevelPlan>();
        LevelPlan& lp = *level_plan_;
        lp.origins.reserve(steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) lp.origins.push_back(StepOrigin{std::uint32_t(i), {}});
        lp.user_step_count = std::uint32_t(steps.size());
    }
    return level_plan_.get();
}

void Plan::remember(std::size_t index) {
    LevelPlan* lp = rewrite_mut();
    if (!lp || index >= lp->origins.size()) return;
    const std::uint32_t p = lp->origins[index].user_position;
    for (const auto& [pos, _] : lp->rewritten) {
        if (pos == p) return;
    }
    // A copy costs less than the text, which only an error reads.
    lp->rewritten.emplace_back(p, Rewritten(std::in_place_type<UserForm>, UserForm{steps[index]}));
}

void Plan::remember_text(std::size_t index, std::string text) {
    LevelPlan* lp = rewrite_mut();
    if (!lp || index >= lp->origins.size()) return;
    const std::uint32_t p = lp->origins[index].user_position;
    for (const auto& [pos, _] : lp->rewritten) {
        if (pos == p) return;
    }
    lp->rewritten.emplace_back(p, Rewritten(std::in_place_type<std::string>, std::move(text)));
}

void Plan::absorb(std::size_t from, std::size_t into) {
    LevelPlan* lp = rewrite_mut();
    GraphStep removed = std::move(steps[from]);
    steps.erase(steps.begin() + std::ptrdiff_t(from));
    if (!lp) return;
    StepOrigin origin = std::move(lp->origins[from]);
    lp->origins.erase(lp->origins.begin() + std::ptrdiff_t(from));
    lp->rewritten.emplace_back(origin.user_position, Rewritten(std::in_place_type<GraphStep>, std::move(removed)));
    const std::size_t target = from < into ? into - 1 : into;
    if (target < lp->origins.size()) lp->origins[target].merge(std::move(origin));
}

void Plan::sort_block_by_key(std::size_t from, std::size_t to,
                             const std::function<unsigned(const GraphStep&)>& key) {
    LevelPlan* lp = rewrite_mut();
    std::vector<std::size_t> order(to - from);
    std::iota(order.begin(), order.end(), from);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key(steps[a]) < key(steps[b]); });
    std::vector<GraphStep> moved;
    std::vector<StepOrigin> origins;
    moved.reserve(order.size());
    for (auto i : order) {
        moved.push_back(std::move(steps[i]));
        if (lp) origins.push_back(std::move(lp->origins[i]));
    }
    for (std::size_t k = 0; k < moved.size(); ++k) {
        steps[from + k] = std::move(moved[k]);
        if (lp) lp->origins[from + k] = std::move(origins[k]);
    }
}

void Plan::insert(std::size_t at, GraphStep step) {
    LevelPlan* lp = rewrite_mut();
    steps.insert(steps.begin() + std::ptrdiff_t(at), std::move(step));
    if (lp) lp->origins.insert(lp->origins.begin() + std::ptrdiff_t(at), StepOrigin{kInserted, {}});
}

void Plan::insert_many(std::vector<std::pair<std::size_t, GraphStep>> at) {
    if (at.empty()) return;
    LevelPlan* lp = rewrite_mut();
    std::vector<GraphStep> merged;
    decltype(LevelPlan::origins) origins;
    merged.reserve(steps.size() + at.size());
    if (lp) origins.reserve(lp->origins.size() + at.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        for (; next < at.size() && at[next].first == i; ++next) {
            merged.push_back(std::move(at[next].second));
            if (lp) origins.push_back(StepOrigin{kInserted, {}});
        }
        if (i == steps.size()) break;
        merged.push_back(std::move(steps[i]));
        if (lp) origins.push_back(std::move(lp->origins[i]));
    }
    steps = std::move(merged);
    if (lp) lp->origins = std::move(origins);
}

void StepOrigin::merge(StepOrigin other) {
    merged.push_back(other.user_position);
    merged.insert(merged.end(), other.merged.begin(), other.merged.end());
}

std::vector<std::uint32_t> StepOrigin::positions() const {
    std::vector<std::uint32_t> all(merged.begin(), merged.end());
    all.push_back(user_position);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    return all;
}

namespace rules {

std::vector<std::string> distinct(std::vector<std::string> texts) {
    std::vector<std::string> out;
    out.reserve(texts.size());
    if (texts.size() <= kLinearListSize) {
        for (auto& t : texts) {
            if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
        }
        return out;
    }
    // An id list from a script value may hold thousands: a search per id would cost the run more
    // than the walk it starts.
    std::unordered_set<std::string_view> seen;
    seen.reserve(texts.size());
    for (const auto& t : texts) {
        if (seen.insert(t).second) out.push_back(t);
    }
    return out;
}

}  // namespace rules

namespace {

bool is_simple_filter(const GraphStep& s) { return s.is(StepKind::Filter) && s.filter().is_simple(); }

// where(traversal) over a child of simple filters becomes those filters.
class WhereUnnestRule final : public OptimizationRule {
 public:
    std::string_view name() const override;
    bool may_apply(const LevelShape& shape) const override { return shape.count(StepKind::Filter) > 0; }
    bool apply(Plan& plan) override {
        bool changed = false;
        std::size_t i = 0;
        while (i < plan.steps.size()) {
            GraphStep& step = plan.steps[i];
            AnonymousTraversal* child = step.is(StepKind::Filter) ? step.filter().as_where_traversal() : nullptr;
            if (!child || step.filter().has_scope_labels() ||
                !std::all_of(child->steps.begin(), child->steps.end(), is_simple_filter)) {
                ++i;
                continue;
            }
            plan.remember(i);
            LevelPlan* lp = plan.rewrite_mut();
            GraphStep removed = std::move(plan.steps[i]);
            plan.steps.erase(plan.steps.begin() + std::ptrdiff_t(i));
            std::optional<StepOrigin> origin;
            if (lp) {
                origin = std::move(lp->origins[i]);
                lp->origins.erase(lp->origins.begin() + std::ptrdiff_t(i));
            }
            std::vector<GraphStep> inner = removed.filter().into_inner_steps().value_or(std::vector<GraphStep>{});
            const std::size_t n = inner.size();
            plan.steps.insert(plan.steps.begin() + std::ptrdiff_t(i), std::make_move_iterator(inner.begin()),
                              std::make_move_iterator(inner.end()));
            if (lp) lp->origins.insert(lp->origins.begin() + std::ptrdiff_t(i), n, *origin);
            changed = true;
            i += n;
        }
        return changed;
    }
};

// Constant property() steps right after add_v/add_e move into the add step.
class AddPropertyFoldRule final : public OptimizationRule {
 public:
    std::string_view name() const override;
    // An add step and a property() step: two steps of the mutating kind.
    bool may_apply(const LevelShape& shape) const override { return shape.count(StepKind::SideEffectMut) >= 2; }
    bool apply(Plan& plan) override {
        bool changed = false;
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            const GraphStep& add = plan.steps[i];
            if (!add.is(StepKind::SideEffectMut) || !add.side_effect_mut().as_add_element_mut()) continue;
            std::size_t j = i + 1;
            while (j < plan.steps.size()) {
                const GraphStep& s = plan.steps[j];
                if (s.is(StepKind::As) || s.is(StepKind::Modulator)) {
                    ++j;
                    continue;
                }
                if (!s.is(StepKind::SideEffectMut) || !s.side_effect_mut().passes_add_modulators()) break;
                std::optional<PropertyFilter> constant = s.side_effect_mut().constant_property();
                if (!constant) break;
                AddElementStep* target = plan.step_mut(i).side_effect_mut().as_add_element_mut();
                if (!target) break;
                target->fold_property(std::move(constant->key), std::move(constant->value));
                plan.absorb(j, i);
                changed = true;
            }
        }
        return changed;
    }
};

// Runs of effect-free filters sorted cheapest first, written order kept within a class.
class FilterReorderRule final : public OptimizationRule {
 public:
    std::string_view name() const override;
    bool may_apply(const LevelShape& shape) const override { return shape.count(StepKind::Filter) >= 2; }
    bool apply(Plan& plan) override {
        const std::size_t n = plan.steps.size();
        // A block to sort needs two filters; most levels have fewer.
        const auto filters = std::count_if(plan.steps.begin(), plan.steps.end(),
                                           [](const GraphStep& s) { return s.is(StepKind::Filter); });
        if (filters < 2) return false;
        std::vector<bool> movable(n);
        for (std::size_t k = 0; k < n; ++k) {
            movable[k] = plan.steps[k].is(StepKind::Filter) && !plan.steps[k].has_effects();
        }
        const auto key = [](const GraphStep& s) { return static_cast<unsigned>(s.filter().cost()); };
        bool changed = false;
        std::size_t k = 0;
        while (k < n) {
            if (!movable[k]) {
                ++k;
                continue;
            }
            std::size_t i = k;
            while (i < n && movable[i]) ++i;
            if (i - k >= 2) {
                bool ordered = true;
                for (std::size_t a = k; a + 1 < i; ++a) {
                    if (key(plan.steps[a]) > key(plan.steps[a + 1])) ordered = false;
                }
                if (!ordered) {
                    plan.sort_block_by_key(k, i, key);
                    changed = true;
                }
            }
            k = i;
        }
        return changed;
    }
};

// A level that starts with v() or e() holds a start step and a step after it.
bool starts_with_source(const LevelShape& shape) { return shape.size >= 2 && shape.count(StepKind::Init) > 0; }

// The level starts with v() or e() (the start steps) and has a step after it.
bool starts_with_source(const Plan& plan) { return plan.steps.size() >= 2 && plan.steps[0].is(StepKind::Init); }

// A step narrowed twice keeps what both allow: the items of `current` that `wanted` lists, in
// `current`'s order.
template <class Items>
LabelList kept_in(const Items& current, const LabelList& wanted) {
    LabelList kept;
    if (wanted.size() <= rules::kLinearListSize) {
        for (const auto& item : current) {
            if (std::find(wanted.begin(), wanted.end(), item) != wanted.end()) kept.emplace_back(item);
        }
        return kept;
    }
    const std::unordered_set<std::string_view> allowed(wanted.begin(), wanted.end());
    for (const auto& item : current) {
        if (allowed.contains(std::string_view(item))) kept.emplace_back(item);
    }
    return kept;
}

// Moves a has_id filter's ids into the start step: the ids themselves when it
// has none, else the intersection, in the start step's order.
void merge_ids(Plan& plan, std::size_t filter, const LabelList& ids) {
    LabelList copy = ids;
    GraphStepInit& init = plan.step_mut(0).init();
    if (!init.ids()) {
        init.set_ids(rules::distinct(std::move(copy)));
    } else {
        init.set_ids(kept_in(*init.ids(), copy));
    }
    plan.absorb(filter, 0);
}

// The rules that move a step into v()/e(): each looks only at a level that starts with the
// start step and has a step after it, and changes it in apply_at_source().
template <class Rule>
class SourceRule : public OptimizationRule {
 public:
    bool may_apply(const LevelShape& shape) const final { return starts_with_source(shape); }
    bool apply(Plan& plan) final {
        return starts_with_source(plan) && static_cast<Rule*>(this)->apply_at_source(plan);
    }
};

// has_id filters after v()/e(), over has_label filters, into the start step.
class HasIdPushdownRule final : public SourceRule<HasIdPushdownRule> {
 public:
    std::string_view name() const override;
    bool apply_at_source(Plan& plan) {
        bool changed = false;
        std::size_t i = 1;
        while (i < plan.steps.size()) {
            const GraphStep& s = plan.steps[i];
            if (!s.is(StepKind::Filter)) break;
            if (s.filter().label_test()) {
                ++i;
                continue;
            }
            const LabelList* ids = s.filter().ids();
            if (!ids) break;
            merge_ids(plan, i, *ids);
            changed = true;
        }
        return changed;
    }
};

// has_id, one has_label and constant-equality has filters directly after v()/e() into the start step.
class SourceFilterPushdownRule final : public SourceRule<SourceFilterPushdownRule> {
 public:
    std::string_view name() const override;
    bool apply_at_source(Plan& plan) {
        bool changed = false;
        while (plan.steps.size() >= 2) {
            const GraphStep& s = plan.steps[1];
            if (!s.is(StepKind::Filter)) break;
            GraphStepInit& init = plan.steps[0].init();
            if (const LabelList* ids = s.filter().ids()) {
                merge_ids(plan, 1, *ids);
            } else if (const auto tested = s.filter().label_test()) {
                if (!*tested || init.labels()) break;
                LabelList labels = rules::distinct(**tested);
                plan.step_mut(0).init().set_labels(std::move(labels));
                plan.absorb(1, 0);
            } else {
                std::optional<PropertyFilter> eq = s.filter().property_equality();
                if (!eq || init.is_count_only() || init.is_group_count_by_label()) break;
                plan.step_mut(0).init().push_property_filter(std::move(*eq));
                plan.absorb(1, 0);
            }
            changed = true;
        }
        return changed;
    }
};

// v()/e() then a group count keyed by label: the start step answers the map.
class GroupCountPushdownRule final : public SourceRule<GroupCountPushdownRule> {
 public:
    std::string_view name() const override;
    bool apply_at_source(Plan& plan) {
        const GraphStepInit& init = plan.steps[0].init();
        if (init.is_count_only() || init.is_group_count_by_label() || !init.property_filters().empty()) return false;
        if (!plan.steps[1].is(StepKind::Barrier) || !plan.steps[1].barrier().is_group_by_label_count()) return false;
        plan.step_mut(0).init().set_group_count_by_label(true);
        plan.absorb(1, 0);
        while (plan.steps.size() >= 2 && plan.steps[1].is(StepKind::Modulator)) plan.absorb(1, 0);
        return true;
    }
};

// v()/e() then count(): the start step answers the count.
class CountPushdownRule final : public SourceRule<CountPushdownRule> {
 public:
    std::string_view name() const override;
    bool apply_at_source(Plan& plan) {
        const GraphStepInit& init = plan.steps[0].init();
        if (init.is_group_count_by_label() || !init.property_filters().empty()) return false;
        if (!plan.steps[1].is(StepKind::Count)) return false;
        plan.step_mut(0).init().set_count_only(true);
        plan.absorb(1, 0);
        return true;
    }
};

bool is_edge_step(const GraphStep& s) {
    return s.is(StepKind::FlatMap) && s.flat_map().navigates_to() == ElementKind::Edge;
}

// has_label filters right after out_e/in_e/both_e narrow that step's edge labels.
class BarrierPushdownRule final : public OptimizationRule {
 public:
    std::string_view name() const override;
    bool may_apply(const LevelShape& shape) const override {
        return shape.count(StepKind::FlatMap) > 0 && shape.count(StepKind::Filter) > 0;
    }
    bool apply(Plan& plan) override {
        if (plan.steps.size() < 2) return false;
        bool changed = false;
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            if (!is_edge_step(plan.steps[i])) continue;
            while (i + 1 < plan.steps.size()) {
                const GraphStep& f = plan.steps[i + 1];
                const auto tested = f.is(StepKind::Filter) ? f.filter().label_test() : std::nullopt;
                if (!tested || !*tested) break;
                const LabelList wanted = **tested;
                GraphStepFlatMap& edge = plan.step_mut(i).flat_map();
                const std::optional<LabelList>* current = edge.labels();
                if (!current || !*current) {
                    edge.set_labels(wanted);
                } else {
                    edge.set_labels(kept_in(**current, wanted));
                }
                plan.absorb(i + 1, i);
                changed = true;
            }
        }
        return changed;
    }
};

bool yields_vertices(const GraphStep& s) {
    return s.is(StepKind::FlatMap) && s.flat_map().navigates_to() == ElementKind::Vertex;
}

// A lazy barrier between two navigation steps when the first yields vertices,
// so equal traversers can merge before the second fans out.
class LazyBarrierRule final : public OptimizationRule {
 public:
    std::string_view name() const override;
    bool may_apply(const LevelShape& shape) const override { return shape.count(StepKind::FlatMap) >= 2; }
    bool apply(Plan& plan) override {
        std::vector<std::pair<std::size_t, GraphStep>> inserts;
        std::optional<std::size_t> previous;
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            const GraphStep& s = plan.steps[i];
            if (s.is(StepKind::Modulator)) continue;
            if (!s.is(StepKind::FlatMap) || !s.flat_map().navigates_adjacency()) {
                previous.reset();
                continue;
            }
            if (!previous || !yields_vertices(plan.steps[*previous])) {
                previous = i;
                continue;
            }
            std::unique_ptr<StepBase> copy = s.flat_map().clone_box();
            auto next = std::unique_ptr<GraphStepFlatMap>(static_cast<GraphStepFlatMap*>(copy.release()));
            inserts.emplace_back(i, step_barrier::lazy_barrier_step(std::move(next)));
            previous = i;
        }
        // One pass for all of them: inserting one by one is quadratic on long chains.
        const bool changed = !inserts.empty();
        plan.insert_many(std::move(inserts));
        return changed;
    }
};

}  // namespace

LevelShape LevelShape::of(const std::vector<GraphStep>& steps) {
    LevelShape shape;
    shape.size = static_cast<std::uint32_t>(steps.size());
    for (const auto& s : steps) {
        const auto k = static_cast<std::size_t>(s.kind());
        if (k < std::size(shape.kinds)) ++shape.kinds[k];
    }
    return shape;
}

bool OptimizationRule::apply_to_steps(std::vector<GraphStep>& steps) {
    Plan plan(steps, true);
    return apply(plan);
}

#define MV_RULE_NAME(rule, rule_name) \
    std::string_view rule::name() const { return rule_name; }
MV_OPTIMIZER_RULES(MV_RULE_NAME)
#undef MV_RULE_NAME

std::unique_ptr<OptimizationRule> OptimizationRule::make(std::string_view name) {
#define MV_MAKE_RULE(rule, rule_name) \
    if (name == rule_name) return std::make_unique<rule>();
    MV_OPTIMIZER_RULES(MV_MAKE_RULE)
#undef MV_MAKE_RULE
    return nullptr;
}

std::shared_ptr<const LevelPlan> TraversalOptimizer::apply(std::vector<GraphStep>& steps) {
    Plan plan(steps, plan_flag);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        std::optional<std::string> before;
        bool rewritten = false;
        for (AnonymousTraversal* child : steps[i].child_traversals_mut()) {
            if (child->optimized) continue;
            if (!before && plan_flag) before = steps[i].get_name();
            child->optimized = true;
            child->plan = apply(child->steps);
            rewritten |= child->plan != nullptr;
        }
        // A step whose child a rule rewrote keeps the text the user wrote.
        if (rewritten && before) plan.remember_text(i, std::move(*before));
    }
    // The shape is taken again only after a rule changed the level.
    LevelShape shape = LevelShape::of(steps);
    for (auto& rule : rules) {
        if (!rule->may_apply(shape)) continue;
        if (rule->apply(plan)) {
            applied.emplace_back(rule->name());
            shape = LevelShape::of(steps);
        }
    }
    return plan.take_level_plan();
}

}  // namespace marrowvine::traversal
