// The context of one run, handed to every step: parsed options, deadline,
// random generator, the arenas traversers point into, side-effect stores, the
// profile and the switches steps consult.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/chacha.hpp"
#include "traversal/cancel.hpp"
#include "traversal/context.hpp"
#include "traversal/dedup_key.hpp"
#include "traversal/glob_path_scratch.hpp"
#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/profile.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::graph {
struct VertexColumn;
}  // namespace marrowvine::graph

namespace marrowvine::traversal {

namespace direct_run {
class ValueReadOffer;
}
namespace step_cap {
class StepCap;
}
namespace physical {
class ChildFoldBatch;
class ColumnKeys;
}
namespace step::filter {
class SideEffectIndexes;
}

// Per-loop bookkeeping of a running repeat(); its contents belong to repeat().
// `loops` is the loop count of the traverser or iteration being worked on
// (what loops() reads); `dedup_sets` holds, per dedup() step object of the
// body, the keys that step has passed during this run of the loop.
struct LoopFrame {
    std::optional<std::string> name;
    std::uint64_t loops = 0;
    absl::flat_hash_map<const void*, DedupKeySet> dedup_sets;
};

using SideEffectMap = absl::flat_hash_map<std::string, SideEffectValue, graph::TextHash, graph::TextEq>;

class TraverserContext {
 public:
    static constexpr std::uint32_t kProfileFlag = 1u << 0;
    static constexpr std::uint32_t kPlanFlag = 1u << 1;

    TraverserContext(RunGraph& graph, std::uint32_t flags = kPlanFlag, context::ProfileType profile_type = {})
        : graph(graph), flags(flags), profile_type(profile_type) {}
    // A run's context with its parsed options in place from the start.
    TraverserContext(RunGraph& graph, std::uint32_t flags, context::ProfileType profile_type,
                     const ExecutionOptions& run_options)
        : options(run_options), graph(graph), flags(flags), profile_type(profile_type) {}
    TraverserContext(const TraverserContext&) = delete;
    TraverserContext& operator=(const TraverserContext&) = delete;

    std::optional<base::ChaCha12> rng_slot;
    // What the few steps that read columns, list indexes or simple paths keep for the rest of
    // the run, made when the first of them asks (scratch()): most runs ask for none of it.
    struct Scratch {
        // The vertex columns this run's folds took last, newest first: a fold per traverser (a
        // child walk under order().by() or map()) then finds its column without asking the
        // store's shared keeper, which locks, every time.
        std::array<std::shared_ptr<const graph::VertexColumn>, 2> held_columns;
        // The last key whose column the store had none of when this run asked (in the state and
        // of the slot count then), and the values this run's folds have asked to read of it since.
        struct UnheldColumn {
            std::uint32_t key = 0xFFFFFFFFu;
            std::uint64_t stamp = 0;
            std::size_t slots = 0;
            std::uint64_t reads = 0;
        } unheld_column;
        // The column key read of the run (physical/column_keys.hpp), made when a marked step
        // first runs.
        std::shared_ptr<physical::ColumnKeys> column_keys_kept;
        // The elements each list side effect holds, kept by where(P.within(key)) and
        // where(P.without(key)) as the lists grow (step/filter/where.cpp).
        std::shared_ptr<step::filter::SideEffectIndexes> side_effect_indexes;
        std::vector<std::array<std::uint8_t, 16>> simple_path_scratch;
    };
    Scratch& scratch() {
        if (!scratch_) scratch_ = std::make_unique<Scratch>();
        return *scratch_;
    }

 private:
    // Where the members it stands for stood, so that it goes last as they did.
    std::unique_ptr<Scratch> scratch_;

 public:
    // The child fold kernel this run opened for a map() or a by() child: the columns it took
    // and its scratch lists serve the next traversers.
    std::shared_ptr<physical::ChildFoldBatch> child_fold;
    // The column key read open for the step an executor loop is running (null: none).
    physical::ColumnKeys* column_keys = nullptr;
    value::SackArena sacks;
    std::optional<Deadline> deadline;
    SideEffectMap side_effects;
    ExecutionOptions options;
    PathRequirement path_mode;
    ProfileContext profile;
    value::PathArena paths;
    // Made by the run's first glob walk: most runs walk none.
    std::unique_ptr<GlobPathScratch> glob_path_scratch;
    std::vector<LoopFrame> loop_frames;
    RunGraph& graph;
    std::uint32_t flags;
    context::ProfileType profile_type;
    SackRef initial_sack = SackRef::none();
    bool in_repeat = false;
    bool merge_enabled = false;
    bool bulked = false;
    bool bulk_one = false;
    bool lazy_merge = false;
    std::optional<value::Operator> sack_operator;
    // How many results of the top level the caller reads (next() reads one);
    // taken by the top level's executor, so child levels never see it.
    std::uint64_t results_wanted = UINT64_MAX;
    // Where the caller takes the top level's stored values as the scan meets
    // them, when it does (physical/stored_value_read.hpp); an argument of the run.
    direct_run::ValueReadOffer* value_offer = nullptr;
    // The cap() step whose value nothing reads while an existence test runs the rest of its
    // child (null: none): it looks its side effects up without copying them (step_cap.cpp).
    const step_cap::StepCap* unread_cap = nullptr;

    // The run's generator, made on first use from "random.seed" or OS entropy.
    base::ChaCha12& rng();
    bool profiling() const { return (flags & kProfileFlag) != 0; }
    const value::GraphReader& reader() const { return graph.reader(); }
    Status tick(std::uint32_t n = 1) { return traversal::tick(deadline, n); }

    // The checks repeat() makes on every traverser an iteration produces.
    Status check_loop_traverser(const Traverser& t) const;
    static BoxedError value_depth_error(std::uint64_t limit);
};

// Puts the path mode back when a run of steps ends. Each step of a level sets
// the mode it needs; the step that started a child run, and the steps before
// it in a depth-first walk, read their own mode again afterwards.
class PathModeGuard {
 public:
    explicit PathModeGuard(TraverserContext& ctx) : ctx_(ctx), saved_(ctx.path_mode) {}
    ~PathModeGuard() { ctx_.path_mode = std::move(saved_); }
    PathModeGuard(const PathModeGuard&) = delete;
    PathModeGuard& operator=(const PathModeGuard&) = delete;

 private:
    TraverserContext& ctx_;
    PathRequirement saved_;
};

// Nesting depth of a traverser value, as container levels; true when some
// container lies deeper than the limit. Walks with an explicit stack.
bool traverser_value_exceeds_depth(const TraverserValue& v, std::uint64_t limit);

}  // namespace marrowvine::traversal
