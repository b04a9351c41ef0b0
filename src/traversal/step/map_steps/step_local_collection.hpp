// The local-scope forms of count, dedup, range/limit/skip/tail and
// sum/min/max/mean: each does a barrier's work on the items of the one
// collection a traverser carries instead of on the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::traversal {
class RunGraph;
}  // namespace marrowvine::traversal

namespace marrowvine::traversal::map_steps {

// A step that maps the value alone; both entry points share `apply`, the
// filtering one moving the value instead of copying it.
class LocalValueStep : public GraphStepMap {
 public:
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;

 protected:
    virtual TResult<TraverserValue> apply(TraverserContext& ctx, TraverserValue v) const = 0;
};

class StepCountLocal final : public LocalValueStep {
 public:
    void fmt(std::string& out) const override { out += "count(Scope.local)"; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepCountLocal>(); }
    // The item count of a value, one for anything that is no collection.
    static std::int64_t count_of(const value::GraphReader& g, const TraverserValue& v);
    // Counts the traverser's value where it lies, with no copy of the collection.
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;

 protected:
    TResult<TraverserValue> apply(TraverserContext& ctx, TraverserValue v) const override;
};

class StepDedupLocal final : public LocalValueStep {
 public:
    void fmt(std::string& out) const override { out += "dedup(Scope.local)"; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepDedupLocal>(); }

 protected:
    TResult<TraverserValue> apply(TraverserContext& ctx, TraverserValue v) const override;
};

struct RangeMode {
    enum class Kind : std::uint8_t { Limit, Skip, Tail, Range };
    Kind kind = Kind::Limit;
    std::int64_t count = 0;  // Limit, Skip, Tail
    std::int64_t low = 0;    // Range
    std::int64_t high = -1;  // Range, -1 unbounded

    std::optional<BoxedError> validate() const;
    // The window [start, end) over n items.
    std::pair<std::uint64_t, std::uint64_t> bounds(std::uint64_t n) const;
    std::string_view name() const;
};

class StepRangeLocal final : public LocalValueStep {
 public:
    explicit StepRangeLocal(RangeMode mode) : mode_(mode) {}
    void fmt(std::string& out) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRangeLocal>(*this); }
    const RangeMode& mode() const { return mode_; }

 protected:
    TResult<TraverserValue> apply(TraverserContext& ctx, TraverserValue v) const override;

 private:
    RangeMode mode_;
};

enum class LocalReduction : std::uint8_t { Sum = 0, Min = 1, Max = 2, Mean = 3 };
std::string_view local_reduction_name(LocalReduction r);

// The accumulator of one traverser's collection under a LocalReduction: what sum(), min(),
// max() and mean() with Scope.local make of the items pushed, in order. A fold that reduces
// values where they lie pushes them here too, so its answers are the step's.
class LocalReducer {
 public:
    explicit LocalReducer(LocalReduction r) : r_(r) { extremum_.is_max = r == LocalReduction::Max; }

    bool is_extremum() const { return r_ == LocalReduction::Min || r_ == LocalReduction::Max; }

    Status push_number(numeric::StreamNumber n) {
        if (r_ == LocalReduction::Sum) return sum_.push("sum", n, &numeric::checked_add, &numeric::float_add);
        if (r_ == LocalReduction::Mean) {
            total_ += n.as_double();
            ++count_;
        }
        return {};
    }

    Status push_property(const value::GraphReader& g, const value::ElementProperty& p,
                         const numeric::ValueSource& src) {
        if (is_extremum()) return extremum_.push_property(p, g, src);
        auto n = numeric::number_of(g, p, src);
        if (!n) return std::unexpected(std::move(n.error()));
        if (!*n) return {};
        return push_number(**n);
    }

    Status push_value(const value::GraphReader& g, TraverserValue v) {
        if (is_extremum()) return numeric::push_extremum_value(extremum_, g, std::move(v));
        auto n = numeric::resolve_value_number(g, std::move(v));
        if (!n) return std::unexpected(std::move(n.error()));
        if (!*n) return {};
        return push_number((*n)->first);
    }

    std::optional<value::ElementProperty> finish() const {
        switch (r_) {
            case LocalReduction::Sum:
                switch (sum_.state) {
                    case numeric::WideningNumeric::State::Empty: return std::nullopt;
                    case numeric::WideningNumeric::State::Int: return value::ElementProperty::integer(sum_.i);
                    case numeric::WideningNumeric::State::Float:
                        return value::ElementProperty::floating(numeric::positive_zero(sum_.f));
                }
                return std::nullopt;
            case LocalReduction::Mean:
                if (count_ == 0) return std::nullopt;
                return value::ElementProperty::floating(numeric::positive_zero(total_ / double(count_)));
            default: return extremum_.result();
        }
    }

 private:
    LocalReduction r_;
    numeric::WideningNumeric sum_;
    double total_ = 0.0;
    std::uint64_t count_ = 0;
    numeric::ExtremumAccumulator extremum_;
};

class StepReduceLocal final : public GraphStepMap {
 public:
    explicit StepReduceLocal(LocalReduction r) : reduction_(r) {}
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool may_filter() const override { return true; }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepReduceLocal>(*this); }
    LocalReduction reduction() const { return reduction_; }
    // The reduced value; none when the collection holds nothing to reduce. With `graph`, the
    // properties a list's lazy references stand for are asked for ahead of the pass.
    TResult<std::optional<value::ElementProperty>> reduce(const value::GraphReader& g, TraverserValue v,
                                                          const RunGraph* graph = nullptr) const;

 private:
    LocalReduction reduction_;
};

}  // namespace marrowvine::traversal::map_steps
