#include "traversal/physical/labelled_math.hpp"

#include <algorithm>
#include <array>
#include <bit>

#include "base/prefetch.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::physical {
namespace {

using graph::AdjRange;
using graph::VertexColumn;
using step::navigation::EdgeLabelTest;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;

// Past this many variables the plain step is left to bind them.
constexpr std::size_t kMostVariables = 16;
// How many ends of the last walk are gathered, their values fetched ahead, before they are read.
constexpr std::size_t kEndsAtOnce = 4096;
constexpr std::size_t kValueAhead = 16;
// How many walks' values are gathered before the expression runs over them as one block (and
// its results go to the barrier's fold).
constexpr std::size_t kRows = 256;

// What a variable's key holds on a vertex, as the math() reads it through its by().
enum class Read : std::uint8_t { Number, Missing, Other };

class Runner {
 public:
    Runner(TraverserContext& ctx, const graph::TraversalGraph& g, const LabelledMath& plan,
           std::span<const GraphStep> at, BarrierFold& fold, const std::function<bool(std::uint64_t)>& checked)
        : ctx_(ctx), g_(g), plan_(plan), at_(at), fold_(fold), checked_(checked),
          math_(dynamic_cast<const step_math::StepMath&>(at[plan.math].map())),
          expr_(*math_.parsed()), width_(plan.places.size()),
          stack_(std::max<std::size_t>(expr_.max_depth(), 1) * kRows), block_(width_ * kRows) {
        for (const std::string& name : plan.keys) {
            const value::ResolvedKey key(name);
            keys_.push_back(key);
            columns_.push_back(key.id() != value::kNoKeyId ? held_vertex_column(ctx_, g_, key) : nullptr);
        }
        for (const std::uint32_t k : plan.walks) {
            const VertexWalkStep& w = *at[k].flat_map().as_vertex_walk();
            walks_.push_back({EdgeLabelTest(g_, w), w.walk() != Walk::In, w.walk() != Walk::Out});
        }
        // The variables each position binds.
        at_place_.resize(plan.walks.size() + 1);
        for (std::size_t j = 0; j < width_; ++j) at_place_[plan.places[j]].push_back(reader(std::uint32_t(j)));
    }

    std::optional<LabelledMathRun> run(std::span<const std::uint32_t> starts) {
        if (width_ > kMostVariables) return std::nullopt;
        if (walks_.empty()) {
            // Each start is a walk of its own, a block of them at a time; a scan's are in slot
            // order, read ahead by the processor.
            for (std::size_t i = 0; i < starts.size(); i += kRows) {
                const std::size_t n = std::min(kRows, starts.size() - i);
                if (!evaluate(&starts[i], nullptr, n, !plan_.scan)) return std::nullopt;
            }
            if (!executor::sample_many(ctx_, starts.size())) return std::nullopt;
        } else {
            slots_.assign(starts.begin(), starts.end());
            values_.resize(slots_.size() * width_);
            kept_.assign(slots_.size(), 1);
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                if (i + kValueAhead < slots_.size()) fetch(0, slots_[i + kValueAhead]);
                if (!bind(0, slots_[i], &values_[i * width_], kept_[i])) return std::nullopt;
            }
        }
        for (std::size_t k = 0; k < walks_.size(); ++k) {
            std::uint64_t length = 0;
            const bool last = k + 1 == walks_.size();
            if (!(last ? walk_last(length) : walk_on(k, length))) return std::nullopt;
            if (!checked_(length) || !executor::sample_many(ctx_, length)) return std::nullopt;
            walked_ += length;
        }
        return LabelledMathRun{walked_, results_};
    }

 private:
    struct WalkRead {
        EdgeLabelTest test;
        bool outs;
        bool ins;
    };

    // How variable `j` is read: from the floats of a column of floats alone, from a column's
    // small integers held as bytes or in full (its other values by their kind), or from the map.
    struct Reader {
        std::uint32_t j = 0;
        const VertexColumn* column = nullptr;
        const std::int8_t* bytes = nullptr;
        const double* floats = nullptr;
    };

    Reader reader(std::uint32_t j) const {
        Reader r{j, columns_[j].get()};
        if (r.column && r.column->floats_only) {
            r.floats = r.column->floats.data();
        } else if (r.column && r.column->values.empty()) {
            r.bytes = r.column->bytes.data();
        }
        return r;
    }

    // What the key of `r`'s variable holds on the vertex in `slot`, into `x` where it is a number.
    [[gnu::always_inline]] Read read(const Reader& r, std::uint32_t slot, double& x) const {
        if (r.floats) {
            // A column of floats alone says it all in its floats.
            if (std::bit_cast<std::uint64_t>(r.floats[slot]) == VertexColumn::kNoFloat) return Read::Missing;
            x = r.floats[slot];
            return Read::Number;
        }
        if (const VertexColumn* column = r.column) {
            if (r.bytes) {
                if (const std::int8_t v = r.bytes[slot]; v != VertexColumn::kNotHeldByte) [[likely]] {
                    x = double(v);
                    return Read::Number;
                }
            } else if (const std::int32_t v = column->values[slot]; v != VertexColumn::kNotHeld) {
                x = double(v);
                return Read::Number;
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == VertexColumn::kAbsent) return Read::Missing;
            if (kind == VertexColumn::kFloat) {
                x = column->float_at(slot);
                return Read::Number;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(keys_[r.j]) : nullptr;
        if (!stored) return Read::Missing;
        if (!stored->is_number()) return Read::Other;
        const value::Number& n = stored->number();
        x = n.is_int() ? double(n.as_int()) : n.as_float();
        return Read::Number;
    }

    static void fetch(const VertexColumn& column, std::uint32_t slot) { base::prefetch(column.value_address(slot)); }

    void fetch(std::size_t place, std::uint32_t slot) const {
        for (const Reader& r : at_place_[place]) {
            if (r.floats) {
                base::prefetch(&r.floats[slot]);
            } else if (r.column) {
                base::prefetch(r.column->value_address(slot));
            }
        }
    }

    // Binds the variables of `place` on the vertex in `slot` into `values`; `kept` falls to 0
    // where one holds nothing (the math() drops the walk). False where a value is no number:
    // the plain step fails there, unless another variable drops the walk first.
    [[gnu::always_inline]] bool bind(std::size_t place, std::uint32_t slot, double* values,
                                     std::uint8_t& kept) const {
        for (const Reader& reader : at_place_[place]) {
            const Read r = read(reader, slot, values[reader.j]);
            if (r == Read::Other) return false;
            if (r == Read::Missing) kept = 0;
        }
        return true;
    }

    // The walk `k`, not the last, from every walk so far: each end carries the values bound so far.
    bool walk_on(std::size_t k, std::uint64_t& length) {
        WalkRead& w = walks_[k];
        std::vector<std::uint32_t> slots;
        std::vector<double> values;
        std::vector<std::uint8_t> kept;
        std::size_t checked_at = 0;
        if (!w.test.none()) {
            for (std::size_t i = 0; i < slots_.size(); ++i) {
                const auto each = [&](AdjRange range) {
                    for (const graph::AdjEntry& e : range) {
                        if (!w.test.all() && !w.test.pass(e)) continue;
                        slots.push_back(e.other);
                        values.insert(values.end(), values_.begin() + std::ptrdiff_t(i * width_),
                                      values_.begin() + std::ptrdiff_t((i + 1) * width_));
                        kept.push_back(kept_[i]);
                    }
                };
                if (w.outs) each(g_.out_edges_at(slots_[i]));
                if (w.ins) each(g_.in_edges_at(slots_[i]));
                // The plain run checks the whole output; past a share of it, so may this.
                if (slots.size() - checked_at >= kEndsAtOnce) {
                    if (!checked_(slots.size())) return false;
                    checked_at = slots.size();
                }
            }
        }
        length = slots.size();
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (i + kValueAhead < slots.size()) fetch(k + 1, slots[i + kValueAhead]);
            if (!bind(k + 1, slots[i], &values[i * width_], kept[i])) return false;
        }
        slots_ = std::move(slots);
        values_ = std::move(values);
        kept_ = std::move(kept);
        return true;
    }

    // The last walk: each end binds the last position's variables and runs the expression.
    bool walk_last(std::uint64_t& length) {
        WalkRead& w = walks_.back();
        if (w.test.none()) return true;
        const auto fetch_arrays = [](AdjRange range) {
            if (!range.empty()) base::prefetch(&range[0]);
        };
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (i + 8 < slots_.size()) {
                if (w.outs) fetch_arrays(g_.out_edges_at(slots_[i + 8]));
                if (w.ins) fetch_arrays(g_.in_edges_at(slots_[i + 8]));
            }
            const auto each = [&](AdjRange range) {
                for (const graph::AdjEntry& e : range) {
                    if (!w.test.all() && !w.test.pass(e)) continue;
                    ++length;
                    if (kept_[i]) {
                        end_slots_.push_back(e.other);
                        end_from_.push_back(std::uint32_t(i));
                    }
                }
            };
            if (w.outs) each(g_.out_edges_at(slots_[i]));
            if (w.ins) each(g_.in_edges_at(slots_[i]));
            if (end_slots_.size() >= kEndsAtOnce && !take_ends()) return false;
        }
        return take_ends();
    }

    bool take_ends() {
        const std::size_t n = end_slots_.size();
        for (std::size_t e = 0; e < n; e += kRows) {
            if (!evaluate(&end_slots_[e], &end_from_[e], std::min(kRows, n - e), true)) return false;
        }
        if (!executor::sample_many(ctx_, n)) return false;
        end_slots_.clear();
        end_from_.clear();
        return true;
    }

    // Reads `r`'s variable on the vertices in `slots` into `to`, clearing `kept` where the key
    // holds nothing; `ahead`: the slots are scattered, their values fetched ahead. False where a
    // value is no number.
    bool read_column(const Reader& r, const std::uint32_t* slots, std::size_t n, bool ahead, double* to,
                     std::uint8_t* kept) const {
        if (r.floats) {
            for (std::size_t i = 0; i < n; ++i) {
                if (ahead && i + kValueAhead < n) base::prefetch(&r.floats[slots[i + kValueAhead]]);
                const double x = r.floats[slots[i]];
                to[i] = x;
                kept[i] &= std::uint8_t(std::bit_cast<std::uint64_t>(x) != VertexColumn::kNoFloat);
            }
            return true;
        }
        if (r.bytes) {
            bool bytes = true;
            for (std::size_t i = 0; i < n; ++i) {
                if (ahead && i + kValueAhead < n) base::prefetch(&r.bytes[slots[i + kValueAhead]]);
                const std::int8_t v = r.bytes[slots[i]];
                to[i] = double(v);
                bytes &= v != VertexColumn::kNotHeldByte;
            }
            if (bytes) return true;
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (ahead && r.column && i + kValueAhead < n) fetch(*r.column, slots[i + kValueAhead]);
            const Read read = this->read(r, slots[i], to[i]);
            if (read == Read::Other) return false;
            if (read == Read::Missing) kept[i] = 0;
        }
        return true;
    }

    // The `n` walks ending on the vertices in `slots` (the values bound before them those of
    // the walks `from` names, none for walks of one position): the last position's variables
    // read, the expression run over the walks every variable holds a value for, and their
    // results into the barrier's fold in order.
    bool evaluate(const std::uint32_t* slots, const std::uint32_t* from, std::size_t n, bool ahead) {
        std::array<std::uint8_t, kRows> kept;
        std::fill_n(kept.begin(), n, std::uint8_t{1});
        if (from) {
            for (std::size_t i = 0; i < n; ++i) {
                const double* before = &values_[std::size_t(from[i]) * width_];
                for (std::size_t j = 0; j < width_; ++j) block_[j * kRows + i] = before[j];
            }
        }
        for (const Reader& r : at_place_[from ? walks_.size() : 0]) {
            if (!read_column(r, slots, n, ahead, &block_[r.j * kRows], kept.data())) return false;
        }
        // A walk some variable holds nothing for is dropped: the rows after it close up.
        std::size_t rows = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!kept[i]) continue;
            if (rows != i) {
                for (std::size_t j = 0; j < width_; ++j) block_[j * kRows + rows] = block_[j * kRows + i];
            }
            ++rows;
        }
        // A record without the key: the math() finds no variable of that name.
        if (rows < n && plan_.projected) return false;
        if (rows == 0) return true;
        if (!expr_.run_rows(block_.data(), kRows, rows, std::span<double>(stack_), out_.data())) return false;
        // As the step stores it: zero as +0.0.
        for (std::size_t i = 0; i < rows; ++i) out_[i] = out_[i] == 0.0 ? 0.0 : out_[i];
        const std::span<const double> xs(out_.data(), rows);
        results_ += rows;
        if (fold_.takes_floats()) return fold_.push_floats(xs);
        for (const double x : xs) {
            const auto pushed = fold_.push_stored(ctx_, value::ElementProperty::floating(x), 1);
            if (!pushed || !pushed->has_value()) return false;
        }
        return true;
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    const LabelledMath& plan_;
    std::span<const GraphStep> at_;
    BarrierFold& fold_;
    const std::function<bool(std::uint64_t)>& checked_;
    const step_math::StepMath& math_;
    const value::math_expr::MathExpr& expr_;
    const std::size_t width_;
    std::vector<double> stack_;
    std::vector<value::ResolvedKey> keys_;
    std::vector<std::shared_ptr<const VertexColumn>> columns_;
    std::vector<WalkRead> walks_;
    std::vector<std::vector<Reader>> at_place_;
    // The walks so far: where each stands, the values bound so far (width_ a walk) and
    // whether every variable bound so far holds a value.
    std::vector<std::uint32_t> slots_;
    std::vector<double> values_;
    std::vector<std::uint8_t> kept_;
    // The last walk's ends and the walks each goes on from.
    std::vector<std::uint32_t> end_slots_;
    std::vector<std::uint32_t> end_from_;
    // A block of walks' values: variable j of row i at block_[j * kRows + i].
    std::vector<double> block_;
    std::array<double, kRows> out_{};
    std::uint64_t walked_ = 0;
    std::uint64_t results_ = 0;
};

// The folding barrier right after the math() at `m` and its by() modulators: sum(), mean(), min()
// or max(), read by no count() (which a fused count would take); its place, or none.
std::optional<std::size_t> reduction_after(std::span<const GraphStep> steps, std::size_t m) {
    const std::size_t r = step_after(steps, m);
    if (r >= steps.size() || !steps[r].is(StepKind::Barrier) || steps[r].has_effects()) return std::nullopt;
    if (r + 1 < steps.size() && (steps[r + 1].is(StepKind::Modulator) || steps[r + 1].is(StepKind::Count))) {
        return std::nullopt;
    }
    const auto* reduce = dynamic_cast<const step_reduce::StepReduce*>(&steps[r].barrier());
    if (!reduce || reduce->reduction() == step_reduce::Reduction::Median) return std::nullopt;
    return r;
}

bool modulated(std::span<const GraphStep> steps, std::size_t i) {
    return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator);
}

// Whether the head at `h` may be the vertex scan right before it, which hands its vertices over
// with no traverser made.
bool scan_before(std::span<const GraphStep> steps, std::size_t h) {
    return h == 1 && steps[0].is(StepKind::Init) && !steps[0].has_effects() && !modulated(steps, 0) &&
           dynamic_cast<const StepV*>(&steps[0].init()) && !steps[0].init().is_count_only() &&
           !steps[0].init().is_group_count_by_label();
}

}  // namespace

std::optional<std::pair<std::size_t, LabelledMath>> plan_labelled_math(std::span<const GraphStep> steps,
                                                                       std::size_t m) {
    if (m < 2 || m >= steps.size() || !steps[m].is(StepKind::Map) || steps[m].has_effects()) return std::nullopt;
    const auto* math = dynamic_cast<const step_math::StepMath*>(&steps[m].map());
    const auto keys = math ? math->keys_by_variable() : std::nullopt;
    const auto r = keys ? reduction_after(steps, m) : std::nullopt;
    if (!r) return std::nullopt;
    // Back from the math(): walks and as() steps of one label.
    std::size_t h = m;
    while (h > 1 && !steps[h - 1].has_effects() && !modulated(steps, h - 1) &&
           (!single_label(steps[h - 1]).empty() || walk_to_vertices(steps[h - 1]))) {
        --h;
    }
    if (h == m) return std::nullopt;
    LabelledMath plan;
    if (scan_before(steps, h)) {
        plan.scan = true;
        h = 0;
    }
    std::vector<std::pair<std::string_view, std::uint32_t>> set;  // each label's latest place
    for (std::size_t k = h + (plan.scan ? 1 : 0); k < m; ++k) {
        if (const std::string_view label = single_label(steps[k]); !label.empty()) {
            set.emplace_back(label, std::uint32_t(plan.walks.size()));
        } else {
            plan.walks.push_back(std::uint32_t(k - h));
        }
    }
    if (plan.walks.empty()) return std::nullopt;
    const auto& names = math->parsed()->names();
    for (std::size_t j = 0; j < names.size(); ++j) {
        if (names[j] == "_") {
            plan.places.push_back(std::uint32_t(plan.walks.size()));
        } else {
            // The most recent position labelled so wins.
            const auto it = std::find_if(set.rbegin(), set.rend(), [&](const auto& s) { return s.first == names[j]; });
            if (it == set.rend()) return std::nullopt;
            plan.places.push_back(it->second);
            plan.labels.push_back(names[j]);
        }
        plan.keys.emplace_back((*keys)[j]);
    }
    plan.math = std::uint32_t(m - h);
    plan.reduce = std::uint32_t(*r - h);
    return std::pair(h, std::move(plan));
}

std::optional<std::pair<std::size_t, LabelledMath>> plan_projected_math(std::span<const GraphStep> steps,
                                                                        std::size_t m) {
    if (m < 2 || m >= steps.size() || !steps[m].is(StepKind::Map) || steps[m].has_effects()) return std::nullopt;
    const auto* math = dynamic_cast<const step_math::StepMath*>(&steps[m].map());
    const auto r = math && math->reads_names_plainly() ? reduction_after(steps, m) : std::nullopt;
    if (!r) return std::nullopt;
    // The project() and its by() modulators right before.
    std::size_t p = m - 1;
    while (p > 0 && steps[p].is(StepKind::Modulator)) --p;
    if (p == 0 || !steps[p].is(StepKind::Map) || steps[p].has_effects()) return std::nullopt;
    const auto* project = dynamic_cast<const map_steps::StepProject*>(&steps[p].map());
    if (!project || project->by_error() || project->bys().empty() || !project->record_keys()) return std::nullopt;
    const auto& record = *project->record_keys();
    const auto& bys = project->bys();
    std::vector<std::string_view> names, keys;
    for (std::size_t i = 0; i < record.size(); ++i) {
        const auto* by = bys[i % bys.size()].as<By::Property>();
        if (!by || by->key.empty() || value::is_element_key(by->key)) return std::nullopt;
        names.push_back(record[i].view());
        keys.push_back(by->key);
    }
    LabelledMath plan;
    plan.projected = true;
    const std::size_t h = scan_before(steps, p) ? 0 : p;
    plan.scan = h == 0;
    for (const std::string& name : math->parsed()->names()) {
        // Only the first of keys of one name is read.
        const auto at = std::find(names.begin(), names.end(), name);
        if (at == names.end()) return std::nullopt;
        plan.places.push_back(0);
        plan.keys.emplace_back(keys[std::size_t(at - names.begin())]);
    }
    plan.math = std::uint32_t(m - h);
    plan.reduce = std::uint32_t(*r - h);
    return std::pair(h, std::move(plan));
}

std::optional<LabelledMathRun> run_labelled_math(TraverserContext& ctx, const graph::TraversalGraph& g,
                                                 const LabelledMath& plan, std::span<const GraphStep> at,
                                                 std::span<const std::uint32_t> starts, BarrierFold& fold,
                                                 const std::function<bool(std::uint64_t)>& checked) {
    Runner runner(ctx, g, plan, at, fold, checked);
    return runner.run(starts);
}

}  // namespace marrowvine::traversal::physical
