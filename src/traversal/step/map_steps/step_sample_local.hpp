// sample(Scope.local, n): n items of the list, or n entries of the map, that
// one traverser carries, drawn without replacement in draw order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "traversal/step/map_steps/step_local_collection.hpp"

namespace marrowvine::base {
class ChaCha12;
}

namespace marrowvine::traversal::map_steps {

namespace step_sample_local {
// A uniform index below `bound` (at least 2) from whole 64-bit outputs: the
// widening multiply with the rejection zone (bound << leading zeros) - 1.
std::uint64_t draw_below(base::ChaCha12& rng, std::uint64_t bound);
}  // namespace step_sample_local

class StepSampleLocal final : public LocalValueStep {
 public:
    explicit StepSampleLocal(std::uint64_t n) : n_(n) {}
    void fmt(std::string& out) const override;
    bool draws_from_generator() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSampleLocal>(*this); }

 protected:
    TResult<TraverserValue> apply(TraverserContext& ctx, TraverserValue v) const override;

 private:
    std::uint64_t n_;
};

}  // namespace marrowvine::traversal::map_steps
