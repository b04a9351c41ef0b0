// One traversal level: the top level of a query or a child traversal a step
// owns, with what the optimizer and the path analysis learned about it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/failure.hpp"
#include "traversal/step/step.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::value {
class PropKeys;
}

namespace marrowvine::traversal {

namespace merge_map {
struct MergeInput;
}
struct LevelPlan;
namespace step::navigation {
struct WalkExistsPlan;
}
enum class Order : std::uint8_t;

// A number that names one level object while it lives and is never drawn again: a copy, or a
// level moved into, draws its own, so a number met again is the same object with the same
// step records (what a run keeps for a child between its traversers is told apart by it).
class LevelSerial {
 public:
    LevelSerial() noexcept : n_(draw()) {}
    LevelSerial(const LevelSerial&) noexcept : n_(draw()) {}
    LevelSerial& operator=(const LevelSerial&) noexcept {
        n_ = draw();
        return *this;
    }
    std::uint64_t value() const noexcept { return n_; }

 private:
    static std::uint64_t draw() noexcept;
    std::uint64_t n_;
};

class AnonymousTraversal {
 public:
    std::vector<GraphStep> steps;
    std::vector<PathRequirement> path_requirements;
    // What the level's first step needs kept of an incoming path: the entries
    // above say what each step's successors need, not the step itself.
    PathRequirement entry_requirement = PathRequirement::full();
    // The operators the physical plan lets take this level over whole
    // (physical/plan.hpp): none until the level is planned.
    std::uint32_t level_runs = 0;
    // The existence fold's plan, when level_runs lets it take the level over.
    std::shared_ptr<const step::navigation::WalkExistsPlan> existence_fold;
    std::shared_ptr<const LevelPlan> plan;
    std::uint64_t child_index = 0;
    bool mutates = false;
    bool has_side_effects = false;
    bool optimized = false;
    LevelSerial serial;

    AnonymousTraversal() = default;
    explicit AnonymousTraversal(std::vector<GraphStep> s) : steps(std::move(s)) {}
    AnonymousTraversal(const AnonymousTraversal&) = default;
    AnonymousTraversal(AnonymousTraversal&&) noexcept = default;
    AnonymousTraversal& operator=(const AnonymousTraversal&) = default;
    AnonymousTraversal& operator=(AnonymousTraversal&&) noexcept = default;

    AnonymousTraversal clone() const { return *this; }
    void fmt(std::string& out) const;
    std::string text() const {
        std::string s;
        fmt(s);
        return s;
    }

    static bool has_barrier(const std::vector<GraphStep>& steps);
    PathRequirement analyze_paths(PathAnalysis& analysis, const PathRequirement& after);
    // Appends with the modulator attachment rules (root text "__").
    void push_step(GraphStep step);

    // Builder methods: each appends one step and hands the level back.
    AnonymousTraversal by(AnonymousTraversal child) &&;
    AnonymousTraversal by(Order order) &&;
    AnonymousTraversal by(std::string_view key) &&;
    // The slicing steps (flatbarrier_steps/step_slicing.cpp).
    AnonymousTraversal limit(std::uint64_t n) &&;
    AnonymousTraversal range(std::int64_t low, std::int64_t high) &&;
    AnonymousTraversal skip(std::uint64_t n) &&;
    AnonymousTraversal tail(std::uint64_t n) &&;
    // value_map() over the keys (none: every property), with the id and label entries when asked
    // (map_steps/value_map_builder.cpp).
    AnonymousTraversal value_map_impl(value::PropKeys keys, bool with_tokens) &&;
    // order() and dedup() (flatbarrier_steps/step_order.cpp, step_dedup.cpp).
    AnonymousTraversal order() &&;
    AnonymousTraversal dedup() &&;
    // The string steps with a scope (map_steps/string_builders.cpp).
    AnonymousTraversal l_trim_scoped(value::Scope scope) &&;
    AnonymousTraversal r_trim_scoped(value::Scope scope) &&;
    AnonymousTraversal trim_scoped(value::Scope scope) &&;
    AnonymousTraversal length_scoped(value::Scope scope) &&;
    AnonymousTraversal to_lower_scoped(value::Scope scope) &&;
    AnonymousTraversal to_upper_scoped(value::Scope scope) &&;
    AnonymousTraversal substring_scoped(value::Scope scope, std::int32_t start, std::optional<std::int32_t> end) &&;
    // merge_v()/merge_e() with their argument; `start` when the step opens the top-level traversal
    // (mutation/step_merge_v.cpp, mutation/step_merge_e.cpp).
    AnonymousTraversal merge_v_lowered(merge_map::MergeInput input, bool start) &&;
    AnonymousTraversal merge_e_lowered(merge_map::MergeInput input, bool start) &&;

    // Child evaluation for one traverser (run driver).
    TResult<std::vector<Traverser>> apply_to(TraverserContext& ctx, const Traverser& t) const;
    // What apply_to() gives, appended to `out` (a step's output): a level run straight down
    // its steps then makes no list of its own. On failure `out` may hold part of the results.
    Status append_to(TraverserContext& ctx, const Traverser& t, std::vector<Traverser>& out) const;
    TResult<std::optional<Traverser>> first(TraverserContext& ctx, const Traverser& t) const;
    TResult<bool> exists(TraverserContext& ctx, const Traverser& t) const;
    // exists() of a level the plan marks kEffectBatchRun for each unit of the traversers of
    // `batch` (as exists() runs one of bulk 1 per unit where the level has side effects), the
    // runs made as one run over all the units, in order: the side effects come out as those
    // runs make them, and the answer is the one each of them gives.
    TResult<bool> exists_for_all(TraverserContext& ctx, std::span<const Traverser> batch) const;
    // The value of first(), for a level ending in count() that can be run
    // without the batch executor; none: call first().
    std::optional<TraverserValue> direct_count_value(TraverserContext& ctx, const Traverser& t) const;
    // Whether the level's shape lets direct_count_value take it, judged once
    // for many traversers; direct_count_value_of then skips that judgement.
    bool direct_countable() const;
    std::optional<TraverserValue> direct_count_value_of(TraverserContext& ctx, const Traverser& t) const;
    // The same count as a number.
    std::optional<std::int64_t> direct_count_of(TraverserContext& ctx, const Traverser& t) const;
    // How many results apply_to() gives for `t`, counted where the level's plan lets it run
    // straight down its steps; none: count what apply_to() gives.
    std::optional<std::uint64_t> direct_list_count(TraverserContext& ctx, const Traverser& t) const;

 private:
    // The first result of a level that ends in count(), reached without the
    // batch executor where that gives the same answer; none: run the executor.
    std::optional<Traverser> direct_count(TraverserContext& ctx, const Traverser& t) const;
    // The same for a level that ends in a reduction (an empty result when it
    // gives none).
    std::optional<std::optional<Traverser>> direct_reduce(TraverserContext& ctx, const Traverser& t) const;
    // exists() of a level whose leading steps up to its first count() the plan lets run straight
    // down (kCountedPrefixRun): that count made so, then the maps and filters after it run on it;
    // none where any of it declines (the plain run then takes the whole level).
    std::optional<TResult<bool>> counted_prefix_exists(TraverserContext& ctx, const Traverser& t) const;
};

// The texts of the levels joined with ", ".
std::string render_traversals(const std::vector<AnonymousTraversal>& levels);
std::string render_traversals(const std::vector<const AnonymousTraversal*>& levels);

// Appends a step to a level's list, handing a modulator's argument to the step
// before it; a modulator that cannot attach is stored as a deferred error.
void push_step_into(std::vector<GraphStep>& steps, GraphStep step, std::string_view root_text);

// The add_e() a from()/to() of labels or a traversal pushed now onto `steps`
// would hand its argument to, or null. After handing it over, the modulator is
// appended with no argument left, as push_step_into does.
ModulatedStep* endpoint_add_e(std::vector<GraphStep>& steps);

// The name of a step for messages: its text cut at "(", with where_p/where_t
// shown as where and has_p as has.
std::string user_step_name(std::string_view step_text);

}  // namespace marrowvine::traversal
