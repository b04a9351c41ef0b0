// The existence fold's probe of one child over many start vertices.
#pragma once

#include "traversal/physical/reduced_test.hpp"
#include "traversal/physical/walk_fold_run.hpp"

namespace marrowvine::traversal::step::navigation {
namespace walk_fold_run {
namespace {

// One child of an existence stage, made ready once for a pass over many start vertices:
// the child's walk from a start and the tests on the ends it reaches, newest end first,
// up to the first end that passes them all. Each entry's label tag answers the walk's
// label test and the ends' dense tags or the key's column most end tests, so that a start
// costs its entries and the ends it tests, and nothing is copied. Where the plain run's
// checks on the walk's whole output would fail, or a test cannot answer, it answers none.
class ExistsProbe {
 public:
    // `starts`: how many start vertices the pass will test.
    ExistsProbe(TraverserContext& ctx, const TraversalGraph& g, const AnonymousTraversal& child, std::size_t starts)
        : ctx_(ctx), g_(g), steps_{child.steps}, walk_(probe_walk(child)), test_(g, walk_.label_list()) {
        if (edge_key_planned(child)) {
            // Where no edge's map holds the keys (as counts kept already say), the key tests give
            // every walked edge the plan's verdict: the walk's first entry decides. Where a map may
            // hold one, each edge's is read the plain way.
            const WalkExistsPlan& plan = *child.existence_fold;
            found_ = *plan.edge_verdict;
            const StepsAt at{child.steps};
            for (std::size_t k = 1; k < plan.stages.size(); ++k) {
                declines_ = declines_ || !step::filter::edges_lack_key(g, at.filter(plan.stages[k]), false);
            }
            if (starts >= g.vertex_slot_count() / kPresenceShare) take_presence();
            return;
        }
        if (child.level_runs & physical::kReducedTestRun) {
            take_reduced(child);
            return;
        }
        if (!existence_planned(child)) {
            take_count_tests(child);
            return;
        }
        const std::span<const Stage> stages = child.existence_fold->stages;
        for (std::size_t s = 1; s < stages.size(); ++s) {
            if (stages[s].kind == StageKind::Walk) {
                // A later walk: the walks run depth first, each segment its walk and the tests
                // on its ends, the first segment the probe's own.
                if (deep_.empty()) deep_.push_back(Segment{&walk_, test_, std::move(ends_), false, std::nullopt});
                const VertexWalkStep& w = steps_.walk(stages[s]);
                deep_.push_back(Segment{&w, EdgeLabelTest(g, w.label_list()), {}, false, std::nullopt});
                continue;
            }
            const GraphStepFilter& f = steps_.filter(stages[s]);
            EndTest end;
            end.filter = &f;
            if (stages[s].kind == StageKind::Labels) {
                end.kind = EndTest::Labels;
                end.labels.emplace(g, f);
            } else if (stages[s].kind == StageKind::Number) {
                end.kind = EndTest::Number;
                end.key.emplace((*f.stored_number_test()).key);
            } else if (auto equal = f.property_equality()) {
                // has(key, value): the stored value equals the value.
                end.kind = EndTest::Equal;
                end.key.emplace(equal->key);
                end.value = std::move(equal->value);
                if (const value::Number* n = end.value.number_if(); n && n->is_int()) end.integer = n->as_int();
            } else if (const auto* presence = dynamic_cast<const step::filter::StepHasPresence*>(&f)) {
                // has(key), has_not(key): the key's column says whether a vertex holds it.
                end.kind = EndTest::Presence;
                end.present = presence->present();
                end.never_held = presence->never_held();
                end.key.emplace(presence->keys()->front());
            }
            // Any other filter, a nested existence filter too, runs as the plain run runs it.
            if (end.key) end.column = g.vertex_column(end.key->id());
            if (!deep_.empty()) {
                deep_.back().tags |= end.kind == EndTest::Labels;
                deep_.back().ends.push_back(std::move(end));
                continue;
            }
            tags_ |= end.kind == EndTest::Labels;
            ends_.push_back(std::move(end));
        }
        if (const auto at = child.existence_fold->values) {
            const auto* values = steps_[*at].flat_map().as_values();
            EndTest end;
            end.kind = EndTest::Values;
            end.key = values->single_key();
            if (!end.key) end.key.emplace(values->keys()->front());
            end.column = g.vertex_column(end.key->id());
            for (std::size_t i = *at + 1; i < child.steps.size(); ++i) {
                end.tests.push_back(static_cast<const step::filter::StepValuePredicate*>(&child.steps[i].filter()));
            }
            (deep_.empty() ? ends_ : deep_.back().ends).push_back(std::move(end));
        }
        if (!deep_.empty()) {
            deep_[0].tags = tags_;
            declines_ = !deep_bounded();
            if (!declines_) learn_deep(starts);
            return;
        }
        // Making the presence reads every array once: worth it for a pass over a good share of them.
        if (ends_.empty() && starts >= g.vertex_slot_count() / kPresenceShare) take_presence();
    }

    // Whether the child yields from the start vertex in `slot`.
    std::optional<bool> at(std::uint32_t slot) {
        if (declines_) [[unlikely]]
            return std::nullopt;
        if (presence_) {
            // A labelled walk alone: the vertex's label bits answer, a vertex a sample.
            const std::uint8_t bits = (walk_.walk() != Walk::In ? presence_->out[slot] : 0) |
                                      (walk_.walk() != Walk::Out ? presence_->in[slot] : 0);
            if (++unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
            return (bits & wanted_) != 0 && found_;
        }
        if (reduced_) [[unlikely]]
            return reduced_at(slot);
        // A counted child takes no presence, and tests the count of a walk no entry passes too.
        if (counted_) return counted_at(slot);
        if (!deep_.empty()) return reach(0, slot);
        if (test_.none()) return false;
        const AdjRange outs = walk_.walk() != Walk::In ? g_.out_edges_at(slot) : AdjRange();
        const AdjRange ins = walk_.walk() != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
        // The checks grow with the length: one that passed passes every shorter walk.
        const std::uint64_t length = std::uint64_t{outs.size()} + ins.size();
        if (length > checked_upto_) {
            if (!within_limits(ctx_, length)) return std::nullopt;
            checked_upto_ = length;
        }
        const auto& slots = g_.slots();
        if (ends_.size() == 1 && ends_[0].kind != EndTest::Plain) {
            if (unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
            EndTest& end = ends_[0];
            const auto fetch = [&](std::uint32_t other) { fetch_end(slots, other); };
            switch (end.kind) {
                case EndTest::Labels:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) -> std::optional<bool> {
                        return end.labels->pass(other);
                    });
                case EndTest::Number:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) { return number_at(end, other); });
                case EndTest::Values:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) { return values_at(end, other); });
                case EndTest::Presence:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) -> std::optional<bool> {
                        return presence_at(end, other);
                    });
                default:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) -> std::optional<bool> {
                        return equal_at(end, other);
                    });
            }
        }
        for (const AdjRange& range : {outs, ins}) {
            if (!ends_.empty()) {
                for (std::size_t k = 0; k < range.size() && k < kTagAhead; ++k) fetch_end(slots, range[k].other);
            }
            for (std::size_t k = 0; k < range.size(); ++k) {
                if (!ends_.empty() && k + kTagAhead < range.size()) fetch_end(slots, range[k + kTagAhead].other);
                if (++unsampled_ == kSampleEvery) {
                    unsampled_ = 0;
                    if (!executor::sample_many(ctx_, kSampleEvery)) return std::nullopt;
                }
                const graph::AdjEntry& e = range[k];
                if (!test_.all() && !test_.pass(e)) continue;
                const auto passes = end_passes(ends_, e.other);
                if (!passes) return std::nullopt;
                if (*passes) return found_;
            }
        }
        return false;
    }

    // at() for a walk with one end test read from dense arrays (`passes`, which `fetch`
    // fetches for a few entries ahead), the commonest child: the entries and those arrays
    // alone, the deadline sampled once an array rather than once an entry.
    template <class Fetch, class Passes>
    std::optional<bool> single_at(AdjRange outs, AdjRange ins, Fetch fetch, Passes passes) {
        const bool all = test_.all();
        for (const AdjRange& range : {outs, ins}) {
            const std::size_t n = range.size();
            for (std::size_t k = 0; k < n && k < kTagAhead; ++k) fetch(range[k].other);
            for (std::size_t k = 0; k < n; ++k) {
                if (k + kTagAhead < n) fetch(range[k + kTagAhead].other);
                const graph::AdjEntry& e = range[k];
                if (!all && !test_.pass(e)) continue;
                const std::optional<bool> ok = passes(e.other);
                if (!ok) return std::nullopt;
                if (*ok) {
                    unsampled_ += k + 1;
                    return true;
                }
            }
            unsampled_ += n;
        }
        return false;
    }

    // A walk whose labels all have bits in the graph's edge label presence, where no start's
    // arrays are long enough to fail the plain run's checks, is answered from the presence.
    void take_presence() {
        const auto& labels = walk_.label_list();
        if (!labels || labels->empty()) return;
        std::uint8_t wanted = 0;
        for (const std::string& name : *labels) {
            // A label no element ever carried is on no edge.
            const auto number = g_.label_number(name);
            if (!number) continue;
            if (*number >= graph::EdgeLabelPresence::kLabels) return;
            wanted |= std::uint8_t(1u << *number);
        }
        auto presence = g_.edge_label_presence();
        if (!presence || presence->size() != g_.vertex_slot_count()) return;
        const std::uint64_t longest = presence->longest.of(walk_.walk() != Walk::In, walk_.walk() != Walk::Out);
        if (!within_limits(ctx_, longest)) return;
        presence_ = std::move(presence);
        wanted_ = wanted;
    }

    // Whether at() reads the start's slot and arrays (a count from the kept degrees, or the
    // presence bits, read neither).
    bool reads_arrays() const {
        if (presence_) return false;
        return !counted_ || (!degrees_ && !label_counts_ && !count_test_->none());
    }
    // Asks for what at() will read of the start in `slot`, when it reads no arrays.
    void fetch(std::uint32_t slot) const {
        const bool outs = walk_.walk() != Walk::In, ins = walk_.walk() != Walk::Out;
        if (presence_) {
            if (outs) base::prefetch(&presence_->out[slot]);
            if (ins) base::prefetch(&presence_->in[slot]);
        } else if (degrees_) {
            if (outs) base::prefetch(&degrees_->out[slot]);
            if (ins) base::prefetch(&degrees_->in[slot]);
        } else if (label_counts_) {
            const std::size_t row = std::size_t{slot} * label_counts_->width;
            if (outs) base::prefetch(&label_counts_->out[row]);
            if (ins) base::prefetch(&label_counts_->in[row]);
        }
    }

    // Whether at() answers by counting the walk (take_count_tests()).
    bool counts() const { return counted_ && !declines_; }
    // at() for such a probe, in line: a count met before is answered by its verdict, with the
    // same sampling; any other by counted_at(). Over many starts a few small counts recur.
    [[gnu::always_inline]] std::optional<bool> count_at(std::uint32_t slot) {
        const std::optional<std::uint64_t> n = walk_count(slot);
        if (!n) return std::nullopt;
        // A verdict is kept only for a count that met the checks count_verdict() makes first.
        if (*n < verdicts_.size() && verdicts_[*n] >= 0) [[likely]] {
            if (++unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
            return verdicts_[*n] != 0;
        }
        return count_verdict(*n);
    }

    // Samples the entries read since the last sample; false when the deadline passed.
    bool flush() {
        const std::uint64_t n = std::exchange(unsampled_, 0);
        return executor::sample_many(ctx_, n).has_value();
    }

 private:
    struct EndTest {
        enum Kind : std::uint8_t { Labels, Number, Equal, Values, Presence, Plain };
        Kind kind = Plain;
        // Presence: has(key) rather than has_not(key), and whether no map holds the key.
        bool present = true;
        bool never_held = false;
        const GraphStepFilter* filter = nullptr;
        std::optional<VertexLabelTest> labels;
        std::optional<value::ResolvedKey> key;
        value::ElementProperty value;
        std::optional<std::int64_t> integer;  // the value, when it is an integer
        std::shared_ptr<const graph::VertexColumn> column;
        // Values: the is() tests of the key's value.
        absl::InlinedVector<const step::filter::StepValuePredicate*, 1> tests;
    };

    void fetch_end(const TraversalGraph::Slots& slots, std::uint32_t other) const {
        if (tags_) {
            slots.prefetch_vertex_tag(other);
        } else if (ends_[0].kind == EndTest::Presence && ends_[0].column) {
            base::prefetch(&ends_[0].column->kinds[other]);
        } else if (ends_[0].column) {
            prefetch_held(*ends_[0].column, other, !ends_[0].column->floats.empty() || !ends_[0].column->codes.empty());
        } else {
            slots.prefetch_vertex_slot(other);
        }
    }

    std::optional<bool> end_passes(std::span<EndTest> ends, std::uint32_t slot) {
        for (EndTest& end : ends) {
            std::optional<bool> ok;
            switch (end.kind) {
                case EndTest::Labels:
                    ok = end.labels->pass(slot);
                    break;
                case EndTest::Number: ok = number_at(end, slot); break;
                case EndTest::Equal: ok = equal_at(end, slot); break;
                case EndTest::Values: ok = values_at(end, slot); break;
                case EndTest::Presence: ok = presence_at(end, slot); break;
                case EndTest::Plain: ok = vertex_through_filter(ctx_, g_, *end.filter, slot); break;
            }
            if (!ok || !*ok) return ok;
        }
        return true;
    }

    // With a merge between its walks (the optimizer puts one there), the plain run makes each
    // walk's whole output from a start at once and meets the checks on it, and every test on
    // each end, where the probe stops at the first end that passes. So it answers only where
    // the longest arrays cannot take an output past the limits, and every end test is one
    // that cannot fail.
    bool deep_bounded() const {
        for (const Segment& seg : deep_) {
            for (const EndTest& end : seg.ends) {
                if (end.kind == EndTest::Plain || end.kind == EndTest::Values) return false;
            }
        }
        const auto degrees = g_.vertex_degrees();
        if (!degrees || degrees->size() != g_.vertex_slot_count()) return false;
        std::uint64_t bound = 1;
        for (const Segment& seg : deep_) {
            const Walk w = seg.walk->walk();
            bound = base::sat_mul(bound, degrees->longest.of(w != Walk::In, w != Walk::Out));
            if (!within_limits(ctx_, bound)) return false;
        }
        return true;
    }

    // For a pass over more than a few starts: whether the walks of the segments from each
    // after the first on reach a passing end from a slot, which hangs on the slot alone, is
    // learnt once per slot. Over a good share of the slots every live slot's is learnt up
    // front, the last segment's first, each pass in slot order; else on a slot's first visit.
    // A pass the deadline stops leaves the rest to be found as they are visited.
    void learn_deep(std::size_t starts) {
        const std::uint32_t slots = g_.vertex_slot_count();
        if (!physical::SlotVerdicts::memo_pays(starts, slots)) return;
        for (std::size_t k = 1; k < deep_.size(); ++k) deep_[k].learnt.emplace().reset(slots);
        if (!physical::SlotVerdicts::precompute_pays(starts, slots)) return;
        for (std::size_t k = deep_.size() - 1; k >= 1; --k) {
            const Walk w = deep_[k].walk->walk();
            const bool learnt = deep_[k].learnt->learn_all(
                [&](std::uint32_t s) { return g_.vertex_slot_occupied(s); },
                [&](std::uint32_t s) {
                    if (w != Walk::In) fetch_leading(g_.out_edges_at(s), kTagAhead);
                    if (w != Walk::Out) fetch_leading(g_.in_edges_at(s), kTagAhead);
                },
                [&](std::uint32_t s) { return reach(k, s); },
                [&] { return ctx_.deadline && !ctx_.deadline->check(); });
            if (!learnt) return;
        }
    }

    // Whether the walks of the segments from `k` on, from the vertex in `slot`, reach an end
    // that passes every test, depth first as the plain run tries them, up to the first such
    // end. Each walk's length is held to the checks the probe's one walk is.
    std::optional<bool> reach(std::size_t k, std::uint32_t slot) {
        Segment& seg = deep_[k];
        if (seg.test.none()) return false;
        const Walk w = seg.walk->walk();
        const AdjRange outs = w != Walk::In ? g_.out_edges_at(slot) : AdjRange();
        const AdjRange ins = w != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
        const std::uint64_t length = std::uint64_t{outs.size()} + ins.size();
        if (length > checked_upto_) {
            if (!within_limits(ctx_, length)) return std::nullopt;
            checked_upto_ = length;
        }
        const bool last = k + 1 == deep_.size();
        const auto& slots = g_.slots();
        // What is read of an end next: its tag for a label test, else its slot (its arrays'
        // heads, or its map).
        const auto fetch = [&](std::uint32_t other) {
            if (seg.tags) {
                slots.prefetch_vertex_tag(other);
            } else if (!last || !seg.ends.empty()) {
                slots.prefetch_vertex_slot(other);
            }
        };
        for (const AdjRange& range : {outs, ins}) {
            const std::size_t n = range.size();
            for (std::size_t i = 0; i < n && i < kTagAhead; ++i) fetch(range[i].other);
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kTagAhead < n) fetch(range[i + kTagAhead].other);
                if (++unsampled_ == kSampleEvery) {
                    unsampled_ = 0;
                    if (!executor::sample_many(ctx_, kSampleEvery)) return std::nullopt;
                }
                const graph::AdjEntry& e = range[i];
                if (!seg.test.all() && !seg.test.pass(e)) continue;
                const auto passes = end_passes(seg.ends, e.other);
                if (!passes) return std::nullopt;
                if (!*passes) continue;
                if (last) return true;
                const auto deeper =
                    deep_[k + 1].learnt
                        ? deep_[k + 1].learnt->at(e.other, [&](std::uint32_t s) { return reach(k + 1, s); })
                        : reach(k + 1, e.other);
                if (!deeper || *deeper) return deeper;
            }
        }
        return false;
    }

    std::optional<bool> number_at(const EndTest& end, std::uint32_t slot) {
        const auto test = *end.filter->stored_number_test();
        if (end.column) {
            if (const std::int32_t v = end.column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return test.predicate.test_stored_number(value::Number::integer(v));
            }
            const std::uint8_t kind = end.column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kFloat) {
                return test.predicate.test_stored_number(value::Number::floating(end.column->float_at(slot)));
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*end.key) : nullptr;
        if (!stored) return false;
        if (stored->is_number()) return test.predicate.test_stored_number(stored->number());
        return vertex_through_filter(ctx_, g_, *end.filter, slot);
    }

    // Whether the value the vertex in `slot` holds under the key passes the is() tests, as
    // values() then is() keep it; none where a test fails.
    std::optional<bool> values_at(const EndTest& end, std::uint32_t slot) {
        const auto passes = [&](const value::ElementProperty& v) -> std::optional<bool> {
            for (const step::filter::StepValuePredicate* is : end.tests) {
                auto kept = is->test_stored(ctx_, v);
                if (!kept) return std::nullopt;
                if (!*kept) return false;
            }
            return true;
        };
        if (end.column) {
            if (const std::int32_t v = end.column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return passes(value::ElementProperty::integer(v));
            }
            switch (end.column->kinds[slot]) {
                case graph::VertexColumn::kAbsent: return false;
                case graph::VertexColumn::kFloat:
                    return passes(value::ElementProperty::floating(end.column->float_at(slot)));
                case graph::VertexColumn::kText: return passes(end.column->text_at(slot));
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*end.key) : nullptr;
        if (!stored) return false;
        return passes(*stored);
    }

    bool presence_at(const EndTest& end, std::uint32_t slot) const {
        if (end.never_held) return !end.present;
        if (end.column) return (end.column->kinds[slot] != graph::VertexColumn::kAbsent) == end.present;
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        return (props && props->contains(*end.key)) == end.present;
    }

    bool equal_at(const EndTest& end, std::uint32_t slot) const {
        if (end.column) {
            if (const std::int32_t v = end.column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return end.integer ? v == *end.integer : value::ElementProperty::integer(v).eq(end.value);
            }
            switch (end.column->kinds[slot]) {
                case graph::VertexColumn::kAbsent: return false;
                case graph::VertexColumn::kFloat:
                    return value::ElementProperty::floating(end.column->float_at(slot)).eq(end.value);
                case graph::VertexColumn::kText: return end.column->text_at(slot).eq(end.value);
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*end.key) : nullptr;
        return stored && stored->eq(end.value);
    }

    static const VertexWalkStep& probe_walk(const AnonymousTraversal& child) {
        if (existence_planned(child)) return StepsAt{child.steps}.walk(child.existence_fold->stages[0]);
        return *child.steps[0].flat_map().as_vertex_walk();
    }

    // A reduced child (physical/reduced_test.hpp): the kernel folds each start's values, the
    // child's is() steps test the value. Where no kernel may open, the plain run answers.
    void take_reduced(const AnonymousTraversal& child) {
        reduced_ = physical::open_child_fold(ctx_, child);
        declines_ = !reduced_;
        reduced_tests_ = std::span(child.steps).subspan(physical::reduced_test_end(child.steps) + 1);
    }

    // at() for a reduced child: out of line, one start's fold is a walk of its own.
    [[gnu::noinline]] std::optional<bool> reduced_at(std::uint32_t slot) {
        const auto v = physical::child_fold_value(*reduced_, g_.vertex_handle_at(slot));
        if (!v) return std::nullopt;
        return physical::reduced_verdict(ctx_, reduced_tests_, *v);
    }

    // A counted child: the count is read from the kept degrees where the walk crosses every
    // entry, from the kept label degrees where its labels all have columns there, and from the
    // entries' tags otherwise.
    void take_count_tests(const AnonymousTraversal& child) {
        counted_ = true;
        for (std::size_t i = 2; i < child.steps.size(); ++i) {
            count_tests_.push_back(static_cast<const step::filter::StepValuePredicate*>(&child.steps[i].filter()));
        }
        verdicts_.fill(-1);
        count_test_.emplace(g_, walk_);
        if (count_test_->all()) {
            degrees_ = g_.vertex_degrees();
            if (degrees_ && degrees_->size() != g_.vertex_slot_count()) degrees_.reset();
        } else if (!count_test_->none()) {
            label_counts_ = g_.edge_label_degrees();
            if (label_counts_ && !count_test_->take_counts(*label_counts_)) label_counts_.reset();
        }
    }

    // at() for a counted child: the count the child's count() makes of the walk from `slot`,
    // under the limits the plain run holds that count to, then its tests, each count's verdict
    // found once where it is small.
    std::optional<bool> counted_at(std::uint32_t slot) {
        const std::optional<std::uint64_t> n = walk_count(slot);
        if (!n) return std::nullopt;
        return count_verdict(*n);
    }

    // The count of the walk from `slot` (none at a slot the degrees mark vacant).
    [[gnu::always_inline]] std::optional<std::uint64_t> walk_count(std::uint32_t slot) {
        const bool outs = walk_.walk() != Walk::In, ins = walk_.walk() != Walk::Out;
        if (degrees_) return degree_of(*degrees_, slot, outs, ins);
        return count_test_->none() ? std::uint64_t{0} : count_test_->passing_at(slot, outs, ins);
    }

    // The tests' verdict on a count `n` of the walk, under the limits the plain run holds it to.
    std::optional<bool> count_verdict(std::uint64_t n) {
        if (n > ctx_.options.max_traversers || ((n >> 12) != 0 && !executor::memory_check(ctx_, n))) return std::nullopt;
        if (++unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
        if (n < verdicts_.size() && verdicts_[n] >= 0) return verdicts_[n] != 0;
        const auto count = value::ElementProperty::integer(std::int64_t(n));
        bool kept = true;
        for (const step::filter::StepValuePredicate* is : count_tests_) {
            auto r = is->test_stored(ctx_, count);
            if (!r) return std::nullopt;
            if (!*r) {
                kept = false;
                break;
            }
        }
        if (n < verdicts_.size()) verdicts_[n] = std::int8_t(kept);
        return kept;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    StepsAt steps_;
    const VertexWalkStep& walk_;
    EdgeLabelTest test_;
    // A counted child's (take_count_tests()).
    bool counted_ = false;
    absl::InlinedVector<const step::filter::StepValuePredicate*, 2> count_tests_;
    std::optional<EdgeLabelTest> count_test_;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    std::shared_ptr<const graph::EdgeLabelDegrees> label_counts_;
    std::array<std::int8_t, 256> verdicts_;  // -1: none yet
    // A reduced child's kernel and its is() steps.
    std::shared_ptr<physical::ChildFoldBatch> reduced_;
    std::span<const GraphStep> reduced_tests_;
    std::vector<EndTest> ends_;
    bool tags_ = false;  // an end test reads the vertex tags
    std::shared_ptr<const graph::EdgeLabelPresence> presence_;  // set when it answers
    std::uint8_t wanted_ = 0;  // the bits of the walk's labels
    std::uint64_t checked_upto_ = 0;
    std::uint64_t unsampled_ = 0;
    // A walk to edges and key tests: what a start whose walk crosses an edge gives, and
    // whether every start is left to the plain run (an edge map was made).
    bool found_ = true;
    bool declines_ = false;
    // A child of several walks: each walk and the tests on its ends, run by reach().
    struct Segment {
        const VertexWalkStep* walk;
        EdgeLabelTest test;
        std::vector<EndTest> ends;
        bool tags = false;  // an end test reads the vertex tags
        // learn_deep()'s verdicts of the segments from this one on, where it keeps them.
        std::optional<physical::SlotVerdicts> learnt;
    };
    std::vector<Segment> deep_;
};

}  // namespace
}  // namespace walk_fold_run
}  // namespace marrowvine::traversal::step::navigation
