// A group()'s value traversal ending in a fold() of no seed (group().by(T.label).by(__.values("w")
// .fold()), or after a dedup() of the values): each key's list is made as the values come, in the
// order the key's run would hand them to the fold(). Where every value holds one unit of bulk the
// fold() copies nothing out and meets no limit, and the list is the values themselves; where one
// holds more, the step's own work makes the list from them, with its limits and its errors.
#pragma once

#include <memory>
#include <vector>

#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

class GroupListFold final : public BarrierFold {
 public:
    explicit GroupListFold(const GraphStepBarrier& step) : step_(step) {}

    Status push(TraverserContext&, Traverser t) override {
        if (t.bulk != 1 && !bulked_) {
            bulked_ = true;
            bulks_.assign(values_.size(), 1);
        }
        if (bulked_) bulks_.push_back(t.bulk);
        values_.push_back(std::move(t.value));
        return {};
    }

    // push() of a value of one unit, no traverser made around it.
    void list(TraverserValue v) {
        if (bulked_) bulks_.push_back(1);
        values_.push_back(std::move(v));
    }

    TResult<std::vector<Traverser>> finish(TraverserContext& ctx) override {
        std::vector<Traverser> out;
        if (!bulked_) {
            out.push_back(Traverser::fresh(TraverserValue::array(std::move(values_)), ctx.initial_sack));
            return out;
        }
        out.reserve(values_.size());
        for (std::size_t i = 0; i < values_.size(); ++i) {
            out.emplace_back(std::move(values_[i]), PathRef::none(), bulks_[i], ctx.initial_sack);
        }
        return step_.process(ctx, std::move(out));
    }

 private:
    const GraphStepBarrier& step_;
    std::vector<TraverserValue> values_;
    bool bulked_ = false;               // a value held more than one unit
    std::vector<std::uint64_t> bulks_;  // each value's, once one did
};

// Whether `step` ends a value traversal in a fold() of no seed.
inline bool lists_group_values(const GraphStep& step) {
    const auto* fold = step.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&step.barrier()) : nullptr;
    return fold && !fold->seeded();
}

// The fold a group's value traversal ends in at `step`: the barrier's own, or for a fold() of
// no seed the list made as above; null for a barrier of neither.
inline std::unique_ptr<BarrierFold> group_value_fold(const GraphStep& step) {
    const GraphStepBarrier& barrier = step.barrier();
    if (auto own = barrier.fold()) return own;
    return lists_group_values(step) ? std::make_unique<GroupListFold>(barrier) : nullptr;
}

}  // namespace marrowvine::traversal::physical
