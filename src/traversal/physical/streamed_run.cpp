// Streamed runs of read-only steps. A start scan, the adjacency steps and the
// plain property, label and value filters look at one traverser at a time and
// touch nothing but the deadline counter, so a run of them can pass the
// traversers on a chunk at a time: the intermediate batches (ten million
// traversers for v().out() on a large graph) are never built whole.
//
// What the step-by-step run would report is kept: the results in their order;
// the error of the earliest step that fails (a later step may meet its own
// failure on an early chunk first, so the earlier steps go on to the end of
// their input before a later step's error is taken); the traverser limit and
// the memory budget checked against each step's whole output (as it grows, so
// that a run bound to fail holds no more than that); the profile figures
// summed over the chunks (under a memory profile, one row for the whole run).
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "base/saturating.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/bulk.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/held_value_filter.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/stored_count.hpp"
#include "traversal/physical/walk_window.hpp"
#include "traversal/physical/walk_write.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::executor {
namespace {

using Clock = std::chrono::steady_clock;

// Incoming batches shorter than this run step by step: there is nothing to save.
constexpr std::size_t kMinStreamBatch = 2048;
// The first part of a stage's input a run that stops early hands on (Stream::stop_at): no
// longer than the results it stops at, for each traverser of a part may fan out many times.
// A profiled run keeps the whole first part, so that the figures of a small input are the
// plain run's.
constexpr std::size_t kFirstPart = 64;
std::size_t first_part(const TraverserContext& ctx, std::uint64_t enough) {
    if (ctx.profiling()) return kFirstPart;
    return std::size_t(std::clamp<std::uint64_t>(enough, 1, kFirstPart));
}
// How many slots ahead of the vertex it counts a whole scan asks for edge arrays.
constexpr std::uint32_t kEdgesAhead = 12;

// The optimizer's lazy barrier between two adjacency steps. A streamed run
// passes one on only where merging saves nothing: before the counted last hop,
// whose outputs are only counted, or when this run merges nothing. Elsewhere
// the run ends before it, so the whole batch is merged as the step-by-step run
// merges it: passed on unmerged, every hop after it multiplies the traversers.
bool lazy_barrier(const GraphStep& step) {
    return step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier();
}

bool stream_stage(GraphStep& step, const PathRequirement& requirement) {
    if (!requirement.is_none()) return false;
    if (lazy_barrier(step)) return true;
    if (step.is(StepKind::FlatMap)) {
        const GraphStepFlatMap& f = step.flat_map();
        return f.navigates_adjacency() && !f.is_batch();
    }
    if (step.is(StepKind::Filter)) return step.filter().streams_on_store();
    return false;
}

// has_label on vertices and edges of the store, tested by label number.
class LabelFilter {
 public:
    LabelFilter(const graph::TraversalGraph& g, const LabelList* labels)
        : g_(g), labels_(labels), verdicts_(labels ? *labels : kNoLabels), vertices_(g, labels) {}

    // The verdict for a live vertex.
    bool vertex_passes(VertexHandle h) { return vertices_.pass(h.index); }

    // The verdict for an element value; none for another kind of value.
    std::optional<bool> test(const TraverserValue& v) {
        // The label byte the verdict reads tells the liveness too, with the generation: no slot read.
        if (const auto* x = v.as<value::tv::Vertex>()) return g_.is_live_by_tag(x->handle) && vertex_passes(x->handle);
        if (const auto* x = v.as<value::tv::Edge>()) {
            if (!g_.is_live(x->handle)) return false;
            const std::uint32_t number = g_.edge_label_number_at(x->handle.index);
            if (number == graph::kNoLabel) return false;
            if (!labels_) return true;
            return verdicts_.listed(number, [&] { return *g_.edge_label_at(x->handle.index); });
        }
        return std::nullopt;
    }

 private:
    static inline const LabelList kNoLabels{};
    const graph::TraversalGraph& g_;
    const LabelList* labels_;
    step::navigation::LabelVerdicts verdicts_;
    step::navigation::VertexLabelTest vertices_;
};

// has(key) and has_not(key) on the store's vertices, told from the key's column, whose kinds
// say which vertices hold the key, once the store keeps one, and with nothing read for a key
// no map holds; otherwise, and for every other value, the step itself tells.
class PresenceFilter {
 public:
    PresenceFilter(const graph::TraversalGraph& g, const step::filter::StepHasPresence& step)
        : g_(g), stored_(g, step.keys()->front()), present_(step.present()), never_held_(step.never_held()) {
        // A column kept already is taken from the start, so that reads_no_map() tells it.
        stored_.take_column(1);
    }

    std::optional<bool> test(const TraverserValue& v) {
        const auto* x = v.as<value::tv::Vertex>();
        if (!x) return std::nullopt;
        if (never_held_) return !present_;
        // Reads are counted only until they take a column.
        if (!stored_.has_column()) stored_.count_read();
        const graph::VertexColumn* column = stored_.column();
        if (!column || x->handle.index >= column->size()) return std::nullopt;
        // A removed vertex holds nothing, as its property read finds.
        const bool holds = g_.vertex_generation(x->handle.index) == x->handle.generation &&
                           column->kinds[x->handle.index] != graph::VertexColumn::kAbsent;
        return holds == present_;
    }
    // Whether a vertex's verdict reads no property map.
    bool reads_no_map() const { return stored_.has_column() || never_held_; }
    // The verdict for the live vertex in `slot` where no map need be read; none otherwise.
    std::optional<bool> live_test(std::uint32_t slot) const {
        if (never_held_) return !present_;
        const graph::VertexColumn* column = stored_.column();
        if (!column || slot >= column->size()) return std::nullopt;
        return (column->kinds[slot] != graph::VertexColumn::kAbsent) == present_;
    }

 private:
    const graph::TraversalGraph& g_;
    step::support::StoredKey stored_;
    bool present_;
    // Asked once: a run writes no property, and a key held once stays held (the table only
    // grows), so the answer stands for the run; asking per vertex looked the text up each time.
    bool never_held_;
};

// A stage's verdict where a label, presence or held-value test tells it alone; none where the
// step must (learnt() then takes the step's verdict).
template <class Stage>
std::optional<bool> quick_test(Stage& st, const TraverserValue& v) {
    if (st.labels) return st.labels->test(v);
    if (st.presence) return st.presence->test(v);
    if (st.texts) return st.texts->test(v);
    return std::nullopt;
}
// The step's own verdict where quick_test() left it to the step.
template <class Stage>
void learnt(Stage& st, bool kept) {
    if (st.texts) st.texts->learn(kept);
}

// values() of one key: on a vertex at most one value reference, and no failure (a missing key
// yields nothing). A run that stops early at the limit() right after it takes it as its last
// stage, where what reaches it is known to be vertices.
bool one_key_values(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return false;
    const auto* values = step.flat_map().as_values();
    return values && values->keys() && values->keys()->size() == 1;
}

struct Stage {
    // Written out, not defaulted: a stage made by emplace_back() is value-initialized, which
    // for a defaulted constructor first clears the whole object (the label filter's room too)
    // on every run's set-up; each member has its own initializer.
    Stage() {}  // NOLINT(modernize-use-equals-default)

    StepCall call;
    bool source = false;    // a start scan
    bool counting = false;  // the last stage, fused into the count() after it
    // An adjacency step yielding vertices whose outputs only the counting
    // stage after it reads: it hands each vertex to that stage without making
    // a traverser.
    bool feeds_count = false;
    // A step to edges' ends, whose reads of the edges' slots are asked for ahead.
    bool edge_ends = false;
    std::optional<LabelFilter> labels;
    std::unique_ptr<PresenceFilter> presence;
    std::unique_ptr<physical::HeldValueFilter> texts;
    std::uint64_t in = 0;
    std::uint64_t length = 0;  // the whole batch the step would have left
    std::uint64_t bulk_sum = 0;
    std::uint64_t count = 0;  // counting stage: the fused count
    Clock::duration elapsed{};
    std::vector<Traverser> out;
};

// This thread's stage list, lent to one run at a time: a run that starts while another holds
// it (a child's, a nested one) finds it empty and makes its own. A run of one start id spends a
// good part of its time on its set-up, the list's allocation among it.
class LentStages {
 public:
    LentStages() : list(std::move(spare_)) {}
    ~LentStages() {
        list.clear();
        if (spare_.capacity() == 0 && list.capacity() <= kKeptCapacity) spare_ = std::move(list);
    }
    LentStages(const LentStages&) = delete;
    LentStages& operator=(const LentStages&) = delete;

    std::vector<Stage> list;

 private:
    static constexpr std::size_t kKeptCapacity = 16;
    static thread_local std::vector<Stage> spare_;
};

thread_local std::vector<Stage> LentStages::spare_;

class Stream {
 public:
    Stream(TraverserContext& ctx, const graph::TraversalGraph& store, std::vector<Stage>& stages)
        : ctx_(ctx), store_(&store), stages_(stages), stop_(stages.size()) {}

    // A run that stops at its leading `enough` results hands each stage's input on in parts that
    // grow from a few traversers to a chunk, each part run through the stages after it before the
    // next: a chain of walks then stops near the results read rather than a chunk's fan-out past them.
    void stop_at(std::uint64_t enough) {
        enough_ = enough;
        part_ = first_part(ctx_, enough);
        parts_.resize(stages_.size());
    }

    // Runs the stages from `from` on over one chunk, which it consumes.
    void feed(std::size_t from, std::vector<Traverser>& chunk) {
        if (part_ != 0 && chunk.size() > part_ && from < stop_) return feed_parts(from, chunk);
        std::vector<Traverser>* in = &chunk;
        for (std::size_t s = from; s < stop_ && !in->empty(); ++s) {
            Stage& st = stages_[s];
            const auto started = ctx_.profiling() ? Clock::now() : Clock::time_point{};
            st.in += in->size();
            const bool ok = st.feeds_count ? walk_into_count(s, *in)
                            : st.call.step().is(StepKind::FlatMap) ? walk(s, *in)
                                                                    : filter(s, *in);
            in->clear();
            if (ctx_.profiling()) st.elapsed += Clock::now() - started;
            if (!ok) return;
            if (st.counting || st.feeds_count) return;
            if (ctx_.bulked) add_bulks(st);
            after_output(s, st.out.size());
            in = &st.out;
            if (part_ != 0 && in->size() > part_ && s + 1 < stop_) return feed_parts(s + 1, *in);
        }
        if (in != &chunk && !in->empty() && stop_ == stages_.size() && !stages_.back().counting) {
            if (doomed_) {
                in->clear();
            } else if (result.empty()) {
                result.swap(*in);
            } else {
                result.insert(result.end(), std::make_move_iterator(in->begin()), std::make_move_iterator(in->end()));
            }
            in->clear();
        }
    }

    void feed_parts(std::size_t from, std::vector<Traverser>& in) {
        std::vector<Traverser>& part = parts_[from];
        for (std::size_t at = 0; at < in.size() && stop_ > from && delivered() < enough_;) {
            const std::size_t to = std::min(in.size(), at + part_);
            part.assign(std::make_move_iterator(in.begin() + at), std::make_move_iterator(in.begin() + to));
            at = to;
            feed(from, part);
            part_ = std::min(part_ * 2, kScanChunk);
        }
        in.clear();
    }

    // A stage's new outputs: the checks made after a step run on the whole
    // output so far, so that a step that will fail them stops what follows.
    void after_output(std::size_t s, std::size_t n) {
        Stage& st = stages_[s];
        st.length += n;
        if (over(st.length)) doom(s + 1);
    }

    // The earliest failing stage's error wins; stages after it stop.
    void fail(std::size_t s, BoxedError error) {
        if (!error_ || s < error_stage_) {
            error_ = std::move(error);
            error_stage_ = s;
        }
        doom(s);
    }

    // What the last stage has handed to the result, or would have had the run not failed.
    std::uint64_t delivered() const { return stages_.back().length; }

    // Stage `at`, an adjacency step, counts its leading `n` outputs instead of making them (a
    // range() after the stream drops them): whole traversers' outputs, in order, while they
    // fit within `n`; from the first that does not, every output is made. It is the last stage,
    // or a walk to edges whose every output the stages after it (one end of each edge) turn
    // into one output, so that its positions are the run's.
    void skip_leading_at(std::uint64_t n, std::size_t at) {
        skip_left_ = n;
        skip_stage_ = at;
    }
    // Of those, the ones from position `m` on are needed after all where the run ends short of
    // its `enough` (a tail() reads the last of what there is): the traversers they come from
    // are kept, and make_held() makes them then.
    void hold_from(std::uint64_t m) { hold_from_ = m; }
    // Where the run ended short of `enough`, the held traversers' outputs, made as the step
    // would have made them, join the front of the result, which then starts at skipped().
    bool make_held() {
        if (held_.empty() || delivered() >= enough_) return true;
        const std::size_t s = stages_.size() - 1;
        Stage& st = stages_[s];
        std::vector<Traverser> made;
        for (Traverser& t : held_) {
            if (auto r = st.call.step().flat_map().process(ctx_, std::move(t), made); !r) {
                return failed(s, st.call.wrap(std::move(r.error())));
            }
        }
        if (st.call.upkeep) {
            for (Traverser& t : made) t.path = PathRef::none();
        }
        skipped_ -= held_outputs_;
        made.insert(made.end(), std::make_move_iterator(result.begin()), std::make_move_iterator(result.end()));
        result.swap(made);
        held_.clear();
        return true;
    }
    // The leading outputs counted and not made: the result starts at this position.
    std::uint64_t skipped() const { return skipped_; }

    // The last stage, an adjacency step read only by a tail() of `k` after the run: each
    // traverser's outputs are counted as the step would make them, and only the traversers whose
    // outputs can be among the last `k` are kept. A traverser the count refuses ends this: those
    // kept are made then, before it, and the rest run as the step runs them.
    void keep_trailing(std::uint64_t k) {
        trailing_ = k;
        trails_ = true;
        trail_.emplace();
    }
    std::uint64_t trailing() const { return trailing_; }
    // Stage `s` was handed `inputs` traversers whose `outputs` outputs were counted where they
    // lie rather than made, all of them before the skip's end: the figures and the skip go on
    // from there.
    void counted_ahead(std::size_t s, std::uint64_t inputs, std::uint64_t outputs) {
        Stage& st = stages_[s];
        st.in += inputs;
        st.length += outputs;
        if (skip_left_ > 0 && s == std::min(skip_stage_, stages_.size() - 1)) {
            const std::uint64_t k = std::min(skip_left_, outputs);
            skip_left_ -= k;
            skipped_ += k;
        }
        if (!doomed_ && over(st.length)) doom(s + 1);
    }
    // The kept traversers' outputs, made as the step would have made them: the result.
    bool make_trailing() {
        if (doomed_) return true;
        return make_trail(stages_.size() - 1, result);
    }

    std::size_t stop() const { return stop_; }
    bool failed_at(std::size_t s) const { return error_ && error_stage_ == s; }
    BoxedError take_error() { return std::move(error_); }

    std::vector<Traverser> result;

 private:
    bool over(std::uint64_t length) const {
        return length > ctx_.options.max_traversers || !memory_check(ctx_, length);
    }

    // The run will fail: stages from `stop` on stop, and nothing more is kept for the result.
    void doom(std::size_t stop) {
        stop_ = std::min(stop_, stop);
        if (!doomed_) std::vector<Traverser>().swap(result);
        doomed_ = true;
    }

    // A step's outputs are checked while they grow, for one chunk can multiply
    // many times over. Once the run will fail, the last stage still running
    // hands its outputs to no one: they are counted (the limit error names the
    // whole length, and the step goes on to meet an error of its own first)
    // and dropped.
    void grown(std::size_t s, std::vector<Traverser>& out) {
        Stage& st = stages_[s];
        if (!doomed_ && over(st.length + out.size())) doom(s + 1);
        if (doomed_ && s + 1 >= stop_) {
            if (ctx_.bulked) add_bulks(st);
            st.length += out.size();
            out.clear();
        }
    }

    void add_bulks(Stage& st) {
        for (const auto& t : st.out) {
            if (__builtin_add_overflow(st.bulk_sum, t.bulk, &st.bulk_sum)) {
                st.bulk_sum = UINT64_MAX;
                break;
            }
        }
    }

    // A walk passing every label makes as many ends as its inputs' edge arrays hold: room for
    // them all at once, instead of the doublings that each move every traverser made so far.
    // Not past the run's limits (whose errors the walk meets as it goes), nor for a
    // batch so large that the doublings cost little beside its making.
    void reserve_ends(const GraphStepFlatMap& f, const std::vector<Traverser>& in, std::vector<Traverser>& out) {
        constexpr std::uint64_t kMostReserved = std::uint64_t(1) << 20;
        const auto* w = f.as_vertex_walk();
        const graph::TraversalGraph* store = ctx_.graph.store();
        if (!w || !store || in.size() < 2) return;
        const auto ends = w->all_ends_of(*store, in);
        if (!ends) return;
        const std::uint64_t need = out.size() + *ends;
        if (need <= out.capacity() || need > kMostReserved || over(need)) return;
        out.reserve(need);
    }

    bool walk(std::size_t s, std::vector<Traverser>& in) {
        Stage& st = stages_[s];
        const GraphStepFlatMap& f = st.call.step().flat_map();
        // An edge-end step waits on each edge's slot, far apart in the store, unless asked ahead.
        std::optional<property_prefetch::Ahead> ahead;
        if (st.edge_ends) ahead.emplace(ctx_.graph, st.call.step());
        if (st.counting) {
            for (std::size_t i = 0; i < in.size(); ++i) {
                Traverser& t = in[i];
                if (ahead) ahead->at(in, i);
                if (auto r = sample_one(ctx_); !r) return failed(s, st.call.wrap(std::move(r.error())));
                auto c = f.count_traverser(ctx_, std::move(t));
                if (!c) return failed(s, st.call.wrap(std::move(c.error())));
                if (auto r = add_count(st.count, *c); !r) return failed(s, std::move(r.error()));
            }
            return true;
        }
        std::vector<Traverser>& out = st.out;
        out.clear();
        std::size_t checked = 0;
        const bool skips = skip_left_ > 0 && s == std::min(skip_stage_, stages_.size() - 1);
        // A last walk of a run that stops makes no output past those read. A profiled run makes
        // its parts whole, so that the figures of a small input are the plain run's.
        const auto* capped = enough_ != UINT64_MAX && s + 1 == stages_.size() && !ctx_.profiling()
                                 ? f.as_vertex_walk()
                                 : nullptr;
        if (!capped) reserve_ends(f, in, out);
        for (std::size_t i = 0; i < in.size(); ++i) {
            Traverser& t = in[i];
            if (ahead) ahead->at(in, i);
            if (auto r = sample_one(ctx_); !r) return failed(s, st.call.wrap(std::move(r.error())));
            if (trails_ && s + 1 == stages_.size()) {
                const auto kept = trail(s, t);
                if (!kept) return false;
                if (*kept) continue;
            }
            if (skips && skip_left_ > 0) {
                // Counted as the step would make them; a traverser the count refuses (not a
                // vertex) or whose outputs reach past the skipped ones is run by the step.
                auto c = t.bulk == 1 ? f.count_traverser(ctx_, t) : TResult<std::uint64_t>(UINT64_MAX);
                if (c && *c <= skip_left_) {
                    if (auto r = sample_many(ctx_, *c); !r) return failed(s, st.call.wrap(std::move(r.error())));
                    if (skipped_ + *c > hold_from_) {
                        held_.push_back(std::move(t));
                        held_outputs_ += *c;
                    }
                    skip_left_ -= *c;
                    skipped_ += *c;
                    st.length += *c;
                    // The stages after it would each have made as many.
                    for (std::size_t k = s + 1; k < stages_.size(); ++k) {
                        stages_[k].in += *c;
                        stages_[k].length += *c;
                    }
                    if (!doomed_ && over(st.length + out.size())) doom(s + 1);
                    continue;
                }
                skip_left_ = 0;
            }
            const std::size_t before = out.size();
            if (capped) {
                const std::uint64_t made = st.length + out.size();
                if (made >= enough_) break;
                std::uint64_t whole = 0;
                if (auto r = capped->leading_outputs(ctx_, t, out, enough_ - made, whole); !r) {
                    return failed(s, st.call.wrap(std::move(r.error())));
                }
            } else if (auto r = f.process(ctx_, std::move(t), out); !r) {
                return failed(s, st.call.wrap(std::move(r.error())));
            }
            const std::size_t k = out.size() - before;
            if (auto r = sample_many(ctx_, k); !r) return failed(s, st.call.wrap(std::move(r.error())));
            if (st.call.upkeep) {
                for (std::size_t i = before; i < out.size(); ++i) out[i].path = PathRef::none();
            }
            if (out.size() - checked >= kScanChunk) {
                grown(s, out);
                checked = out.size();
            }
        }
        return true;
    }

    bool walk_into_count(std::size_t s, std::vector<Traverser>& in) {
        Stage& st = stages_[s];
        Stage& next = stages_[s + 1];
        const auto& walk = static_cast<const step::navigation::VertexWalkStep&>(st.call.step().flat_map());
        const step::navigation::VertexWalkStep* next_walk = nullptr;
        const GraphStepFilter* next_filter = nullptr;
        if (next.call.step().is(StepKind::FlatMap)) {
            next_walk = static_cast<const step::navigation::VertexWalkStep*>(&next.call.step().flat_map());
        } else {
            next_filter = &next.call.step().filter();
        }
        const auto& g = *store_;
        std::optional<step::navigation::EdgeLabelTest> next_test;
        if (next_walk) next_test.emplace(g, *next_walk);
        // What `process` would have appended, one vertex at a time.
        Traverser probe(TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, SackRef::none());
        bool counts = true;
        std::uint64_t produced = 0;
        std::uint64_t counted = 0;
        BoxedError next_error;
        const Traverser* current = nullptr;
        const auto visit = [&](std::uint32_t slot) {
                ++produced;
                if (!counts || next_error) return;
                std::uint64_t n;
                if (next_walk) {
                    n = next_walk->passing_at(g, slot, *next_test);
                    if (current->bulk != 1 && __builtin_mul_overflow(n, current->bulk, &n)) {
                        next_error = next.call.wrap(bulk::overflow(std::string(next_walk->word())));
                        return;
                    }
                } else {
                    probe.value.as<value::tv::Vertex>()->handle = g.vertex_handle_at(slot);
                    const std::optional<bool> quick = quick_test(next, probe.value);
                    if (quick) {
                        n = *quick ? probe.bulk : 0;
                    } else {
                        auto k = next_filter->surviving_bulk(ctx_, probe);
                        if (!k) {
                            next_error = next.call.wrap(std::move(k.error()));
                            return;
                        }
                        n = *k;
                    }
                }
                if (auto r = add_count(counted, n); !r) next_error = std::move(r.error());
        };
        for (auto& t : in) {
            if (auto r = sample_one(ctx_); !r) return failed(s, st.call.wrap(std::move(r.error())));
            counts = stop_ > s + 1;
            current = &t;
            probe.path = st.call.upkeep ? PathRef::none() : t.path;
            probe.bulk = t.bulk;
            probe.sack = t.sack;
            produced = 0;
            counted = 0;
            next_error = nullptr;
            if (auto r = walk.visit_vertices(ctx_, t, visit); !r) return failed(s, st.call.wrap(std::move(r.error())));
            if (auto r = sample_many(ctx_, produced); !r) return failed(s, st.call.wrap(std::move(r.error())));
            after_output(s, produced);
            if (!counts) continue;
            next.in += produced;
            if (next_error) {
                fail(s + 1, std::move(next_error));
                continue;
            }
            if (auto r = sample_many(ctx_, produced); !r) {
                fail(s + 1, next.call.wrap(std::move(r.error())));
                continue;
            }
            if (auto r = add_count(next.count, counted); !r) fail(s + 1, std::move(r.error()));
        }
        return true;
    }

    bool filter(std::size_t s, std::vector<Traverser>& in) {
        Stage& st = stages_[s];
        const GraphStepFilter& f = st.call.step().filter();
        std::vector<Traverser>& out = st.out;
        out.clear();
        std::optional<property_prefetch::Ahead> ahead;
        // A presence test told from the key's column, or of a key no map holds, reads no map; nor
        // does a held-value test but for a value the column does not hold.
        const bool column = (st.presence && st.presence->reads_no_map()) || (st.texts && st.texts->has_column());
        if (!st.labels && !column && property_prefetch::reads_properties(st.call.step())) ahead.emplace(ctx_.graph);
        for (std::size_t i = 0; i < in.size(); ++i) {
            Traverser& t = in[i];
            if (ahead) ahead->at(in, i);
            if (auto r = sample_one(ctx_); !r) return failed(s, st.call.wrap(std::move(r.error())));
            std::uint64_t kept;
            const std::optional<bool> quick = quick_test(st, t.value);
            if (quick) {
                kept = *quick ? t.bulk : 0;
            } else {
                auto k = f.surviving_bulk(ctx_, t);
                if (!k) return failed(s, st.call.wrap(std::move(k.error())));
                kept = *k;
                learnt(st, kept != 0);
            }
            if (kept == 0) continue;
            if (st.counting) {
                if (auto r = add_count(st.count, kept); !r) return failed(s, std::move(r.error()));
                continue;
            }
            t.bulk = kept;
            if (st.call.upkeep) t.path = PathRef::none();
            out.push_back(std::move(t));
        }
        return true;
    }

    bool failed(std::size_t s, BoxedError error) {
        fail(s, std::move(error));
        return false;
    }

    // The traverser `t` handed to the last stage `s` while it keeps a trail (keep_trailing()):
    // true once it is counted and kept, false where the count refuses it (the trail is then made
    // into the stage's output, and `t` is for the step to run); none on a failure. Kept out of
    // the walk's loop, which other runs share.
    [[gnu::noinline]] std::optional<bool> trail(std::size_t s, Traverser& t) {
        Stage& st = stages_[s];
        std::vector<Traverser>& out = st.out;
        const GraphStepFlatMap& f = st.call.step().flat_map();
        auto c = t.bulk == 1 ? f.count_traverser(ctx_, t) : TResult<std::uint64_t>(UINT64_MAX);
        if (c && *c != UINT64_MAX) {
            if (auto r = sample_many(ctx_, *c); !r) {
                fail(s, st.call.wrap(std::move(r.error())));
                return std::nullopt;
            }
            st.length += *c;
            if (!doomed_ && over(st.length + out.size())) doom(s + 1);
            trail_outputs_ += *c;
            trail_->emplace_back(std::move(t), *c);
            while (trail_->size() > 1 && trail_outputs_ - trail_->front().second >= trailing_) {
                trail_outputs_ -= trail_->front().second;
                trail_->pop_front();
            }
            return true;
        }
        // Counted already: the length has them.
        trails_ = false;
        const std::size_t before = out.size();
        if (!make_trail(s, out)) return std::nullopt;
        st.length -= out.size() - before;
        return false;
    }

    // The outputs of the traversers keep_trailing() kept, appended to `into` in their order.
    bool make_trail(std::size_t s, std::vector<Traverser>& into) {
        Stage& st = stages_[s];
        const std::size_t before = into.size();
        if (!trail_) return true;
        for (auto& [t, n] : *trail_) {
            if (auto r = st.call.step().flat_map().process(ctx_, std::move(t), into); !r) {
                return failed(s, st.call.wrap(std::move(r.error())));
            }
        }
        trail_->clear();
        trail_outputs_ = 0;
        if (st.call.upkeep) {
            for (std::size_t i = before; i < into.size(); ++i) into[i].path = PathRef::none();
        }
        return true;
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph* store_;
    std::vector<Stage>& stages_;
    std::size_t stop_;
    std::uint64_t enough_ = UINT64_MAX;
    std::size_t part_ = 0;  // with stop_at(), the length of the next part
    std::vector<std::vector<Traverser>> parts_;
    std::uint64_t skip_left_ = 0;
    std::size_t skip_stage_ = SIZE_MAX;  // the last stage, unless skip_leading_at() said
    std::uint64_t skipped_ = 0;
    std::uint64_t hold_from_ = UINT64_MAX;
    std::vector<Traverser> held_;
    std::uint64_t held_outputs_ = 0;
    bool trails_ = false;
    std::uint64_t trailing_ = 0;
    // Each with its outputs' count; made only for a run that keeps one.
    std::optional<std::deque<std::pair<Traverser, std::uint64_t>>> trail_;
    std::uint64_t trail_outputs_ = 0;
    bool doomed_ = false;
    BoxedError error_;
    std::size_t error_stage_ = 0;
};

// Whether a counted walk tests the vertices for this filter stage itself: a label test, a
// presence test that reads no map, or a filter reading no property (a map read one vertex at a
// time, unfetched, would lose to the stream's fetched batches).
bool vertex_tested(const Stage& st) {
    if (st.labels) return true;
    if (st.presence) return st.presence->reads_no_map();
    return !property_prefetch::reads_properties(st.call.step());
}

// Whether a live vertex passes every label test among `tested` (the others are not asked).
bool labels_pass(std::span<Stage> tested, VertexHandle h) {
    for (Stage& st : tested) {
        if (st.labels && !st.labels->vertex_passes(h)) return false;
    }
    return true;
}

// Runs the filter stages `tested` (stage 1 on) over one scanned vertex held by `probe`, of
// bulk 1, with the figures and the failures the stream's filter() gives: a stage a failure
// stopped is not run again, and the earliest failing stage's error wins.
bool tests_pass(TraverserContext& ctx, Stream& stream, std::span<Stage> tested, const Traverser& probe) {
    for (std::size_t j = 0; j < tested.size(); ++j) {
        Stage& st = tested[j];
        if (stream.stop() <= j + 1) return false;
        ++st.in;
        if (auto r = sample_one(ctx); !r) {
            stream.fail(j + 1, st.call.wrap(std::move(r.error())));
            return false;
        }
        bool ok;
        const VertexHandle h = probe.value.as<value::tv::Vertex>()->handle;
        if (st.labels) {
            ok = st.labels->vertex_passes(h);
        } else if (const std::optional<bool> known = st.presence ? st.presence->live_test(h.index) : std::nullopt) {
            ok = *known;
        } else if (const std::optional<bool> quick = quick_test(st, probe.value)) {
            ok = *quick;
        } else {
            auto k = st.call.step().filter().surviving_bulk(ctx, probe);
            if (!k) {
                stream.fail(j + 1, st.call.wrap(std::move(k.error())));
                return false;
            }
            ok = *k != 0;
            learnt(st, ok);
        }
        if (!ok) return false;
        ++st.length;
    }
    return true;
}

std::uint64_t surplus(const TraverserContext& ctx, const Stage& st) {
    if (!ctx.bulked || st.counting) return 0;
    return st.bulk_sum > st.length ? st.bulk_sum - st.length : 0;
}

// The vertex degrees kept for the graph as it stands, for a bound on a walk's output. They are
// made on the second ask in one state of the edge arrays, as for the folds that count from
// them: a run asked again of an unchanged graph then bounds its walks without reading a
// vertex's arrays, and a graph written between runs never pays the pass.
std::shared_ptr<const graph::VertexDegrees> kept_degrees(const graph::TraversalGraph& store) {
    auto degrees = store.vertex_degrees();
    if (degrees && degrees->size() != store.vertex_slot_count()) degrees.reset();
    return degrees;
}

// Whether `n` starts, each given at most the longest arrays' output of `walk`, fit the
// traverser limit and the memory budget.
bool longest_fits(const TraverserContext& ctx, const graph::LongestArrays& longest,
          const step::navigation::VertexWalkStep& walk, std::uint64_t n) {
    const std::uint64_t most =
        base::sat_mul(n, longest.of(walk.walk() != step::navigation::Walk::In, walk.walk() != step::navigation::Walk::Out));
    return most <= ctx.options.max_traversers && memory_check(ctx, most).has_value();
}

// Whether every stage's whole output, as the step-by-step run would build it,
// is known to fit the traverser limit and the memory budget. Only then may a
// scan stop at the results it needs: the plain run checks each whole batch,
// so a run stopped earlier must not answer where that run fails. A scan finds
// each element once; a walk from distinct vertices crosses each edge once per
// direction; a walk from any vertices gives each at most the longest array's
// edges; a label test keeps at most what it is given. Any other stage leaves the
// output unbounded here.
bool whole_outputs_fit(const TraverserContext& ctx, const graph::TraversalGraph& store,
                       const std::vector<Stage>& stages, const std::vector<Traverser>& batch) {
    if (!stages[0].source) {
        // A walk from a batch made already yields, for each live vertex, the edges
        // its walk passes, whatever its bulk; label tests after it keep at most that.
        // Any other value (the walk fails on it) leaves the length to the plain run.
        const auto* walk = stages[0].call.step().flat_map().as_vertex_walk();
        if (!walk || (stages.size() > 1 && one_key_values(stages.back().call.step()) && !walk->yields_vertices()))
            return false;
        // The kept degrees' longest array bounds what the walk gives each vertex: where that
        // bound fits, no vertex's arrays need be read (the batch's vertices lie anywhere).
        if (const auto degrees = kept_degrees(store); degrees && longest_fits(ctx, degrees->longest, *walk, batch.size())) {
            const auto vertex = [](const Traverser& t) { return t.value.as<value::tv::Vertex>() != nullptr; };
            if (std::ranges::all_of(batch, vertex)) return true;
        }
        step::navigation::EdgeLabelTest test(store, *walk);
        std::uint64_t length = 0;
        for (const Traverser& t : batch) {
            const auto* v = t.value.as<value::tv::Vertex>();
            if (!v || !store.is_live(v->handle)) return false;
            length += walk->passing_at(store, v->handle.index, test);
        }
        return length <= ctx.options.max_traversers && memory_check(ctx, length).has_value();
    }
    const GraphStepInit& init = stages[0].call.step().init();
    const bool edges = init.process(const_cast<TraverserContext&>(ctx)).kind == ElementKind::Edge;
    std::uint64_t bound = edges ? store.edge_count() : store.vertex_count();
    bool distinct = true;
    if (const auto& ids = init.ids()) {
        bound = std::min<std::uint64_t>(bound, ids->size());
        distinct = false;  // an id given twice finds its element twice
    }
    const auto fits = [&](std::uint64_t n) {
        return n <= ctx.options.max_traversers && memory_check(ctx, n).has_value();
    };
    if (!fits(bound)) return false;
    bool vertices = !edges;
    // Past the first walk, the kept degrees' longest array bounds what a walk gives each
    // vertex it is handed; right after a first walk from distinct vertices, so do the sums
    // of the products of each vertex's array lengths (the first walk reaches a vertex at
    // most once per edge into it), often far less.
    std::shared_ptr<const graph::VertexDegrees> degrees;
    std::optional<std::pair<bool, bool>> first_walk;  // its (outs, ins), while the walk before
    for (std::size_t s = 1; s < stages.size(); ++s) {
        const GraphStep& step = stages[s].call.step();
        if (stages[s].labels) continue;
        // The last stage's values of one key, each vertex giving at most one.
        if (s + 1 == stages.size() && vertices && one_key_values(step)) return true;
        // An edge's ends: one, or both. On a vertex the step fails, which the plain run tells.
        const auto* ends = step.is(StepKind::FlatMap) ? step.flat_map().as_edge_end() : nullptr;
        if (ends) {
            if (vertices) return false;
            first_walk.reset();
            if (ends->end() == step::navigation::End::Both) bound = base::sat_mul(bound, 2);
            vertices = true;
            distinct = false;
            if (!fits(bound)) return false;
            continue;
        }
        const auto* walk = step.is(StepKind::FlatMap) ? step.flat_map().as_vertex_walk() : nullptr;
        if (!walk || !vertices) return false;
        const bool outs = walk->walk() != step::navigation::Walk::In;
        const bool ins = walk->walk() != step::navigation::Walk::Out;
        const std::optional<std::pair<bool, bool>> before = std::exchange(first_walk, std::nullopt);
        if (distinct) {
            bound = outs && ins ? base::sat_mul(store.edge_count(), 2) : store.edge_count();
            if (walk->yields_vertices()) first_walk.emplace(outs, ins);
        } else {
            if (!degrees) degrees = kept_degrees(store);
            if (!degrees) return false;
            bound = base::sat_mul(bound, degrees->longest.of(outs, ins));
            if (before) bound = std::min(bound, degrees->longest.of_two(before->first, before->second, outs, ins));
        }
        vertices = walk->yields_vertices();
        distinct = false;
        if (!fits(bound)) return false;
    }
    return true;
}

// Whether every stage's whole output fits where the bounds above cannot tell: for
// stages of a shape the vertex degrees count (two walks from a scan, say), each
// stage's exact length is counted from the degrees and checked as the plain run
// checks its batch. The fold answers only where the plain run of those stages
// would succeed, the last stage's length (its count) aside, which is checked here.
bool counted_outputs_fit(TraverserContext& ctx, const graph::TraversalGraph& store, const std::vector<Stage>& stages) {
    std::vector<const GraphStep*> shape;
    std::vector<StepCall> calls;
    shape.reserve(stages.size());
    calls.reserve(stages.size());
    for (const Stage& st : stages) {
        shape.push_back(&st.call.step());
        calls.push_back(st.call);
    }
    // A last values() of one key gives at most one value a vertex: its length is at most the
    // walk's before it, which must then yield vertices.
    if (shape.size() > 2 && one_key_values(*shape.back())) {
        shape.pop_back();
        calls.pop_back();
        const auto* walk = shape.back()->is(StepKind::FlatMap) ? shape.back()->flat_map().as_vertex_walk() : nullptr;
        if (!walk || !walk->yields_vertices()) return false;
    }
    if (!degree_fold_shape(shape)) return false;
    // The counting leaves the deadline's ticks as it found them: the stream counts its own.
    const physical::TicksBack ticks(ctx);
    const auto figures = degree_fold(ctx, store, calls);
    if (!figures) return false;
    const auto fits = [&](std::uint64_t n) {
        return n <= ctx.options.max_traversers && memory_check(ctx, n).has_value();
    };
    for (std::size_t s = 0; s + 1 < stages.size(); ++s) {
        if (!fits(figures->length[s])) return false;
    }
    return fits(figures->count);
}

// Whether every stage's whole output fits where a start of ids leads into walks: the walks
// but the last are taken vertex by vertex from the vertices found, the last counted from the
// edge arrays, and a label test is taken to keep all it is given, so each length is at least
// the plain run's. Walks that reach past kMostWalked vertices before the last are left to the
// plain run.
bool walked_outputs_fit(TraverserContext& ctx, const graph::TraversalGraph& store, const std::vector<Stage>& stages) {
    constexpr std::size_t kMostWalked = std::size_t(1) << 20;
    const GraphStepInit& init = stages[0].call.step().init();
    if (!init.ids() || init.scan_kind() != ElementKind::Vertex) return false;
    const auto fits = [&](std::uint64_t n) {
        return n <= ctx.options.max_traversers && memory_check(ctx, n).has_value();
    };
    // The last walk; a values() of one key after it gives at most one value a vertex.
    std::size_t last_walk = 0;
    for (std::size_t s = 1; s < stages.size(); ++s) {
        const GraphStep& step = stages[s].call.step();
        if (stages[s].labels) continue;
        const auto* walk = step.is(StepKind::FlatMap) ? step.flat_map().as_vertex_walk() : nullptr;
        if (walk) {
            last_walk = s;
        } else if (!(s + 1 == stages.size() && last_walk != 0 && one_key_values(step) &&
                     stages[last_walk].call.step().flat_map().as_vertex_walk()->yields_vertices())) {
            return false;
        }
    }
    if (last_walk == 0) return false;
    // The counting leaves the deadline's ticks as it found them: the stream counts its own.
    const physical::TicksBack ticks(ctx);
    std::vector<std::uint32_t> at;
    std::vector<std::uint32_t> next;
    auto found = visit_scanned_vertices(ctx, stages[0].call, [&](VertexHandle h) { at.push_back(h.index); });
    if (!found || !fits(*found)) return false;
    Traverser probe(TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, SackRef::none());
    for (std::size_t s = 1; s <= last_walk; ++s) {
        if (stages[s].labels) continue;
        const auto& walk = *stages[s].call.step().flat_map().as_vertex_walk();
        if (s == last_walk) {
            step::navigation::EdgeLabelTest test(store, walk);
            std::uint64_t length = 0;
            for (const std::uint32_t slot : at) length += walk.passing_at(store, slot, test);
            return fits(length);
        }
        if (!walk.yields_vertices()) return false;
        next.clear();
        for (const std::uint32_t slot : at) {
            probe.value.as<value::tv::Vertex>()->handle = store.vertex_handle_at(slot);
            if (!walk.visit_vertices(ctx, probe, [&](std::uint32_t v) { next.push_back(v); }, false)) return false;
            if (next.size() > kMostWalked) return false;
        }
        if (!fits(next.size())) return false;
        at.swap(next);
    }
    return false;
}

// The leading outputs of stage `at` of a run, as vertex slots in the order the run makes them,
// taken from its start scan of vertices through vertex walks yielding vertices and label tests,
// with no traverser made: at most `most` of them. False where a stage is of another kind or the
// scan fails (the run itself then meets what happens).
class LeadingSlots {
 public:
    LeadingSlots(TraverserContext& ctx, const graph::TraversalGraph& store, std::vector<Stage>& stages,
                 std::size_t at, std::size_t most)
        : ctx_(ctx), store_(store), stages_(stages), at_(at), most_(most) {}

    bool take() {
        // A run from a batch made already stops early through one walk alone: it passes no barrier.
        if (!stages_[0].source || stages_[0].call.step().init().scan_kind() != ElementKind::Vertex) return false;
        for (std::size_t s = 1; s <= at_; ++s) {
            const Stage& st = stages_[s];
            if (st.labels) continue;
            const auto* walk = st.call.step().is(StepKind::FlatMap) ? st.call.step().flat_map().as_vertex_walk() : nullptr;
            if (!walk || !walk->yields_vertices()) return false;
        }
        slots.reserve(most_);
        // The count of a check leaves the deadline's ticks as it found them: the stream counts its own.
        const physical::TicksBack ticks(ctx_);
        // The starts are walked a block at a time, every edge array of a block asked for first:
        // the arrays lie anywhere, and one start's walk does not wait on the next.
        const auto* walk = at_ > 0 && !stages_[1].labels ? stages_[1].call.step().flat_map().as_vertex_walk() : nullptr;
        const std::uint8_t code = walk ? property_prefetch::walk_code(*walk) : 0;
        std::array<VertexHandle, kStartBlock> block;
        std::size_t held = 0;
        const auto flush = [&] {
            for (std::size_t i = 0; code && i < held; ++i) property_prefetch::fetch_edges(store_, block[i].index, code);
            for (std::size_t i = 0; i < held; ++i) pass_on(0, block[i]);
            held = 0;
        };
        const auto found = visit_scanned_vertices(
            ctx_, stages_[0].call,
            [&](VertexHandle h) {
                block[held++] = h;
                if (held == kStartBlock) flush();
            },
            &full_);
        if (found) flush();
        return found.has_value();
    }

    std::vector<std::uint32_t> slots;

 private:
    static constexpr std::size_t kStartBlock = 16;

    // `slot` is an output of stage `s`.
    void reach(std::size_t s, std::uint32_t slot) {
        if (full_) return;
        if (s == at_) {
            slots.push_back(slot);
            full_ = slots.size() >= most_;
            return;
        }
        pass_on(s, store_.vertex_handle_at(slot));
    }

    // The vertex `h`, an output of stage `s`, handed to the stage after it.
    void pass_on(std::size_t s, VertexHandle h) {
        if (full_) return;
        if (s == at_) return reach(s, h.index);
        Stage& next = stages_[s + 1];
        if (next.labels) {
            if (next.labels->vertex_passes(h)) pass_on(s + 1, h);
            return;
        }
        probe_.value.as<value::tv::Vertex>()->handle = h;
        // A vertex the edge arrays name is live: the walk cannot fail on it.
        (void)next.call.step().flat_map().as_vertex_walk()->visit_vertices(
            ctx_, probe_, [this, s](std::uint32_t y) { reach(s + 1, y); }, false);
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& store_;
    std::vector<Stage>& stages_;
    std::size_t at_;
    std::size_t most_;
    bool full_ = false;
    Traverser probe_{TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, SackRef::none()};
};

// Whether the plain run leaves unmerged the batch of every lazy barrier the run passes (each
// with the stage it follows), told from the sample the barrier itself reads: the leading
// outputs of the stage before it, found slot by slot. Every bulk is 1 and no path is kept, so
// two of those traversers are equal where their vertices are, and the barrier's next step, a
// vertex walk, counts the outputs a merge would save. Then the run passing the barriers on
// makes what the plain run makes, in its order, and may stop where its page is read.
bool barriers_stay_unmerged(TraverserContext& ctx, const graph::TraversalGraph& store, std::vector<Stage>& stages,
                            const std::vector<std::pair<std::size_t, StepCall>>& passed) {
    using step_barrier::StepLazyBarrier;
    constexpr std::size_t kSample = StepLazyBarrier::kSampleSize;
    if (ctx.bulked) return false;
    for (const auto& [at, call] : passed) {
        if (at + 1 >= stages.size()) return false;
        const auto* next = stages[at + 1].call.step().is(StepKind::FlatMap)
                               ? stages[at + 1].call.step().flat_map().as_vertex_walk()
                               : nullptr;
        if (!next) return false;
        // One past the sample tells a batch longer than it.
        LeadingSlots leading(ctx, store, stages, at, kSample + 1);
        if (!leading.take()) return false;
        const std::size_t length = leading.slots.size();
        const std::size_t sampled = std::min(length, kSample);
        // The sample's repeats, found in an open table of twice its size (a slot is stored plus one).
        constexpr std::uint32_t kBits = 13;
        static_assert((std::size_t(1) << kBits) >= 2 * kSample);
        std::vector<std::uint32_t> table(std::size_t(1) << kBits, 0);
        step::navigation::EdgeLabelTest test(store, *next);
        std::uint64_t repeats = 0;
        std::uint64_t saving = 0;
        for (std::size_t i = 0; i < sampled; ++i) {
            const std::uint32_t key = leading.slots[i] + 1;
            std::uint32_t h = (key * 0x9E3779B1u) >> (32 - kBits);
            while (table[h] != 0 && table[h] != key) h = (h + 1) & ((1u << kBits) - 1);
            if (table[h] == 0) {
                table[h] = key;
                continue;
            }
            ++repeats;
            saving = base::sat_add(saving, next->passing_at(store, leading.slots[i], test));
        }
        // Asked with the path mode the barrier runs under, as the plain run asks it.
        const PathRequirement mode = ctx.path_mode;
        ctx.path_mode = *call.requirement;
        const bool merges = StepLazyBarrier::merges_sampled(ctx, length, repeats, saving);
        ctx.path_mode = mode;
        if (merges) return false;
    }
    return true;
}

// A level's steps as the stream tests read them.
struct StreamSteps {
    std::span<GraphStep> steps;
    std::span<const PathRequirement> path_plan;

    const PathRequirement& requirement(std::size_t i) const {
        return i < path_plan.size() ? path_plan[i] : source::FULL_PATH_MODE;
    }
    // A modulator follows the step: the loop checks it there.
    bool modulated(std::size_t i) const { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); }
};

// The walk before a run's counted last stage hands that stage the vertices it
// reaches, one at a time, without making traversers: a walk yielding vertices,
// then a vertex walk or a filter (the run's last two stages, lazy barriers left out).
bool feeds_count_shape(const GraphStep& before, const GraphStep& last) {
    if (!before.is(StepKind::FlatMap)) return false;
    const auto* walk = before.flat_map().as_vertex_walk();
    const bool last_ok = last.is(StepKind::Filter) || (last.is(StepKind::FlatMap) && last.flat_map().as_vertex_walk());
    return walk && walk->yields_vertices() && last_ok;
}

// A counted walk: a vertex scan, filters, at most a walk feeding the count,
// then the counted vertex walk, taken vertex by vertex with no traverser (the
// stages of a counted run, lazy barriers left out). Which filters it tests
// itself is settled at run time (vertex_tested); with others the stream runs.
bool counted_walk_shape(std::span<const GraphStep* const> stages, bool feeds_count) {
    if (stages.size() < 2 || !stages[0]->is(StepKind::Init)) return false;
    if (stages[0]->init().scan_kind() != ElementKind::Vertex) return false;
    const GraphStep& last = *stages.back();
    if (!last.is(StepKind::FlatMap) || !last.flat_map().as_vertex_walk()) return false;
    std::size_t i = 1;
    while (i + 1 < stages.size() && stages[i]->is(StepKind::Filter)) ++i;
    if (feeds_count && i + 2 == stages.size()) ++i;
    return i + 1 == stages.size();
}

// The run planned at a step for this run: its length and how it runs, as lazy
// barriers merge or pass traversers on. A run passing a barrier on where the
// plain run merges goes only where the guard admits it with what that asks
// (operators.hpp); elsewhere it is taken only up to that barrier, and the
// barrier and the counted hop after it run plainly.
std::pair<std::uint32_t, std::uint8_t> planned_run(const TraverserContext& ctx, const LoopMark& mark) {
    if (!(ctx.lazy_merge && ctx.merge_enabled)) return {mark.stream_length, mark.stream_ops};
    if ((mark.merged_stream_ops & physical::kPassesMerge) &&
        !physical::allowed(ctx, physical::Operator::StreamedRun, physical::kPassMergeNeeds)) {
        const std::uint32_t before = mark.merged_stream_length - 2;
        return {before >= 2 ? before : 0, 0};
    }
    return {mark.merged_stream_length, mark.merged_stream_ops};
}

// The start step's vertices counted through one walk, handed on a block at a time (each block
// counted in one loop, not by a call per vertex): the vertices found, or the scan's error.
TResult<std::uint64_t> count_walked_blocks(TraverserContext& ctx, const graph::TraversalGraph& store,
                                           const StepCall& src, const step::navigation::VertexWalkStep& walk,
                                           step::navigation::EdgeLabelTest& test, std::uint64_t& in,
                                           std::uint64_t& count) {
    const auto count_block = [&](std::span<const VertexHandle> block) {
        in += block.size();
        count += walk.passing_over(store, block, test);
    };
    return visit_scanned_vertex_blocks(ctx, src, VertexBlockVisit(count_block));
}

// A start step counted through one walk, run as the stages of run_stream run it where they
// find nothing more to do: no filter, barrier, stop, window, stored count or profile row. A
// script's loop runs such a level from one start id on every turn, where the stages' set-up
// outweighed the count. The checks are those the stages' end makes, in the same order.
TResult<StreamOutcome> counted_start_walk(TraverserContext& ctx, const graph::TraversalGraph& store,
                                          std::span<GraphStep> steps, const LevelBase& base, const LevelPlan* plan,
                                          std::span<const PathRequirement> path_plan, std::uint64_t user_position,
                                          bool upkeep, const step::navigation::VertexWalkStep& walk) {
    ctx.path_mode = path_plan[0];
    const StepCall src{steps, 0, user_position, &base, plan, &path_plan[0], upkeep, false};
    const StepCall counter{steps, 1, user_position + 1, &base, plan, &path_plan[1], false, true};
    step::navigation::EdgeLabelTest test(store, walk);
    std::uint64_t in = 0;
    std::uint64_t count = 0;
    auto found = count_walked_blocks(ctx, store, src, walk, test, in, count);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found > ctx.options.max_traversers) return std::unexpected(src.wrap(traverser_limit_error(ctx, *found)));
    if (auto r = memory_check(ctx, *found); !r) return std::unexpected(src.wrap(std::move(r.error())));
    if (ctx.deadline) {
        if (auto r = ctx.deadline->check(); !r) return std::unexpected(counter.wrap(std::move(r.error())));
    }
    // The count() ending the level, where no operator starts at it, is run here next.
    const bool counted_last = steps.size() == 3 && steps[2].is(StepKind::Count) && steps[2].loop_starts() == 0;
    const PathRequirement& requirement = path_plan.size() > 2 ? path_plan[2] : source::FULL_PATH_MODE;
    // Where the count is the run's one result and no path is kept of it, its value goes to the
    // run's receiver (a script's value list) with no traverser made: the checks below are made
    // on the batch of one it would have been.
    direct_run::ValueReceiver* const receiver =
        counted_last && ctx.value_offer && !path_plan[0].is_full() && !requirement.is_full()
            ? ctx.value_offer->claim(steps)
            : nullptr;
    StreamOutcome outcome;
    outcome.fused = true;
    outcome.fused_count = count;
    if (receiver) {
        // Only a count past the integers' range fails to be a value: the property is made for its error alone.
        if (count > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::unexpected(std::move(bulk::count_property(count, "count").error()));
        }
    } else {
        auto counted = fused(ctx, count, true);
        if (!counted) return std::unexpected(std::move(counted.error()));
        outcome.batch = std::move(counted->batch);
    }
    const std::uint64_t length = receiver ? 1 : outcome.batch.size();
    if (length > ctx.options.max_traversers) return std::unexpected(counter.wrap(traverser_limit_error(ctx, length)));
    if (auto r = memory_check(ctx, length); !r) return std::unexpected(counter.wrap(std::move(r.error())));
    outcome.end = 2;
    outcome.steps_run = 2;
    // The count() ending the level: run as the executor's loop runs it next, its deadline check,
    // root paths and batch checks in that order.
    if (!counted_last) return outcome;
    const StepCall count_call{steps, 2, user_position + 2, &base, plan, &requirement, requirement.is_full(), false};
    if (ctx.deadline) {
        if (auto r = ctx.deadline->check(); !r) return std::unexpected(count_call.wrap(std::move(r.error())));
    }
    ctx.path_mode = requirement;
    for (Traverser& t : outcome.batch) {
        if (auto r = root_path(ctx, t); !r) return std::unexpected(std::move(r.error()));
    }
    if (length > ctx.options.max_traversers) {
        return std::unexpected(count_call.wrap(traverser_limit_error(ctx, length)));
    }
    if (auto r = memory_check(ctx, length); !r) return std::unexpected(count_call.wrap(std::move(r.error())));
    if (receiver) {
        step::support::HeldKey held;
        held.kind = step::support::HeldKey::kInteger;
        held.integer = static_cast<std::int64_t>(count);
        receiver->take_numbers(std::span<const step::support::HeldKey>(&held, 1));
        ctx.value_offer->take();
    }
    outcome.end = 3;
    outcome.steps_run = 3;
    return outcome;
}

// The stages a scan of every vertex and a walk whose leading outputs are only counted (run_stream
// says when): the vertices whose outputs all lie before the `lead`'s end, or with `from_end`
// before the stream's trail, are counted where the kept degrees, the kept label degrees or the
// edge arrays tell it, and the stream is fed the vertices from the first whose outputs reach past
// them, up to its `enough` results. The whole walk's output is the store's count of the edges it
// crosses; a cut in the later half of it is found from the last vertex back. Kept out of
// run_stream, which every streamed run goes through.
[[gnu::noinline]] void feed_counted_lead(TraverserContext& ctx, const graph::TraversalGraph& store,
                                         std::vector<Stage>& stages, Stream& stream, std::uint64_t lead,
                                         bool from_end, std::uint64_t enough, bool& halt) {
    Stage& src = stages[0];
    const auto& walk = *stages[1].call.step().flat_map().as_vertex_walk();
    step::navigation::EdgeLabelTest test(store, walk);
    physical::EndCounts counts(store, walk, test);
    const std::uint32_t slots = store.vertex_slot_count();
    const std::uint64_t whole = physical::every_vertex_ends(store, walk);
    const std::uint64_t cut = from_end ? whole - std::min(whole, stream.trailing()) : lead;
    std::uint64_t vertices = 0;
    std::uint64_t counted = 0;
    std::uint32_t at = 0;
    if (cut > whole / 2) {
        // From the last vertex back, past those whose outputs reach past the cut.
        std::uint64_t after = 0;
        std::uint64_t later = 0;
        at = slots;
        for (std::uint32_t i = slots; i-- > 0;) {
            if (!store.vertex_slot_occupied(i)) continue;
            if (whole - after <= cut) break;
            after += counts.at(i);
            ++later;
            at = i;
        }
        vertices = store.vertex_count() - later;
        counted = whole - after;
    } else {
        for (; at < slots; ++at) {
            if (!store.vertex_slot_occupied(at)) continue;
            const std::uint64_t k = counts.at(at);
            if (counted + k > cut) break;
            counted += k;
            ++vertices;
        }
    }
    // The samples of the scan and of the walk, for its inputs and its outputs.
    if (auto r = sample_many(ctx, 2 * vertices + counted); !r) {
        stream.fail(0, src.call.wrap(std::move(r.error())));
        return;
    }
    src.length += vertices;
    stream.after_output(0, 0);
    stream.counted_ahead(1, vertices, counted);
    std::vector<Traverser> chunk;
    // Room for the vertices left, up to a chunk: grown one traverser at a time, a chunk of a few
    // vertices (a tail's, read from the end) was copied as often as it doubled.
    chunk.reserve(std::size_t(std::min<std::uint64_t>(kScanChunk, store.vertex_count() - std::min(store.vertex_count(), vertices))));
    const auto give = [&] {
        src.length += chunk.size();
        stream.after_output(0, 0);
        if (stream.stop() > 1) stream.feed(1, chunk);
        chunk.clear();
        if (stream.delivered() >= enough) halt = true;
    };
    for (; at < slots && stream.stop() > 1 && !halt; ++at) {
        if (!store.vertex_slot_occupied(at)) continue;
        if (auto r2 = sample_one(ctx); !r2) {
            stream.fail(0, src.call.wrap(std::move(r2.error())));
            return;
        }
        chunk.push_back(Traverser::fresh(TraverserValue::vertex(store.vertex_handle_at(at)), ctx.initial_sack));
        if (chunk.size() == kScanChunk) give();
    }
    if (!chunk.empty()) give();
}

}  // namespace

std::vector<StreamRun> plan_streams(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                                    bool top_level, std::span<const std::uint8_t> ends_at) {
    const StreamSteps at{steps, path_plan};
    const std::size_t n = steps.size();
    // Backwards, once: where the run of stream stages from each step ends, and the first lazy
    // barrier from each step on that merges (one before a counted last hop passes its traversers on).
    std::vector<std::size_t> run_end(n + 1, n);
    std::vector<std::size_t> next_merge(n + 1, n);
    for (std::size_t i = n; i-- > 0;) {
        // values() of one key ends a run whose leading results the limit() after it reads.
        const bool last_values = one_key_values(steps[i]) && at.requirement(i).is_none() &&
                                 physical::leading_slice_at(steps, i + 1, false).has_value();
        // A walk whose ends a write takes as it finds them is left to that (walk_write): a stream
        // would make each end a traverser.
        const bool stage = (stream_stage(steps[i], at.requirement(i)) || last_values) && !at.modulated(i) &&
                           !physical::walk_write_at(steps, path_plan, i) && !(i < ends_at.size() && ends_at[i]);
        run_end[i] = stage ? run_end[i + 1] : i;
        const bool counted_hop_follows = i + 2 < n && steps[i + 2].is(StepKind::Count) &&
                                         stream_stage(steps[i + 1], at.requirement(i + 1));
        next_merge[i] = lazy_barrier(steps[i]) && !counted_hop_follows ? i : next_merge[i + 1];
    }
    std::vector<StreamRun> runs(n);
    std::vector<const GraphStep*> stages;
    // How a run of `length` entries from `first` runs (physical::StreamOp). Only a
    // run from a scan reads all its stages: a long chain of walks stays linear.
    const auto ops_of = [&](std::size_t first, std::uint32_t length) {
        if (length == 0) return std::uint8_t{0};
        const std::size_t end = first + length;
        const bool stored = top_level && end < n && physical::stored_count_at(steps, path_plan, end);
        const bool counted = end < n && (steps[end].is(StepKind::Count) || stored);
        std::uint8_t ops = 0;
        if (counted) {
            ops |= physical::kCountedTail;
            if (stored) ops |= physical::kStoredTail;
            // The run ends on a stage; the one before it, past the lazy barriers it passes.
            std::size_t before = end - 1;
            while (before > first && lazy_barrier(steps[before - 1])) --before;
            if (before > first && feeds_count_shape(steps[before - 1], steps[end - 1])) ops |= physical::kFeedsCount;
        }
        const bool leading_read = end == n || physical::leading_slice_at(steps, end, false).has_value();
        if (!steps[first].is(StepKind::Init)) {
            // From a batch made already: one vertex walk, then label tests alone.
            if (counted || !leading_read || !steps[first].is(StepKind::FlatMap) ||
                !steps[first].flat_map().as_vertex_walk())
                return ops;
            for (std::size_t i = first + 1; i < end; ++i) {
                if (i + 1 == end && one_key_values(steps[i])) break;
                if (!(steps[i].is(StepKind::Filter) && steps[i].filter().label_test())) return ops;
            }
            return std::uint8_t(ops | physical::kStopsEarly);
        }
        stages.clear();
        bool only_walks = true;  // past the scan, adjacency steps and label tests alone
        for (std::size_t i = first; i < end; ++i) {
            if (lazy_barrier(steps[i])) continue;
            if (i > first && !steps[i].is(StepKind::FlatMap) &&
                !(steps[i].is(StepKind::Filter) && steps[i].filter().label_test())) {
                only_walks = false;
            }
            stages.push_back(&steps[i]);
        }
        if (counted) {
            if (degree_fold_shape(stages)) ops |= physical::kDegreeFoldRun;
            if (counted_walk_shape(stages, ops & physical::kFeedsCount)) {
                ops |= physical::kCountedWalk;
                const GraphStepInit& init = steps[first].init();
                if (!init.ids() && !init.labels() && init.property_filters().empty()) ops |= physical::kSlotScan;
            }
        } else if (only_walks && leading_read) {
            ops |= physical::kStopsEarly;
        }
        return ops;
    };
    for (std::size_t first = 0; first < n; ++first) {
        const GraphStep& head = steps[first];
        StreamRun& run = runs[first];
        std::size_t end;
        if (head.is(StepKind::Init)) {
            if (!at.requirement(first).is_none() || at.modulated(first)) continue;
            if (first > 0 && (head.init().is_count_only() || head.init().is_group_count_by_label())) continue;
            end = run_end[first + 1];
        } else if (head.is(StepKind::Modulator) || lazy_barrier(head)) {
            continue;
        } else {
            end = run_end[first];
        }
        // The run ends before its last lazy barriers, and before the first one that merges when merging.
        const auto length = [&](std::size_t i) -> std::uint32_t {
            while (i > first && lazy_barrier(steps[i - 1])) --i;
            if (i - first >= 2) return std::uint32_t(i - first);
            // One walk from a batch made already, whose leading outputs alone a limit() after
            // it reads: worth streaming to stop early.
            const bool stops = i - first == 1 && !head.is(StepKind::Init) &&
                               physical::leading_slice_at(steps, i, false) && head.is(StepKind::FlatMap) &&
                               head.flat_map().as_vertex_walk();
            return stops ? 1u : 0u;
        };
        run.length = length(end);
        run.merged_length = length(std::min(end, next_merge[first + 1]));
        run.may_start = run.length != 0 || run.merged_length != 0;
        run.ops = ops_of(first, run.length);
        run.merged_ops = ops_of(first, run.merged_length);
        // Merging, the run passes only the barrier before a counted last hop, the entry before that hop.
        if (run.merged_length >= 3 && lazy_barrier(steps[first + run.merged_length - 2])) {
            run.merged_ops |= physical::kPassesMerge;
        }
    }
    return runs;
}

std::optional<std::size_t> stream_end(const TraverserContext& ctx, std::span<GraphStep> steps, std::size_t first,
                                      const std::vector<Traverser>& batch) {
    // A level whose results go straight into the caller's list runs whole as one stream.
    if (first == 0 && direct_run::ValueRead::plan(ctx, steps, 0, batch)) return steps.size();
    const LoopMark mark = steps[first].loop_mark();
    if (!(mark.starts & physical::kStreamAt) || !physical::allowed(ctx, physical::Operator::StreamedRun))
        return std::nullopt;
    const std::uint32_t length = planned_run(ctx, mark).first;
    if (length == 0) return std::nullopt;
    if (steps[first].is(StepKind::Init)) {
        const StepCall probe{steps, first, 0, nullptr, nullptr, nullptr, false, false};
        if (!init_streams(probe, batch)) return std::nullopt;
    } else if (batch.size() < kMinStreamBatch) {
        // A batch that exists already is worth merging at a lazy barrier.
        return std::nullopt;
    }
    if (!ctx.graph.store()) return std::nullopt;
    return first + length;
}

TResult<StreamOutcome> run_stream(TraverserContext& ctx, std::span<GraphStep> steps, std::size_t first,
                                  std::size_t end, std::vector<Traverser> batch, const LevelBase& base,
                                  const LevelPlan* plan, std::span<const PathRequirement> path_plan,
                                  std::uint64_t user_position, bool upkeep, std::uint64_t wanted) {
    if (first == 0 && end == steps.size()) {
        if (const auto read = direct_run::ValueRead::plan(ctx, steps, 0, batch)) {
            StreamOutcome outcome;
            outcome.end = end;
            outcome.steps_run = end;
            if (read->run(ctx, steps, batch, wanted)) return outcome;
            // Given up: the level runs the plain way from its start, as if never streamed.
            ctx.results_wanted = wanted;
            auto plain = GraphTraversalSource::execute_optimized_steps(steps, std::move(batch), ctx, base, plan,
                                                                       path_plan);
            if (!plain) return std::unexpected(std::move(plain.error()));
            outcome.batch = std::move(*plain);
            return outcome;
        }
    }
    const auto& store = *ctx.graph.store();
    // How the plan runs it, for the length stream_end chose.
    const LoopMark mark = steps[first].loop_mark();
    std::uint8_t ops = planned_run(ctx, mark).second;
    // A stored count after the run is answered from the count of its last stage only where it
    // may answer here, and outside a profile, whose rows would count what was not made. Elsewhere
    // the stages make the traversers the store() is handed.
    if ((ops & physical::kStoredTail) && (ctx.profiling() || !physical::stored_count_open(ctx, steps[end]))) {
        ops &= std::uint8_t(~(physical::kCountedTail | physical::kFeedsCount | physical::kDegreeFoldRun |
                              physical::kCountedWalk | physical::kSlotScan | physical::kStoredTail));
    }
    const bool stored_tail = ops & physical::kStoredTail;
    constexpr std::uint8_t kCountedStart = physical::kCountedWalk | physical::kCountedTail;
    if (first == 0 && end == 2 && mark.stream_length <= end && !stored_tail && !ctx.profiling() &&
        (ops & kCountedStart) == kCountedStart &&
        !(ops & (physical::kDegreeFoldRun | physical::kSlotScan | physical::kStopsEarly | physical::kFeedsCount)) &&
        steps[0].is(StepKind::Init) && steps[1].is(StepKind::FlatMap) &&
        physical::allowed(ctx, physical::Operator::CountedWalk)) {
        if (const auto* walk = steps[1].flat_map().as_vertex_walk()) {
            return counted_start_walk(ctx, store, steps, base, plan, path_plan, user_position, upkeep, *walk);
        }
    }
    LentStages lent;
    std::vector<Stage>& stages = lent.list;
    // The lazy barriers passed over, each with the stage it follows.
    std::vector<std::pair<std::size_t, StepCall>> passed;
    const auto make_stages = [&](std::size_t to) {
        stages.clear();
        passed.clear();
        stages.reserve(to - first);
        for (std::size_t i = first; i < to; ++i) {
            const std::size_t k = i - first;
            if (lazy_barrier(steps[i])) {
                passed.emplace_back(stages.size() - 1,
                                    StepCall{steps, i, user_position + k, &base, plan, &path_plan[i], false, false});
                continue;
            }
            Stage& st = stages.emplace_back();
            st.call = StepCall{steps, i, user_position + k, &base, plan, &path_plan[i], k == 0 && upkeep,
                               i + 1 == to && (ops & physical::kCountedTail)};
            st.source = steps[i].is(StepKind::Init);
            st.counting = st.call.count_follows;
            st.edge_ends = property_prefetch::reads_edge_ends(steps[i]);
            if (steps[i].is(StepKind::Filter)) {
                if (const auto labels = steps[i].filter().label_test()) st.labels.emplace(store, *labels);
                if (const auto* has = dynamic_cast<const step::filter::StepHasPresence*>(&steps[i].filter())) {
                    st.presence = std::make_unique<PresenceFilter>(store, *has);
                } else if (const auto key = steps[i].filter().held_value_key();
                           key && physical::allowed(ctx, physical::Operator::ColumnKeyRead)) {
                    const auto number = steps[i].filter().stored_number_test();
                    st.texts = std::make_unique<physical::HeldValueFilter>(store, *key,
                                                                          number ? &number->predicate : nullptr);
                }
            }
        }
    };
    // Enough outputs of a run ending at `to` that stops early: those a limit() or range() right
    // after it reads (the window of a range lies within them; a skip() before either reads the
    // skipped ones too), or those the run's caller reads when the stream ends the level.
    const auto enough_at = [&](std::size_t to) {
        return to == steps.size() ? wanted : physical::leading_slice_at(steps, to, false).value_or(UINT64_MAX);
    };
    // Whether every batch the plain run of the stages would check is known to fit its limits.
    const auto outputs_fit = [&] {
        return whole_outputs_fit(ctx, store, stages, batch) ||
               (stages[0].source && (counted_outputs_fit(ctx, store, stages) || walked_outputs_fit(ctx, store, stages)));
    };
    // Where only the first result is read, the run may go on through the lazy barriers that
    // would merge: a merge keeps the first of equal traversers where it stood and drops the later
    // ones, whose outputs repeat what the first made, so the first result is the one the merging
    // run gives. With every bulk one and every batch within the limits, no merge could have failed
    // on a bulk sum; a budget charging the merge's tables leaves streamed runs out already.
    // Where more results are read, it may go on through barriers that the plain run would find
    // not worth merging, or whose merge would give up: it then makes what the plain run makes.
    bool fits_checked = false;
    const std::uint64_t enough_past = mark.stream_length > end - first ? enough_at(first + mark.stream_length) : 0;
    if (mark.stream_length > end - first && (mark.stream_ops & physical::kStopsEarly) && !ctx.in_repeat &&
        physical::allowed(ctx, physical::Operator::StreamStop, physical::kUnbulked) && enough_past != UINT64_MAX) {
        const std::uint8_t merged_ops = ops;
        ops = mark.stream_ops;
        make_stages(first + mark.stream_length);
        if (outputs_fit() && (enough_past == 1 || barriers_stay_unmerged(ctx, store, stages, passed))) {
            end = first + mark.stream_length;
            fits_checked = true;
        } else {
            ops = merged_ops;
        }
    }
    if (!fits_checked) make_stages(end);
    const bool fold_planned = ops & physical::kDegreeFoldRun;
    const bool stop_planned = ops & physical::kStopsEarly;
    ctx.path_mode = path_plan[first];

    // An adjacency step yielding vertices right before the counting stage hands
    // its vertices straight to it.
    if (ops & physical::kFeedsCount) stages[stages.size() - 2].feeds_count = true;
    Stream stream(ctx, store, stages);
    // A vertex scan whose vertices, through filters it can test one vertex at a time
    // (vertex_tested), an adjacency step only counts: the count is taken vertex by vertex,
    // with no traverser. So may one adjacency step yielding vertices between them.
    const step::navigation::VertexWalkStep* direct_walk = nullptr;
    std::span<Stage> tested;  // the filters between the scan and the walks
    Stage* middle = nullptr;
    if ((ops & physical::kCountedWalk) && physical::allowed(ctx, physical::Operator::CountedWalk)) {
        if (stages[stages.size() - 2].feeds_count) middle = &stages[stages.size() - 2];
        tested = std::span(stages).subspan(1, stages.size() - (middle ? 3 : 2));
        if (std::ranges::all_of(tested, vertex_tested)) direct_walk = stages.back().call.step().flat_map().as_vertex_walk();
    }
    // Enough outputs of the last stage (enough_at above). A scan
    // through adjacency steps and label tests cannot fail on the elements it
    // has not reached (each step fails on an element kind, and every element
    // reaching a step is of one kind), so the scan may stop there, where the
    // whole batches the plain run would check are known to fit its limits.
    // Every traverser holds at least one unit of bulk, so the leading `enough`
    // traversers hold the leading `enough` results however bulked they are.
    // The plan marked the stop only where one of those two reads the run.
    const std::uint64_t enough = stop_planned ? enough_at(end) : UINT64_MAX;
    const bool may_stop = fits_checked || (enough != UINT64_MAX &&
                                           physical::allowed(ctx, physical::Operator::StreamStop) && outputs_fit());
    if (may_stop) stream.stop_at(enough);
    bool halt = false;
    // A halted run's caller reads no further than `enough`: the rest of the last chunk is not handed on.
    const auto trim_to_enough = [&] {
        if (halt && end == steps.size() && stream.result.size() > enough) {
            stream.result.erase(stream.result.begin() + static_cast<std::ptrdiff_t>(enough), stream.result.end());
        }
    };
    // A range() after the stream whose window starts past the leading outputs of a last walk,
    // or a skip() there (with the range() after it): those leading outputs are counted, not
    // made (each would cost a read of its far end's slot), and the stream runs the skip and the
    // range over the rest itself. Positions are traversers while nothing is bulked.
    const step_slicing::StepSkip* skip_after = nullptr;
    const step_slicing::StepRange* range_after = nullptr;
    // The leading outputs counted, not made; and whether some of them are held for a tail().
    std::uint64_t lead = 0;
    bool held = false;
    // The list index after the slicing steps the stream runs.
    std::size_t window_end = end;
    // The stage whose leading outputs are counted: the last walk, or a walk to edges before the
    // last stage where that takes one end of each edge.
    std::size_t counted_at = stages.size() - 1;
    if (const auto* ends = stages.back().call.step().is(StepKind::FlatMap)
                               ? stages.back().call.step().flat_map().as_edge_end()
                               : nullptr;
        ends && (ends->end() == step::navigation::End::In || ends->end() == step::navigation::End::Out) &&
        counted_at >= 1 && stages[counted_at - 1].call.step().is(StepKind::FlatMap)) {
        const auto* walk = stages[counted_at - 1].call.step().flat_map().as_vertex_walk();
        if (walk && !walk->yields_vertices()) --counted_at;
    }
    if (may_stop && end < steps.size() && !ctx.bulked && !stages.back().counting && !stages.back().feeds_count &&
        stages[counted_at].call.step().is(StepKind::FlatMap) &&
        stages[counted_at].call.step().flat_map().as_vertex_walk() &&
        (passed.empty() || passed.back().first + 1 < stages.size())) {
        // A slicing step at `i` the stream may run: no modulator after it, which the loop would check.
        const auto slice_at = [&](std::size_t i) -> const GraphStepFlatBarrier* {
            if (i >= steps.size() || !steps[i].is(StepKind::FlatBarrier)) return nullptr;
            if (i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator)) return nullptr;
            return &steps[i].flat_barrier();
        };
        std::uint64_t leading = 0;
        // A profiled run shows the skip's row, as it shows the tail's.
        if (const auto* slice = ctx.profiling() ? nullptr : slice_at(end)) {
            skip_after = dynamic_cast<const step_slicing::StepSkip*>(slice);
        }
        if (skip_after) leading = skip_after->count();
        if (const auto* slice = slice_at(skip_after ? end + 1 : end)) {
            range_after = dynamic_cast<const step_slicing::StepRange*>(slice);
        }
        // The stop planned here read the range's bounds: they are a window, the sum within reach.
        if (range_after && !range_after->reads_leading()) range_after = nullptr;
        if (range_after) leading += std::uint64_t(range_after->low());
        window_end = end + (skip_after ? 1 : 0) + (range_after ? 1 : 0);
        // A tail() after the range reads only the last outputs of the window where the run
        // reaches its end: those before are counted too, and made only where the run ends
        // short of it. A profiled run makes them, for the tail's row.
        const auto* tail =
            range_after && !ctx.profiling() && counted_at + 1 == stages.size() ? slice_at(window_end) : nullptr;
        if (const auto* kept = tail ? dynamic_cast<const step_slicing::StepTail*>(tail) : nullptr) {
            const std::uint64_t reach = (skip_after ? skip_after->count() : 0) + std::uint64_t(range_after->high());
            if (reach > kept->count() && reach - kept->count() > leading) {
                stream.hold_from(leading);
                held = true;
                leading = reach - kept->count();
            }
        }
        if (leading > 0) {
            stream.skip_leading_at(leading, counted_at);
            lead = leading;
        } else {
            skip_after = nullptr;
            range_after = nullptr;
            window_end = end;
        }
    }
    // A run that does not stop early, of a last walk read by a skip() or a tail() alone: the
    // skip's leading outputs are counted and not made, as above, and of the outputs a tail() reads
    // only those of the traversers whose outputs can be among the last ones are made, when the run
    // ends. A profiled run makes them, for the slice's row.
    bool trailing = false;
    if (!may_stop && end + 1 < steps.size() && !steps[end + 1].is(StepKind::Modulator) &&
        steps[end].is(StepKind::FlatBarrier) && !ctx.bulked && !ctx.profiling() && !stages.back().counting &&
        !stages.back().feeds_count && stages.back().call.step().is(StepKind::FlatMap) &&
        stages.back().call.step().flat_map().as_vertex_walk() &&
        (passed.empty() || passed.back().first + 1 < stages.size())) {
        const GraphStepFlatBarrier& slice = steps[end].flat_barrier();
        if (const auto* skip = dynamic_cast<const step_slicing::StepSkip*>(&slice); skip && skip->count() > 0) {
            skip_after = skip;
            window_end = end + 1;
            stream.skip_leading_at(skip->count(), stages.size() - 1);
            lead = skip->count();
        } else if (const auto* tail = dynamic_cast<const step_slicing::StepTail*>(&slice)) {
            stream.keep_trailing(tail->count());
            trailing = true;
        }
    }
    // A scan of every vertex right before that walk: the vertices whose outputs all lie before
    // the skip's or the window's leading outputs, or before the tail's last ones, are counted
    // where they lie, with no traverser made, and the stream is handed the vertices from the
    // first whose outputs reach past them (those a tail() after a window may need are held).
    const GraphStepInit* every = stages.size() == 2 && stages[0].source ? &steps[first].init() : nullptr;
    const bool counted_lead = (trailing || lead > 0) && !held && counted_at == 1 && every &&
                              every->scan_kind() == ElementKind::Vertex &&
                              !every->ids() && !every->labels() && every->property_filters().empty() &&
                              ctx.graph.store() == &store;
    // A count() right after them reads its count from their outcome (a modulator between them
    // would be checked by the executor loop: none is run past here).
    const bool count_after_window = window_end != end && window_end < steps.size() && steps[window_end].is(StepKind::Count);

    // An ordinary profile shows the steps the stream runs, each with its own figures, as the
    // loop would have. One memory figure cannot be split between them, and a run that may stop
    // early cannot fill rows that count the whole outputs it did not make: those show the run
    // as one row of its own (the operator that did the work), with the figures of the whole run.
    const bool own_row = ctx.profiling() && (ctx.profile_type.has_memory() || may_stop);
    const bool step_rows = ctx.profiling() && !own_row;
    // Only a profile reads the stages' times: a plain run reads no clock for them.
    const auto profile_clock = [&ctx] { return ctx.profiling() ? Clock::now() : Clock::time_point{}; };
    // Made only for its row: an empty optional of it is cleared whole on every run.
    std::unique_ptr<physical::OperatorNode> node;
    const ProfileKey first_key{base.child_index, base.step_offset + user_position};
    if (own_row) {
        node = std::make_unique<physical::OperatorNode>(
            ctx, may_stop ? physical::Operator::StreamStop : physical::Operator::StreamedRun, first_key,
            physical::OperatorNode::Opens::AtClose);
    } else if (step_rows) {
        ctx.profile.enter_step(first_key, [&] { return source::profile_step(steps[first], path_plan[first]); });
    }

    // Counted runs the vertex degrees answer (physical/degree_fold.cpp).
    std::optional<FoldFigures> folded;
    if (fold_planned) {
        std::vector<StepCall> calls;
        calls.reserve(stages.size());
        for (const Stage& st : stages) calls.push_back(st.call);
        const auto started = profile_clock();
        folded = degree_fold(ctx, store, calls);
        if (folded) {
            for (std::size_t s = 0; s < stages.size(); ++s) {
                stages[s].in = folded->in[s];
                stages[s].length = folded->length[s];
            }
            stages.back().count = folded->count;
            const auto elapsed = profile_clock() - started;
            stages[0].elapsed = elapsed / 2;
            stages.back().elapsed = elapsed - stages[0].elapsed;
        }
    }
    if (folded) {
        // Answered above.
    } else if (direct_walk) {
        Stage& src = stages[0];
        Stage& counter = stages.back();
        const std::size_t middle_at = middle ? std::size_t(middle - stages.data()) : 0;
        const auto* middle_walk =
            middle ? static_cast<const step::navigation::VertexWalkStep*>(&middle->call.step().flat_map()) : nullptr;
        step::navigation::EdgeLabelTest test(store, *direct_walk);
        // A whole scan counting a labelled walk reads the kept label degrees where they have its labels.
        std::shared_ptr<const graph::EdgeLabelDegrees> label_degrees;
        if ((ops & physical::kSlotScan) && !test.all()) {
            label_degrees = store.edge_label_degrees();
            if (label_degrees && !test.take_counts(*label_degrees)) label_degrees.reset();
        }
        std::uint64_t produced = 0;
        std::uint64_t counted = 0;
        const auto through = [&](std::uint32_t slot) {
            ++produced;
            counted += direct_walk->passing_at(store, slot, test);
        };
        Traverser probe(TraverserValue::vertex(VertexHandle{0, 1}), PathRef::none(), 1, ctx.initial_sack);
        const auto started = profile_clock();
        const auto body = [&](VertexHandle h) {
            if (!tested.empty()) {
                probe.value.as<value::tv::Vertex>()->handle = h;
                if (!tests_pass(ctx, stream, tested, probe)) return;
            }
            if (middle) {
                if (stream.stop() <= middle_at) return;
                ++middle->in;
                if (auto r = sample_one(ctx); !r) return stream.fail(middle_at, middle->call.wrap(std::move(r.error())));
                probe.value.as<value::tv::Vertex>()->handle = h;
                produced = 0;
                counted = 0;
                if (auto r = middle_walk->visit_vertices(ctx, probe, through); !r) {
                    return stream.fail(middle_at, middle->call.wrap(std::move(r.error())));
                }
                if (auto r = sample_many(ctx, produced); !r) {
                    return stream.fail(middle_at, middle->call.wrap(std::move(r.error())));
                }
                middle->length += produced;
                counter.in += produced;
                counter.count += counted;
                return;
            }
            ++counter.in;
            counter.count += direct_walk->passing_at(store, h.index, test);
        };
        if (ops & physical::kSlotScan) {
            // Every vertex: the slot array in order, as the scan walks it, each
            // vertex's edge arrays asked for a few vertices ahead (their lines lie
            // anywhere in memory; the slots are read in order).
            const std::uint32_t slots = store.vertex_slot_count();
            // A count without a label test reads only the arrays' lengths, in the slots.
            const std::uint8_t code = middle_walk   ? property_prefetch::walk_code(*middle_walk)
                                      : test.all() || label_degrees ? 0
                                                                    : property_prefetch::walk_code(*direct_walk);
            for (std::uint32_t i = 0; i < slots; ++i) {
                if (code && slots - i > kEdgesAhead && store.vertex_slot_occupied(i + kEdgesAhead) &&
                    labels_pass(tested, store.vertex_handle_at(i + kEdgesAhead))) {
                    property_prefetch::fetch_edges(store, i + kEdgesAhead, code);
                }
                if (!store.vertex_slot_occupied(i)) continue;
                if (auto r = sample_one(ctx); !r) {
                    stream.fail(0, src.call.wrap(std::move(r.error())));
                    break;
                }
                ++src.length;
                body(store.vertex_handle_at(i));
            }
        } else if (tested.empty() && !middle) {
            // Each start is only counted: the scan hands its vertices on in blocks, each
            // block counted in one loop rather than by a call per vertex.
            auto n = count_walked_blocks(ctx, store, src.call, *direct_walk, test, counter.in, counter.count);
            if (n) {
                src.length = *n;
            } else {
                stream.fail(0, std::move(n.error()));
            }
        } else {
            const VertexVisit visit = body;
            auto n = visit_scanned_vertices(ctx, src.call, visit);
            if (n) {
                src.length = *n;
            } else {
                stream.fail(0, std::move(n.error()));
            }
        }
        const auto elapsed = profile_clock() - started;
        src.elapsed = elapsed / 2;
        counter.elapsed = elapsed - src.elapsed;
    } else {
        if (counted_lead) {
            feed_counted_lead(ctx, store, stages, stream, lead, trailing, may_stop ? enough : UINT64_MAX, halt);
            trim_to_enough();
        } else if (stages[0].source) {
            Stage& src = stages[0];
            const auto started = profile_clock();
            Clock::duration downstream{};
            const ScanSink sink = [&](std::vector<Traverser>& chunk) {
                src.length += chunk.size();
                stream.after_output(0, 0);
                if (stream.stop() > 1) {
                    const auto t0 = ctx.profiling() ? Clock::now() : Clock::time_point{};
                    stream.feed(1, chunk);
                    if (ctx.profiling()) downstream += Clock::now() - t0;
                }
                chunk.clear();
                if (may_stop && stream.delivered() >= enough) halt = true;
            };
            auto n = scan_in_chunks(ctx, src.call, sink, &halt, may_stop ? first_part(ctx, enough) : kScanChunk);
            if (!n) stream.fail(0, std::move(n.error()));
            trim_to_enough();
            src.elapsed = (profile_clock() - started) - downstream;
        } else {
            std::vector<Traverser> chunk;
            chunk.reserve(kScanChunk);
            std::size_t at = 0;
            for (; at < batch.size() && stream.stop() > 0 && !halt; at += kScanChunk) {
                const std::size_t to = std::min(batch.size(), at + kScanChunk);
                chunk.assign(std::make_move_iterator(batch.begin() + at), std::make_move_iterator(batch.begin() + to));
                stream.feed(0, chunk);
                stages[0].in = to;
                if (may_stop && stream.delivered() >= enough) halt = true;
            }
            if (!halt) stages[0].in = batch.size();
            trim_to_enough();
        }
    }
    batch = {};

    // The steps in order, as the loop would have finished each one.
    StreamOutcome outcome;
    // `passed` is in stage order: one cursor walks it, so long chains stay linear.
    std::size_t next_passed = 0;
    for (std::size_t s = 0; s < stages.size(); ++s) {
        Stage& st = stages[s];
        GraphStep& step = st.call.step();
        if (s > 0 && ctx.deadline && !stream.failed_at(s)) {
            if (auto r = ctx.deadline->check(); !r) return std::unexpected(st.call.wrap(std::move(r.error())));
        }
        // The first step's node was entered before the run.
        if (s > 0 && step_rows) {
            ctx.profile.enter_step({base.child_index, base.step_offset + st.call.user_position},
                                   [&] { return source::profile_step(step, *st.call.requirement); });
        }
        if (stream.failed_at(s)) return std::unexpected(stream.take_error());
        std::uint64_t length = st.length;
        std::uint64_t out = st.length;
        if (st.counting && stored_tail) {
            // The batch the plain last step would have made, checked where it would be.
            length = st.count;
            out = st.count;
        } else if (st.counting) {
            auto fused_outcome = fused(ctx, st.count, true);
            if (!fused_outcome) return std::unexpected(std::move(fused_outcome.error()));
            outcome.batch = std::move(fused_outcome->batch);
            outcome.fused = true;
            outcome.fused_count = st.count;
            length = outcome.batch.size();
            out = st.count;
        }
        if (length > ctx.options.max_traversers) return std::unexpected(st.call.wrap(traverser_limit_error(ctx, length)));
        if (auto r = memory_check(ctx, length); !r) return std::unexpected(st.call.wrap(std::move(r.error())));
        if (step_rows) {
            ctx.profile.exit_step(std::chrono::duration_cast<std::chrono::nanoseconds>(st.elapsed), st.in, out,
                                  surplus(ctx, st), std::nullopt);
        }
        for (; next_passed < passed.size() && passed[next_passed].first == s; ++next_passed) {
            const StepCall& call = passed[next_passed].second;
            if (ctx.deadline) {
                if (auto r = ctx.deadline->check(); !r) return std::unexpected(call.wrap(std::move(r.error())));
            }
            if (step_rows) {
                ctx.profile.enter_step({base.child_index, base.step_offset + call.user_position},
                                       [&] { return source::profile_step(call.step(), *call.requirement); });
                ctx.profile.exit_step(std::chrono::nanoseconds(0), st.length, st.length, surplus(ctx, st),
                                      std::nullopt);
            }
        }
    }
    if (trailing && !stream.make_trailing()) return std::unexpected(stream.take_error());
    std::uint64_t window_kept = 0;
    if (window_end != end) {
        if (!stream.make_held()) return std::unexpected(stream.take_error());
        // The window's steps over what was made: their bounds moved back by what was not.
        std::uint64_t skipped = stream.skipped();
        const auto run_slice = [&](std::size_t at, const GraphStepFlatBarrier& rest) -> Status {
            const StepCall call{steps, at, user_position + (at - first), &base, plan, &path_plan[at], false, false};
            if (ctx.deadline) {
                if (auto r = ctx.deadline->check(); !r) return std::unexpected(call.wrap(std::move(r.error())));
            }
            auto kept = rest.process(ctx, std::move(stream.result));
            if (!kept) return std::unexpected(call.wrap(std::move(kept.error())));
            stream.result = std::move(*kept);
            return {};
        };
        if (skip_after) {
            const std::uint64_t counted = std::min(skipped, skip_after->count());
            if (auto r = run_slice(end, step_slicing::StepSkip(skip_after->count() - counted)); !r) {
                return std::unexpected(std::move(r.error()));
            }
            skipped -= counted;
        }
        if (range_after) {
            // Past the range's low bound only where a tail() after it drops those outputs anyway.
            const std::int64_t moved = std::int64_t(skipped);
            const step_slicing::StepRange rest(std::max<std::int64_t>(range_after->low() - moved, 0),
                                               range_after->high() - moved);
            if (auto r = run_slice(window_end - 1, rest); !r) return std::unexpected(std::move(r.error()));
        }
        window_kept = stream.result.size();
        if (count_after_window) {
            // A count() after the window takes its count from it, as from any step it follows.
            const StepCall call{steps,          window_end - 1,      user_position + (window_end - 1 - first),
                                &base,          plan,                &path_plan[window_end - 1],
                                false,          false};
            auto n = batch_count(ctx, stream.result);
            if (!n) return std::unexpected(call.wrap(std::move(n.error())));
            auto counted = fused(ctx, *n, true);
            if (!counted) return std::unexpected(call.wrap(std::move(counted.error())));
            stream.result = std::move(counted->batch);
            outcome.fused = true;
            outcome.fused_count = *n;
        }
    }
    if (node) {
        const Stage& last = stages.back();
        if (folded) {
            node->name_as(physical::Operator::DegreeFold);
        } else if (direct_walk) {
            node->name_as(physical::Operator::CountedWalk);
        }
        // A window the stream ran itself is the row's: what it kept is what the row left.
        node->close(stages[0].in,
                    window_end != end ? window_kept : last.counting ? last.count : last.length,
                    surplus(ctx, last));
    }
    if (!outcome.fused || window_end != end) outcome.batch = std::move(stream.result);
    outcome.end = window_end;
    outcome.steps_run = stages.size() + passed.size() + (window_end - end);
    // Nothing counted hands the store() its empty batch, and the plain steps leave the key as they
    // would. Otherwise the count answers the store(), cap() and count(Scope.local).
    if (stored_tail && stages.back().count != 0) {
        outcome.batch.push_back(physical::stored_count_result(ctx, stages.back().count));
        outcome.end = steps.size();
        outcome.steps_run += 3;
    }
    return outcome;
}

bool run_counted_level(TraverserContext& ctx, std::span<GraphStep> steps, const LevelPlan* plan,
                       std::span<const PathRequirement> path_plan, TResult<std::vector<Traverser>>& out) {
    // The level the counted start walk ends: a start step, its walk and at most the count() the
    // walk's count stands for. Its marks are the plan's, so a kept plan's runs read them alike.
    const bool counted_last = steps.size() == 3 && steps[2].is(StepKind::Count) && steps[2].loop_starts() == 0;
    if ((steps.size() != 2 && !counted_last) || path_plan.size() < steps.size() || ctx.profiling() ||
        !steps[0].is(StepKind::Init) || !steps[1].is(StepKind::FlatMap)) {
        return false;
    }
    // No operator the level's loop would try before the stream starts at the start step.
    const LoopMark mark = steps[0].loop_mark();
    if ((mark.starts & ~(physical::kStreamAt | physical::kValueReadAt)) != 0 || !(mark.starts & physical::kStreamAt) ||
        mark.text_steps != 0) {
        return false;
    }
    const auto* walk = steps[1].flat_map().as_vertex_walk();
    if (walk == nullptr) return false;
    // The choices stream_end() and run_stream() make of this run, in their order, of the level's
    // start batch (none, as the run starts it); any other outcome is left to the level's loop,
    // which makes them again.
    static const std::vector<Traverser> none;
    if (direct_run::ValueRead::plan(ctx, steps, 0, none) || !physical::allowed(ctx, physical::Operator::StreamedRun)) {
        return false;
    }
    const auto [length, ops] = planned_run(ctx, mark);
    const StepCall probe{steps, 0, 0, nullptr, nullptr, nullptr, false, false};
    if (length != 2 || !init_streams(probe, none) || !ctx.graph.store()) return false;
    constexpr std::uint8_t kCountedStart = physical::kCountedWalk | physical::kCountedTail;
    if (mark.stream_length > 2 || (ops & kCountedStart) != kCountedStart ||
        (ops & (physical::kStoredTail | physical::kDegreeFoldRun | physical::kSlotScan | physical::kStopsEarly |
                physical::kFeedsCount)) ||
        !physical::allowed(ctx, physical::Operator::CountedWalk)) {
        return false;
    }
    // What the level's loop does before and after the stream it would run from the start step.
    ctx.results_wanted = UINT64_MAX;
    PathModeGuard mode_guard(ctx);
    const LevelBase base{};
    const PathRequirement& requirement = path_plan[0];
    const bool upkeep = requirement.is_full() || requirement.is_none();
    if (ctx.deadline) {
        if (auto s = ctx.deadline->check(); !s) {
            const StepCall call{steps, 0, 0, &base, plan, &requirement, upkeep, false};
            out = std::unexpected(call.wrap(std::move(s.error())));
            return true;
        }
    }
    ctx.path_mode = requirement;
    auto counted = counted_start_walk(ctx, *ctx.graph.store(), steps, base, plan, path_plan, 0, upkeep, *walk);
    if (counted) {
        out = std::move(counted->batch);
    } else {
        out = std::unexpected(std::move(counted.error()));
    }
    return true;
}

}  // namespace marrowvine::traversal::executor
