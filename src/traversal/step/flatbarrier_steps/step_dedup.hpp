// dedup(): one traverser per distinct key, the first in batch order, with
// bulk 1. Inside a repeat() body the keys passed live in the loop frame, so a
// value passed in one iteration is dropped in every later one of that run.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/dedup_key.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/step.hpp"
#include "traversal/step/support/path_window.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::step::support {
struct HeldKey;
class SlotKeep;
}

namespace marrowvine::traversal::step_dedup {

class StepDedup final : public GraphStepFlatBarrier {
 public:
    const StepDedup* as_dedup() const override { return this; }
    StepDedup() = default;
    explicit StepDedup(std::vector<std::string> labels) : labels_(std::move(labels)) {}

    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    // Its seen set lasts across the loops of a repeat() that holds it.
    bool holds_loop_state() const override { return true; }
    bool selects_among_batch() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepDedup>(*this); }

    // The key of one traverser; none drops it.
    TResult<std::optional<DedupKey>> key_of(TraverserContext& ctx, const Traverser& t) const;

    const std::vector<std::string>& labels() const { return labels_; }
    const std::vector<By>& bys() const { return by_; }
    // Keyed by the value itself: no labels, no by().
    bool keys_by_value() const { return by_.empty() && labels_.empty(); }

 private:
    template <class Seen>
    TResult<std::vector<Traverser>> keyed_by_stored(TraverserContext& ctx, std::vector<Traverser> batch,
                                                    Seen& seen) const;
    template <class Seen>
    TResult<std::vector<Traverser>> keyed_by_label(TraverserContext& ctx, std::vector<Traverser> batch,
                                                   Seen& seen) const;

    std::vector<By> by_;
    std::vector<std::string> labels_;
    step::support::ByModulatorCheck by_check_;
};

// values(key) then dedup() over vertices of the store, with no traverser made for a value
// met before: each vertex's value is read where it lies (from the key's column once the
// read has met enough vertices to pay for one), and a repeated integer, float or text is
// told by its raw value alone; a value of any other kind is keyed as dedup() keys the
// traverser values() makes of it. What it keeps is what the two steps keep, in their order.
class ValuesDedup {
 public:
    ValuesDedup(const graph::TraversalGraph& store, std::string_view key);
    ~ValuesDedup();
    ValuesDedup(const ValuesDedup&) = delete;
    ValuesDedup& operator=(const ValuesDedup&) = delete;

    // Asks for what push() of the vertex in `slot` reads.
    void prefetch(std::uint32_t slot) const;
    // The vertex `h` through the two steps; false on a failure, which the plain steps meet again.
    bool push(TraverserContext& ctx, value::VertexHandle h);
    // Every vertex of the store through the two steps in slot order, read from the key's
    // column alone (and a vertex's map where the column cannot say), its vertices counted in
    // `found`; none while the store keeps no column for the graph as it stands. With `keep`, only
    // the vertices it keeps, told by slot (none from it is a failure).
    std::optional<bool> push_all_vertices(TraverserContext& ctx, std::uint64_t& found,
                                          const step::support::SlotKeep* keep = nullptr);
    // The traversers values() would have made.
    std::uint64_t values_made() const { return made_; }
    std::vector<Traverser> finish() { return std::move(kept_); }

 private:
    struct Reads;
    // What the vertex `handle()` holds, `held`, through the two steps.
    template <class Handle>
    bool take(TraverserContext& ctx, const Handle& handle, const step::support::HeldKey& held);
    std::unique_ptr<Reads> reads_;
    value::SmallString key_;
    std::uint64_t made_ = 0;
    std::vector<Traverser> kept_;
};

GraphStep dedup_step();

}  // namespace marrowvine::traversal::step_dedup
