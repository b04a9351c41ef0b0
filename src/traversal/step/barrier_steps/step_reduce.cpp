#include <limits>
#include "traversal/step/barrier_steps/step_reduce.hpp"

#include <algorithm>
#include <bit>

#include "graph/traversal_graph.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/traverser_context.hpp"
#include "value/key_table.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step_reduce {
namespace {

using numeric::StreamNumber;
using value::ElementProperty;

constexpr std::uint64_t kReduceI64Max = 9223372036854775807ull;

std::vector<Traverser> reduce_one_number(TraverserContext& ctx, ElementProperty v) {
    std::vector<Traverser> out;
    out.push_back(Traverser::fresh(TraverserValue::computed(std::move(v)), ctx.initial_sack));
    return out;
}

// The stored value a vertex property reference stands for, read from the store
// by key number; null when there is no store, the vertex is gone or the key is
// not held (the general path then decides). The last key is kept resolved: a
// fold meets the same key over and over.
class StoredReader {
 public:
    const ElementProperty* vertex_value(const TraverserContext& ctx, const value::tv::VertexProperty& p) {
        const graph::TraversalGraph* store = ctx.graph.store();
        if (!store || !store->is_live(p.owner)) return nullptr;
        if (!key_ || *key_ != p.key) {
            key_ = p.key;
            id_ = value::key_table::find(key_->view());
        }
        return store->vertex_properties_at(p.owner.index).get(value::ResolvedKey(key_->view(), id_));
    }

 private:
    std::optional<value::SmallString> key_;
    value::KeyId id_ = value::kNoKeyId;
};

// A fold whose answer is at most one value, answer()'s: taken with the fold left as new
// (restart()) where one fold serves many short runs.
class OneValueFold : public BarrierFold {
 public:
    TResult<std::vector<Traverser>> finish(TraverserContext& ctx) override {
        auto r = answer();
        if (!r) return std::vector<Traverser>{};
        return reduce_one_number(ctx, std::move(*r));
    }
    bool take_answer(std::optional<ElementProperty>& out) override {
        out = answer();
        restart();
        return true;
    }

 private:
    virtual std::optional<ElementProperty> answer() const = 0;
    virtual void restart() = 0;
};

class SumFold final : public OneValueFold {
 public:
    Status push(TraverserContext& ctx, Traverser t) override {
        if (const auto* p = t.value.as<value::tv::VertexProperty>()) {
            if (const ElementProperty* stored = reader_.vertex_value(ctx, *p)) {
                if (auto done = push_stored(ctx, *stored, t.bulk)) return std::move(*done);
            }
        } else if (const auto* c = t.value.as<value::tv::Computed>()) {
            // A computed number is added as a stored one is; anything else takes the general way.
            if (auto done = push_stored(ctx, c->value, t.bulk)) return std::move(*done);
        }
        auto n = numeric::resolve_value_number(ctx.reader(), std::move(t.value));
        if (!n) return std::unexpected(std::move(n.error()));
        if (!*n) return {};
        auto product = (*n)->first.times(t.bulk, "sum");
        if (!product) return std::unexpected(std::move(product.error()));
        return acc_.push("sum", *product, numeric::checked_add, numeric::float_add);
    }
    std::optional<Status> push_stored(TraverserContext&, const ElementProperty& stored, std::uint64_t bulk) override {
        if (stored.is_null()) return Status{};
        const auto n = numeric::stored_number(stored);
        if (!n) return std::nullopt;
        // An integer onto an integer sum, once: added here; an overflow takes the general way to its error.
        if (bulk == 1 && !n->is_float && acc_.state == numeric::WideningNumeric::State::Int) {
            std::int64_t r = 0;
            if (!__builtin_add_overflow(acc_.i, n->i, &r)) {
                acc_.i = r;
                return Status{};
            }
        }
        // Any number onto a float sum, once: the float addition the general way makes.
        if (bulk == 1 && acc_.state == numeric::WideningNumeric::State::Float) {
            acc_.f = numeric::float_add(acc_.f, n->as_double());
            return Status{};
        }
        auto product = n->times(bulk, "sum");
        if (!product) return Status(std::unexpected(std::move(product.error())));
        return acc_.push("sum", *product, numeric::checked_add, numeric::float_add);
    }
    // A float makes the sum a float one (it is never refused); each goes in as push_stored()
    // of it adds it, the total kept in a register.
    bool takes_floats() const override { return true; }
    bool push_floats(std::span<const double> xs) override {
        std::size_t k = 0;
        if (!xs.empty() && acc_.state != numeric::WideningNumeric::State::Float) {
            (void)acc_.push("sum", StreamNumber::floating(xs[0]), numeric::checked_add, numeric::float_add);
            k = 1;
        }
        double total = acc_.f;
        for (; k < xs.size(); ++k) total = numeric::float_add(total, xs[k]);
        acc_.f = total;
        return true;
    }
 private:
    std::optional<ElementProperty> answer() const override {
        switch (acc_.state) {
            case numeric::WideningNumeric::State::Int: return ElementProperty::integer(acc_.i);
            case numeric::WideningNumeric::State::Float: return ElementProperty::floating(numeric::positive_zero(acc_.f));
            case numeric::WideningNumeric::State::Empty: break;
        }
        return std::nullopt;
    }
    void restart() override { acc_ = {}; }
    numeric::WideningNumeric acc_;
    StoredReader reader_;
};

class MeanFold final : public OneValueFold {
 public:
    Status push(TraverserContext& ctx, Traverser t) override {
        auto n = numeric::resolve_value_number(ctx.reader(), std::move(t.value));
        if (!n) return std::unexpected(std::move(n.error()));
        if (!*n) return {};
        return acc_.push_n((*n)->first, t.bulk);
    }
    std::optional<Status> push_stored(TraverserContext&, const ElementProperty& stored, std::uint64_t bulk) override {
        if (stored.is_null()) return Status{};
        const auto n = numeric::stored_number(stored);
        if (!n) return std::nullopt;
        return acc_.push_n(*n, bulk);
    }
    bool takes_floats() const override { return true; }
    bool push_floats(std::span<const double> xs) override {
        // push_n()'s count bound, for all of them at once; each float is added as it adds one.
        if (xs.size() > std::uint64_t(std::numeric_limits<std::int64_t>::max()) - acc_.count) return false;
        acc_.count += xs.size();
        for (const double x : xs) acc_.total += double(std::uint64_t{1}) * x;
        return true;
    }
 private:
    void restart() override { acc_ = {}; }
    std::optional<ElementProperty> answer() const override {
        if (acc_.count == 0) return std::nullopt;
        return ElementProperty::floating(numeric::positive_zero(acc_.total / double(acc_.count)));
    }
    numeric::MeanAccumulator acc_;
};

class ExtremumFold final : public OneValueFold {
 public:
    explicit ExtremumFold(bool is_max) { acc_.is_max = is_max; }
    Status push(TraverserContext& ctx, Traverser t) override {
        return numeric::push_extremum_value(acc_, ctx.reader(), std::move(t.value));
    }
    // A value that cannot be refused (a number meeting only numbers so far, a text meeting
    // only texts) needs no source for an error; everything else goes through the reference.
    std::optional<Status> push_stored(TraverserContext& ctx, const ElementProperty& stored, std::uint64_t) override {
        if (stored.is_null()) return Status{};
        if (!acc_.takes_without_fail(stored)) return std::nullopt;
        return acc_.push_property(stored, ctx.reader(), numeric::ValueSource::free());
    }
    // Floats and small integers meeting only numbers so far, as push_stored() takes them: none
    // is refused, and each goes in by the same comparison, in order.
    bool takes_floats() const override { return !acc_.scalar; }
    bool push_floats(std::span<const double> xs) override {
        if (acc_.scalar) return false;
        acc_.push_floats(xs);
        return true;
    }
    bool takes_integers() const override { return !acc_.scalar; }
    bool push_integers(std::span<const std::int32_t> xs) override {
        if (acc_.scalar) return false;
        acc_.push_integers(xs);
        return true;
    }
 private:
    std::optional<ElementProperty> answer() const override { return acc_.result(); }
    void restart() override {
        const bool is_max = acc_.is_max;
        acc_ = {};
        acc_.is_max = is_max;
    }
    numeric::ExtremumAccumulator acc_;
};

TResult<std::vector<Traverser>> reduce_run_fold(TraverserContext& ctx, std::vector<Traverser> batch, BarrierFold& fold) {
    std::optional<property_prefetch::Ahead> ahead;
    if (batch.size() > property_prefetch::Ahead::kDistance) ahead.emplace(ctx.graph);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (ahead) ahead->at(batch, i);
        if (auto s = fold.push(ctx, std::move(batch[i])); !s) return std::unexpected(std::move(s.error()));
    }
    return fold.finish(ctx);
}

// IEEE 754 totalOrder as a signed integer key: -NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN.
std::int64_t reduce_total_order_key(double x) {
    auto k = std::bit_cast<std::int64_t>(x);
    return k ^ std::int64_t(std::uint64_t(k >> 63) >> 1);
}

TResult<std::vector<Traverser>> reduce_run_median(TraverserContext& ctx, std::vector<Traverser> batch) {
    std::vector<std::pair<double, std::uint64_t>> pairs;
    pairs.reserve(batch.size());
    std::uint64_t total = 0;
    for (auto& t : batch) {
        auto n = numeric::resolve_value_number(ctx.reader(), std::move(t.value));
        if (!n) return std::unexpected(std::move(n.error()));
        if (!*n) continue;
        // The overflow text speaks of 2^63 - 1; the weight refuses at that bound too.
        if (t.bulk > kReduceI64Max - total) return fail(TraverserError::BulkOverflow{"median"});
        total += t.bulk;
        pairs.emplace_back((*n)->first.as_double(), t.bulk);
    }
    if (pairs.empty()) return std::vector<Traverser>{};
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) {
        return reduce_total_order_key(a.first) < reduce_total_order_key(b.first);
    });
    const auto at = [&](std::uint64_t p) {
        std::uint64_t cumulative = 0;
        for (const auto& [v, w] : pairs) {
            cumulative += w;
            if (cumulative > p) return v;
        }
        return pairs.back().first;
    };
    double m;
    if (total % 2 == 1) {
        m = at((total - 1) / 2);
    } else {
        m = (at(total / 2 - 1) + at(total / 2)) * 0.5;
    }
    return reduce_one_number(ctx, ElementProperty::floating(numeric::positive_zero(m)));
}

constexpr std::string_view kReduceNames[] = {"sum", "mean", "min", "max", "median"};

}  // namespace

void StepReduce::fmt(std::string& out) const {
    out += kReduceNames[static_cast<std::size_t>(reduction_)];
    out += "()";
}

TResult<std::vector<Traverser>> StepReduce::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (reduction_ == Reduction::Median) return reduce_run_median(ctx, std::move(batch));
    return reduce_run_fold(ctx, std::move(batch), *fold());
}

std::unique_ptr<BarrierFold> StepReduce::fold() const {
    switch (reduction_) {
        case Reduction::Sum: return std::make_unique<SumFold>();
        case Reduction::Mean: return std::make_unique<MeanFold>();
        case Reduction::Min: return std::make_unique<ExtremumFold>(false);
        case Reduction::Max: return std::make_unique<ExtremumFold>(true);
        case Reduction::Median: break;
    }
    return nullptr;
}

GraphStep reduce_step(Reduction r) { return GraphStep::make<StepReduce>(kReduceNames[static_cast<std::size_t>(r)], r); }

}  // namespace marrowvine::traversal::step_reduce
