// The folder: a fold's stages run over vertex slots, from a batch or a scan to the tail.
#pragma once

#include <cstring>
#include <limits>

#include "traversal/physical/edge_end_filter.hpp"
#include "traversal/physical/walk_exists_probe.hpp"
#include "traversal/physical/walk_window.hpp"

namespace marrowvine::traversal::step::navigation {
namespace walk_fold_run {

// The folder, the probe and the helpers they share are of internal linkage in each file that
// includes them, as they were while the folds shared one file: the compiler then inlines and
// specialises the per-slot loops as it did there (of external linkage, a third of the folder's
// loops were left out of line and folds after a filtered scan ran 30% slower). So no folder
// crosses a file: each file that runs one makes its own.
namespace {

class Folder {
 public:
    // The slot lists come from the thread's spares and go back to them: a child run per
    // traverser would otherwise take two heap blocks each time.
    Folder(TraverserContext& ctx, const TraversalGraph& g)
        : ctx_(ctx), g_(g), slots_(g.slots()), cur_(std::move(spare_slots()[0])), next_(std::move(spare_slots()[1])) {
        cur_.clear();
        next_.clear();
    }
    ~Folder() {
        auto& spares = spare_slots();
        // A scan's list of every vertex is not kept for every later run.
        if (cur_.capacity() <= kKeptSlots) spares[0] = std::move(cur_);
        if (next_.capacity() <= kKeptSlots) spares[1] = std::move(next_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The batch's vertices as slots; false when one is not a live vertex of bulk 1.
    bool start(const std::vector<Traverser>& batch) {
        cur_.reserve(batch.size());
        for (const Traverser& t : batch) {
            const auto* v = t.value.as<value::tv::Vertex>();
            if (!v || t.bulk != 1 || !g_.is_live_by_tag(v->handle)) return false;
            if (t.sack != ctx_.initial_sack) sacks_initial_ = false;
            cur_.push_back(v->handle.index);
        }
        return true;
    }

    // One stage over the slots; `at` finds the steps the stages name.
    bool run(const Stage& stage, StepsAt at) {
        switch (stage.kind) {
            case StageKind::Walk: return walk(at.walk(stage)) && checked(cur_.size());
            case StageKind::Pass:
                // The only lazy barrier there is.
                return merge(static_cast<const step_barrier::StepLazyBarrier&>(at[stage.step].flat_barrier())) &&
                       checked(cur_.size());
            case StageKind::Labels: return labels(at.filter(stage)) && checked(cur_.size());
            case StageKind::Number: return numbers(at.filter(stage)) && checked(cur_.size());
            case StageKind::Filter: return general(at.filter(stage)) && checked(cur_.size());
            case StageKind::Exists: return existence(at.filter(stage)) && checked(cur_.size());
            case StageKind::Dedup: {
                const step_dedup::StepDedup& d = *at[stage.step].flat_barrier().as_dedup();
                return (d.keys_by_value() ? dedup() : key_dedup(d)) && checked(cur_.size());
            }
            case StageKind::Repeat:
                return repeat(*stage.repeat, static_cast<const StepRepeat&>(at[stage.step].flat_barrier())) &&
                       checked(cur_.size());
            case StageKind::LoopDedup: return false;  // run by its loop
            case StageKind::Choose:
                return choose(*branch_choice(at[stage.step])) && checked(cur_.size());
            case StageKind::Child: {
                const auto children = child_walks(at[stage.step], at.after(stage));
                return children && child_runs(*children) && checked(cur_.size());
            }
            case StageKind::Order:
            case StageKind::Limit: return false;  // run by their child
            case StageKind::Merge: return merge_all() && checked(cur_.size());
            case StageKind::BothEnds: return walk_both_ends(at.walk(stage)) && checked(cur_.size());
            case StageKind::LabelOrder:
                return walk_by_label(at.walk(stage), at.after(stage)->flat_barrier().as_order()->sorts_by_one_key()->second) &&
                       checked(cur_.size());
            case StageKind::Window:
                physical::cut_slots(*physical::slot_window(at[stage.step]), cur_, bulk_);
                return checked(cur_.size());
        }
        return false;
    }

    // A walk to vertices and the windows right after it (the first of `stages` and those
    // after), only the windows' ends made (physical/walk_window.hpp): the stages it ran, 0 where
    // the fold gives up; none where they do not apply, to be run one by one. `first`: nothing
    // ran since the start.
    std::optional<std::size_t> walk_window(std::span<const Stage> stages, StepsAt at, bool first) {
        if (stages[0].kind != StageKind::Walk) return std::nullopt;
        std::size_t n = 1;
        std::optional<physical::SlotWindow> window;
        for (; n < stages.size() && stages[n].kind == StageKind::Window; ++n) {
            const auto next = physical::slot_window(at[stages[n].step]);
            const auto both = window ? physical::then(*window, *next) : next;
            if (!both) break;
            window = both;
        }
        if (!window) return std::nullopt;
        const auto made = physical::walk_window(ctx_, g_, at.walk(stages[0]), *window, first && scanned_once_, cur_,
                                                bulk_, next_, next_bulk_);
        if (!made) return std::nullopt;
        if (!*made) return 0;
        walked();
        return checked(cur_.size()) ? n : 0;
    }

    // A walk and a tail() right after it over a scan of every vertex of the store, run before the
    // scan's slots are gathered (physical::scan_walk_tail): the stages run, 0 where the fold gives
    // up; none where they do not apply.
    std::optional<std::size_t> scan_tail(std::span<const Stage> stages, StepsAt at) {
        if (stages.size() < 2 || stages[0].kind != StageKind::Walk || stages[1].kind != StageKind::Window) {
            return std::nullopt;
        }
        const auto window = physical::slot_window(at[stages[1].step]);
        if (!window || !window->from_end) return std::nullopt;
        const auto made = physical::scan_walk_tail(ctx_, g_, at.walk(stages[0]), window->keep, next_);
        if (!made) return std::nullopt;
        if (!*made || !checked(g_.vertex_count())) return 0;
        scanned_once_ = true;
        walked();
        return checked(cur_.size()) ? 2 : 0;
    }

    // The loop `stage` run with its last run's ends counted into `count` where repeat() counts
    // them; else run as any stage, `count` left empty. False where the stage does not answer.
    bool count_loop(const Stage& stage, StepsAt at, std::optional<std::uint64_t>& count) {
        const auto& step = static_cast<const StepRepeat&>(at[stage.step].flat_barrier());
        if (!counts_runs_ && counts_last(*stage.repeat, step)) {
            // The loop's ticks and merges up to the run that is counted are its own either way.
            return repeat(*stage.repeat, step, &count) && count.has_value();
        }
        return run(stage, at);
    }

    // Back to no slots, for the next start of a run that folds its starts one at a time: what
    // one start's stages left (slots, bulks, a merge) is not the next one's.
    void restart() {
        cur_.clear();
        next_.clear();
        bulk_.clear();
        next_bulk_.clear();
        merged_ = false;
        sacks_initial_ = true;
    }

    // One vertex's slot; false when it is not a live vertex.
    bool start_one(const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || !g_.is_live(v->handle)) return false;
        cur_.push_back(v->handle.index);
        return true;
    }

    // One end of each edge the run's start scan finds, as slots, in the scan's order; false
    // when the scan fails (the plain run then meets the failure). The scan hands its edges on
    // a chunk at a time, so no batch of every edge is made.
    bool start_edge_ends(const executor::StepCall& call, End end) {
        const GraphStepInit& init = call.step().init();
        if (ctx_.graph.store() == &g_ && !init.ids() && init.property_filters().empty()) {
            // The store's edges read where they lie, in the scan's order (every edge slot, or
            // each listed label's members in turn), the deadline sampled per edge as the scan
            // samples it: no edge traverser is made.
            std::uint64_t unsampled = 0;
            const auto take_slot = [&](std::uint32_t slot) {
                cur_.push_back(end == End::In ? g_.edge_target_at(slot).index : g_.edge_source_at(slot).index);
                return ++unsampled < kSampleEvery || (unsampled = 0, sample(kSampleEvery));
            };
            if (!init.labels()) {
                const std::uint32_t n = g_.edge_slot_count();
                for (std::uint32_t i = 0; i < n; ++i)
                    if (g_.edge_slot_occupied(i) && !take_slot(i)) return false;
            } else {
                for (const auto& label : *init.labels())
                    for (const graph::EdgeHandle h : g_.edges_by_label(label))
                        if (!take_slot(h.index)) return false;
            }
            return sample(unsampled);
        }
        const auto found = executor::scan_in_chunks(ctx_, call, [&](std::vector<Traverser>& chunk) {
            for (const Traverser& t : chunk) {
                const auto* e = t.value.as<value::tv::Edge>();
                if (!e || !g_.is_live(e->handle)) continue;
                cur_.push_back(end == End::In ? g_.edge_target_at(e->handle.index).index
                                              : g_.edge_source_at(e->handle.index).index);
            }
            chunk.clear();
        });
        return found.has_value();
    }

    // How many edges ahead an edge end filter's reads are asked for.
    static constexpr std::size_t kEdgeAhead = 16;
    // start_edge_ends() through `filters`, the edge end filters right after the scan: only the
    // edges they keep, each asked of them in turn; the scan's whole length is checked as the
    // plain scan checks it. Kept apart from the plain form, whose loop it would slow.
    [[gnu::noinline]] bool start_filtered_edge_ends(const executor::StepCall& call, End end,
                                                    std::span<const GraphStep> filters) {
        if (!physical::allowed(ctx_, physical::Operator::EdgeEndFilter)) return false;
        const GraphStepInit& init = call.step().init();
        std::vector<std::unique_ptr<physical::EdgeEndTests>> tests;
        std::uint64_t samples = 0;
        for (const GraphStep& f : filters) {
            samples += 1 + tests.emplace_back(std::make_unique<physical::EdgeEndTests>(ctx_, g_, f.filter()))->samples();
        }
        std::uint64_t scanned = 0;
        bool declined = false;
        // Takes the end of the live edge in `slot` where the filters keep it.
        const auto take = [&](std::uint32_t slot) {
            ++scanned;
            for (const auto& t : tests) {
                const auto verdict = t->verdict(true, slot);
                if (!verdict || !*verdict) {
                    declined |= !verdict;
                    return;
                }
            }
            cur_.push_back(end == End::In ? g_.edge_target_at(slot).index : g_.edge_source_at(slot).index);
        };
        if (ctx_.graph.store() == &g_ && !init.ids() && init.property_filters().empty()) {
            // As start_edge_ends() reads them, what each verdict reads asked for a few edges ahead.
            std::uint64_t unsampled = 0;
            const auto take_slot = [&](std::uint32_t slot) {
                take(slot);
                return !declined && (++unsampled < kSampleEvery || (unsampled = 0, sample(kSampleEvery)));
            };
            if (!init.labels()) {
                const std::uint32_t n = g_.edge_slot_count();
                for (std::uint32_t i = 0; i < n; ++i)
                    if (g_.edge_slot_occupied(i) && !take_slot(i)) return false;
            } else {
                for (const auto& label : *init.labels()) {
                    const auto members = g_.edges_by_label(label);
                    auto ahead = members.begin();
                    for (std::size_t k = 0; k < kEdgeAhead && ahead != members.end(); ++k) ++ahead;
                    for (auto it = members.begin(); it != members.end(); ++it) {
                        if (ahead != members.end()) {
                            for (const auto& t : tests) t->prefetch((*ahead).index);
                            ++ahead;
                        }
                        if (!take_slot((*it).index)) return false;
                    }
                }
            }
            if (!sample(unsampled)) return false;
        } else {
            const auto found = executor::scan_in_chunks(ctx_, call, [&](std::vector<Traverser>& chunk) {
                for (const Traverser& t : chunk) {
                    const auto* e = t.value.as<value::tv::Edge>();
                    if (e && g_.is_live(e->handle)) take(e->handle.index);
                }
                chunk.clear();
            });
            if (!found) return false;
        }
        return !declined && checked(scanned) && sample(scanned * samples);
    }

    // The vertices the run's start scan finds, as slots, in the scan's order; false when
    // the scan fails (the plain run then meets the failure).
    bool start_scan(const executor::StepCall& call, bool whole) {
        scanned_once_ = !call.step().init().ids();
        if (whole) cur_.reserve(g_.vertex_count());
        if (whole && ctx_.graph.store() == &g_) {
            // Every vertex of the store, in slot order as the scan visits them, found by the
            // dense label bytes (a vacant slot's byte says so) rather than the slots themselves;
            // the deadline sampled per vertex found, as the scan samples it. Each slot is
            // written and only an occupied one kept, with no call or branch per slot.
            const std::uint32_t n = g_.vertex_slot_count();
            for (std::uint32_t from = 0; from < n; from += kSampleEvery) {
                const std::uint32_t to = n - from > kSampleEvery ? from + std::uint32_t(kSampleEvery) : n;
                const std::size_t before = cur_.size();
                cur_.resize(before + (to - from));
                std::uint32_t* out = cur_.data() + before;
                static_assert(std::remove_cvref_t<decltype(slots_)>::tag_run() % kSampleEvery == 0);
                const std::uint8_t* tags = slots_.vertex_label_bytes_from(from);
                // Sixteen slots at a time where none of them is vacant, as most are.
                using Tags = std::uint8_t __attribute__((vector_size(16)));
                using Slots = std::uint32_t __attribute__((vector_size(16)));
                using TagBits = std::int8_t __attribute__((vector_size(16)));
                const Tags vacant = Tags{} + graph::kByteVacant;
                std::uint32_t i = from;
                for (; to - i >= 16; i += 16) {
                    Tags t;
                    std::memcpy(&t, tags + (i - from), sizeof t);
                    const TagBits hit = t == vacant;
                    std::uint64_t halves[2];
                    std::memcpy(halves, &hit, sizeof halves);
                    if ((halves[0] | halves[1]) != 0) {
                        for (std::uint32_t j = i; j < i + 16; ++j) {
                            *out = j;
                            out += tags[j - from] != graph::kByteVacant;
                        }
                        continue;
                    }
                    Slots s = Slots{0, 1, 2, 3} + i;
                    for (int q = 0; q < 4; ++q, s += 4) std::memcpy(out + 4 * q, &s, sizeof s);
                    out += 16;
                }
                for (; i < to; ++i) {
                    *out = i;
                    out += tags[i - from] != graph::kByteVacant;
                }
                cur_.resize(std::size_t(out - cur_.data()));
                if (!sample(cur_.size() - before)) return false;
            }
            return true;
        }
        const auto found = executor::visit_scanned_vertex_blocks(ctx_, call, [&](std::span<const graph::VertexHandle> block) {
            const std::size_t before = cur_.size();
            cur_.resize(before + block.size());
            std::uint32_t* out = cur_.data() + before;
            for (const graph::VertexHandle h : block) *out++ = h.index;
        });
        return found.has_value();
    }

    std::uint64_t size() const { return cur_.size(); }

    // Keeps, of the slots a scan found (each one traverser), the `keep` after the leading `skip`.
    void window(std::uint64_t skip, std::uint64_t keep) {
        const std::size_t from = std::size_t(std::min<std::uint64_t>(skip, cur_.size()));
        cur_.erase(cur_.begin(), cur_.begin() + std::ptrdiff_t(from));
        if (keep < cur_.size()) cur_.resize(std::size_t(keep));
    }

    // The number of traversers the slots stand for; none past 2^64.
    std::optional<std::uint64_t> units() const {
        if (bulk_.empty()) return cur_.size();
        std::uint64_t n = 0;
        for (const std::uint64_t b : bulk_) {
            if (__builtin_add_overflow(n, b, &n)) return std::nullopt;
        }
        return n;
    }

    // Whether a lazy barrier merged: the plain run is bulked from there on.
    bool merged() const { return merged_; }
    // Every slot stands for one traverser, as the start handed them over.
    bool fresh() const { return bulk_.empty() && !merged_; }

    // For the counts per slot (physical/bulk_walk.hpp): the slots as they stand, each one
    // traverser of its bulk where a merge made them (else of bulk 1) and of the run's first sack.
    std::span<const std::uint32_t> slots() const { return cur_; }
    std::span<const std::uint64_t> bulks() const { return bulk_; }
    bool one_per_slot() const { return (fresh() || merged_) && sacks_initial_ && runs_.empty(); }
    const TraversalGraph& graph() const { return g_; }
    // The filter stage `stage` over `slots` in place, keeping those it keeps in order, with no
    // check on their number; false where it fails. The folder's own slots stay as they were.
    bool keep_slots(const Stage& stage, StepsAt at, std::vector<std::uint32_t>& slots) {
        std::vector<std::uint64_t> bulks;
        bulk_.swap(bulks);
        cur_.swap(slots);
        bool kept = false;
        switch (stage.kind) {
            case StageKind::Labels: kept = labels(at.filter(stage)); break;
            case StageKind::Number: kept = numbers(at.filter(stage)); break;
            case StageKind::Filter: kept = general(at.filter(stage)); break;
            case StageKind::Exists: kept = existence(at.filter(stage)); break;
            default: break;
        }
        cur_.swap(slots);
        bulk_.swap(bulks);
        return kept;
    }
    // count_groups() over `slots`, each of the bulk at its place in `bulks`.
    bool count_groups_of(const By& key_by, std::vector<std::uint32_t>& slots, std::vector<std::uint64_t>& bulks,
                         value::StreamMap& out, bool label_values = false, const StepBranch* choice = nullptr) {
        cur_.swap(slots);
        bulk_.swap(bulks);
        const bool counted = choice ? count_choices(*choice, key_by, out) : count_groups(key_by, out, label_values);
        cur_.swap(slots);
        bulk_.swap(bulks);
        return counted;
    }

    // The traversers the slots stand for in `slot` and in other slots, and one of the others
    // (kNoIndex for none); none past 2^64.
    std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> split_at(std::uint32_t slot) {
        std::uint64_t same = 0, other = 0;
        std::uint32_t another = graph::kNoIndex;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            const bool here = cur_[i] == slot;
            if (!here) another = cur_[i];
            if (__builtin_add_overflow(here ? same : other, bulk_at(i), &(here ? same : other))) return std::nullopt;
        }
        if (!sample(cur_.size())) return std::nullopt;
        return std::tuple(same, other, another);
    }

    // The most ends the walk `w` makes from the slots, by their arrays' lengths (or the kept
    // degrees, where given) with no entry read: none where a slot is vacant there.
    std::optional<std::uint64_t> ends_at_most(const VertexWalkStep& w, const graph::VertexDegrees* degrees) const {
        const bool outs = w.walk() != Walk::In;
        const bool ins = w.walk() != Walk::Out;
        std::uint64_t n = 0;
        for (const std::uint32_t slot : cur_) {
            if (degrees) {
                const auto d = degree_of(*degrees, slot, outs, ins);
                if (!d) return std::nullopt;
                n += *d;
                continue;
            }
            n += (outs ? g_.out_edges_at(slot).size() : 0) + (ins ? g_.in_edges_at(slot).size() : 0);
        }
        return n;
    }

    // Whether an end of the walk of `stages[0]` from any of the slots passes the filter stages
    // after it and `keep` (a test of the end's slot): the ends are tried in the walk's order, a
    // short batch at a time where filters follow, up to the first that passes; none when a
    // stage cannot answer. The slots are used up; the caller checks the walk's length. `test`
    // is the walk's label test, made once for every start.
    template <class Keep>
    std::optional<bool> any_end(std::span<const Stage> stages, StepsAt at, EdgeLabelTest& test, Keep&& keep) {
        const VertexWalkStep& w = at.walk(stages[0]);
        if (test.none()) return false;
        from_.swap(cur_);
        constexpr std::size_t kBatch = 16;
        for (const std::uint32_t slot : from_) {
            const AdjRange outs = w.walk() != Walk::In ? g_.out_edges_at(slot) : AdjRange();
            const AdjRange ins = w.walk() != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
            for (const AdjRange& range : {outs, ins}) {
                if (stages.size() == 1) {
                    for (const graph::AdjEntry& e : range) {
                        if ((test.all() || test.pass(e)) && keep(e.other)) {
                            if (!sample(range.size())) return std::nullopt;
                            return true;
                        }
                    }
                    if (!sample(range.size())) return std::nullopt;
                    continue;
                }
                for (std::size_t b = 0; b < range.size(); b += kBatch) {
                    if (!batch_through(range, b, std::min(range.size(), b + kBatch), test, stages, at)) {
                        return std::nullopt;
                    }
                    if (std::any_of(cur_.begin(), cur_.end(), keep)) return true;
                }
            }
        }
        return false;
    }

    // Whether any end of the walk of `stages[0]` from the one start vertex passes the
    // filter stages after it; none when a stage cannot answer. The entries go through
    // the filters a batch at a time, newest first, up to the first batch with a survivor,
    // as the plain run tries the walk's ends one by one and stops at the first that
    // passes. The whole walk's length is checked as the plain run checks it.
    std::optional<bool> exists(std::span<const Stage> stages, StepsAt at) {
        const VertexWalkStep& w = at.walk(stages[0]);
        const std::uint32_t start = cur_[0];
        EdgeLabelTest test(g_, w);
        if (test.none()) return false;
        const AdjRange outs = w.walk() != Walk::In ? g_.out_edges_at(start) : AdjRange();
        const AdjRange ins = w.walk() != Walk::Out ? g_.in_edges_at(start) : AdjRange();
        if (!checked(std::uint64_t{outs.size()} + ins.size())) return std::nullopt;
        constexpr std::size_t kBatch = 16;
        for (const AdjRange& range : {outs, ins}) {
            for (std::size_t b = 0; b < range.size(); b += kBatch) {
                if (!batch_through(range, b, std::min(range.size(), b + kBatch), test, stages, at)) {
                    return std::nullopt;
                }
                if (!cur_.empty()) return true;
            }
        }
        return false;
    }

    // The ends of the entries from `b` to `end` of `range` that `test` passes, as the slots,
    // through the filter stages after the walk of `stages[0]`; false when a stage cannot answer.
    bool batch_through(AdjRange range, std::size_t b, std::size_t end, EdgeLabelTest& test,
                       std::span<const Stage> stages, StepsAt at) {
        // Each batch starts unbulked: a merge in the last one is not this one's.
        cur_.clear();
        bulk_.clear();
        merged_ = false;
        for (std::size_t i = b; i < end; ++i) {
            if (test.all() || test.pass(range[i])) cur_.push_back(range[i].other);
        }
        // The ends lie anywhere in the store and the batch is short: what the next
        // stage reads of each (a label stage the tags, others the slots) is asked for at once.
        if (stages.size() > 1) {
            const bool tags = stages[1].kind == StageKind::Labels;
            for (const std::uint32_t slot : cur_) {
                if (tags) {
                    slots_.prefetch_vertex_tag(slot);
                } else {
                    slots_.prefetch_vertex_slot(slot);
                }
            }
        }
        if (!sample(end - b)) return false;
        for (std::size_t s = 1; s < stages.size() && !cur_.empty(); ++s) {
            if (!run(stages[s], at)) return false;
        }
        return true;
    }

    // The number of slots holding the key.
    std::optional<std::uint64_t> count_values(const value::ResolvedKey& key, const ValueTests* is = nullptr) {
        if (is) return count_passing(key, *is);
        if (!bulk_.empty()) return count_weighted(key);
        std::uint64_t n = 0;
        const bool ok = each_value(
            key,
            [&](std::int32_t) {
                ++n;
                return true;
            },
            [&](const value::ElementProperty&) {
                ++n;
                return true;
            });
        if (!ok) return std::nullopt;
        return n;
    }

    // The traversers the slots stand for whose slot and stored value of the key (null for
    // none) `verdict` keeps, in slot order; none when a verdict is none. A small integer the
    // key's column holds goes to `small` with its slot instead, and a text it holds to `text`
    // with its slot and its code. `column` is the key's column
    // as column_of() gives it, taken once by a caller that counts for many starts.
    // `byte_verdicts`, where given, are the verdicts known so far on the values of a column of
    // bytes, by the byte (-1 for none yet): such an end is counted without `small`.
    template <class Small, class Text, class Verdict>
    std::optional<std::uint64_t> count_kept(const value::ResolvedKey& key, const graph::VertexColumn* column,
                                            Small&& small, Text&& text, Verdict&& verdict,
                                            const std::int8_t* byte_verdicts = nullptr) {
        std::uint64_t n = 0;
        const std::size_t size = cur_.size();
        const auto add = [&](std::optional<bool> kept, std::size_t i) {
            return kept && (!*kept || !__builtin_add_overflow(n, bulk_at(i), &n));
        };
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        const std::int8_t* bytes = column && column->values.empty() ? column->bytes.data() : nullptr;
        if (!byte_verdicts) bytes = nullptr;
        for (std::size_t i = 0; i < size; ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            const std::uint32_t slot = cur_[i];
            if (column) {
                if (i + kSlotAhead < size) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
                if (bytes) {
                    if (const std::int8_t k = byte_verdicts[std::uint8_t(bytes[slot])]; k >= 0) {
                        if (!add(k != 0, i)) return std::nullopt;
                        continue;
                    }
                }
                if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                    if (!add(small(slot, v), i)) return std::nullopt;
                    continue;
                }
                const std::uint8_t kind = column->kinds[slot];
                if (kind == graph::VertexColumn::kAbsent) {
                    if (!add(verdict(slot, nullptr), i)) return std::nullopt;
                    continue;
                }
                if (kind == graph::VertexColumn::kFloat) {
                    const auto stored = value::ElementProperty::floating(column->float_at(slot));
                    if (!add(verdict(slot, &stored), i)) return std::nullopt;
                    continue;
                }
                if (kind == graph::VertexColumn::kText) {
                    if (!add(text(slot, column->codes[slot]), i)) return std::nullopt;
                    continue;
                }
            } else if (i + kSlotAhead < size) {
                base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
            }
            if (!add(verdict(slot, stored_at(i, key)), i)) return std::nullopt;
        }
        if (!sample(size % kSampleEvery)) return std::nullopt;
        return n;
    }

    // Each slot made to stand for `weights[i]` times the traversers it stood for (the ends of a
    // walk past it, counted and not made); false where a product overflows.
    bool weigh(std::span<const std::uint64_t> weights) {
        if (bulk_.empty()) bulk_.assign(cur_.size(), 1);
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (__builtin_mul_overflow(bulk_[i], weights[i], &bulk_[i])) return false;
        }
        return true;
    }

    // The slots, copied into `out`: a run that goes on from each in turn.
    void copy_slots(std::vector<std::uint32_t>& out) const { out.assign(cur_.begin(), cur_.end()); }
    // A live vertex's slot, as start_one() takes a traverser's.
    void start_slot(std::uint32_t slot) { cur_.push_back(slot); }

    // How many of the slots that are (`equal`) or are not `slot` no earlier call with `seen` met,
    // each then marked there: a where(P.eq(label)) or where(P.neq(label)) of a start's ends,
    // then a dedup() of every start's. None where the deadline has passed.
    std::optional<std::uint64_t> mark_new(std::uint32_t slot, bool equal, std::vector<std::uint64_t>& seen) {
        std::uint64_t n = 0;
        for (const std::uint32_t end : cur_) {
            if ((end == slot) != equal) continue;
            std::uint64_t& word = seen[end >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (end & 63);
            n += (word & bit) == 0;
            word |= bit;
        }
        if (!sample(cur_.size())) return std::nullopt;
        return n;
    }

    // The traversers the slots stand for whose vertex `verdict` keeps, in slot order; none when a
    // verdict is none. A slot whose label byte has a verdict in `byte_verdicts` (by the byte, -1
    // for none yet), where given, is counted from there with no call.
    template <class Verdict>
    std::optional<std::uint64_t> count_kept_by_label(const std::int8_t* byte_verdicts, Verdict&& verdict) {
        std::uint64_t n = 0;
        const std::size_t size = cur_.size();
        for (std::size_t i = 0; i < size; ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            if (i + kSlotAhead < size) slots_.prefetch_vertex_tag(cur_[i + kSlotAhead]);
            const std::uint32_t slot = cur_[i];
            std::int8_t k = byte_verdicts ? byte_verdicts[slots_.vertex_label_byte(slot)] : -1;
            if (k < 0) {
                const std::optional<bool> kept = verdict(slot);
                if (!kept) return std::nullopt;
                k = *kept;
            }
            if (k && __builtin_add_overflow(n, bulk_at(i), &n)) return std::nullopt;
        }
        if (!sample(size % kSampleEvery)) return std::nullopt;
        return n;
    }

    // The stored values of the key that `is` keeps. A failing test declines: the plain run
    // gives its error.
    std::optional<std::uint64_t> count_passing(const value::ResolvedKey& key, const ValueTests& is) {
        std::uint64_t n = 0;
        if (!bulk_.empty()) {
            // Each slot stands for its bulk, as in count_weighted().
            for (std::size_t i = 0; i < cur_.size(); ++i) {
                if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
                const value::ElementProperty* stored = stored_at(i, key);
                if (!stored) continue;
                auto kept = is.test_stored(ctx_, *stored);
                if (!kept || (*kept && __builtin_add_overflow(n, bulk_[i], &n))) return std::nullopt;
            }
            if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
            return n;
        }
        const auto column = column_of(key);
        if (column && column->values.empty() && !column->bytes.empty() && column->floats.empty() &&
            column->codes.empty()) {
            return count_passing_bytes(*column, key, is);
        }
        // A text the column holds is one of its few, handed on from the column's list of them:
        // its verdict is found once, by its place there (-1: none yet).
        const value::ElementProperty* texts = column ? column->texts.data() : nullptr;
        std::vector<std::int8_t> text_kept(column ? column->texts.size() : 0, -1);
        const auto test = [&](const value::ElementProperty& v) {
            if (const std::less<const value::ElementProperty*> before;
                !text_kept.empty() && !before(&v, texts) && before(&v, texts + text_kept.size())) {
                std::int8_t& k = text_kept[std::size_t(&v - texts)];
                if (k < 0) {
                    auto kept = is.test_stored(ctx_, v);
                    if (!kept) return false;
                    k = std::int8_t(*kept);
                }
                n += std::uint64_t(k);
                return true;
            }
            auto kept = is.test_stored(ctx_, v);
            if (!kept) return false;
            n += *kept;
            return true;
        };
        // The test reads the value alone, so equal numbers have equal verdicts: a small table
        // by the number's low bits keeps the last verdict of each.
        struct Seen {
            std::int32_t v = 0;
            std::int8_t kept = -1;
        };
        std::array<Seen, 256> seen{};
        const auto small = [&](std::int32_t v) {
            Seen& e = seen[std::uint32_t(v) & 255u];
            if (e.kept < 0 || e.v != v) {
                auto kept = is.test_stored(ctx_, value::ElementProperty::integer(v));
                if (!kept) return false;
                e = Seen{v, std::int8_t(*kept)};
            }
            n += std::uint64_t(e.kept);
            return true;
        };
        const bool ok = each_value_in(column.get(), key, small, test);
        if (!ok) return std::nullopt;
        return n;
    }

    // count_passing() over a column whose small integers all fit a byte and that holds no float
    // or text: the verdict of each byte is found once and then read from a table by the byte, so
    // a slot costs one load of its byte and one of the table, with no branch on its value. A slot
    // whose byte holds no small integer (absent, or another value) is read as slot_value() reads it.
    std::optional<std::uint64_t> count_passing_bytes(const graph::VertexColumn& column, const value::ResolvedKey& key,
                                                     const ValueTests& is) {
        // By the byte as unsigned: -1 for no verdict yet. The byte of no small integer never gets one.
        std::array<std::int8_t, 256> verdict;
        verdict.fill(-1);
        // What a slot without a verdict adds: 0 or 1, or -1 where the test fails. It touches no
        // count of the loop below, which keeps its own in a register.
        const auto learn = [&](std::uint32_t slot, std::int8_t b) -> int {
            if (b == graph::VertexColumn::kNotHeldByte) {
                if (column.kinds[slot] == graph::VertexColumn::kAbsent) return 0;
                const value::PropertyMap* props = map_of(slot);
                const value::ElementProperty* stored = props ? props->get(key) : nullptr;
                if (!stored) return 0;
                auto kept = is.test_stored(ctx_, *stored);
                return kept ? int(*kept) : -1;
            }
            auto kept = is.test_stored(ctx_, value::ElementProperty::integer(b));
            if (!kept) return -1;
            verdict[std::uint8_t(b)] = std::int8_t(*kept);
            return int(*kept);
        };
        const std::int8_t* bytes = column.bytes.data();
        const std::uint32_t* slots = cur_.data();
        const std::size_t size = cur_.size();
        std::uint64_t n = 0;
        // The deadline is sampled where the other loops over the slots sample it.
        std::size_t i = 0;
        std::size_t next_sample = kSampleEvery - 1;
        while (true) {
            const std::size_t stop = std::min(size, next_sample);
            std::uint64_t m = 0;
            for (; i < stop; ++i) {
                const std::int8_t b = bytes[slots[i]];
                const std::int8_t k = verdict[std::uint8_t(b)];
                if (k >= 0) [[likely]] {
                    m += std::uint64_t(k);
                    continue;
                }
                const int learnt = learn(slots[i], b);
                if (learnt < 0) return std::nullopt;
                m += std::uint64_t(learnt);
            }
            n += m;
            if (i == size) break;
            if (!sample(kSampleEvery)) return std::nullopt;
            next_sample += kSampleEvery;
        }
        if (!sample(size % kSampleEvery)) return std::nullopt;
        return n;
    }

    // What a values tail folds of each slot: the stored values of its keys, in the step's
    // order, and a math() of each where one lies before the barrier.
    struct ValueSource {
        std::vector<value::ResolvedKey> keys;
        const step_math::StepMath* math = nullptr;
        ValueTests tests;  // none with a math()
        std::vector<double> stack;  // the math()'s scratch, made once per run
        // The keys are a set read on each slot in the order its map holds them (each key
        // once), as properties() then has_key() of them yields them; `made` counts the
        // properties of the slots so read, the objects the plain run makes of them.
        bool own_order = false;
        std::uint64_t made = 0;

        ValueSource(std::vector<value::ResolvedKey> k, const step_math::StepMath* m, ValueTests t)
            : keys(std::move(k)), math(m), tests(std::move(t)) {
            if (math) stack.assign(std::max<std::size_t>(math->parsed()->max_depth(), 1), 0.0);
            // A key no map holds gives no value on any slot: left out, it costs no read of
            // each slot's map (such a key has no column).
            std::erase_if(keys, [](const value::ResolvedKey& key) {
                return key.id() == value::kNoKeyId && value::key_table::never_held(key.text());
            });
        }
        // What the math() makes of a number, none where it fails (the plain run gives the error).
        std::optional<double> of(double x) { return math->of_number(x, stack); }
        std::optional<double> of(const value::ElementProperty& stored) {
            // Anything but a number is the math()'s error.
            if (!stored.is_number()) return std::nullopt;
            const value::Number& num = stored.number();
            return of(num.is_int() ? double(num.as_int()) : num.as_float());
        }
        // The expression is a function of the number alone: a column's small integers repeat,
        // and the last result of each is kept by its low bits.
        std::optional<double> of_small(std::int32_t v) {
            Known& k = known[std::uint32_t(v) & 255u];
            if (k.set && k.v == v) return k.r;
            const auto r = of(double(v));
            if (r) k = Known{v, *r, true};
            return r;
        }

     private:
        struct Known {
            std::int32_t v = 0;
            double r = 0.0;
            bool set = false;
        };
        std::array<Known, 256> known{};
    };

    // Whether a fold() of the stored values of `keys` copies each out as often as its bulk
    // within the run's limits, as that step checks before it copies (nothing where every bulk
    // is 1), and whether a sum of the list then gives what a sum() of the bulked values does:
    // integers alone, as a float times its bulk rounds otherwise than the float added as often.
    bool copies_out(std::span<const value::ResolvedKey> keys) {
        if (std::all_of(bulk_.begin(), bulk_.end(), [](std::uint64_t b) { return b == 1; })) return true;
        // An integer's value, stored or referred to, is estimated at no bytes beyond its
        // traverser's (a key held inline too).
        constexpr std::uint64_t kEach = 80;
        for (const value::ResolvedKey& key : keys) {
            if (key.text().size() > value::SmallString::kInlineCapacity) return false;
        }
        std::uint64_t total = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const value::ElementProperty* stored = stored_at(i, keys[k]);
                if (!stored) continue;
                if (!stored->is_number() || !stored->number().is_int()) return false;
                if (__builtin_add_overflow(total, bulk_[i], &total)) return false;
                bytes = base::sat_add(bytes, base::sat_mul(kEach, bulk_[i]));
            }
        }
        // fold() refuses a total past 2^63 - 1 before it expands.
        if (total > 9223372036854775807ull) return false;
        return bulk::expands_within(step_fold::run_limits(ctx_), total, bytes) && sample(total);
    }

    // Folds the stored values in place; the number folded, none when one cannot be taken in
    // place. A sum takes a run of small integers from a column as their total until it meets
    // another value: fewer than 2^32 values of magnitude below 2^31 never overflow, so the
    // total is what adding them one by one gives; from then on each value goes in alone, in
    // order.
    std::optional<std::uint64_t> fold_values(ValueSource& source, BarrierFold& fold, bool sums) {
        if (!bulk_.empty()) return source.own_order ? std::nullopt : fold_weighted(source, fold);
        ValueRun run;
        run.sums = sums;
        if (!fold_source_on(source, fold, run) || !run.flush(ctx_, fold)) return std::nullopt;
        return run.n;
    }

    // The values a coalesce() that coalesced_values() takes gives each start in turn, folded
    // into `fold` in the order the step's per-traverser runs hand them on, each with its start's
    // bulk: the ends' values of the key, or the constant where none of the ends holds the key.
    // Where the first child closes with a reduction, each start's values go into a fold of that
    // step instead, on one unit (the child runs on one), and its answer, where it gives one, is
    // the start's value. The number folded; none where one cannot be taken in place or the run's
    // checks fail.
    std::optional<std::uint64_t> fold_coalesced(const CoalescedValues& step, BarrierFold& fold) {
        return step.reduced ? fold_coalesced_as<true>(step, fold) : fold_coalesced_as<false>(step, fold);
    }
    // Apart for a reduced first child, so that the plain fold's loop holds none of its work.
    template <bool kReduced>
    std::optional<std::uint64_t> fold_coalesced_as(const CoalescedValues& step, BarrierFold& fold) {
        std::uint64_t bulk = 1, given = 0;
        std::size_t start = 0;
        const auto push = [&](const value::ElementProperty& v) {
            ++given;
            const auto pushed = fold.push_stored(ctx_, v, bulk);
            return pushed && pushed->has_value();
        };
        const auto own_small = [&](std::int32_t v) { return push(value::ElementProperty::integer(v)); };
        // A start none of whose ends gives the reduction a value takes the second child: the fold
        // of nothing answers nothing (a fold that would answer is left to the plain run).
        std::unique_ptr<BarrierFold> inner;
        std::optional<value::ElementProperty> answer;
        std::uint64_t taken = 0;
        if constexpr (kReduced) {
            inner = step.reduced->barrier().fold();
            if (!inner || !inner->take_answer(answer) || answer) return std::nullopt;
        }
        // A start's floats (or small integers) in a row go into the reduction at once where its
        // fold takes them so, each as push_stored() of it would; whatever else comes goes in after.
        std::vector<double> floats;
        std::vector<std::int32_t> ints;
        const auto one = [&](const value::ElementProperty& v) {
            const auto pushed = inner->push_stored(ctx_, v, 1);
            return pushed && pushed->has_value();
        };
        const auto flush = [&] {
            if (!floats.empty()) {
                if (inner->takes_floats()) {
                    if (!inner->push_floats(floats)) return false;
                } else {
                    for (const double x : floats) {
                        if (!one(value::ElementProperty::floating(x))) return false;
                    }
                }
                floats.clear();
            }
            if (!ints.empty()) {
                if (inner->takes_integers()) {
                    if (!inner->push_integers(ints)) return false;
                } else {
                    for (const std::int32_t x : ints) {
                        if (!one(value::ElementProperty::integer(x))) return false;
                    }
                }
                ints.clear();
            }
            return true;
        };
        const auto visit = [&](const value::ElementProperty& v) {
            if constexpr (!kReduced) {
                return push(v);
            } else {
                ++taken;
                if (const auto* n = v.number_if(); n && n->is_float()) {
                    if (!ints.empty() && !flush()) return false;
                    floats.push_back(n->as_float());
                    return true;
                }
                return flush() && one(v);
            }
        };
        const auto small = [&](std::int32_t v) {
            if constexpr (!kReduced) {
                return own_small(v);
            } else {
                ++taken;
                if (!floats.empty() && !flush()) return false;
                ints.push_back(v);
                return true;
            }
        };
        // The second child's values() reads the start itself, as the first child's reads an end.
        const value::ResolvedKey own_key(step.otherwise_key);
        const auto own_column = step.otherwise || own_key.id() == value::kNoKeyId ? nullptr : column_of(own_key);
        return each_start_values(
            *step.walk, step.stages, step.key, small, visit,
            [&](std::size_t i) {
                start = i;
                bulk = bulk_at(i);
                given = 0;
                taken = 0;
            },
            [&](std::size_t ends) -> std::optional<std::uint64_t> {
                // The values() step runs on each end, the second child where none gave a value.
                unsampled_ += ends;
                if (kReduced && taken != 0) {
                    // The reduction's answer, where it gives one, is the start's value.
                    ++unsampled_;
                    if (!flush() || !inner->take_answer(answer) || (answer && !push(*answer))) return std::nullopt;
                }
                if (given == 0) {
                    const bool ok = step.otherwise ? push(*step.otherwise)
                                                   : slot_value<true>(own_column.get(), cur_[start], own_key, own_small, push);
                    if (!ok) return std::nullopt;
                    ++unsampled_;
                }
                return given;
            });
    }

    // The values a union() that union_values() takes gives each start in turn: each child's
    // ends' values of its key, the children in the step's order, folded into `fold` as the step's
    // per-traverser runs hand them on, each with its start's bulk. The number folded; none where
    // one cannot be taken in place or the run's checks fail.
    std::optional<std::uint64_t> fold_union_values(const UnionValues& step, BarrierFold& fold) {
        struct Ready {
            std::vector<ChildStage> walk;
            value::ResolvedKey key;
            std::shared_ptr<const graph::VertexColumn> column;
            bool mixed = false;
        };
        std::vector<Ready> children;
        children.reserve(step.children.size());
        for (const UnionValues::Child& child : step.children) {
            Ready& r = children.emplace_back(Ready{ready_child(*child.walk, child.stages), value::ResolvedKey(child.key), nullptr, false});
            if (r.key.id() != value::kNoKeyId) r.column = column_of(r.key);
            r.mixed = r.column && (!r.column->floats.empty() || !r.column->codes.empty());
        }
        std::uint64_t bulk = 1, n = 0, checked_at = 0;
        const auto push = [&](const value::ElementProperty& v) {
            ++n;
            const auto pushed = fold.push_stored(ctx_, v, bulk);
            return pushed && pushed->has_value();
        };
        const auto small = [&](std::int32_t v) { return push(value::ElementProperty::integer(v)); };
        std::vector<std::uint32_t> ends;
        unsampled_ = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            bulk = bulk_at(i);
            for (Ready& c : children) {
                const VertexWalkStep& w = *c.walk[0].walk;
                fetch_child_start(cur_, i, w.walk() != Walk::In, w.walk() != Walk::Out, c.walk[0].keep);
                ends.clear();
                if (!child_ends(c.walk, cur_[i], ends)) return std::nullopt;
                if (!end_values(c.column.get(), c.mixed, c.key, ends, small, push)) return std::nullopt;
                // The values() step runs on each end.
                unsampled_ += ends.size();
            }
            if (!start_checked(n, checked_at)) return std::nullopt;
        }
        if (!sample(std::exchange(unsampled_, 0))) return std::nullopt;
        return n;
    }

    // The values of `key` on `ends` in turn, as slot_value() hands them on; false where one
    // gives up.
    template <class Small, class Push>
    [[gnu::always_inline]] bool end_values(const graph::VertexColumn* column, bool mixed, const value::ResolvedKey& key,
                                           const std::vector<std::uint32_t>& ends, Small& small, Push& push) {
        for (std::size_t k = 0; k < ends.size(); ++k) {
            if (column && k + kSlotAhead < ends.size()) prefetch_held(*column, ends[k + kSlotAhead], mixed);
            const bool ok = mixed ? slot_value<true>(column, ends[k], key, small, push)
                                  : slot_value<false>(column, ends[k], key, small, push);
            if (!ok) return false;
        }
        return true;
    }

    // After each start of a fold over many: the `n` results so far checked now and then (from
    // `checked_at` on), and the deadline sampled.
    [[gnu::always_inline]] bool start_checked(std::uint64_t n, std::uint64_t& checked_at) {
        if (n - checked_at >= kSampleEvery) {
            if (!checked(n)) return false;
            checked_at = n;
        }
        return unsampled_ < kSampleEvery || sample(std::exchange(unsampled_, 0));
    }

    // What the local reduction after a local() that local_values() takes gives each start in
    // turn, folded into `fold` with the start's bulk (a start whose ends give nothing to reduce
    // is dropped, as that step drops it); the number folded. None where a value is one the
    // reduction refuses or that cannot be read in place, or the run's checks fail.
    std::optional<std::uint64_t> fold_local_values(const LocalValues& step, BarrierFold& fold) {
        const auto& reader = ctx_.reader();
        std::optional<map_steps::LocalReducer> acc;
        std::size_t start = 0;
        const auto push = [&](const value::ElementProperty& v) {
            return acc->push_property(reader, v, numeric::ValueSource::free()).has_value();
        };
        // A min() or max() compares the integer as any number; a sum() or mean() adds it.
        const auto small = [&](std::int32_t v) {
            return acc->is_extremum() ? push(value::ElementProperty::integer(v))
                                      : acc->push_number(numeric::StreamNumber::integer(v)).has_value();
        };
        return each_start_values(
            *step.walk, step.stages, step.key, small, push,
            [&](std::size_t i) {
                start = i;
                acc.emplace(step.reduction);
            },
            [&](std::size_t ends) -> std::optional<std::uint64_t> {
                // The values() step runs on each end, the fold() and the reduction once.
                unsampled_ += ends + 2;
                const std::optional<value::ElementProperty> r = acc->finish();
                if (!r) return 0;
                const auto pushed = fold.push_stored(ctx_, *r, bulk_at(start));
                if (!pushed || !pushed->has_value()) return std::nullopt;
                return 1;
            });
    }

    // The values the slices of a local() or map() that sliced_values() takes keep of each start's
    // list, folded into `fold` start after start in the list's order, each with its start's bulk
    // (the unfold()'s outputs); the number folded. None where a slice is one its step refuses, a
    // kept value is one the fold refuses or that cannot be read in place, or the run's checks fail.
    std::optional<std::uint64_t> fold_sliced_values(const SlicedValues& step, BarrierFold& fold) {
        using Kind = map_steps::RangeMode::Kind;
        for (const map_steps::RangeMode& slice : step.slices) {
            if (slice.validate()) return std::nullopt;
        }
        // Slices that all cut from the front keep one window [lo, hi) of the list's items, whatever
        // its length (hi unbounded where none cuts its end): the ends are read up to hi. tail()s
        // alone keep the last of as many items as the least of them keeps: the ends are read from
        // the back. Any other run of slices reads the list whole and cuts it in turn.
        const auto plus = [](std::uint64_t a, std::int64_t b) {
            std::uint64_t r = 0;
            return __builtin_add_overflow(a, std::uint64_t(b), &r) ? UINT64_MAX : r;
        };
        bool front = true, back = true;
        std::uint64_t lo = 0, hi = UINT64_MAX, last = UINT64_MAX;
        for (const map_steps::RangeMode& slice : step.slices) {
            (slice.kind == Kind::Tail ? front : back) = false;
            switch (slice.kind) {
                case Kind::Limit: hi = std::min(hi, plus(lo, slice.count)); break;
                case Kind::Skip: lo = std::min(plus(lo, slice.count), hi); break;
                case Kind::Range: {
                    const std::uint64_t from = lo;
                    lo = std::min(plus(from, slice.low), hi);
                    if (slice.high != -1) hi = std::min(hi, plus(from, slice.high));
                    hi = std::max(hi, lo);
                    break;
                }
                case Kind::Tail: last = std::min(last, std::uint64_t(slice.count)); break;
            }
        }
        std::vector<std::uint32_t> ends;
        std::vector<value::ElementProperty> held;  // a start's items read ahead of their cut
        std::uint64_t at = 0, kept = 0, bulk = 1;
        const auto give = [&](const value::ElementProperty& v) {
            const auto pushed = fold.push_stored(ctx_, v, bulk);
            if (!pushed || !pushed->has_value()) return false;
            ++kept;
            return true;
        };
        // Where every vertex holds the key, each end gives the list one item: the slices' window
        // over a start's ends is known from their number, and only the values in it are read.
        bool direct = false;
        const auto window_of = [&](std::uint64_t n) {
            std::uint64_t cut = 0, cut_end = n;
            for (const map_steps::RangeMode& slice : step.slices) {
                const auto [a, b] = slice.bounds(cut_end - cut);
                cut_end = cut + b;
                cut += a;
            }
            return std::pair{cut, cut_end};
        };
        const auto take = [&](const value::ElementProperty& v) {
            if (direct) return give(v);
            const std::uint64_t p = at++;
            if (!front) {
                held.push_back(v);
                return true;
            }
            return p < lo || p >= hi || give(v);
        };
        const auto small = [&](std::int32_t v) { return take(value::ElementProperty::integer(v)); };
        std::vector<ChildStage> walk = ready_child(*step.walk, step.stages);
        const value::ResolvedKey key(step.key);
        const auto column = key.id() == value::kNoKeyId ? nullptr : column_of(key);
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        // A key held only as floats says what a slot holds through its float alone.
        const bool floats_only = column && column->floats_only;
        const auto value_of = [&](std::uint32_t slot) {
            if (floats_only) return column->no_float_at(slot) || take(value::ElementProperty::floating(column->float_at(slot)));
            return mixed ? slot_value<true>(column.get(), slot, key, small, take)
                         : slot_value<false>(column.get(), slot, key, small, take);
        };
        const auto fetch = [&](std::uint32_t slot) {
            floats_only ? base::prefetch(&column->floats[slot]) : prefetch_held(*column, slot, mixed);
        };
        direct = column && column->held_by_all;
        const VertexWalkStep& w = *walk[0].walk;
        const bool outs = w.walk() != Walk::In, ins = w.walk() != Walk::Out;
        // A child of one walk along every entry, every end holding the key: a start's window is
        // known from its arrays' lengths, so only the ends in it are taken from the arrays, with
        // no list of the whole walk made. `whole` keeps each start's walk length, which the
        // run's samples count. (A label test would read the entries twice: such a walk is
        // listed whole, as before.)
        const bool windowed = direct && walk.size() == 1 && walk[0].edges->all();
        std::vector<std::uint64_t> whole;
        const auto window_ends = [&](std::uint32_t slot) {
            const AdjRange o = outs ? g_.out_edges_at(slot) : AdjRange();
            const AdjRange in = ins ? g_.in_edges_at(slot) : AdjRange();
            const std::uint64_t m = o.size() + in.size();
            unsampled_ += m;
            if (!walk_checked(m)) return false;
            whole.push_back(m);
            const auto [cut, cut_end] = window_of(m);
            for (std::uint64_t k = cut; k < cut_end; ++k) {
                ends.push_back(k < o.size() ? o[std::size_t(k)].other : in[std::size_t(k - o.size())].other);
            }
            return true;
        };
        // The starts are walked a chunk at a time, and the values a start's slices read first
        // (where every end holds the key) asked for some starts ahead of reading them.
        constexpr std::size_t kChunk = 64, kChunkEnds = 1 << 14, kAhead = 4, kAsked = 8;
        std::vector<std::size_t> from;  // where each start of the chunk has its ends
        const auto ask = [&](std::size_t a, std::size_t b) {
            const std::size_t n = b - a;
            if (direct) {
                const auto [cut, cut_end] = windowed ? std::pair<std::uint64_t, std::uint64_t>{0, n} : window_of(n);
                for (std::size_t k = std::size_t(cut); k < cut_end && k < cut + kAsked; ++k) fetch(ends[a + k]);
                return;
            }
            const std::size_t first = back ? n - std::size_t(std::min<std::uint64_t>({last, n, kAsked})) : 0;
            const std::size_t upto = back ? n : std::size_t(std::min<std::uint64_t>({front ? hi : n, n, kAsked}));
            for (std::size_t k = first; k < upto; ++k) fetch(ends[a + k]);
        };
        std::uint64_t checked_at = 0;
        const std::size_t starts = cur_.size();
        unsampled_ = 0;
        for (std::size_t c0 = 0, c1 = 0; c0 < starts; c0 = c1) {
            ends.clear();
            from.clear();
            whole.clear();
            // A chunk ends early at many ends, so that long walks are held one chunk's worth at a time.
            for (; c1 < starts && c1 - c0 < kChunk && ends.size() < kChunkEnds; ++c1) {
                fetch_child_start(cur_, c1, outs, ins, walk[0].keep);
                from.push_back(ends.size());
                if (!(windowed ? window_ends(cur_[c1]) : child_ends(walk, cur_[c1], ends))) return std::nullopt;
            }
            from.push_back(ends.size());
            if (column) {
                for (std::size_t j = 0; j < kAhead && j < c1 - c0; ++j) ask(from[j], from[j + 1]);
            }
            for (std::size_t j = 0; j < c1 - c0; ++j) {
                if (column && j + kAhead < c1 - c0) ask(from[j + kAhead], from[j + kAhead + 1]);
                at = 0;
                bulk = bulk_at(c0 + j);
                held.clear();
                const std::uint64_t before = kept;
                const std::uint32_t* mine = ends.data() + from[j];
                const std::size_t m = from[j + 1] - from[j];
                if (windowed) {
                    for (std::size_t k = 0; k < m; ++k) {
                        if (!value_of(mine[k])) return std::nullopt;
                    }
                } else if (direct) {
                    const auto [cut, cut_end] = window_of(m);
                    for (std::uint64_t k = cut; k < cut_end; ++k) {
                        if (!value_of(mine[k])) return std::nullopt;
                    }
                } else if (front) {
                    for (std::size_t k = 0; k < m && at < hi; ++k) {
                        if (!value_of(mine[k])) return std::nullopt;
                    }
                } else if (back) {
                    for (std::size_t k = m; k-- > 0 && at < last;) {
                        if (!value_of(mine[k])) return std::nullopt;
                    }
                    for (std::size_t k = held.size(); k-- > 0;) {
                        if (!give(held[k])) return std::nullopt;
                    }
                } else {
                    for (std::size_t k = 0; k < m; ++k) {
                        if (!value_of(mine[k])) return std::nullopt;
                    }
                    const auto [cut, cut_end] = window_of(held.size());
                    for (std::uint64_t k = cut; k < cut_end; ++k) {
                        if (!give(held[k])) return std::nullopt;
                    }
                }
                // The values() step runs on each end, the fold() and each slice once, and the
                // unfold() hands on what they kept.
                unsampled_ += (windowed ? whole[j] : m) + step.slices.size() + 2 + (kept - before);
                if (!start_checked(kept, checked_at)) return std::nullopt;
            }
        }
        if (!sample(std::exchange(unsampled_, 0))) return std::nullopt;
        return kept;
    }

    // Each start's ends under a child's stages (the child `walk` gives them, its values() of
    // `key_text` left out), their values handed to `small` and `push` in the order the child's
    // run gives them: `begin(i)` before start i, `end(ends)` after it, which answers how many
    // results the start made, none to give up. The results made; none where a reader gives up
    // or the run's checks fail.
    template <class Small, class Push, class Begin, class End>
    std::optional<std::uint64_t> each_start_values(const AnonymousTraversal& walk_level, std::span<const Stage> stages,
                                                   std::string_view key_text, Small small, Push push, Begin begin,
                                                   End end) {
        std::vector<ChildStage> walk = ready_child(walk_level, stages);
        const value::ResolvedKey key(key_text);
        const auto column = key.id() == value::kNoKeyId ? nullptr : column_of(key);
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        const VertexWalkStep& w = *walk[0].walk;
        const bool outs = w.walk() != Walk::In, ins = w.walk() != Walk::Out;
        const std::uint64_t lead = walk[0].keep;
        std::vector<std::uint32_t> ends;
        std::uint64_t n = 0, checked_at = 0;
        const std::size_t starts = cur_.size();
        unsampled_ = 0;
        for (std::size_t i = 0; i < starts; ++i) {
            fetch_child_start(cur_, i, outs, ins, lead);
            ends.clear();
            if (!child_ends(walk, cur_[i], ends)) return std::nullopt;
            begin(i);
            if (!end_values(column.get(), mixed, key, ends, small, push)) return std::nullopt;
            const std::optional<std::uint64_t> made = end(ends.size());
            if (!made) return std::nullopt;
            n += *made;
            if (!start_checked(n, checked_at)) return std::nullopt;
        }
        if (!sample(std::exchange(unsampled_, 0))) return std::nullopt;
        return n;
    }

    // The values a step that child_values() takes gives each start in turn, folded into `fold`
    // in the order the step's per-traverser runs hand them on, each with its start's bulk. The
    // number folded; none where one cannot be taken in place, the condition's probe does not
    // answer, or the run's checks fail.
    // A sum takes the leading run of small integers, each of bulk 1, as their total, as
    // fold_values_on() takes it: what adding them one by one gives. `run` goes on from the
    // slots folded before; its flush() hands its total on.
    struct ValueRun;
    std::optional<std::uint64_t> fold_child_values(const ChildValues& step, BarrierFold& fold, ValueRun& run) {
        // Branches of constant() small integers, into a sum's run of them: each share's starts
        // counted by the branch they take (their option, or their label's verdict).
        const std::size_t m = cur_.size();
        const bool labelled = step.form == ChildValues::Form::Choose && labelled_choice(*step.choice);
        if ((step.form == ChildValues::Form::Options || labelled) && run.sums && bulk_.empty() &&
            run.run + m < (std::uint64_t{1} << 32) - 1) {
            if (const auto values = physical::small_option_constants(step.constants)) {
                std::optional<VertexLabelTest> labels;
                if (labelled) labels.emplace(g_, step.choice->condition()->steps[0].filter());
                const bool added = labelled ? physical::add_branch_constants(m, *values, counts_, [&](std::size_t i) {
                    if (i + kSlotAhead < m) slots_.prefetch_vertex_tag(cur_[i + kSlotAhead]);
                    return std::int32_t(labels->pass(cur_[i]) ? 0 : 1);
                }, run.total) : picks_for(*step.choice).sum(cur_, *values, run.total);
                if (!added || !sample(2 * m)) return std::nullopt;
                run.run += m;
                return m;
            }
        }
        const auto n = child_values_into(step, [&](const value::ElementProperty& v, std::uint64_t bulk) {
            if (run.sums) {
                if (bulk == 1 && v.is_number() && v.number().is_int() && run.run < (std::uint64_t{1} << 32) - 1) {
                    if (const std::int64_t x = v.number().as_int(); x > INT32_MIN && x <= INT32_MAX) {
                        run.total += x;
                        ++run.run;
                        return true;
                    }
                }
                if (!run.flush(ctx_, fold)) return false;
                run.sums = false;
            }
            const auto pushed = fold.push_stored(ctx_, v, bulk);
            return pushed && pushed->has_value();
        });
        return n;
    }

    // How many distinct values that step gives the starts, as a dedup() and count() after it
    // count them: numbers under number equality (all NaNs one value, -0.0 the same as 0.0, an
    // integer never a float) and plain texts by their bytes, a text never a number; none where
    // another value comes (a compressed text equals a plain one of its bytes), or as above.
    std::optional<std::uint64_t> count_distinct_child_values(const ChildValues& step) {
        absl::flat_hash_set<std::uint64_t> integers, floats;
        absl::flat_hash_set<std::string> texts;
        // Flattened: the sets' lookups stay in line whatever budget the rest of the file's batch left.
        const auto made = child_values_into(step, [&](const value::ElementProperty& v, std::uint64_t)
                                                      __attribute__((flatten)) {
            if (v.is_string()) {
                // Looked up by the stored bytes: a text is copied only the first time it is met.
                if (const absl::string_view text = text_bytes(v); !texts.contains(text)) texts.emplace(text);
                return true;
            }
            if (!v.is_number()) return false;
            const value::Number x = v.number();
            if (x.is_int()) {
                integers.insert(std::uint64_t(x.as_int()));
                return true;
            }
            floats.insert(distinct_float_bits(x.as_float()));
            return true;
        });
        // The step's whole output is checked as the plain run makes it.
        if (!made || !checked(*made)) return std::nullopt;
        return integers.size() + floats.size() + texts.size();
    }

    // The picks of the choose() `b`, made once for every share of one walk's ends.
    physical::OptionPicks& picks_for(const StepBranch& b) {
        if (!picks_ || &picks_->choice() != &b) picks_.emplace(ctx_, g_, b, physical::option_selector_key(b));
        return *picks_;
    }

    // The values that step gives each start in turn, handed to `take` (value, bulk: false to
    // give up) in the order the step's per-traverser runs hand them on; the number handed.
    template <class Take>
    std::optional<std::uint64_t> child_values_into(const ChildValues& step, Take take) {
        struct Read {
            value::ResolvedKey key;
            std::shared_ptr<const graph::VertexColumn> column;
            bool mixed = false;
            const value::ElementProperty* constant = nullptr;  // a constant() child's value
            // A key no map holds, which gives no value on any slot: no slot's map is read for it.
            bool never_held = false;
        };
        std::vector<Read> reads;
        reads.reserve(step.keys.size());
        for (std::size_t k = 0; k < step.keys.size(); ++k) {
            Read& r = reads.emplace_back(Read{value::ResolvedKey(step.keys[k]), nullptr, false, step.constants[k]});
            if (r.constant) continue;
            r.never_held = r.key.id() == value::kNoKeyId && value::key_table::never_held(r.key.text());
            if (r.key.id() != value::kNoKeyId) r.column = column_of(r.key);
            r.mixed = r.column && (!r.column->floats.empty() || !r.column->codes.empty());
        }
        std::optional<VertexLabelTest> labels;
        std::optional<ExistsProbe> probe;
        physical::OptionPicks* picks = nullptr;
        if (step.form == ChildValues::Form::Options) {
            picks = &picks_for(*step.choice);
        } else if (step.choice) {
            if (labelled_choice(*step.choice)) {
                labels.emplace(g_, step.choice->condition()->steps[0].filter());
            } else {
                if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return std::nullopt;
                probe.emplace(ctx_, g_, *step.choice->condition(), cur_.size());
            }
        }
        std::uint64_t n = 0, checked_at = 0;
        std::uint64_t bulk = 1, given = 0;
        const auto push = [&](const value::ElementProperty& v) {
            ++given;
            return take(v, bulk);
        };
        const auto small = [&](std::int32_t v) { return push(value::ElementProperty::integer(v)); };
        const auto read = [&](const Read& r, std::uint32_t slot) {
            if (r.constant) return push(*r.constant);
            if (r.never_held) return true;
            return r.mixed ? slot_value<true>(r.column.get(), slot, r.key, small, push)
                           : slot_value<false>(r.column.get(), slot, r.key, small, push);
        };
        // A key with no column, and the probe's arrays, are read from the slot.
        const bool slots =
            std::any_of(reads.begin(), reads.end(),
                        [](const Read& r) { return !r.column && !r.constant && !r.never_held; }) ||
            (probe && probe->reads_arrays()) || (picks && !picks->column());
        const std::size_t starts = cur_.size();
        unsampled_ = 0;
        for (std::size_t i = 0; i < starts; ++i) {
            if (i + kSlotAhead < starts) {
                const std::uint32_t ahead = cur_[i + kSlotAhead];
                for (const Read& r : reads) {
                    if (r.column) prefetch_held(*r.column, ahead, r.mixed);
                }
                if (labels) slots_.prefetch_vertex_tag(ahead);
                if (probe && !probe->reads_arrays()) probe->fetch(ahead);
                if (picks && picks->column()) prefetch_held(*picks->column(), ahead, true);
            }
            if (slots && i + 2 * kSlotAhead < starts) slots_.prefetch_vertex_slot(cur_[i + 2 * kSlotAhead]);
            const std::uint32_t slot = cur_[i];
            bulk = bulk_at(i);
            given = 0;
            switch (step.form) {
                case ChildValues::Form::Union:
                    for (const Read& r : reads) {
                        if (!read(r, slot)) return std::nullopt;
                    }
                    unsampled_ += reads.size();
                    break;
                case ChildValues::Form::Coalesce:
                    for (const Read& r : reads) {
                        ++unsampled_;
                        if (!read(r, slot)) return std::nullopt;
                        if (given != 0) break;
                    }
                    break;
                case ChildValues::Form::Choose: {
                    bool yes = false;
                    if (labels) {
                        yes = labels->pass(slot);
                    } else {
                        const std::optional<bool> found = probe->at(slot);
                        if (!found) return std::nullopt;
                        yes = *found;
                    }
                    if (!read(reads[yes ? 0 : 1], slot)) return std::nullopt;
                    unsampled_ += 2;
                    break;
                }
                case ChildValues::Form::Options: {
                    // A vertex no option takes goes on itself, which no fold here takes.
                    const std::int32_t k = picks->at(slot);
                    if (k < 0 || !read(reads[std::size_t(k)], slot)) return std::nullopt;
                    unsampled_ += 2;
                    break;
                }
            }
            n += given;
            if (n - checked_at >= kSampleEvery) {
                if (!checked(n)) return std::nullopt;
                checked_at = n;
            }
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return std::nullopt;
        }
        if (probe && !probe->flush()) return std::nullopt;
        if (!sample(std::exchange(unsampled_, 0))) return std::nullopt;
        return n;
    }

    // A fold of stored values over several lists of slots in turn: the values folded, and
    // the leading run of small integers not yet handed to the barrier.
    // A sum whose first value is a float (all of a math()'s results are) adds every float and
    // small integer after it as a float, one by one in order: their total, made here, is what
    // the sum would make of them, and goes in as one float.
    struct ValueRun {
        std::uint64_t n = 0;
        std::int64_t total = 0;
        std::uint64_t run = 0;
        bool sums = false;  // a run of small integers may go on (none of floats has begun)
        bool integers = false;  // the sum takes small integers alone (StretchPlan::integer_sum)
        double float_total = 0.0;
        std::uint64_t floats = 0;  // the floats' run, once begun

        // Adds `x` to the run of floats, begun by the first value of all.
        void add_float(double x) {
            float_total = floats++ != 0 ? float_total + x : x;
            sums = false;
        }

        static bool push(TraverserContext& ctx, BarrierFold& fold, const value::ElementProperty& stored) {
            const auto pushed = fold.push_stored(ctx, stored, 1);
            return pushed && pushed->has_value();
        }
        bool flush(TraverserContext& ctx, BarrierFold& fold) {
            if (floats != 0) {
                floats = 0;
                if (!push(ctx, fold, value::ElementProperty::floating(float_total))) return false;
            }
            if (run == 0) return true;
            run = 0;
            return push(ctx, fold, value::ElementProperty::integer(total));
        }
    };

    // The values on the slots folded into `run` after those folded before; false when one
    // cannot be taken in place. The run's total is handed on by its flush().
    bool fold_source_on(ValueSource& source, BarrierFold& fold, ValueRun& run) {
        return source.tests.empty() ? fold_values_on(source, fold, run) : fold_tested_on(source, fold, run);
    }

    // Keeps every value: the values of a source with no is() tests.
    struct KeepsAll {
        std::optional<bool> operator()(std::int32_t) const { return true; }
        std::optional<bool> operator()(const value::ElementProperty&) const { return true; }
    };

    // fold_values_on() for a source whose values is() tests keep or drop first, each value
    // tested where it lies (a small integer's verdict is kept by its low bits, the tests
    // reading the value alone); a failing test declines, and the plain run gives its error.
    bool fold_tested_on(ValueSource& source, BarrierFold& fold, ValueRun& run) {
        struct Seen {
            std::int32_t v = 0;
            std::int8_t kept = -1;
        };
        std::array<Seen, 256> seen{};
        struct Keeps {
            TraverserContext& ctx;
            const ValueTests& tests;
            std::array<Seen, 256>& seen;
            std::optional<bool> operator()(std::int32_t v) const {
                Seen& e = seen[std::uint32_t(v) & 255u];
                if (e.kept < 0 || e.v != v) {
                    const auto kept = tests.test_stored(ctx, value::ElementProperty::integer(v));
                    if (!kept) return std::nullopt;
                    e = Seen{v, std::int8_t(*kept)};
                }
                return e.kept != 0;
            }
            std::optional<bool> operator()(const value::ElementProperty& stored) const {
                const auto kept = tests.test_stored(ctx, stored);
                return kept ? std::optional<bool>(*kept) : std::nullopt;
            }
        };
        const Keeps keeps{ctx_, source.tests, seen};
        if (source.math) return false;
        if (run.integers) return fold_integers_on(source, run, keeps);
        return fold_kept_on(source, fold, run, keeps);
    }

    // `take` handed only the values `keeps` keeps, each counted among the values made first (the
    // limits read them all); false where a test fails.
    template <class Keeps, class Take>
    static auto only_kept(ValueRun& run, const Keeps& keeps, Take take) {
        return [&run, &keeps, take](const auto& v) mutable {
            ++run.n;
            const std::optional<bool> kept = keeps(v);
            return kept && (!*kept || take(v));
        };
    }

    // A run of small integers alone (StretchPlan::integer_sum) of the values `keeps` keeps.
    // Every small integer goes into the run's total, which no order of adding overflows;
    // anything else, or more than 2^32 of them, is left to the plain run.
    template <class Keeps>
    [[gnu::always_inline]] bool fold_integers_on(ValueSource& source, ValueRun& run, const Keeps& keeps) {
        if (source.math || !run.sums || !bulk_.empty()) return false;
        if (run.run + cur_.size() * source.keys.size() >= (std::uint64_t{1} << 32)) return false;
        return each_values(source, only_kept(run, keeps, [&](std::int32_t v) {
                               run.total += v;
                               ++run.run;
                               return true;
                           }),
                           [](const value::ElementProperty&) { return false; });
    }

    [[gnu::noinline, gnu::aligned(64)]] bool fold_values_on(ValueSource& source, BarrierFold& fold, ValueRun& run) {
        if (run.integers) return fold_integers_on(source, run, KeepsAll{});
        if (source.math) {
            // Every value becomes a float: a sum's floats are added here (nothing went in
            // before them), any other fold's go in alone, in order.
            const auto push = [&](std::optional<double> made) {
                if (!made) return false;
                ++run.n;
                if (!run.sums && run.floats == 0) return ValueRun::push(ctx_, fold, value::ElementProperty::floating(*made));
                run.add_float(*made);
                return true;
            };
            return each_values(
                source, [&](std::int32_t v) { return push(source.of_small(v)); },
                [&](const value::ElementProperty& stored) { return push(source.of(stored)); });
        }
        // A sum's floats from a column of floats alone, once the floats' run has begun or where
        // the first float begins it, are added here as the visit below adds them, in order.
        if (source.keys.size() == 1 && !source.own_order && (run.floats != 0 || (run.sums && run.n == 0))) {
            if (const auto column = column_of(source.keys[0]); column && column->floats_only) {
                // The total is kept in a register, not in the run: each addition waits for the one
                // before it, and a round trip through memory doubled that wait.
                double total = run.float_total;
                std::uint64_t floats = run.floats;
                const bool ok = float_values(*column, [&](double x) {
                    total = floats++ != 0 ? total + x : x;
                    return true;
                });
                run.n += floats - run.floats;
                if (floats != run.floats) run.sums = false;
                run.float_total = total;
                run.floats = floats;
                return ok;
            }
        }
        // Floats of a column of floats alone going one by one into a fold that takes them by a
        // plain addition or comparison (a mean, a min or max) go in a block at a time, in order.
        if (source.keys.size() == 1 && !source.own_order && !run.sums && run.floats == 0 && run.run == 0 && fold.takes_floats()) {
            if (const auto column = column_of(source.keys[0]); column && column->floats_only)
                return float_blocks(*column, fold, run);
        }
        // Small integers going one by one into a fold that takes them by comparison (a min or
        // max of numbers alone) go in a block at a time, in order: any other value hands on the
        // block before it goes in by itself.
        if (!run.sums && run.floats == 0 && run.run == 0 && fold.takes_integers()) {
            std::array<std::int32_t, kFloatBlock> block;
            std::size_t held = 0;
            const auto hand_on = [&] {
                return held == 0 || fold.push_integers(std::span<const std::int32_t>(block.data(), std::exchange(held, 0)));
            };
            return each_values(
                       source,
                       [&](std::int32_t v) {
                           ++run.n;
                           block[held++] = v;
                           return held < block.size() || hand_on();
                       },
                       [&](const value::ElementProperty& stored) {
                           ++run.n;
                           return hand_on() && ValueRun::push(ctx_, fold, stored);
                       }) &&
                   hand_on();
        }
        return fold_kept_on(source, fold, run, KeepsAll{});
    }

    // The values `keeps` keeps folded one by one in order, as fold_values_on() folds what its
    // faster ways do not take.
    template <class Keeps>
    [[gnu::always_inline]] bool fold_kept_on(ValueSource& source, BarrierFold& fold, ValueRun& run, const Keeps& keeps) {
        if (run.sums && run.run + cur_.size() * source.keys.size() >= (std::uint64_t{1} << 32)) {
            if (!run.flush(ctx_, fold)) return false;
            run.sums = false;
        }
        return each_values(
            source,
            only_kept(run, keeps, [&](std::int32_t v) {
                if (run.sums) {
                    run.total += v;
                    ++run.run;
                    return true;
                }
                if (run.floats != 0) {
                    run.add_float(double(v));
                    return true;
                }
                return ValueRun::push(ctx_, fold, value::ElementProperty::integer(v));
            }),
            only_kept(run, keeps, [&](const value::ElementProperty& stored) {
                // A float first of all values, or after such a first float.
                if ((run.floats != 0 || (run.sums && run.n == 1)) && stored.is_number() && !stored.number().is_int()) {
                    run.add_float(stored.number().as_float());
                    return true;
                }
                if (!run.flush(ctx_, fold)) return false;
                run.sums = false;
                return ValueRun::push(ctx_, fold, stored);
            }));
    }

    // Each slot's count of the ends the walk `w` makes from it, as a by() child of that walk
    // then count() gives it, folded into `run` after those folded before, in slot order and
    // with the slot's bulk; false at the deadline or where the fold refuses a count. The
    // steps the counts stand for (a project(), select() and child walk; a local() or map()
    // and its walk) sample the deadline `steps_per_slot` times a slot. Where the counts are
    // `listed` (a fold() lists the ends), each is held to the limits the list meets.
    bool fold_counts_on(std::span<const VertexWalkStep* const> walks, BarrierFold& fold, ValueRun& run,
                        std::uint32_t steps_per_slot, bool listed) {
        const std::size_t n = cur_.size();
        if (!sample(steps_per_slot * std::uint64_t(n))) return false;
        if (run.sums && run.run + n >= (std::uint64_t{1} << 32)) {
            if (!run.flush(ctx_, fold)) return false;
            run.sums = false;
        }
        // A min() or max() takes the counts of bulk 1 a batch at a time, each as its push_stored() would.
        const bool batched = !run.sums && bulk_.empty() && fold.takes_integers();
        std::array<std::int32_t, 256> batch;
        std::size_t held = 0;
        const auto flush = [&] {
            const std::size_t k = std::exchange(held, 0);
            return k == 0 || fold.push_integers({batch.data(), k});
        };
        // Inlined in both of each_child_count()'s loops: called from two places it went out of line.
        const bool ok = each_child_count(walks, [&](std::size_t i, std::uint64_t ends) __attribute__((always_inline)) {
            if (listed && !listable(ends)) return false;
            ++run.n;
            // Below 2^31 each, 2^32 counts add up within the integers.
            if (run.sums && bulk_.empty() && ends <= std::uint64_t(INT32_MAX)) {
                run.total += std::int64_t(ends);
                ++run.run;
                return true;
            }
            if (batched && ends <= std::uint64_t(INT32_MAX)) {
                batch[held++] = std::int32_t(ends);
                return held < batch.size() || flush();
            }
            if (!flush() || !run.flush(ctx_, fold)) return false;
            run.sums = false;
            const auto pushed = fold.push_stored(ctx_, value::ElementProperty::integer(std::int64_t(ends)), bulk_at(i));
            return pushed && pushed->has_value();
        });
        return ok && flush();
    }

    // fold_counts_on() for a math() of `_` alone by a child of one walk then count(): each
    // slot's count through the expression, the float it makes folded as fold_values_on() folds
    // a math()'s results (a sum's floats added here, nothing having gone in before them). A
    // failing expression declines: the plain run gives its error. The math(), the child's walk
    // and its count() sample the deadline once a slot each.
    bool fold_math_counts_on(std::span<const VertexWalkStep* const> walks, const step_math::StepMath& math,
                             BarrierFold& fold, ValueRun& run) {
        if (!sample(3 * std::uint64_t(cur_.size()))) return false;
        std::vector<double> stack(std::max<std::size_t>(math.parsed()->max_depth(), 1), 0.0);
        // Counts are small and repeat: each one's result below the table's size is found once.
        std::array<std::optional<double>, 256> made;
        return each_child_count(walks, [&](std::size_t i, std::uint64_t ends) {
            std::optional<double> r;
            if (ends < made.size() && made[ends]) {
                r = made[ends];
            } else {
                r = math.of_number(double(ends), stack);
                if (!r) return false;
                if (ends < made.size()) made[ends] = r;
            }
            ++run.n;
            if (bulk_.empty() && (run.sums || run.floats != 0)) {
                run.add_float(*r);
                return true;
            }
            // Any other goes in alone, in order, after the floats added so far.
            if (!run.flush(ctx_, fold)) return false;
            run.sums = false;
            const auto pushed = fold.push_stored(ctx_, value::ElementProperty::floating(*r), bulk_at(i));
            return pushed && pushed->has_value();
        });
    }

    // The traversers the slots stand for whose count of the ends the walk `w` makes from them
    // `is` keeps (every one without `is`): what a local() or map() of that walk then count(),
    // the is() and a count() give. None at the deadline, past the limits, where the test fails
    // (the plain run gives its error) or past 2^64. The local() or map(), its walk and the
    // is() sample the deadline once a slot each. Where the counts are `listed`, as above.
    std::optional<std::uint64_t> count_counts(std::span<const VertexWalkStep* const> walks, const ValueTests* is,
                                              bool listed) {
        const std::size_t n = cur_.size();
        if (!checked(n)) return std::nullopt;
        if (!is && !listed) return sample(2 * std::uint64_t(n)) ? units() : std::nullopt;
        // The test reads the value alone and counts are small: the verdict of each count below
        // the table's size is found once (-1: none yet).
        std::array<std::int8_t, 256> verdicts;
        verdicts.fill(-1);
        const auto keeps = [&](std::uint64_t ends) -> std::optional<bool> {
            if (ends < verdicts.size() && verdicts[ends] >= 0) return verdicts[ends] != 0;
            auto kept = is->test_stored(ctx_, value::ElementProperty::integer(std::int64_t(ends)));
            if (!kept) return std::nullopt;
            if (ends < verdicts.size()) verdicts[ends] = std::int8_t(*kept);
            return *kept;
        };
        std::uint64_t total = 0;
        const bool ok = each_child_count(walks, [&](std::size_t i, std::uint64_t ends) __attribute__((always_inline)) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(3 * kSampleEvery)) return false;
            if (listed && !listable(ends)) return false;
            const auto kept = is ? keeps(ends) : std::optional<bool>(true);
            return kept && !(*kept && __builtin_add_overflow(total, bulk_at(i), &total));
        });
        if (!ok || !sample(3 * std::uint64_t(n % kSampleEvery))) return std::nullopt;
        return total;
    }

    // Whether a fold() may list `ends` outputs of one traverser's child: the traverser limit
    // and, from 4096 on, the memory budget hold its batch as the plain run's do.
    bool listable(std::uint64_t ends) const {
        return ends <= ctx_.options.max_traversers && ((ends >> 12) == 0 || executor::memory_check(ctx_, ends));
    }

    // each_count() of a counted child's walks: of its one walk, or each slot's counts of several
    // added up, walk by walk, before `visit` sees them in slot order.
    template <class Visit>
    bool each_child_count(std::span<const VertexWalkStep* const> walks, Visit visit) {
        if (walks.size() == 1) {
            EdgeLabelTest test(g_, *walks.front());
            return each_count(*walks.front(), test, visit);
        }
        summed_.assign(cur_.size(), 0);
        for (const VertexWalkStep* w : walks) {
            EdgeLabelTest test(g_, *w);
            const bool ok = each_count(*w, test, [&](std::size_t i, std::uint64_t ends) {
                return !__builtin_add_overflow(summed_[i], ends, &summed_[i]);
            });
            if (!ok) return false;
        }
        for (std::size_t i = 0; i < summed_.size(); ++i) {
            if (!visit(i, summed_[i])) return false;
        }
        return true;
    }

    // Hands `visit` the place of each slot and the number of ends the walk `w` (whose label
    // test is `test`) makes from it, in order: the entries of its arrays the walk crosses, read
    // from the kept degrees where it crosses every entry. False at the first false `visit`
    // gives, or at a slot the degrees mark vacant, which no walk reaches (a fault, not a count).
    template <class Visit>
    bool each_count(const VertexWalkStep& w, EdgeLabelTest& test, Visit visit) {
        const bool outs = w.walk() != Walk::In;
        const bool ins = w.walk() != Walk::Out;
        const std::size_t n = cur_.size();
        // A walk along every entry counts an array's whole length: the kept degrees hold it in
        // 4 bytes a slot, where the slot itself lies a line apart from every other.
        const graph::VertexDegrees* degrees = test.all() ? kept_degrees() : nullptr;
        // A labelled walk reads its labels' kept degrees where they all have a column there:
        // one row a slot instead of the slot and its entries.
        const bool rows = !test.all() && !test.none() && takes_label_counts(test);
        // The arrays' lengths sit in the slots: the first ones are asked for all at once, and a
        // label test's entries once their slot has come in.
        if (!degrees && !rows) {
            for (std::size_t i = 0; i < std::min(n, kSlotAhead); ++i) slots_.prefetch_vertex_slot(cur_[i]);
        }
        const bool entries = !test.all() && !test.none() && !rows;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = cur_[i];
            std::uint64_t ends = 0;
            if (degrees) {
                const auto degree = degree_of(*degrees, slot, outs, ins);
                if (!degree) return false;
                ends = *degree;
            } else {
                if (!rows && i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
                if (entries && i + kArrayAhead < n) w.prefetch_entries_at(g_, cur_[i + kArrayAhead]);
                ends = test.passing_at(slot, outs, ins);
            }
            if (!visit(i, ends)) return false;
        }
        return true;
    }

    // group_count() of the constants a choose() that grouped_choice() takes gives the slots:
    // each slot counted under its branch's constant, in the order the constants are first
    // picked, as the plain count first meets them. The condition's verdict is read from the
    // start's label, its probe, or its value under the key (the column, where it has one).
    // False where the condition cannot answer or a count would pass the largest integer.
    bool count_choices(const StepBranch& b, const By& key_by, value::StreamMap& out) {
        constexpr std::size_t kNone = SIZE_MAX;
        const AnonymousTraversal& condition = *b.condition();
        const std::size_t n = cur_.size();
        std::optional<VertexLabelTest> labels;
        std::optional<ExistsProbe> probe;
        const GraphStepFilter* start = nullptr;
        std::optional<value::ResolvedKey> key;
        std::shared_ptr<const graph::VertexColumn> column;
        if (labelled_choice(b)) {
            labels.emplace(g_, condition.steps[0].filter());
        } else if (probed(condition)) {
            if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return false;
            probe.emplace(ctx_, g_, condition, n);
        } else {
            start = &condition.steps[0].filter();
            if (const auto test = start->stored_number_test()) {
                key.emplace(test->key);
                column = column_of(*key);
            }
        }
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        const bool slots = (probe && probe->reads_arrays()) || (start && !column);
        FirstMetCounts tally;
        step_group::StoredKeys keys(key_by);
        std::size_t place[2] = {kNone, kNone};
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) {
                const std::uint32_t ahead = cur_[i + kSlotAhead];
                if (labels) slots_.prefetch_vertex_tag(ahead);
                if (column) prefetch_held(*column, ahead, mixed);
                if (probe && !probe->reads_arrays()) probe->fetch(ahead);
                if (slots) slots_.prefetch_vertex_slot(ahead);
            }
            const std::uint32_t slot = cur_[i];
            std::optional<bool> yes;
            if (labels) {
                yes = labels->pass(slot);
            } else if (probe) {
                yes = probe->at(slot);
            } else if (key) {
                yes = number_passes(*start->stored_number_test(), *start, *key, column.get(), slot);
            } else {
                yes = through_filter(*start, slot);
            }
            if (!yes) return false;
            const std::size_t k = *yes ? 0 : 1;
            if (place[k] == kNone) {
                const auto& constant = static_cast<const map_steps::StepConstant&>(b.branch_of(k).steps[0].map());
                place[k] = keys.find_or_add(tally.counts, constant.value(), std::uint64_t{0});
            }
            if (!tally.add(place[k], bulk_at(i))) return false;
        }
        // The choose(), its condition and its branch, once a slot each.
        if ((probe && !probe->flush()) || !sample(3 * std::uint64_t(n))) return false;
        tally.write(out);
        return true;
    }

    // Each end's first label number, with its place in cur_, handed to `f` in walk order; an end with
    // no label is passed over, or ends the pass where the label is the value. False where that
    // happens or `f` says so.
    template <class F>
    bool each_first_label(bool label_values, F&& f) {
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
            const graph::VertexData& data = slots_.vertex(cur_[i]);
            if (data.labels.empty()) {
                if (label_values) return false;
                continue;
            }
            if (!f(i, data.labels[0])) return false;
        }
        return true;
    }

    // count_groups() by label where the slots bear at most kFewLabels label numbers, as a local()
    // child's walk from one start mostly does: each number counted in a table on the stack in
    // the order first met, and the map written from it, with no table of keys made and no key
    // hashed but by the map itself. Numbers of one text stand for one key, counted where its
    // first number was met. None where more numbers come (count_groups() then counts afresh);
    // else whether the count went through, as count_groups() answers.
    static constexpr std::size_t kFewLabels = 16;
    std::optional<bool> count_few_labels(value::StreamMap& out, bool label_values) {
        struct Met {
            std::uint32_t number;
            std::uint64_t count;
        };
        constexpr std::uint64_t kMost = 9223372036854775807ull;
        std::array<Met, kFewLabels> met;
        std::size_t kinds = 0;
        // Where each small number stands in `met`, one past; a larger one is searched for.
        std::array<std::uint8_t, 64> at{};
        bool too_many = false;
        const bool counted = each_first_label(label_values, [&](std::size_t i, std::uint32_t number) {
            std::size_t k = kinds;
            if (number < at.size()) {
                if (at[number] != 0) k = at[number] - 1u;
            } else {
                for (std::size_t j = 0; j < kinds; ++j) {
                    if (met[j].number == number) {
                        k = j;
                        break;
                    }
                }
            }
            if (k == kinds) {
                if (kinds == kFewLabels) {
                    too_many = true;
                    return false;
                }
                met[kinds] = {number, 0};
                if (number < at.size()) at[number] = std::uint8_t(kinds + 1);
                ++kinds;
            }
            const std::uint64_t b = bulk_at(i);
            if (b > kMost - met[k].count) return false;
            met[k].count += b;
            return true;
        });
        if (too_many) return std::nullopt;
        if (!counted) return false;
        std::array<std::string_view, kFewLabels> texts;
        for (std::size_t j = 0; j < kinds; ++j) {
            texts[j] = g_.label_text(met[j].number);
            for (std::size_t e = 0; e < j; ++e) {
                if (texts[e] != texts[j] || met[e].count == kMost + 1) continue;
                if (met[j].count > kMost - met[e].count) return false;
                met[e].count += met[j].count;
                met[j].count = kMost + 1;  // counted under the earlier number
                break;
            }
        }
        if (out.empty()) out = value::StreamMap::with_capacity(kinds);
        for (std::size_t j = 0; j < kinds; ++j) {
            if (met[j].count == kMost + 1) continue;
            out.insert(TraverserValue::computed_string(texts[j]),
                       TraverserValue::computed(value::ElementProperty::integer(std::int64_t(met[j].count))));
        }
        return true;
    }

    // group_count() (or a counting group()) of the slots by `key_by`, a label or a property
    // key: the counts by key in the order the keys are first met, as the plain count makes
    // them. A text the key's column holds is found by its code, the map searched once per
    // code. False where the plain count would fail or read a key another way.
    // Keyed by label, a vertex with none has no key and is not counted; where the labels are
    // those label() gives (`label_values`), such a vertex's is null, a key no count here makes,
    // and the run declines. Keyed by a property the values() before the group gives
    // (`label_values` too), a stored null goes the plain way.
    bool count_groups(const By& key_by, value::StreamMap& out, bool label_values = false) {
        constexpr std::size_t kNone = SIZE_MAX;
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        if (key_by.as<By::Label>()) {
            if (const auto few = count_few_labels(out, label_values)) return *few;
        }
        FirstMetCounts tally;
        auto& counts = tally.counts;
        const auto add = [&](std::size_t at, std::uint64_t b) { return tally.add(at, b); };
        if (const VertexWalkStep* w = counted_walk_of(&key_by)) {
            // Keyed by a child of one walk then count(): each slot's count of the walk's ends,
            // as a by() child of that walk then count() gives it; the child's walk and count()
            // sample the deadline once a slot each. A small count's place is found once.
            if (!sample(2 * std::uint64_t(n))) return false;
            EdgeLabelTest test(g_, *w);
            step_group::StoredKeys keys(key_by);
            std::vector<std::size_t> place;
            const bool ok = each_count(*w, test, [&](std::size_t i, std::uint64_t ends) {
                if (ends > std::uint64_t(INT64_MAX)) return false;
                const auto key = [&] {
                    return keys.find_or_add(counts, value::ElementProperty::integer(std::int64_t(ends)), std::uint64_t{0});
                };
                if (ends >= 4096) return add(key(), bulk_at(i));
                if (ends >= place.size()) place.resize(std::size_t(ends) + 1, kNone);
                if (place[ends] == kNone) place[ends] = key();
                return add(place[ends], bulk_at(i));
            });
            if (!ok) return false;
            tally.write(out);
            return true;
        }
        if (key_by.as<By::Label>()) {
            // A graph has few labels: each first label number's place, once found by its text.
            std::vector<std::size_t> place;
            const bool counted = each_first_label(label_values, [&](std::size_t i, std::uint32_t number) {
                if (number >= place.size()) place.resize(std::size_t{number} + 1, kNone);
                if (place[number] == kNone) place[number] = tally.label_place(g_.label_text(number));
                return add(place[number], bulk_at(i));
            });
            if (!counted) return false;
        } else {
            const value::ResolvedKey key(key_by.as<By::Property>()->key);
            step_group::StoredKeys keys(key_by);
            const auto column = column_of(key);
            std::vector<std::size_t> code_place(column ? column->texts.size() : 0, kNone);
            const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
            // Without bulks a text is counted by its code alone, its key's place found the
            // first time the code is met (where the plain count first meets the key), and the
            // codes' counts added to their places once at the end.
            std::vector<std::uint64_t> code_count(bulk_.empty() ? code_place.size() : 0, 0);
            std::size_t i = 0;
            if (!code_count.empty()) {
                // The leading slots that hold a text or nothing, read from their kinds and codes
                // alone; the texts' keys then found in the order their codes were first met,
                // which no other key comes between.
                std::vector<std::uint16_t> met;
                for (; i < n; ++i) {
                    const std::uint32_t slot = cur_[i];
                    const std::uint8_t kind = column->kinds[slot];
                    if (kind == graph::VertexColumn::kText) {
                        const std::uint16_t code = column->codes[slot];
                        if (code_count[code]++ == 0) met.push_back(code);
                    } else if (kind != graph::VertexColumn::kAbsent) {
                        break;
                    }
                }
                for (const std::uint16_t code : met) {
                    code_place[code] = keys.find_or_add(counts, column->texts[code], std::uint64_t{0});
                }
            }
            for (; i < n; ++i) {
                const std::uint32_t slot = cur_[i];
                const std::uint64_t b = bulk_at(i);
                if (column) {
                    if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
                    if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                        if (!add(keys.find_or_add(counts, value::ElementProperty::integer(v), std::uint64_t{0}), b)) {
                            return false;
                        }
                        continue;
                    }
                    const std::uint8_t kind = column->kinds[slot];
                    if (kind == graph::VertexColumn::kAbsent) continue;
                    if (kind == graph::VertexColumn::kText) {
                        const std::uint16_t code = column->codes[slot];
                        std::size_t& at = code_place[code];
                        if (at == kNone) at = keys.find_or_add(counts, column->text_at(slot), std::uint64_t{0});
                        if (!code_count.empty()) {
                            ++code_count[code];
                        } else if (!add(at, b)) {
                            return false;
                        }
                        continue;
                    }
                    if (kind == graph::VertexColumn::kFloat) {
                        const auto held = value::ElementProperty::floating(column->float_at(slot));
                        if (!add(keys.find_or_add(counts, held, std::uint64_t{0}), b)) return false;
                        continue;
                    }
                } else if (i + kSlotAhead < n) {
                    base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
                }
                const value::PropertyMap* props = map_of(slot);
                const value::ElementProperty* stored = props ? props->get(key) : nullptr;
                if (!stored) continue;
                if (label_values && stored->kind() == value::PropertyKind::Null) return false;
                switch (stored->kind()) {
                    case value::PropertyKind::Null:
                    case value::PropertyKind::Boolean:
                    case value::PropertyKind::Number:
                    case value::PropertyKind::String:
                    case value::PropertyKind::Uuid: break;
                    default: return false;
                }
                if (!add(keys.find_or_add(counts, *stored, std::uint64_t{0}), b)) return false;
            }
            for (std::size_t code = 0; code < code_count.size(); ++code) {
                if (code_count[code] != 0 && !add(code_place[code], code_count[code])) return false;
            }
        }
        tally.write(out);
        return true;
    }

    // How many labels the slots have between them, as dedup().by(T.label) then count() gives:
    // each slot's first label, from its label byte (the slot only for several labels or a wide
    // number). None for a slot without a label, which the plain dedup() keys its own way.
    std::optional<std::uint64_t> vertex_labels() {
        const std::size_t n = cur_.size();
        if (!sample(n)) return std::nullopt;
        std::vector<bool> seen;
        std::uint64_t distinct = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = cur_[i];
            std::uint32_t number = slots_.vertex_label_byte(slot);
            if (number == graph::kByteUnlabelled) return std::nullopt;
            if (number >= graph::kByteReadTag) {
                const auto& labels = slots_.vertex(slot).labels;
                if (labels.empty()) return std::nullopt;
                number = labels[0];
            }
            if (number >= seen.size()) seen.resize(std::size_t{number} + 1, false);
            if (!seen[number]) {
                seen[number] = true;
                ++distinct;
            }
        }
        if (!checked(distinct)) return std::nullopt;
        return distinct;
    }

    // What label() then dedup(), or values(key), order() and dedup(), keep of the slots met so
    // far: the first slot of each distinct label or value, in the order first met.
    struct FirstKept {
        std::vector<std::uint32_t> slots;
        std::vector<value::ElementProperty> values;  // each slot's value (values() only)
        std::uint64_t met = 0;                       // the values() output so far
        // Where a label's or value's first slot is.
        std::vector<std::uint32_t> label_at;  // by label number, kNoIndex for none
        absl::flat_hash_map<std::uint64_t, std::uint32_t> integers, floats;
        absl::flat_hash_map<std::string, std::uint32_t> texts;
        // The key's column, asked for once for every share of the ends.
        std::shared_ptr<const graph::VertexColumn> column;
        bool column_asked = false;
        std::size_t place(std::uint32_t slot) {
            slots.push_back(slot);
            return slots.size() - 1;
        }
    };

    // The slots' first labels into `kept`, as dedup() tells the label() references of the
    // vertices: by each slot's first label, from its label byte (the slot only for several
    // labels or a wide number). False for a slot without a label, which dedup() keys its own way.
    bool first_labels(FirstKept& kept) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = cur_[i];
            std::uint32_t number = slots_.vertex_label_byte(slot);
            if (number == graph::kByteUnlabelled) return false;
            if (number >= graph::kByteReadTag) {
                const auto& labels = slots_.vertex(slot).labels;
                if (labels.empty()) return false;
                number = labels[0];
            }
            if (number >= kept.label_at.size()) kept.label_at.resize(std::size_t{number} + 1, graph::kNoIndex);
            if (kept.label_at[number] == graph::kNoIndex) kept.label_at[number] = std::uint32_t(kept.place(slot));
        }
        return true;
    }

    // The slots' values of `key` into `kept`, as dedup() tells the values() references: numbers
    // under number equality (an integer never a float, as distinct_float_bits() tells floats)
    // and plain texts by their bytes. False at any other value, which order() and dedup() key
    // their own ways (a compressed text equals a plain one; a list's order need not agree with
    // its equality).
    bool first_values(const value::ResolvedKey& key, FirstKept& kept) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        if (!std::exchange(kept.column_asked, true) && key.id() != value::kNoKeyId) kept.column = column_of(key);
        const graph::VertexColumn* column = kept.column.get();
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        std::uint32_t slot = 0;
        const auto first = [&](auto& firsts, auto&& k, const value::ElementProperty& v) {
            const auto [at, fresh] = firsts.try_emplace(std::forward<decltype(k)>(k), 0);
            if (fresh) {
                at->second = std::uint32_t(kept.place(slot));
                kept.values.push_back(v);
            }
            return true;
        };
        const auto visit = [&](const value::ElementProperty& v) {
            ++kept.met;
            if (v.is_string()) {
                const absl::string_view text = text_bytes(v);
                if (kept.texts.contains(text)) return true;
                return first(kept.texts, std::string(text), v);
            }
            if (!v.is_number()) return false;
            const value::Number x = v.number();
            if (x.is_int()) return first(kept.integers, std::uint64_t(x.as_int()), v);
            return first(kept.floats, distinct_float_bits(x.as_float()), v);
        };
        // A column's small integer met before is told by its number alone.
        const auto small = [&](std::int32_t v) {
            if (!kept.integers.contains(std::uint64_t(std::int64_t(v)))) return visit(value::ElementProperty::integer(v));
            ++kept.met;
            return true;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (column && i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
            slot = cur_[i];
            const bool ok = mixed ? slot_value<true>(column, slot, key, small, visit)
                                  : slot_value<false>(column, slot, key, small, visit);
            if (!ok) return false;
        }
        return true;
    }

    // The traversers `kept` stands for, as dedup() hands them on (bulk 1): label() references
    // in the order first met, or the values() references of `key` in the order of an order() by
    // the values themselves. The values of one dedup() class are equal under the sort, which
    // keeps ties in the order met: the first met of each stands first among its class, so the
    // sorted run's first of each is the one kept, and the kept ones tie as first met.
    bool kept_references(FirstKept& kept, std::string_view key, std::optional<bool> descending, std::vector<Traverser>& out) {
        if (!sacks_initial_ || !checked(kept.met) || !checked(kept.slots.size())) return false;
        std::vector<std::uint32_t> order(kept.slots.size());
        std::iota(order.begin(), order.end(), std::uint32_t(0));
        if (descending) {
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                const auto c = value::compare_element_property(kept.values[a], kept.values[b]);
                return *descending ? c > 0 : c < 0;
            });
        }
        const value::SmallString text(key);
        out.reserve(order.size());
        for (const std::uint32_t k : order) {
            out.emplace_back(TraverserValue::vertex_property(text, g_.vertex_handle_at(kept.slots[k]), true),
                             PathRef::none(), 1, ctx_.initial_sack);
        }
        return true;
    }

    // The labels of the edges the walk `w` reaches from the slots, each read from its entry's
    // tag (the edge slot only for a number past the tag), in the order the plain walk makes the
    // edges: into `out` their counts by label in the order first met, as group_count().by(T.label)
    // counts the edge traversers; with `out` null only how many labels, as dedup().by(T.label)
    // then count() gives. None for an edge without a label, which the plain steps key their own
    // way, and where the plain run's limits would stop at the edges it makes.
    std::optional<std::uint64_t> edge_labels(const VertexWalkStep& w, value::StreamMap* out) {
        constexpr std::size_t kNone = SIZE_MAX;
        FirstMetCounts tally;
        // A tag's place in the counts; a wide number's is found by its text.
        std::array<std::size_t, graph::kAdjNoLabel> by_tag;
        by_tag.fill(kNone);
        const auto place_of = [&](std::uint32_t number) { return tally.label_place(g_.edge_label_text(number)); };
        EdgeLabelTest test(g_, w.label_list());
        std::uint64_t edges = 0;
        const auto take = [&](AdjRange range, std::uint64_t b) {
            for (const graph::AdjEntry& e : range) {
                if (!test.all() && !test.pass(e)) continue;
                ++edges;
                std::size_t at;
                if (e.label < graph::kAdjNoLabel) [[likely]] {
                    std::size_t& tagged = by_tag[e.label];
                    if (tagged == kNone) tagged = place_of(e.label);
                    at = tagged;
                } else {
                    const std::uint32_t number = g_.entry_label(e);
                    if (number == graph::kNoLabel) return false;
                    at = place_of(number);
                }
                if (!tally.add(at, b)) return false;
            }
            return true;
        };
        const bool walked = each_edge_array(w, test, edges, [&](AdjRange range, std::size_t i) {
            return take(range, bulk_at(i));
        });
        if (!walked || !sample(1) || !checked(tally.counts.size())) return std::nullopt;
        if (out) tally.write(*out);
        return tally.counts.size();
    }

    // Hands `take` each slot's edge arrays the walk `w` reads, with the slot's place, in the
    // order the walk makes its edges (both_e() a vertex's incoming edges first); `take` counts
    // the edges it meets into `edges`. The deadline is sampled and the plain run's limits are
    // checked against the edges made so far on the way and at the end. False where `take` gave
    // up or the plain run would stop.
    template <class Take>
    bool each_edge_array(const VertexWalkStep& w, const EdgeLabelTest& test, std::uint64_t& edges, Take take) {
        std::uint64_t sampled = 0;
        if (!test.none()) {
            const bool outs = w.walk() != Walk::In;
            const bool ins = w.walk() != Walk::Out;
            const std::size_t n = cur_.size();
            for (std::size_t i = 0; i < n; ++i) {
                fetch_arrays_ahead(i, outs, ins);
                if (ins && !take(g_.in_edges_at(cur_[i]), i)) return false;
                if (outs && !take(g_.out_edges_at(cur_[i]), i)) return false;
                if (edges - sampled >= kSampleEvery) {
                    if (!sample(edges - sampled) || !checked(edges)) return false;
                    sampled = edges;
                }
            }
        }
        return sample(edges - sampled) && checked(edges);
    }

    // Asks for the slot of the vertex kSlotAhead on and the leading entries of the arrays of
    // the one kArrayAhead on, for a pass over the slots' edge arrays: the array's place is read
    // from the slot, which would otherwise be a miss of its own.
    void fetch_arrays_ahead(std::size_t i, bool outs, bool ins) const {
        const std::size_t n = cur_.size();
        if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
        if (i + kArrayAhead < n) {
            const std::uint32_t ahead = cur_[i + kArrayAhead];
            if (const AdjRange r = g_.out_edges_at(ahead); outs && !r.empty()) base::prefetch(&r[0]);
            if (const AdjRange r = g_.in_edges_at(ahead); ins && !r.empty()) base::prefetch(&r[0]);
        }
    }

    // The leading `keep` edges the walk `w` reaches from the slots in the order a stable sort
    // by label (descending where asked) gives the edge traversers the plain walk makes, made
    // into `out` in that order; every label read from its entry's tag (the edge slot
    // only for a number past the tag). An edge without a label is left out, as the sort leaves
    // it. False where the plain run's limits would stop at the edges it makes.
    bool leading_edges(const VertexWalkStep& w, bool descending, std::uint64_t keep, std::vector<Traverser>& out) {
        if (!sacks_initial_) return false;
        // Per label number met, its first `keep` edges in the walk's order: the sort takes
        // no later edge of a label before them.
        struct Met {
            std::uint64_t at;
            std::uint32_t edge;
            std::uint32_t slot_at;
        };
        struct Group {
            std::uint32_t number;
            std::vector<Met> first;
        };
        constexpr std::uint16_t kNone = UINT16_MAX;
        std::vector<Group> groups;
        std::array<std::uint16_t, graph::kAdjNoLabel> by_tag;
        by_tag.fill(kNone);
        absl::flat_hash_map<std::uint32_t, std::size_t> wide;
        EdgeLabelTest test(g_, w.label_list());
        std::uint64_t edges = 0;
        const auto take = [&](AdjRange range, std::size_t slot_at) {
            for (const graph::AdjEntry& e : range) {
                if (!test.all() && !test.pass(e)) continue;
                const std::uint64_t at = edges++;
                std::size_t k;
                if (e.label < graph::kAdjNoLabel && by_tag[e.label] != kNone) [[likely]] {
                    k = by_tag[e.label];
                } else {
                    const std::uint32_t number = g_.entry_label(e);
                    if (number == graph::kNoLabel) continue;
                    const auto [found, fresh] = wide.try_emplace(number, groups.size());
                    if (fresh) groups.push_back({number, {}});
                    k = found->second;
                    if (e.label < graph::kAdjNoLabel && k < kNone) by_tag[e.label] = std::uint16_t(k);
                }
                if (groups[k].first.size() < keep) groups[k].first.push_back({at, e.edge, std::uint32_t(slot_at)});
            }
            return true;
        };
        // The order's ticks are one per edge it sorts.
        if (!each_edge_array(w, test, edges, take) || !sample(edges)) return false;
        // The labels' texts in the order the sort compares them; numbers of one text are one key.
        std::vector<std::pair<value::ElementProperty, std::size_t>> texts;
        texts.reserve(groups.size());
        for (std::size_t k = 0; k < groups.size(); ++k) {
            texts.emplace_back(value::ElementProperty::string(g_.edge_label_text(groups[k].number)), k);
        }
        std::stable_sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
            const auto ord = value::compare_element_property(a.first, b.first);
            return descending ? ord > 0 : ord < 0;
        });
        std::vector<Met> chosen;
        for (std::size_t t = 0; t < texts.size() && chosen.size() < keep;) {
            std::size_t end = t + 1;
            while (end < texts.size() && value::compare_element_property(texts[t].first, texts[end].first) == 0) ++end;
            const std::size_t from = chosen.size();
            for (std::size_t k = t; k < end; ++k) {
                const auto& first = groups[texts[k].second].first;
                chosen.insert(chosen.end(), first.begin(), first.end());
            }
            if (end - t > 1) {
                std::sort(chosen.begin() + std::ptrdiff_t(from), chosen.end(),
                          [](const Met& a, const Met& b) { return a.at < b.at; });
            }
            if (chosen.size() > keep) chosen.resize(std::size_t(keep));
            t = end;
        }
        out.reserve(chosen.size());
        for (const Met& m : chosen) {
            out.emplace_back(TraverserValue::edge(EdgeHandle{m.edge, g_.edge_generation(m.edge)}), PathRef::none(),
                             bulk_at(m.slot_at), ctx_.initial_sack);
        }
        return true;
    }

    // Both ends of each edge the walk `w` to edges (one way) reaches from the slots, in the walk's
    // order: the edge's source, then its target, as both_v() gives them.
    [[gnu::noinline]] bool walk_both_ends(const VertexWalkStep& w) {
        next_.clear();
        next_bulk_.clear();
        EdgeLabelTest test(g_, w.label_list());
        const bool out = w.walk() == Walk::Out;
        std::uint64_t edges = 0;
        const auto take = [&](AdjRange range, std::size_t slot_at) {
            const std::uint32_t v = cur_[slot_at];
            for (const graph::AdjEntry& e : range) {
                if (!test.all() && !test.pass(e)) continue;
                ++edges;
                next_.push_back(out ? v : e.other);
                next_.push_back(out ? e.other : v);
            }
            if (!bulk_.empty()) next_bulk_.resize(next_.size(), bulk_[slot_at]);
            return true;
        };
        if (!each_edge_array(w, test, edges, take) || !sample(next_.size())) return false;
        walked();
        return true;
    }

    // The far ends of the edges the walk `w` to edges reaches from the slots, in the order a
    // stable sort of those edges by label (descending where asked) gives them: the order()
    // between the walk and the step to their far ends. An edge without a label is left out, as
    // the sort leaves it; labels of one text are one key, their edges kept in the walk's order.
    // A walk meets few labels, so the edges are placed by counting each label's share: the
    // stable order in one pass, with no comparison of edges.
    [[gnu::noinline]] bool walk_by_label(const VertexWalkStep& w, bool descending) {
        struct Met {
            std::uint32_t label;  // the place of its label in `numbers`, then that label's rank
            std::uint32_t other;
            std::uint32_t slot_at;
        };
        constexpr std::uint32_t kUnseen = std::numeric_limits<std::uint32_t>::max();
        // Label numbers are dense from 0: the small ones find their place in an array, the
        // rest (a graph of very many labels) in a map.
        constexpr std::uint32_t kNarrow = 4096;
        std::vector<Met> met;
        std::vector<std::uint32_t> numbers;  // the label numbers met, in the order first met
        std::vector<std::uint32_t> narrow;
        absl::flat_hash_map<std::uint32_t, std::uint32_t> wide;
        std::uint32_t last = graph::kNoLabel;
        std::uint32_t last_at = 0;
        EdgeLabelTest test(g_, w.label_list());
        std::uint64_t edges = 0;
        const auto take = [&](AdjRange range, std::size_t slot_at) {
            for (const graph::AdjEntry& e : range) {
                if (!test.all() && !test.pass(e)) continue;
                ++edges;
                const std::uint32_t number = g_.entry_label(e);
                if (number == graph::kNoLabel) continue;
                if (number != last) {
                    std::uint32_t* at;
                    if (number < kNarrow) {
                        if (number >= narrow.size()) narrow.resize(number + 1, kUnseen);
                        at = &narrow[number];
                    } else {
                        at = &wide.try_emplace(number, kUnseen).first->second;
                    }
                    if (*at == kUnseen) {
                        *at = std::uint32_t(numbers.size());
                        numbers.push_back(number);
                    }
                    last = number;
                    last_at = *at;
                }
                met.push_back({last_at, e.other, std::uint32_t(slot_at)});
            }
            return true;
        };
        // The order's ticks are one per edge it sorts.
        if (!each_edge_array(w, test, edges, take) || !sample(edges)) return false;
        std::vector<std::pair<value::ElementProperty, std::uint32_t>> texts;
        texts.reserve(numbers.size());
        for (std::uint32_t i = 0; i < numbers.size(); ++i) {
            texts.emplace_back(value::ElementProperty::string(g_.edge_label_text(numbers[i])), i);
        }
        std::sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
            const auto ord = value::compare_element_property(a.first, b.first);
            return descending ? ord > 0 : ord < 0;
        });
        std::vector<std::uint32_t> rank(numbers.size());
        std::uint32_t r = 0;
        for (std::size_t t = 0; t < texts.size(); ++t) {
            if (t > 0 && value::compare_element_property(texts[t - 1].first, texts[t].first) != 0) ++r;
            rank[texts[t].second] = r;
        }
        // Each rank's edges start past those of the ranks before it; within a rank they keep
        // the walk's order, as the stable sort keeps them.
        std::vector<std::size_t> start(texts.empty() ? 0 : r + 2, 0);
        for (Met& m : met) {
            m.label = rank[m.label];
            ++start[m.label + 1];
        }
        for (std::size_t k = 1; k < start.size(); ++k) start[k] += start[k - 1];
        next_.clear();
        next_bulk_.clear();
        next_.resize(met.size());
        if (!bulk_.empty()) next_bulk_.resize(met.size());
        for (const Met& m : met) {
            const std::size_t at = start[m.label]++;
            next_[at] = m.other;
            if (!bulk_.empty()) next_bulk_[at] = bulk_[m.slot_at];
        }
        walked();
        return true;
    }

    // The leading `keep` slots in the order a stable sort by the stored `key` (descending where
    // asked) gives them, as the order step sorts the vertices, made into `out`; false where the
    // sort reads a key some other way. With `references`, each slot's values() reference of the
    // key instead: the order step compares those values as it compares the key's, a slot without
    // the key has neither, and a slot holds one value of a key.
    bool leading_ends(const value::ResolvedKey& key, bool descending, std::uint64_t keep, std::vector<Traverser>& out,
                      bool references = false) {
        if (!sacks_initial_ || !sample(cur_.size())) return false;
        physical::EndOrder order(slots_, key, key.id() == value::kNoKeyId ? nullptr : column_of(key), descending);
        std::vector<std::uint32_t> chosen;
        if (!order.leading(cur_, keep, chosen)) return false;
        out.reserve(chosen.size());
        const value::SmallString text(key.text());
        for (const std::uint32_t i : chosen) {
            const value::VertexHandle h = g_.vertex_handle_at(cur_[i]);
            out.emplace_back(references ? TraverserValue::vertex_property(text, h, true) : TraverserValue::vertex(h),
                             PathRef::none(), bulk_at(i), ctx_.initial_sack);
        }
        return true;
    }

    // A folding group() of the slots, each slot pushed with its bulk as the plain group takes
    // its traversers.
    bool fold_groups(step_group::GroupFolding& folding, value::StreamMap& out) {
        if (!sacks_initial_) return false;
        if (!folding.push_slots(ctx_, cur_, bulk_)) return false;
        return folding.finish(ctx_, out);
    }

    // The plain run's checks on a step's whole output.
    bool checked(std::uint64_t length) const { return within_limits(ctx_, length); }

    // The next loop counts the runs each slot it puts out made (runs() after it), and the
    // walks its body makes (body_walks()), checked one by one.
    void count_runs() { counts_runs_ = true; }
    // Each slot's runs, where they were counted and no stage since moved the slots otherwise
    // than a filter does; none else.
    std::optional<std::span<const std::uint32_t>> runs() const {
        if (!counts_runs_ || runs_.size() != cur_.size()) return std::nullopt;
        return std::span<const std::uint32_t>(runs_);
    }
    std::uint64_t body_walks() const { return walked_; }
    std::uint64_t bulk_of(std::size_t i) const { return bulk_at(i); }

 private:
    bool sample(std::uint64_t n) { return executor::sample_many(ctx_, n).has_value(); }

    const value::PropertyMap* map_of(std::uint32_t slot) const { return slots_.vertex(slot).properties.get(); }

    const value::ElementProperty* stored_at(std::size_t i, const value::ResolvedKey& key) const {
        const value::PropertyMap* props = map_of(cur_[i]);
        return props ? props->get(key) : nullptr;
    }

    // After a merge each slot stands for its bulk: the values are counted and
    // folded with it, one slot at a time, as the plain run meets them.
    std::optional<std::uint64_t> count_weighted(const value::ResolvedKey& key) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            if (stored_at(i, key) && __builtin_add_overflow(n, bulk_[i], &n)) return std::nullopt;
        }
        if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
        return n;
    }

    std::optional<std::uint64_t> fold_weighted(ValueSource& source, BarrierFold& fold) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            for (const value::ResolvedKey& key : source.keys) {
                const value::ElementProperty* stored = stored_at(i, key);
                if (!stored) continue;
                ++n;
                if (!source.tests.empty()) {
                    const auto kept = source.tests.test_stored(ctx_, *stored);
                    if (!kept) return std::nullopt;
                    if (!*kept) continue;
                }
                std::optional<value::ElementProperty> made;
                if (source.math) {
                    const auto r = source.of(*stored);
                    if (!r) return std::nullopt;
                    made = value::ElementProperty::floating(*r);
                }
                const auto pushed = fold.push_stored(ctx_, made ? *made : *stored, bulk_[i]);
                if (!pushed || !pushed->has_value()) return std::nullopt;
            }
        }
        if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
        return n;
    }

    std::uint64_t bulk_at(std::size_t i) const { return bulk_.empty() ? 1 : bulk_[i]; }

    // The lazy barrier's merge where the plain run makes it: equal vertices
    // become the first of them with the summed bulk, so that the folds meet
    // what the plain run's steps meet.
    bool merge(const step_barrier::StepLazyBarrier& barrier) {
        LazyMerge merged;
        if (!merged.run(ctx_, g_, barrier, cur_.size(), loop_bodies_ != 0 || ctx_.in_repeat,
                        [&](std::size_t i) { return cur_[i]; }, [&](std::size_t i) { return bulk_at(i); },
                        [&](std::size_t) { return ctx_.initial_sack; })) {
            return false;
        }
        if (merged.firsts.empty()) return true;
        for (std::size_t j = 0; j < merged.firsts.size(); ++j) cur_[j] = cur_[merged.firsts[j]];
        cur_.resize(merged.firsts.size());
        bulk_ = std::move(merged.bulks);
        merged_ = true;
        return true;
    }

    // The store's column of the key, when it keeps one, as the run holds it (for reads of the slots').
    std::shared_ptr<const graph::VertexColumn> column_of(const value::ResolvedKey& key) const {
        return physical::held_vertex_column(ctx_, g_, key, cur_.size());
    }

    // The stored value of the key on `slot`, read from its column where it has one: a small
    // integer the column holds to `small`, any other value to `visit`.
    // A column of several kinds (kMixed) is read by the slot's kind first, as it is fetched.
    // Inlined into each loop that reads values: a call per value costs more than the read.
    template <bool kMixed, class Small, class Visit>
    [[gnu::always_inline]] bool slot_value(const graph::VertexColumn* column, std::uint32_t slot, const value::ResolvedKey& key,
                    Small& small, Visit& visit) {
        if (column) {
            std::uint8_t held = 0;
            if constexpr (kMixed) {
                held = column->kinds[slot];
                if (held == graph::VertexColumn::kSmallInt) {
                    if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) return small(v);
                }
            } else {
                if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) return small(v);
                held = column->kinds[slot];
            }
            if (held == graph::VertexColumn::kAbsent) return true;
            if (held == graph::VertexColumn::kFloat) {
                return visit(value::ElementProperty::floating(column->float_at(slot)));
            }
            if (held == graph::VertexColumn::kText) return visit(column->text_at(slot));
        }
        const value::PropertyMap* props = map_of(slot);
        const value::ElementProperty* stored = props ? props->get(key) : nullptr;
        return !stored || visit(*stored);
    }

    // Each stored value of the key in slot order, as slot_value() hands it on.
    template <class Small, class Visit>
    bool each_value(const value::ResolvedKey& key, Small small, Visit visit) {
        const auto column = column_of(key);
        return each_value_in(column.get(), key, small, visit);
    }
    // The same with the key's column (null for none) as column_of() gave it.
    template <class Small, class Visit>
    bool each_value_in(const graph::VertexColumn* column, const value::ResolvedKey& key, Small small, Visit visit) {
        const std::size_t n = cur_.size();
        if (column) {
            if (column->floats_only) {
                return float_values(*column, [&](double x) { return visit(value::ElementProperty::floating(x)); });
            }
            if (!column->floats.empty() || !column->codes.empty()) return column_values<true>(*column, key, small, visit);
            return column_values<false>(*column, key, small, visit);
        }
        for (std::size_t i = 0; i < n; ++i) {
            prefetch_map_ahead(i);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            if (!slot_value<false>(nullptr, cur_[i], key, small, visit)) return false;
        }
        return sample(n % kSampleEvery);
    }

    // each_value() over a column of floats alone: a slot's float says it all, no kind is read;
    // `visit` takes the float itself.
    template <class Visit>
    bool float_values(const graph::VertexColumn& column, Visit visit) {
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) base::prefetch(&column.floats[cur_[i + kSlotAhead]]);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::uint32_t slot = cur_[i];
            if (column.no_float_at(slot)) continue;
            if (!visit(column.float_at(slot))) return false;
        }
        return sample(n % kSampleEvery);
    }

    // Whether a block's slots follow each other from the first and each holds a float that is
    // no NaN (`floats` the column's from the first slot on; "no float" is a NaN too). Tested over
    // the whole block four slots and two floats at a time, with no branch per slot.
    static bool dense_floats(const std::uint32_t* slots, const double* floats) {
        using Slots = std::uint32_t __attribute__((vector_size(16)));
        using Pair = double __attribute__((vector_size(16)));
        using PairBits = std::int64_t __attribute__((vector_size(16)));
        const Slots step = {0, 1, 2, 3};
        Slots want = slots[0] + step, apart = {0, 0, 0, 0};
        for (std::size_t k = 0; k < kFloatBlock; k += 4, want += 4) {
            Slots at;
            std::memcpy(&at, slots + k, sizeof at);
            apart |= at ^ want;
        }
        if ((apart[0] | apart[1] | apart[2] | apart[3]) != 0) return false;
        PairBits odd = {0, 0};
        for (std::size_t k = 0; k < kFloatBlock; k += 2) {
            Pair x;
            std::memcpy(&x, floats + k, sizeof x);
            odd |= x != x;
        }
        return (odd[0] | odd[1]) == 0;
    }

    // The floats of a column of floats alone on the slots, handed to `fold` a block at a time in
    // slot order, each counted in `run`, as float_values() would visit them one by one. Where a
    // block's slots follow each other and each holds a float (a scan of a graph with no vacant
    // slot), the block is handed from the column itself: no copy and no test per slot. The
    // deadline is sampled before each block that holds the slot float_values() samples at.
    bool float_blocks(const graph::VertexColumn& column, BarrierFold& fold, ValueRun& run) {
        static_assert(kSampleEvery % kFloatBlock == 0);
        const std::size_t n = cur_.size();
        const double* floats = column.floats.data();
        std::array<double, kFloatBlock> block;
        for (std::size_t i = 0; i < n; i += kFloatBlock) {
            const std::size_t m = std::min(kFloatBlock, n - i);
            if (m == kFloatBlock && (i + kFloatBlock) % kSampleEvery == 0 && !sample(kSampleEvery)) return false;
            const std::uint32_t* slots = cur_.data() + i;
            const std::uint32_t first = slots[0];
            if (m == kFloatBlock && dense_floats(slots, floats + first)) {
                run.n += m;
                if (!fold.push_floats(std::span<const double>(floats + first, m))) return false;
                continue;
            }
            std::size_t kept = 0;
            for (std::size_t k = 0; k < m; ++k) {
                if (i + k + kSlotAhead < n) base::prefetch(&floats[slots[k + kSlotAhead]]);
                if (column.no_float_at(slots[k])) continue;
                block[kept++] = column.float_at(slots[k]);
            }
            run.n += kept;
            if (kept != 0 && !fold.push_floats(std::span<const double>(block.data(), kept))) return false;
        }
        return sample(n % kSampleEvery);
    }

    template <bool kMixed, class Small, class Visit>
    // The readers are taken by value, as each_value() takes them: copies of their own, which the
    // loop may keep in registers.
    bool column_values(const graph::VertexColumn& column, const value::ResolvedKey& key, Small small, Visit visit) {
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (kMixed) {
                prefetch_by_kind(column, cur_, i);
            } else if (i + kSlotAhead < n) {
                prefetch_held(column, cur_[i + kSlotAhead], false);
            }
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            if (!slot_value<kMixed>(&column, cur_[i], key, small, visit)) return false;
        }
        return sample(n % kSampleEvery);
    }

    // The stored values of several keys, slot by slot and on each slot in the keys' order, as
    // values() of those keys yields them.
    template <class Small, class Visit>
    bool each_values(ValueSource& source, Small small, Visit visit) {
        if (source.own_order) return own_order_values(source, small, visit);
        return each_values(std::span<const value::ResolvedKey>(source.keys), small, visit);
    }

    // The stored values of a set of keys, slot by slot and on each slot in the order its map
    // holds them, as properties() then has_key() of the keys yields them. Each map's size is
    // counted in `source.made`: the property objects the plain run makes before the test.
    template <class Small, class Visit>
    bool own_order_values(ValueSource& source, Small small, Visit visit) {
        if (!bulk_.empty()) return false;
        absl::InlinedVector<std::pair<std::size_t, const value::ElementProperty*>, 4> held;
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            prefetch_map_ahead(i);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const value::PropertyMap* props = map_of(cur_[i]);
            if (!props) continue;
            source.made += props->size();
            held.clear();
            for (const value::ResolvedKey& key : source.keys) {
                if (const auto pos = props->position(key)) held.emplace_back(*pos, &props->begin()[*pos].value);
            }
            // Few keys: an insertion sort by place in the map.
            for (std::size_t a = 1; a < held.size(); ++a) {
                for (std::size_t b = a; b > 0 && held[b].first < held[b - 1].first; --b) std::swap(held[b], held[b - 1]);
            }
            for (const auto& [pos, stored] : held) {
                if (stored->is_number() && stored->number().is_int()) {
                    const std::int64_t v = stored->number().as_int();
                    if (v > INT32_MIN && v <= INT32_MAX) {
                        if (!small(std::int32_t(v))) return false;
                        continue;
                    }
                }
                if (!visit(*stored)) return false;
            }
        }
        return sample(n % kSampleEvery);
    }

    template <class Small, class Visit>
    [[gnu::aligned(64)]] bool each_values(std::span<const value::ResolvedKey> keys, Small small, Visit visit) {
        if (keys.size() == 1) return each_value(keys[0], small, visit);
        absl::InlinedVector<std::shared_ptr<const graph::VertexColumn>, 4> columns;
        absl::InlinedVector<bool, 4> mixed;
        // A column of floats alone is read as float_values() reads it: no kind is read.
        absl::InlinedVector<bool, 4> floats;
        bool maps = false;
        for (const value::ResolvedKey& key : keys) {
            columns.push_back(column_of(key));
            const graph::VertexColumn* c = columns.back().get();
            mixed.push_back(c && (!c->floats.empty() || !c->codes.empty()));
            floats.push_back(c && c->floats_only);
            maps |= !c;
        }
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (!columns[k]) continue;
                if (floats[k]) {
                    if (i + kSlotAhead < n) base::prefetch(&columns[k]->floats[cur_[i + kSlotAhead]]);
                } else if (mixed[k]) {
                    prefetch_by_kind(*columns[k], cur_, i);
                } else if (i + kSlotAhead < n) {
                    prefetch_held(*columns[k], cur_[i + kSlotAhead], false);
                }
            }
            if (maps) prefetch_map_ahead(i);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::uint32_t slot = cur_[i];
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (floats[k]) {
                    const graph::VertexColumn& c = *columns[k];
                    if (!c.no_float_at(slot) && !visit(value::ElementProperty::floating(c.float_at(slot)))) return false;
                    continue;
                }
                const bool ok = mixed[k] ? slot_value<true>(columns[k].get(), slot, keys[k], small, visit)
                                         : slot_value<false>(columns[k].get(), slot, keys[k], small, visit);
                if (!ok) return false;
            }
        }
        return sample(n % kSampleEvery);
    }

    // Asks for the property maps of the slots some places after the `i`th.
    void prefetch_map_ahead(std::size_t i) const {
        const std::size_t n = cur_.size();
        if (i + kSlotAhead < n) base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
        if (i + kArrayAhead < n) {
            if (const auto* p = map_of(cur_[i + kArrayAhead])) {
                base::prefetch(p);
                base::prefetch(reinterpret_cast<const char*>(p) + 64);
            }
        }
    }

    // Out of line at every walk, on a cache line of its own: the inliner took it into some of
    // the walks' loops and not others, by what else a unity batch held.
    [[gnu::noinline, gnu::aligned(64)]] static void append(AdjRange range, EdgeLabelTest& test,
                                                           std::vector<std::uint32_t>& out) {
        if (test.all()) {
            const std::size_t at = out.size();
            out.resize(at + range.size());
            for (std::size_t k = 0; k < range.size(); ++k) out[at + k] = range[k].other;
            return;
        }
        // Every end is written and the ones that pass are kept: labels that alternate
        // along an array would make a branch on each test guess wrong half the time.
        const std::size_t at = out.size();
        out.resize(at + range.size());
        std::uint32_t* to = out.data() + at;
        for (const graph::AdjEntry& e : range) {
            *to = e.other;
            to += test.pass(e);
        }
        out.resize(std::size_t(to - out.data()));
    }

    // Out of line, as it was before the child stages grew: inlined into run()'s stage switch,
    // the walks of a plain fold (a walk, a walk, dedup(), count()) measured slower. It and the
    // other per-end loops below start on a cache line, so that where their loops fall against
    // the lines does not move with the size of unrelated code compiled beside them.
    [[gnu::noinline, gnu::aligned(64)]] bool walk(const VertexWalkStep& w) {
        next_.clear();
        next_bulk_.clear();
        EdgeLabelTest test(g_, w);
        if (!test.none()) {
            const bool outs = w.walk() != Walk::In;
            const bool ins = w.walk() != Walk::Out;
            const std::size_t n = cur_.size();
            const auto fetch = [](AdjRange range) {
                if (!range.empty()) base::prefetch(&range[0]);
            };
            std::size_t sampled = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
                if (i + kArrayAhead < n) {
                    const std::uint32_t ahead = cur_[i + kArrayAhead];
                    if (outs) fetch(g_.out_edges_at(ahead));
                    if (ins) fetch(g_.in_edges_at(ahead));
                }
                if (outs) append(g_.out_edges_at(cur_[i]), test, next_);
                if (ins) append(g_.in_edges_at(cur_[i]), test, next_);
                if (!grown(i, sampled)) return false;
            }
            if (!sample(n + next_.size() - sampled)) return false;
        }
        walked();
        return true;
    }

    // After the ends reached from the slot at `i` went into next_: they take its bulk, and the
    // deadline and the plain run's limits are asked as the output grows, not only once it is whole.
    // Its common case, two tests, is always inlined and the asking never: the walks' loops keep
    // one shape whatever the inliner makes of the code compiled beside them.
    [[gnu::always_inline]] bool grown(std::size_t i, std::size_t& sampled) {
        if (!bulk_.empty()) next_bulk_.resize(next_.size(), bulk_[i]);
        return next_.size() - sampled < kSampleEvery || grown_asked(sampled);
    }
    [[gnu::noinline, gnu::cold]] bool grown_asked(std::size_t& sampled) {
        if (!sample(next_.size() - sampled) || !checked(next_.size())) return false;
        sampled = next_.size();
        return true;
    }

    // The ends reached become the slots.
    void walked() {
        cur_.swap(next_);
        if (!bulk_.empty()) bulk_.swap(next_bulk_);
    }

    // A choose() that branch_choice() takes: each vertex's label or its condition's probe picks
    // the branch, whose walk's ends, or the vertex itself for a branch of no walk, go on in the
    // vertices' order, as the plain run appends each traverser's results. With `counted`, the
    // results are only counted (with the starts' bulks) into it, and the slots stay.
    bool choose(const StepBranch& b, std::uint64_t* counted = nullptr) {
        using physical::OptionPicks;
        if (!b.condition()) {
            // Options picked by a key's value: read from its column where one holds the key.
            OptionPicks& picks = picks_for(b);
            const graph::VertexColumn* column = picks.column();
            return choose_by(
                b, [&](std::uint32_t slot) { return picks.at(slot); },
                [&](std::uint32_t ahead) {
                    if (column) base::prefetch(column->value_address(ahead));
                },
                [](std::uint32_t) {}, !column, counted);
        }
        if (labelled_choice(b)) {
            VertexLabelTest condition(g_, b.condition()->steps[0].filter());
            return choose_by(
                b, [&](std::uint32_t slot) { return std::int32_t(condition.pass(slot) ? 0 : 1); },
                [&](std::uint32_t ahead) { slots_.prefetch_vertex_tag(ahead); }, [](std::uint32_t) {}, false,
                counted);
        }
        if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return false;
        ExistsProbe probe(ctx_, g_, *b.condition(), cur_.size());
        const bool arrays = probe.reads_arrays();
        const bool chosen = choose_by(
            b,
            [&](std::uint32_t slot) {
                const std::optional<bool> yes = probe.at(slot);
                return !yes ? OptionPicks::kFailed : std::int32_t(*yes ? 0 : 1);
            },
            [](std::uint32_t) {},
            [&](std::uint32_t ahead) {
                if (!arrays) probe.fetch(ahead);
            },
            arrays, counted);
        return chosen && probe.flush();
    }

    // choose() with `pick` telling each start's branch (OptionPicks::kPassed: none, the start
    // goes on itself; kFailed: the fold cannot answer), `tag`
    // asking for what it reads of a start some places ahead, `far` for what it reads further
    // ahead, and `slots` where it reads the start's slot; `counted` as for choose().
    template <class Pick, class Tag, class Far>
    bool choose_by(const StepBranch& b, Pick pick, Tag tag, Far far, bool slots, std::uint64_t* counted) {
        next_.clear();
        next_bulk_.clear();
        const std::size_t branches = b.option_count();
        std::vector<const VertexWalkStep*> walks(branches, nullptr);
        std::vector<std::optional<EdgeLabelTest>> tests(branches);
        bool outs = false, ins = false;
        for (std::size_t k = 0; k < branches; ++k) {
            const AnonymousTraversal& branch = b.branch_of(k);
            if (branch.steps.empty() || !branch.steps[0].is(StepKind::FlatMap)) continue;
            walks[k] = branch.steps[0].flat_map().as_vertex_walk();
            tests[k].emplace(g_, *walks[k]);
            // Counted, a walk of every label reads the kept degrees, one whose labels the kept
            // label degrees answer those: neither reads an entry.
            if (counted && (tests[k]->all() ? kept_degrees() != nullptr
                                            : tests[k]->none() || takes_label_counts(*tests[k]))) {
                continue;
            }
            outs = outs || walks[k]->walk() != Walk::In;
            ins = ins || walks[k]->walk() != Walk::Out;
        }
        slots = slots || outs || ins;
        const std::size_t n = cur_.size();
        unsampled_ = 0;
        const auto fetch = [](AdjRange range) {
            if (!range.empty()) base::prefetch(&range[0]);
        };
        std::size_t sampled = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) {
                tag(cur_[i + kSlotAhead]);
                if (slots) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
            }
            if (i + kArrayAhead < n) {
                const std::uint32_t ahead = cur_[i + kArrayAhead];
                if (outs) fetch(g_.out_edges_at(ahead));
                if (ins) fetch(g_.in_edges_at(ahead));
                far(ahead);
            }
            const std::uint32_t slot = cur_[i];
            const std::int32_t picked = pick(slot);
            if (picked == physical::OptionPicks::kFailed || picked >= std::int32_t(branches)) return false;
            // A start no option takes goes on as a branch of no walk gives it.
            const VertexWalkStep* walk = picked < 0 ? nullptr : walks[std::size_t(picked)];
            if (counted) {
                if (!count_branch(walk, tests[std::max(picked, 0)], i, *counted)) return false;
                continue;
            }
            const std::size_t k = std::size_t(std::max(picked, 0));
            if (!walk) {
                next_.push_back(slot);
            } else if (!tests[k]->none()) {
                if (walks[k]->walk() != Walk::In) append(g_.out_edges_at(slot), *tests[k], next_);
                if (walks[k]->walk() != Walk::Out) append(g_.in_edges_at(slot), *tests[k], next_);
            }
            if (!grown(i, sampled)) return false;
        }
        if (counted) return sample(std::exchange(unsampled_, 0) + n);
        if (!sample(n + next_.size() - sampled)) return false;
        walked();
        return true;
    }

    // What the branch of `walk` (none: the start itself) gives the start at place `i`, added
    // to `total` with its bulk. The count() right after the choose() counts each start's
    // results as it meets the start, so the limits read one start's results alone.
    bool count_branch(const VertexWalkStep* walk, std::optional<EdgeLabelTest>& test, std::size_t i,
                      std::uint64_t& total) {
        std::uint64_t ends = 1;
        if (walk) {
            const bool outs = walk->walk() != Walk::In, ins = walk->walk() != Walk::Out;
            const graph::VertexDegrees* degrees = test->all() ? kept_degrees() : nullptr;
            const auto degree = degrees ? degree_of(*degrees, cur_[i], outs, ins) : std::optional<std::uint64_t>(0);
            if (!degree) return false;
            ends = degrees ? *degree : test->none() ? 0 : test->passing_at(cur_[i], outs, ins);
            if (!walk_checked(ends)) return false;
        }
        std::uint64_t weighted = ends;
        if (!bulk_.empty() && __builtin_mul_overflow(ends, bulk_[i], &weighted)) return false;
        if (__builtin_add_overflow(total, weighted, &total)) return false;
        unsampled_ += ends;
        return unsampled_ < kSampleEvery || sample(std::exchange(unsampled_, 0));
    }

    // A step that child_walks() takes, its children's stages run on each vertex in turn:
    // local() and union() keep what every child gives, coalesce() what the first child that
    // gives anything gives, optional() the vertex itself where its child gives nothing. What
    // each vertex gives goes on in the vertices' order with the vertex's bulk, as the plain run
    // scales the child's results by it (each child runs on one unit of it, so a limit() or an
    // order() in it sees the ends of one traverser of bulk 1).
    bool child_runs(const ChildWalks& step) {
        std::vector<std::uint32_t> starts = std::move(cur_);
        std::vector<std::uint64_t> start_bulk = std::move(bulk_);
        std::vector<std::uint32_t> out;
        std::vector<std::uint64_t> out_bulk;
        cur_.clear();
        bulk_.clear();
        std::vector<std::vector<ChildStage>> children;
        children.reserve(step.children.size());
        bool outs = false, ins = false;
        // The entries the walks read first: those a limit() after each walk keeps, else the
        // arrays' leading lines.
        std::uint64_t lead = 0;
        for (const ChildWalks::Child& child : step.children) {
            // A constant() is no vertex: its results are only counted (count_children()).
            if (child.from == ChildWalks::From::Constant) return false;
            children.push_back(ready_child(*child.level, child.stages));
            if (child.from != ChildWalks::From::Walk) continue;
            const ChildStage& w = children.back()[0];
            outs = outs || w.walk->walk() != Walk::In;
            ins = ins || w.walk->walk() != Walk::Out;
            lead = std::max(lead, w.keep);
        }
        const std::size_t n = starts.size();
        std::size_t checked_at = 0;
        unsampled_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            fetch_child_start(starts, i, outs, ins, lead);
            const std::size_t before = out.size();
            for (std::vector<ChildStage>& child : children) {
                if (!child_ends(child, starts[i], out)) return false;
                if (step.form == ChildWalks::Form::Coalesce && out.size() > before) break;
            }
            if (step.form == ChildWalks::Form::Optional && out.size() == before) out.push_back(starts[i]);
            if (!start_bulk.empty()) out_bulk.resize(out.size(), start_bulk[i]);
            if (out.size() - checked_at >= kSampleEvery) {
                if (!checked(out.size())) return false;
                checked_at = out.size();
            }
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return false;
        }
        if (!sample(std::exchange(unsampled_, 0))) return false;
        cur_ = std::move(out);
        bulk_ = std::move(out_bulk);
        return true;
    }


    // One stage of a child made ready once for a run over many starts: the walk's label test,
    // a label test's table, a stored key and its column are made once, not per start.
    struct ChildStage {
        StageKind kind = StageKind::Walk;
        const VertexWalkStep* walk = nullptr;          // Walk
        std::optional<EdgeLabelTest> edges;            // Walk
        std::optional<VertexLabelTest> labels;         // Labels
        const GraphStepFilter* filter = nullptr;       // Number
        std::optional<value::ResolvedKey> key;         // Number
        std::shared_ptr<const graph::VertexColumn> column;
        std::optional<physical::EndOrder> order;       // Order
        // Limit: what it keeps after the `skip` first ends it drops (a range()); Walk: what the
        // limit() or range() right after it reads (all: UINT64_MAX), so that only those ends are made.
        std::uint64_t keep = UINT64_MAX;
        std::uint64_t skip = 0;
        // Walk: every stage after it is a Limit, so the child's ends are counted from the walk's
        // passing entries alone.
        bool sliced = false;
        // The first Walk: a second walk follows it, and every stage after that is a Limit
        // (two_walk_count()).
        bool two_walks = false;

        // The ends a Limit stage reads: those it skips and those it keeps.
        std::uint64_t reads() const { return skip + keep < skip ? UINT64_MAX : skip + keep; }
        // How many of `n` ends a Limit stage keeps.
        std::uint64_t kept_of(std::uint64_t n) const { return n > skip ? std::min(n - skip, keep) : 0; }
    };

    std::vector<ChildStage> ready_child(const AnonymousTraversal& child, std::span<const Stage> stages) {
        const StepsAt at{child.steps};
        std::vector<ChildStage> ready;
        ready.reserve(stages.size());
        for (const Stage& stage : stages) {
            ChildStage& r = ready.emplace_back();
            r.kind = stage.kind;
            switch (stage.kind) {
                case StageKind::Walk:
                    r.walk = &at.walk(stage);
                    r.edges.emplace(g_, *r.walk);
                    break;
                case StageKind::Labels: r.labels.emplace(g_, at.filter(stage)); break;
                case StageKind::Number:
                    r.filter = &at.filter(stage);
                    r.key.emplace((*r.filter->stored_number_test()).key);
                    break;
                case StageKind::Order: {
                    const auto one = at[stage.step].flat_barrier().as_order()->sorts_by_one_key();
                    const value::ResolvedKey key(one->first->as<By::Property>()->key);
                    r.order.emplace(slots_, key, key.id() == value::kNoKeyId ? nullptr : column_of(key), one->second);
                    break;
                }
                case StageKind::Limit: {
                    const GraphStep& slice = at[stage.step];
                    if (const auto kept = slice.flat_barrier().keeps_leading()) {
                        r.keep = *kept;
                    } else {
                        std::tie(r.skip, r.keep) = *slice_window(slice);
                    }
                    break;
                }
                default: break;
            }
            if (r.key && r.key->id() != value::kNoKeyId) r.column = column_of(*r.key);
        }
        // A child that stays on its start has no walk to cut.
        if (ready.empty() || ready[0].kind != StageKind::Walk) return ready;
        // A limit() or range() right after the walk: the walk makes only what it reads.
        if (ready.size() > 1 && ready[1].kind == StageKind::Limit) ready[0].keep = ready[1].reads();
        ready[0].sliced = std::all_of(ready.begin() + 1, ready.end(),
                                      [](const ChildStage& r) { return r.kind == StageKind::Limit; });
        ready[0].two_walks = ready.size() > 2 && ready[0].keep == UINT64_MAX && ready[1].kind == StageKind::Walk &&
                             std::all_of(ready.begin() + 2, ready.end(),
                                         [](const ChildStage& r) { return r.kind == StageKind::Limit; });
        return ready;
    }

    // Asks for what a child's walk from the starts some places after the `i`th reads first. A
    // start costs little where a limit() cuts its walk: the slots are asked for further ahead
    // than elsewhere, so that they arrive before their arrays are.
    void fetch_child_start(const std::vector<std::uint32_t>& starts, std::size_t i, bool outs, bool ins,
                           std::uint64_t lead) const {
        const std::size_t n = starts.size();
        if (i + 2 * kSlotAhead < n) slots_.prefetch_vertex_slot(starts[i + 2 * kSlotAhead]);
        if (i + kSlotAhead < n) {
            const std::uint32_t ahead = starts[i + kSlotAhead];
            if (outs) fetch_leading(g_.out_edges_at(ahead), lead);
            if (ins) fetch_leading(g_.in_edges_at(ahead), lead);
        }
    }


    // The ends one child gives the start in `slot`, appended to `out` in the order its run
    // gives them; false where a stage cannot answer or the child's own checks fail. The walk's
    // whole output is checked and sampled, as its run makes it, however few ends a limit()
    // after it keeps.
    // The plain run's checks on the output of a child's walk: without a budget, the traverser
    // limit alone, compared in place.
    bool walk_checked(std::uint64_t length) const {
        return ctx_.options.memory ? checked(length) : length <= ctx_.options.max_traversers;
    }

    bool child_ends(std::vector<ChildStage>& stages, std::uint32_t slot, std::vector<std::uint32_t>& out) {
        const std::size_t from = out.size();
        if (stages.empty() || stages[0].kind != StageKind::Walk) {
            // A child that stays on its start gives the start itself, through its tests.
            out.push_back(slot);
            return child_tests(stages, 0, from, out);
        }
        ChildStage& w = stages[0];
        std::uint64_t whole = 0;
        if (!w.edges->none()) {
            const AdjRange outs = w.walk->walk() != Walk::In ? g_.out_edges_at(slot) : AdjRange();
            const AdjRange ins = w.walk->walk() != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
            if (w.keep == UINT64_MAX) {
                append(outs, *w.edges, out);
                append(ins, *w.edges, out);
                whole = out.size() - from;
            } else {
                std::uint64_t left = w.keep;
                whole = append_leading(outs, *w.edges, out, left) + append_leading(ins, *w.edges, out, left);
            }
        }
        unsampled_ += whole;
        if (!walk_checked(whole)) return false;
        return child_tests(stages, 1, from, out);
    }

    // The stages from `first` on of a child run over its ends in `out` from `from` on.
    bool child_tests(std::vector<ChildStage>& stages, std::size_t first, std::size_t from,
                     std::vector<std::uint32_t>& out) {
        for (std::size_t k = first; k < stages.size() && out.size() > from; ++k) {
            ChildStage& st = stages[k];
            switch (st.kind) {
                case StageKind::Labels:
                    keep_tail(out, from, [&](std::uint32_t end) -> std::optional<bool> {
                        return st.labels->pass(end);
                    });
                    break;
                case StageKind::Number: {
                    const auto test = *st.filter->stored_number_test();
                    const bool ok = keep_tail(out, from, [&](std::uint32_t end) {
                        return number_passes(test, *st.filter, *st.key, st.column.get(), end);
                    });
                    if (!ok) return false;
                    break;
                }
                case StageKind::Order: {
                    // A limit() right after it reads only the leading ends.
                    const bool cut = k + 1 < stages.size() && stages[k + 1].kind == StageKind::Limit;
                    unsampled_ += out.size() - from;
                    if (!st.order->sort(out, from, cut ? stages[k + 1].reads() : UINT64_MAX)) return false;
                    break;
                }
                case StageKind::Walk: {
                    // A later walk (walk_stages() takes one only for a child that is counted):
                    // each end so far walked in turn. Its whole output is checked, as its run
                    // makes it, however few ends the limit() or range() after it reads; where
                    // the longest arrays bound it within the traverser limit (no budget), the
                    // walk stops at the ends that limit() reads.
                    walked_from_.assign(out.begin() + std::ptrdiff_t(from), out.end());
                    out.resize(from);
                    std::uint64_t whole = 0;
                    if (!st.edges->none()) {
                        const bool outs = st.walk->walk() != Walk::In, ins = st.walk->walk() != Walk::Out;
                        const bool sliced = k + 1 < stages.size() &&
                                            std::all_of(stages.begin() + std::ptrdiff_t(k + 1), stages.end(),
                                                        [](const ChildStage& r) { return r.kind == StageKind::Limit; });
                        std::uint64_t left = sliced ? stages[k + 1].reads() : UINT64_MAX;
                        const graph::VertexDegrees* degrees = sliced && !ctx_.options.memory ? kept_degrees() : nullptr;
                        std::uint64_t bound = 0;
                        const bool bounded =
                            degrees && !__builtin_mul_overflow(std::uint64_t(walked_from_.size()),
                                                               degrees->longest.of(outs, ins), &bound) &&
                            bound <= ctx_.options.max_traversers;
                        for (const std::uint32_t slot : walked_from_) {
                            if (bounded && left == 0) break;
                            if (outs) whole += append_leading(g_.out_edges_at(slot), *st.edges, out, left);
                            if (ins) whole += append_leading(g_.in_edges_at(slot), *st.edges, out, left);
                        }
                        if (bounded) whole = out.size() - from;
                    }
                    unsampled_ += whole;
                    if (!walk_checked(whole)) return false;
                    break;
                }
                case StageKind::Limit: {
                    // A limit(): the leading ends cut, as before any range() was taken.
                    if (st.skip == 0) {
                        if (out.size() - from > st.keep) out.resize(from + std::size_t(st.keep));
                        break;
                    }
                    const std::size_t kept = std::size_t(st.kept_of(out.size() - from));
                    const std::size_t skipped = std::size_t(std::min<std::uint64_t>(st.skip, out.size() - from));
                    out.erase(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(from + skipped));
                    out.resize(from + kept);
                    break;
                }
                default: return false;
            }
        }
        return true;
    }

    // The entries of `range` the test lets through, counted; the first `left` of them appended
    // to `out` (and taken from `left`).
    static std::uint64_t append_leading(AdjRange range, EdgeLabelTest& test, std::vector<std::uint32_t>& out,
                                        std::uint64_t& left) {
        if (test.all()) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(left, range.size()));
            for (std::size_t k = 0; k < take; ++k) out.push_back(range[k].other);
            left -= take;
            return range.size();
        }
        std::uint64_t passing = 0;
        for (const graph::AdjEntry& e : range) {
            if (!test.pass(e)) continue;
            ++passing;
            if (left != 0) {
                out.push_back(e.other);
                --left;
            }
        }
        return passing;
    }

    // Keeps the slots of `out` from `from` on for which `keep` holds, in order; false when
    // `keep` failed.
    template <class Keep>
    static bool keep_tail(std::vector<std::uint32_t>& out, std::size_t from, Keep keep) {
        std::size_t kept = from;
        for (std::size_t i = from; i < out.size(); ++i) {
            const std::optional<bool> k = keep(out[i]);
            if (!k) return false;
            if (*k) out[kept++] = out[i];
        }
        out.resize(kept);
        return true;
    }

    // A stored-number test of the vertex in `slot`, from the key's column where it has one;
    // none where the filter itself fails.
    std::optional<bool> number_passes(const GraphStepFilter::StoredNumberTest& test, const GraphStepFilter& f,
                                      const value::ResolvedKey& key, const graph::VertexColumn* column,
                                      std::uint32_t slot) {
        if (column) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return test.predicate.test_stored_number(value::Number::integer(v));
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kFloat) {
                return test.predicate.test_stored_number(value::Number::floating(column->float_at(slot)));
            }
        }
        const value::PropertyMap* props = map_of(slot);
        const value::ElementProperty* stored = props ? props->get(key) : nullptr;
        if (!stored) return false;
        if (stored->is_number()) return test.predicate.test_stored_number(stored->number());
        return through_filter(f, slot);
    }

    // What count_children() gives an optional() whose child stays on its start, where none of
    // the child's tests can fail on any start: every start gives one result (the child's, or
    // itself), so the count is the starts' bulks and the list child_runs() would grow is as
    // long as the starts'. Label tests never fail; a stored-number test fails only on a value
    // its key's column holds as no number, so a column of numbers (and absences) alone rules
    // that out. None where that is not known, and the starts are tested one by one.
    std::optional<std::optional<std::uint64_t>> optional_once(const ChildWalks& step) {
        if (!never_fails(step, cur_.size())) return std::nullopt;
        std::uint64_t total = cur_.size();
        if (!bulk_.empty()) {
            total = 0;
            for (const std::uint64_t b : bulk_) {
                if (__builtin_add_overflow(total, b, &total)) return std::optional<std::uint64_t>();
            }
        }
        if (!checked(cur_.size())) return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>(total);
    }

  public:
    // Whether `step` is an optional() whose child stays on its start and none of whose tests
    // can fail on any start (optional_once()), for `starts` starts.
    bool never_fails(const ChildWalks& step, std::size_t starts) {
        if (step.form != ChildWalks::Form::Optional || step.children.size() != 1 ||
            step.children[0].from != ChildWalks::From::Start) {
            return false;
        }
        const ChildWalks::Child& child = step.children[0];
        const StepsAt at{child.level->steps};
        for (const Stage& stage : child.stages) {
            if (stage.kind == StageKind::Labels) continue;
            if (stage.kind != StageKind::Number) return false;
            const value::ResolvedKey key((*at.filter(stage).stored_number_test()).key);
            const auto column = key.id() != value::kNoKeyId ? column_of(key) : nullptr;
            // The column is read whole: worth it only for starts of some share of it.
            if (!column || starts < column->size() / kColumnShare ||
                std::any_of(column->kinds.begin(), column->kinds.end(), [](std::uint8_t kind) {
                    return kind != graph::VertexColumn::kAbsent && kind != graph::VertexColumn::kSmallInt &&
                           kind != graph::VertexColumn::kFloat;
                })) {
                return false;
            }
        }
        return true;
    }

    // What child_runs() of `step` would leave, counted without making it: each start's children
    // give their numbers of ends (child_count()), added up for local() and union(), the first
    // that is not 0 for coalesce(), at least one for optional(), times the start's bulk. The
    // deadline samples are child_runs()'; the checks are those of the plain run, which counts
    // each start's results as it meets the start: none where it would fail, or past 2^64.
    std::optional<std::uint64_t> count_children(const ChildWalks& step) {
        if (const auto once = optional_once(step)) return *once;
        std::vector<std::vector<ChildStage>> children;
        children.reserve(step.children.size());
        bool outs = false, ins = false, slots = false;
        std::uint64_t lead = 0;
        for (const ChildWalks::Child& child : step.children) {
            std::vector<ChildStage>& ready = children.emplace_back(ready_child(*child.level, child.stages));
            if (child.from != ChildWalks::From::Walk) {
                // Tests of the start read its slot, or its map where no column holds the key.
                slots = slots || !ready.empty();
                continue;
            }
            ChildStage& w = ready[0];
            // Counted from the kept degrees or the kept label degrees, a child reads nothing of
            // its start but them.
            const bool kept = w.edges->all() ? kept_degrees() != nullptr : takes_label_counts(*w.edges);
            if (w.sliced && !w.edges->none() && kept) continue;
            slots = true;
            // A child counted from its walk's passing entries reads them all; one whose ends
            // are made, those its walk makes.
            const bool entries = !w.edges->all() || !w.sliced;
            if (entries && !w.edges->none()) {
                outs = outs || w.walk->walk() != Walk::In;
                ins = ins || w.walk->walk() != Walk::Out;
                lead = std::max(lead, w.sliced ? UINT64_MAX : w.keep);
            }
        }
        const std::size_t n = cur_.size();
        std::uint64_t total = 0;
        // The count() right after the step counts each start's results as the start comes (an
        // unfold() hands it the lists' items, the local() holding one list a start): no list
        // holds the results of more than one start, and each child's walk checks its own ends
        // (child_count()).
        // The results the start in `slot` gives, with its children's checks and samples.
        const auto given_at = [&](std::uint32_t slot) -> std::optional<std::uint64_t> {
            std::uint64_t given = 0;
            for (std::size_t c = 0; c < children.size(); ++c) {
                const auto ends = step.children[c].from == ChildWalks::From::Constant
                                      ? std::optional<std::uint64_t>(1)
                                      : child_count(children[c], slot);
                // Each child's ends are at most the entries of the start's arrays: no overflow.
                if (!ends) return std::nullopt;
                given += *ends;
                if (step.form == ChildWalks::Form::Coalesce && *ends != 0) break;
            }
            if (step.form == ChildWalks::Form::Optional && given == 0) given = 1;
            return given;
        };
        // Starts as many as the slots or more (the ends of walks before, most slots met many
        // times), counted from the kept counts alone: each live slot's results are counted once,
        // in slot order, and each start reads its slot's. A slot whose children fail their
        // checks declines the fold, whether a start meets it or not.
        std::vector<std::uint32_t> per_slot;
        if (!slots && n >= g_.vertex_slot_count()) {
            per_slot.assign(g_.vertex_slot_count(), 0);
            for (std::uint32_t slot = 0; slot < per_slot.size(); ++slot) {
                if (!g_.vertex_slot_occupied(slot)) continue;
                const auto given = given_at(slot);
                if (!given || *given > UINT32_MAX) return std::nullopt;
                per_slot[slot] = std::uint32_t(*given);
            }
        }
        unsampled_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint64_t given = 0;
            if (!per_slot.empty()) {
                if (i + kSlotAhead < n) base::prefetch(&per_slot[cur_[i + kSlotAhead]]);
                given = per_slot[cur_[i]];
                unsampled_ += given;
            } else {
                if (slots && i + 2 * kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + 2 * kSlotAhead]);
                if (i + kSlotAhead < n) {
                    const std::uint32_t ahead = cur_[i + kSlotAhead];
                    if (outs) fetch_leading(g_.out_edges_at(ahead), lead);
                    if (ins) fetch_leading(g_.in_edges_at(ahead), lead);
                }
                const auto made = given_at(cur_[i]);
                if (!made) return std::nullopt;
                given = *made;
            }
            std::uint64_t weighted = given;
            if (!bulk_.empty() && __builtin_mul_overflow(given, bulk_[i], &weighted)) return std::nullopt;
            if (__builtin_add_overflow(total, weighted, &total)) return std::nullopt;
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return std::nullopt;
        }
        if (!sample(std::exchange(unsampled_, 0)) || !checked(n)) return std::nullopt;
        return total;
    }

  private:
    // The number of ends child_ends() would give the start in `slot`, with its checks and
    // samples. A child whose stages after its walk are all limit() or range() is counted from
    // the walk's passing entries (the kept degrees for a walk of every label), each slice
    // cutting the number as it cuts the list; any other child's ends are made, then counted.
    std::optional<std::uint64_t> child_count(std::vector<ChildStage>& stages, std::uint32_t slot) {
        if (!stages.empty() && stages[0].two_walks) {
            if (const auto counted = two_walk_count(stages, slot)) return *counted;
        }
        if (stages.empty() || stages[0].kind != StageKind::Walk || !stages[0].sliced) {
            counted_ends_.clear();
            if (!child_ends(stages, slot, counted_ends_)) return std::nullopt;
            return counted_ends_.size();
        }
        ChildStage& w = stages[0];
        std::uint64_t ends = 0;
        if (!w.edges->none()) {
            const bool outs = w.walk->walk() != Walk::In;
            const bool ins = w.walk->walk() != Walk::Out;
            if (const graph::VertexDegrees* degrees = w.edges->all() ? kept_degrees() : nullptr) {
                const auto degree = degree_of(*degrees, slot, outs, ins);
                if (!degree) return std::nullopt;
                ends = *degree;
            } else {
                ends = w.edges->passing_at(slot, outs, ins);
            }
        }
        unsampled_ += ends;
        if (!walk_checked(ends)) return std::nullopt;
        for (std::size_t k = 1; k < stages.size(); ++k) ends = stages[k].kept_of(ends);
        return ends;
    }


    // The count child_ends() gives a child of two walks, the second along every entry or counted
    // from the kept label degrees, then limit() or range() alone, where the longest arrays bound the second walk's output within
    // the traverser limit (no budget, so that limit is its only check): the first walk's passing
    // entries are checked and sampled whole, and their ends' kept degrees added up to the ends
    // the slices read, as the second walk would stop there, with no end made. None for any other
    // child or bound (child_ends() then runs); an inner none where the first walk's check fails.
    // Out of line: the children of other shapes pass by it.
    [[gnu::noinline]] std::optional<std::optional<std::uint64_t>> two_walk_count(std::vector<ChildStage>& stages,
                                                                                 std::uint32_t slot) {
        if (ctx_.options.memory || (!stages[1].edges->all() && !takes_label_counts(*stages[1].edges))) {
            return std::nullopt;
        }
        const graph::VertexDegrees* degrees = kept_degrees();
        if (!degrees) return std::nullopt;
        EdgeLabelTest& test = *stages[0].edges;
        EdgeLabelTest& later = *stages[1].edges;
        if (test.none()) return std::optional<std::uint64_t>(0);
        const bool outs = stages[0].walk->walk() != Walk::In, ins = stages[0].walk->walk() != Walk::Out;
        const bool later_outs = stages[1].walk->walk() != Walk::In, later_ins = stages[1].walk->walk() != Walk::Out;
        const std::uint64_t first = test.passing_at(slot, outs, ins);
        std::uint64_t bound = 0;
        if (__builtin_mul_overflow(first, std::uint64_t(degrees->longest.of(later_outs, later_ins)), &bound) ||
            bound > ctx_.options.max_traversers) {
            return std::nullopt;
        }
        unsampled_ += first;
        if (!walk_checked(first)) return std::optional<std::optional<std::uint64_t>>(std::in_place, std::nullopt);
        const std::uint64_t reads = stages[2].reads();
        std::uint64_t total = 0;
        bool fails = false;
        const auto walk_from = [&](AdjRange range) {
            for (const graph::AdjEntry& e : range) {
                if (total >= reads) return;
                if (!test.all() && !test.pass(e)) continue;
                const auto d = later.all() ? degree_of(*degrees, e.other, later_outs, later_ins)
                                           : std::optional<std::uint64_t>(later.passing_at(e.other, later_outs, later_ins));
                if (!d) {
                    fails = true;
                    return;
                }
                total += *d;
            }
        };
        if (outs) walk_from(g_.out_edges_at(slot));
        if (ins) walk_from(g_.in_edges_at(slot));
        if (fails) return std::nullopt;
        std::uint64_t ends = std::min(total, reads);
        unsampled_ += ends;
        for (std::size_t k = 2; k < stages.size(); ++k) ends = stages[k].kept_of(ends);
        return std::optional<std::uint64_t>(ends);
    }

  public:
    // The degrees kept for the graph as it stands, asked for once per folder: null when none
    // are kept (the slots are read) or they do not cover every slot.
    const graph::VertexDegrees* kept_degrees() {
        if (!degrees_asked_) {
            degrees_asked_ = true;
            degrees_ = g_.vertex_degrees();
            if (degrees_ && degrees_->size() != g_.vertex_slot_count()) degrees_.reset();
        }
        return degrees_.get();
    }

    // Whether `test` now reads the kept label degrees (EdgeLabelTest::take_counts), asked of
    // the graph once a run.
    bool takes_label_counts(EdgeLabelTest& test) {
        if (!label_degrees_asked_) {
            label_degrees_asked_ = true;
            label_degrees_ = g_.edge_label_degrees();
        }
        return label_degrees_ && test.take_counts(*label_degrees_);
    }

    // What a choose() that branch_choice() takes gives the slots, counted with their bulks
    // and not made (choose()); none where it cannot be told so.
    std::optional<std::uint64_t> count_choice(const StepBranch& b) {
        std::uint64_t n = 0;
        return choose(b, &n) ? std::optional<std::uint64_t>(n) : std::nullopt;
    }

    // The ends the walk `w` would make from the slots, counted without making them: their
    // number and the number of traversers they stand for; none past 2^64 or at the deadline.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> count_walk(const VertexWalkStep& w) {
        EdgeLabelTest test(g_, w);
        if (test.none()) return std::pair<std::uint64_t, std::uint64_t>(0, 0);
        const std::size_t n = cur_.size();
        std::uint64_t length = 0, units = 0;
        const bool ok = each_count(w, test, [&](std::size_t i, std::uint64_t ends) {
            std::uint64_t weighted = 0;
            return !__builtin_add_overflow(length, ends, &length) &&
                   !__builtin_mul_overflow(ends, bulk_at(i), &weighted) &&
                   !__builtin_add_overflow(units, weighted, &units);
        });
        if (!ok || !sample(n + length)) return std::nullopt;
        return std::pair(length, units);
    }

  public:
    // The walk `w` from every vertex, the slots, turned around: each vertex stays, in slot
    // order, with the number of times the walk reaches it as its bulk (the entries of its own
    // arrays the walk would cross back), and those it never reaches go. The plain run's
    // checks hold for the walk's whole output.
    bool walk_back(const VertexWalkStep& w) {
        EdgeLabelTest test(g_, w);
        const bool outs = w.walk() != Walk::Out;  // reached from a vertex it leaves by an out-entry
        const bool ins = w.walk() != Walk::In;
        const std::size_t n = test.none() ? 0 : cur_.size();
        // The kept label degrees, where they answer, hold each count in a row: no slot or entry is read.
        const bool rows = !test.all() && n != 0 && takes_label_counts(test);
        bulk_.clear();
        std::size_t kept = 0;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!rows && i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
            if (!test.all() && !rows && i + kArrayAhead < n) {
                property_prefetch::fetch_edges(g_, cur_[i + kArrayAhead], std::uint8_t((outs ? 1 : 0) | (ins ? 2 : 0)));
            }
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::uint32_t slot = cur_[i];
            const std::uint64_t k = test.passing_at(slot, outs, ins);
            if (k == 0) continue;
            // At most every entry of the store's arrays: the total cannot overflow.
            total += k;
            cur_[kept++] = slot;
            bulk_.push_back(k);
        }
        cur_.resize(kept);
        if (!sample(n % kSampleEvery)) return false;
        return checked(total);
    }

    // The ends of the walk `w` from the slots, gathered a share at a time and each share run
    // through the filter stages `after` and handed to `take` as the slots: the tail meets
    // the ends in the order the whole walk gives them, and no list of every end is made.
    // The plain run's checks hold for the walk's output as it grows. Unbulked slots only.
    // Out of line and on a cache line of its own, as walk() is: inlined into fold(), its loop
    // moved with the code compiled beside it.
    template <class Take>
    [[gnu::noinline, gnu::aligned(64)]] bool walk_through(const VertexWalkStep& w, std::span<const Stage> after,
                                                          StepsAt at, Take take) {
        next_.swap(cur_);  // the walk's starts
        cur_.clear();
        EdgeLabelTest test(g_, w);
        if (test.none()) return true;
        const bool outs = w.walk() != Walk::In;
        const bool ins = w.walk() != Walk::Out;
        const std::uint8_t code = property_prefetch::walk_code(w);
        const std::size_t n = next_.size();
        std::uint64_t total = 0;
        std::size_t from = 0;
        frontier_hint_ = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(next_[i + kSlotAhead]);
            // The arrays' leading lines, not only the first: a list is read whole.
            if (i + kArrayAhead < n) property_prefetch::fetch_edges(g_, next_[i + kArrayAhead], code);
            if (outs) append(g_.out_edges_at(next_[i]), test, cur_);
            if (ins) append(g_.in_edges_at(next_[i]), test, cur_);
            if (cur_.size() < kEndsAtOnce && i + 1 < n) continue;
            total += cur_.size();
            if (!sample(i + 1 - from + cur_.size()) || !checked(total)) return false;
            from = i + 1;
            for (const Stage& stage : after) {
                if (!run(stage, at)) return false;
            }
            if (!take()) return false;
            cur_.clear();
        }
        frontier_hint_ = 0;
        return true;
    }

  private:

    // Keeps the slots for which `keep` holds, in order; false when `keep` failed.
    // `reads_slots` false: `keep` fetches ahead what it reads itself.
    template <class Keep>
    bool keep_if(Keep keep, bool reads_slots = true) {
        std::size_t kept = 0;
        const std::size_t n = cur_.size();
        // Which arrays move with the slots, asked once: asked per slot, the loop read their
        // sizes again after every store (no `keep` changes them).
        std::uint64_t* const bulks = bulk_.empty() ? nullptr : bulk_.data();
        std::uint32_t* const runs = runs_.size() == n ? runs_.data() : nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            if (reads_slots && i + kSlotAhead < n) base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::optional<bool> k = keep(cur_[i], i);
            if (!k) return false;
            if (!*k) continue;
            if (bulks) bulks[kept] = bulks[i];
            if (runs) runs[kept] = runs[i];
            cur_[kept++] = cur_[i];
        }
        cur_.resize(kept);
        if (bulks) bulk_.resize(kept);
        if (runs) runs_.resize(kept);
        return sample(n % kSampleEvery);
    }

    bool labels(const GraphStepFilter& f) {
        VertexLabelTest test(g_, f);
        const std::size_t n = cur_.size();
        // The label bytes answer for vertices of one label; only others read their slots.
        return keep_if(
            [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_tag(cur_[i + kSlotAhead]);
                return test.pass(slot);
            },
            false);
    }

    // The filter itself on one vertex: none when it fails or keeps other than all or nothing.
    std::optional<bool> through_filter(const GraphStepFilter& f, std::uint32_t slot) {
        const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(slot)), PathRef::none(), 1,
                              ctx_.initial_sack);
        auto kept = f.surviving_bulk(ctx_, probe);
        if (!kept || *kept > 1) return std::nullopt;
        return *kept == 1;
    }

    [[gnu::noinline, gnu::aligned(64)]] bool numbers(const GraphStepFilter& f) {
        const auto test = *f.stored_number_test();
        const value::ResolvedKey key(test.key);
        const std::size_t n = cur_.size();
        if (const auto column = column_of(key)) {
            const bool mixed = !column->floats.empty() || !column->codes.empty();
            return keep_if(
                [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                    if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
                    return number_passes(test, f, key, column.get(), slot);
                },
                false);
        }
        // The maps of the first slots, which the loop below asks for no earlier than this.
        for (std::size_t i = 0; i < n && i < kArrayAhead; ++i) {
            if (const auto* p = map_of(cur_[i])) {
                base::prefetch(p);
                base::prefetch(reinterpret_cast<const char*>(p) + 64);
            }
        }
        return keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            if (i + kArrayAhead < n) {
                if (const auto* p = map_of(cur_[i + kArrayAhead])) {
                    base::prefetch(p);
                    base::prefetch(reinterpret_cast<const char*>(p) + 64);
                }
            }
            return number_passes(test, f, key, nullptr, slot);
        });
    }

    bool general(const GraphStepFilter& f) {
        if (const auto* presence = dynamic_cast<const step::filter::StepHasPresence*>(&f)) {
            // has(key) or has_not(key) of live vertices: a key no map holds is on none, and the
            // key's column says of each vertex whether its map holds the key.
            const bool present = presence->present();
            if (presence->never_held()) {
                return keep_if([&](std::uint32_t, std::size_t) -> std::optional<bool> { return !present; }, false);
            }
            const value::ResolvedKey key(presence->keys()->front());
            if (const auto column = key.id() == value::kNoKeyId ? nullptr : column_of(key)) {
                const std::uint8_t* kinds = column->kinds.data();
                return keep_if(
                    [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                        return (kinds[slot] != graph::VertexColumn::kAbsent) == present;
                    },
                    false);
            }
        }
        if (const auto* has_id = dynamic_cast<const step::filter::StepHasId*>(&f); has_id && has_id->ids()) {
            // A vertex passes where it is the one a listed id names: the slots the ids find,
            // marked once per filter and run, answer without reading each vertex's id.
            const std::vector<std::uint64_t>& listed = listed_slots(*has_id);
            return keep_if(
                [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                    return ((listed[slot >> 6] >> (slot & 63)) & 1) != 0;
                },
                false);
        }
        if (const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&f)) {
            // A vertex is kept by whether the side effect's list holds it, one lookup a slot.
            const auto listed = where->listed_side_effect();
            if (const auto* held = listed ? step::filter::listed_vertices(ctx_, listed->first) : nullptr) {
                // Over many ends, the set is turned into one bit a slot first: a lookup then reads
                // neither the end's generation nor the set.
                const std::size_t n = cur_.size();
                if (n >= held->size() / 4 && n >= g_.vertex_slot_count() / 256) {
                    const std::vector<std::uint64_t>& bits = held_slots(*held);
                    return keep_if(
                        [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                            return (((bits[slot >> 6] >> (slot & 63)) & 1) != 0) == listed->second;
                        },
                        false);
                }
                return keep_if(
                    [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                        return held->contains(g_.vertex_handle_at(slot)) == listed->second;
                    },
                    false);
            }
        }
        // The slots are tested with no path, as the plain run, which keeps none here, tests them.
        const auto held_key = f.held_value_key();
        if (const auto key = held_key ? held_key : f.pathless_value_key()) {
            // The filter decides by the value a vertex holds: a number the key's column
            // holds is tested as it stands (where it would be so with a path too; else by
            // the filter), and a text once per distinct text of the column, the verdict
            // then read by the text's code.
            if (const auto column = column_of(value::ResolvedKey(*key))) {
                return held_values(f, *column, held_key.has_value());
            }
        }
        return keep_if([&](std::uint32_t slot, std::size_t) { return through_filter(f, slot); });
    }

    // general() of a filter by the value a vertex holds under a key the column `column` holds
    // (`held`: the filter tests a number as it stands). Out of line, on a cache line of its own,
    // with its rarer tests calls of their own: inlined into general(), this loop's registers were
    // allocated with whatever else general() inlined, and a text filter's scan ran 1.7x slower
    // when the code compiled beside it changed.
    [[gnu::noinline, gnu::aligned(64)]] bool held_values(const GraphStepFilter& f, const graph::VertexColumn& column,
                                                         bool held) {
        constexpr std::int8_t kUntried = -1;
        std::vector<std::int8_t> verdicts(column.texts.size(), kUntried);
        const std::size_t n = cur_.size();
        return keep_if(
            [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                if (i + kSlotAhead < n) prefetch_held(column, cur_[i + kSlotAhead], true);
                const std::uint8_t kind = column.kinds[slot];
                if (kind == graph::VertexColumn::kAbsent) return false;
                if (kind == graph::VertexColumn::kSmallInt || kind == graph::VertexColumn::kFloat) {
                    return held ? held_number(f, column, slot) : through_filter(f, slot);
                }
                if (kind != graph::VertexColumn::kText) return through_filter(f, slot);
                std::int8_t& verdict = verdicts[column.codes[slot]];
                if (verdict == kUntried) [[unlikely]] {
                    const auto kept = through_filter(f, slot);
                    if (!kept) return std::nullopt;
                    verdict = *kept ? 1 : 0;
                }
                return verdict == 1;
            },
            false);
    }

    // The filter's test of the number the column holds for `slot`, as it stands.
    [[gnu::noinline]] std::optional<bool> held_number(const GraphStepFilter& f, const graph::VertexColumn& column,
                                                      std::uint32_t slot) {
        auto kept = f.test_held_number(ctx_, column.held_at(slot));
        if (!kept) return std::nullopt;
        return *kept;
    }

    // The slots of the live vertices the ids of `f` name, one bit each.
    const std::vector<std::uint64_t>& listed_slots(const step::filter::StepHasId& f) {
        if (listed_for_ != &f) {
            listed_.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
            for (const std::string& id : *f.ids()) {
                const auto found = g_.find_vertex(id);
                if (found && g_.is_live(*found)) listed_[found->index >> 6] |= std::uint64_t{1} << (found->index & 63);
            }
            listed_for_ = &f;
        }
        return listed_;
    }

    // The slots whose handle as it stands `held` holds, one bit each (in the storage of
    // listed_slots(), which asks afresh next time): a handle of an older vertex of its slot
    // marks nothing, so that a bit answers what a lookup of the slot's handle would.
    const std::vector<std::uint64_t>& held_slots(
        const absl::flat_hash_set<value::VertexHandle, value::HandleHash>& held) {
        const std::uint32_t slots = g_.vertex_slot_count();
        listed_.assign((std::size_t(slots) + 63) / 64, 0);
        for (const value::VertexHandle h : held) {
            if (h.index < slots && g_.vertex_handle_at(h.index) == h)
                listed_[h.index >> 6] |= std::uint64_t{1} << (h.index & 63);
        }
        listed_for_ = nullptr;
        return listed_;
    }

    using Probes = absl::InlinedVector<ExistsProbe, 2>;
    // What the probes of an existence stage read of a start: its arrays, or what fetch() asks for.
    struct ExistsReads {
        bool outs = false, ins = false, fetched = false;
        void note(const ExistsProbe& probe, const AnonymousTraversal& child) {
            const Walk walk = child.steps[0].flat_map().as_vertex_walk()->walk();
            if (probe.reads_arrays()) {
                outs = outs || walk != Walk::In;
                ins = ins || walk != Walk::Out;
            } else {
                fetched = true;
            }
        }
    };

    // Asks ahead of the start at `i` for what `probes` read of the starts after it.
    [[gnu::always_inline]] void exists_ahead(std::span<const ExistsProbe> probes, ExistsReads reads, std::size_t i) {
        const std::size_t n = cur_.size();
        // The slots hold the arrays' heads; the arrays lie anywhere.
        if ((reads.outs || reads.ins) && i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
        if (i + kArrayAhead < n) exists_fetch(probes, reads, cur_[i + kArrayAhead]);
    }

    // Asks for what `probes` read of the start in `slot` once its slot has come in.
    [[gnu::always_inline]] void exists_fetch(std::span<const ExistsProbe> probes, ExistsReads reads,
                                             std::uint32_t slot) const {
        if (reads.fetched) {
            for (const ExistsProbe& probe : probes) {
                if (!probe.reads_arrays()) probe.fetch(slot);
            }
        }
        // The entries a probe reads first, those it asks the ends of at once.
        if (reads.outs) fetch_leading(g_.out_edges_at(slot), kTagAhead);
        if (reads.ins) fetch_leading(g_.in_edges_at(slot), kTagAhead);
    }

    static bool flushed(std::span<ExistsProbe> probes) {
        return std::all_of(probes.begin(), probes.end(), [](ExistsProbe& p) { return p.flush(); });
    }

    // An existence test some child of which is existence filters alone (filters_folded): the
    // tests nested in it, and in theirs, as groups, each child in order up to the one that
    // decides as the plain run asks them, a child of filters asking each filter in turn of the
    // start until one drops it.
    struct ExistsTerm {
        std::uint32_t probe = UINT32_MAX;              // the child's probe, or
        absl::InlinedVector<std::uint32_t, 1> groups;  // its filters' tests, in order
    };
    struct ExistsGroup {
        GraphStepFilter::ExistenceTest::Combine combine{};
        absl::InlinedVector<ExistsTerm, 2> terms;
        // Or a test of the start's values (start_value_test), terms none: a stored number's
        // from the key's column where it has one, any other the filter's own.
        const GraphStepFilter* start = nullptr;
        std::optional<value::ResolvedKey> key;
        std::shared_ptr<const graph::VertexColumn> column;
        // A label test of the start (start_label_test), read from its label byte.
        mutable std::optional<VertexLabelTest> labels;
    };

    // Adds the test of `f`, and those its children's filters nest, to `groups` (that of `f`
    // first) and the probed children's probes to `probes`; false for a child the fold does
    // not answer.
    bool plan_exists(const GraphStepFilter& f, std::vector<ExistsGroup>& groups, Probes& probes,
                     ExistsReads& reads) {
        const auto test = f.existence_test();
        if (!test || test->children.empty()) return false;
        const std::size_t at = groups.size();
        groups.emplace_back().combine = test->combine;
        for (const AnonymousTraversal* child : test->children) {
            ExistsTerm term;
            if (probed(*child)) {
                term.probe = std::uint32_t(probes.size());
                reads.note(probes.emplace_back(ctx_, g_, *child, frontier()), *child);
            } else if (filters_folded(*child)) {
                for (const GraphStep& step : child->steps) {
                    term.groups.push_back(std::uint32_t(groups.size()));
                    if (start_value_test(step.filter()) || start_label_test(step.filter())) {
                        plan_start_test(step.filter(), groups.emplace_back());
                    } else if (!plan_exists(step.filter(), groups, probes, reads)) {
                        return false;
                    }
                }
            } else {
                return false;
            }
            groups[at].terms.push_back(std::move(term));
        }
        return true;
    }

    void plan_start_test(const GraphStepFilter& f, ExistsGroup& group) const {
        group.start = &f;
        if (start_label_test(f)) {
            group.labels.emplace(g_, f);
        } else if (const auto test = f.stored_number_test()) {
            group.key.emplace(test->key);
            group.column = column_of(*group.key);
        }
    }

    // Whether the start in `slot` passes the test of group `g`, as existence() decides one.
    std::optional<bool> group_passes(std::span<const ExistsGroup> groups, Probes& probes, std::uint32_t g,
                                     std::uint32_t slot) {
        using Combine = GraphStepFilter::ExistenceTest::Combine;
        const ExistsGroup& group = groups[g];
        if (group.start) {
            if (group.labels) return group.labels->pass(slot);
            if (!group.key) return through_filter(*group.start, slot);
            return number_passes(*group.start->stored_number_test(), *group.start, *group.key, group.column.get(),
                                 slot);
        }
        const bool decides = group.combine == Combine::Any;
        for (const ExistsTerm& term : group.terms) {
            std::optional<bool> found = true;
            if (term.probe != UINT32_MAX) {
                found = probes[term.probe].at(slot);
            } else {
                for (const std::uint32_t inner : term.groups) {
                    found = group_passes(groups, probes, inner, slot);
                    if (!found || !*found) break;
                }
            }
            if (!found) return std::nullopt;
            if (*found == decides) return group.combine != Combine::None ? decides : !decides;
        }
        return group.combine != Combine::None ? !decides : decides;
    }

    // An existence filter made ready once: its probes (and, with a child of filters, its groups),
    // and the verdicts learnt of it. Every share of a walk's ends, and every run of a loop,
    // meets the same filter again and takes it as it stands.
    struct LearntExists {
        const GraphStepFilter* filter = nullptr;
        GraphStepFilter::ExistenceTest::Combine combine{};
        Probes probes;
        ExistsReads reads;
        std::vector<ExistsGroup> groups;  // empty where every child is probed
        bool memo = false;                // whether `verdicts` are kept
        physical::SlotVerdicts verdicts;
    };

    // where(), not(), and() and or() of child walks over the slots, by ready_exists() and
    // exists_at().
    bool existence(const GraphStepFilter& f) {
        // Slots in increasing order (a scan's, or a walk counted back from its ends) are each
        // met once, already in the order a pass learning them up front would take: nothing
        // is learnt of them. A walk handing its ends on share by share meets more.
        const bool once = frontier_hint_ == 0 && std::is_sorted(cur_.begin(), cur_.end(), std::less_equal<>());
        LearntExists* l = ready_exists(f, frontier(), !once);
        if (!l) return false;
        const std::size_t n = cur_.size();
        if (!l->memo && l->groups.empty() && l->probes.size() == 1 && l->probes[0].counts()) {
            // One counted child: its verdict on each start, in line (decide_exists() of one probe).
            ExistsProbe& probe = l->probes[0];
            const bool arrays = probe.reads_arrays();
            const bool negated = l->combine == GraphStepFilter::ExistenceTest::Combine::None;
            const bool kept = keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                // Degrees in slot order need no asking ahead.
                if (!once || arrays) exists_ahead(l->probes, l->reads, i);
                const std::optional<bool> found = probe.count_at(slot);
                if (!found) return std::nullopt;
                return *found != negated;
            }, false);
            return flushed(l->probes) && kept;
        }
        const physical::SlotVerdicts& verdicts = l->verdicts;
        const bool arrays = l->reads.outs || l->reads.ins;
        const bool kept = l->memo ? keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            if (i + kSlotAhead < n) {
                const std::uint32_t ahead = cur_[i + kSlotAhead];
                verdicts.prefetch(ahead);
                if (arrays && !verdicts.known(ahead)) slots_.prefetch_vertex_slot(ahead);
            }
            if (i + kArrayAhead < n && !verdicts.known(cur_[i + kArrayAhead])) {
                exists_fetch(l->probes, l->reads, cur_[i + kArrayAhead]);
            }
            return exists_at(*l, slot);
        }, false) : keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            exists_ahead(l->probes, l->reads, i);
            return exists_at(*l, slot);
        }, false);
        return flushed(l->probes) && kept;
    }

    // The existence filter `f` (where(), not(), and() or or() of child walks) made ready for
    // a frontier of `ends` ends (with `learn` false, one that meets each slot once), null
    // where the fold does not answer it. Each child is asked
    // as the plain run asks it (in order, up to the child that decides) and answered by its
    // existence plan; a child of existence filters alone (filters_folded) by the groups of
    // its tests. The children read nothing but the vertex they start from, so a slot's
    // verdict is learnt once and read at every later end there: for a frontier that reaches
    // a good share of the slots, every live slot's here, in slot order, the probes fetching
    // ahead what they read; for a smaller one on a slot's first exists_at(); for a few ends,
    // none. Made once per filter while the stages run.
    LearntExists* ready_exists(const GraphStepFilter& f, std::uint64_t ends, bool learn = true) {
        if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return nullptr;
        if (learnt_ && learnt_->filter == &f) return learnt_.get();
        const auto test = f.existence_test();
        if (!test) return nullptr;
        auto made = std::make_unique<LearntExists>();
        made->filter = &f;
        made->combine = test->combine;
        if (std::all_of(test->children.begin(), test->children.end(),
                        [](const AnonymousTraversal* c) { return probed(*c); })) {
            for (const AnonymousTraversal* child : test->children) {
                made->reads.note(made->probes.emplace_back(ctx_, g_, *child, ends), *child);
            }
        } else if (!plan_exists(f, made->groups, made->probes, made->reads)) {
            return nullptr;
        }
        const std::uint32_t slots = g_.vertex_slot_count();
        made->memo = learn && physical::SlotVerdicts::memo_pays(ends, slots);
        learnt_ = std::move(made);
        LearntExists& l = *learnt_;
        if (!l.memo) return &l;
        l.verdicts.reset(slots);
        if (physical::SlotVerdicts::precompute_pays(ends, slots) &&
            !l.verdicts.learn_all([&](std::uint32_t s) { return g_.vertex_slot_occupied(s); },
                                  [&](std::uint32_t s) { exists_fetch(l.probes, l.reads, s); },
                                  [&](std::uint32_t s) { return decide_exists(l, s); },
                                  [&] { return ctx_.deadline && !ctx_.deadline->check(); })) {
            learnt_.reset();
            return nullptr;
        }
        return &l;
    }

    // The verdict of a ready filter on the live vertex in `slot`, learnt once where it keeps
    // verdicts; none where the fold cannot answer it.
    std::optional<bool> exists_at(LearntExists& l, std::uint32_t slot) {
        if (!l.memo) return decide_exists(l, slot);
        return l.verdicts.at(slot, [&](std::uint32_t s) { return decide_exists(l, s); });
    }

    std::optional<bool> decide_exists(LearntExists& l, std::uint32_t slot) {
        if (!l.groups.empty()) return group_passes(l.groups, l.probes, 0, slot);
        using Combine = GraphStepFilter::ExistenceTest::Combine;
        const bool decides = l.combine == Combine::Any;
        for (ExistsProbe& probe : l.probes) {
            const auto found = probe.at(slot);
            if (!found) return std::nullopt;
            if (*found == decides) return l.combine != Combine::None ? decides : !decides;
        }
        return l.combine != Combine::None ? !decides : decides;
    }

    // How many ends the filters at hand meet: the slots, or the frontier a walk handing its
    // ends on share by share makes in all.
    std::uint64_t frontier() const { return std::max<std::uint64_t>(cur_.size(), frontier_hint_); }

    // The loop driver's breadth-first run over slots: the same body runs, merges, loop counts
    // and tests, and the output in the order the driver puts it out, iteration by iteration.
    // What the driver would fail on (the loop limit, a check of a body result, a bulk sum
    // past 2^64, the deadline) sends the run back to it. Depth first, and with traversers
    // whose sacks the merges would have to tell apart, the driver runs.
    // With `last`, where its last run leaves every slot (counts_last()), that run's walk is
    // counted instead of made: `last` takes the traversers its ends stand for, checked as the
    // driver checks them; what it does with them after (its merge, the until test, the output)
    // changes no count.
    bool repeat(const RepeatPlan& plan, const StepRepeat& step, std::optional<std::uint64_t>* last = nullptr) {
        const LoopSteps at = loop_steps(step);
        if (last && (counts_runs_ || !counts_last(plan, step))) return false;
        if (ctx_.options.repeat_order != RepeatOrder::Bfs || !sacks_initial_) return false;
        const bool counted = plan.until.form == LoopTest::Form::Times;
        // A condition runs as a child of a batch of one, which meets the plain run's checks.
        const auto traversal = [](const LoopTest& t) {
            return t.form == LoopTest::Form::Filters || t.form == LoopTest::Form::Count ||
                   t.form == LoopTest::Form::Either;
        };
        const bool conditions = traversal(plan.until) || traversal(plan.emit);
        if (conditions && !checked(1)) return false;
        const bool any_prefix = plan.until.tested(true) || plan.emit.tested(true);
        LoopOutput out;
        out.counts_runs = counts_runs_;
        // What each dedup() of the body has seen in this loop, over the runs.
        std::vector<std::vector<std::uint64_t>> seen(plan.dedups);
        for (auto& bits : seen) bits.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
        bool merging = ctx_.lazy_merge;
        // The first merge's answer on going on is not taken.
        if (merging && !merge_loop()) return false;
        std::uint32_t loops = 0;
        while (!cur_.empty()) {
            if (ctx_.deadline && !ctx_.deadline->check()) return false;
            if (!counted && loops >= ctx_.options.max_loops) return false;
            if (any_prefix) {
                if (!test_all(plan, at, loops, true, out)) return false;
                if (cur_.empty()) break;
            }
            if (last && loops + 1 >= plan.until.times) {
                const auto ends = count_walk(at.body.walk(plan.body.front()));
                if (!ends || !checked(ends->first) || (ends->first != 0 && !loop_checked())) return false;
                // With what the loop let out before, the whole output as the plain run holds it.
                std::uint64_t units = ends->second;
                for (const std::uint64_t b : out.bulks) {
                    if (__builtin_add_overflow(units, b, &units)) return false;
                }
                if (!out.slots.empty() && !checked(out.slots.size() + ends->first)) return false;
                *last = units;
                cur_.clear();
                bulk_.clear();
                return true;
            }
            {
                const InBody in_body(loop_bodies_);
                for (const Stage& stage : plan.body) {
                    if (stage.kind == StageKind::LoopDedup) {
                        if (!dedup_into(seen[stage.seen]) || !checked(cur_.size())) return false;
                    } else if (!run(stage, at.body)) {
                        return false;
                    }
                    // A run that keeps paths merges no walks: its checks count them one by one,
                    // and each walk's end is one more path node.
                    if (counts_runs_) {
                        const auto walks = units();
                        if (!walks || !checked(*walks)) return false;
                        if (stage.kind == StageKind::Walk && __builtin_add_overflow(walked_, *walks, &walked_)) {
                            return false;
                        }
                    }
                }
            }
            if (merging) {
                const auto going = merge_loop();
                if (!going) return false;
                merging = *going;
            }
            if (loops != UINT32_MAX) ++loops;
            if (!cur_.empty() && !loop_checked()) return false;
            if (!test_all(plan, at, loops, false, out)) return false;
        }
        if (last) {
            // No run was left to count: what the loop put out before it is the count.
            std::uint64_t units = 0;
            for (const std::uint64_t b : out.bulks) {
                if (__builtin_add_overflow(units, b, &units)) return false;
            }
            *last = units;
            cur_.clear();
            bulk_.clear();
            return true;
        }
        cur_ = std::move(out.slots);
        if (out.bulked) {
            bulk_ = std::move(out.bulks);
        } else {
            bulk_.clear();
        }
        if (counts_runs_) runs_ = std::move(out.runs);
        return true;
    }


    // Whether the loop's last run leaves every slot it makes, each once, and is one walk to
    // vertices: times() alone ends the loop. What an emit() lets out before that run is counted
    // as it goes; an emit() after the body with times() ahead of it would copy the last run's
    // ends out before times() lets them out again.
    static bool counts_last(const RepeatPlan& plan, const StepRepeat& step) {
        if (plan.until.form != LoopTest::Form::Times) return false;
        if (plan.emit.form != LoopTest::Form::Absent && plan.until.prefix && !plan.emit.prefix) return false;
        if (plan.body.size() != 1 || plan.body.front().kind != StageKind::Walk) return false;
        return loop_steps(step).body.walk(plan.body.front()).yields_vertices();
    }

    // dedup() keeps one traverser of bulk 1 per vertex.
    bool dedup() {
        seen_.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
        return dedup_into(seen_);
    }

    // dedup().by(key): keeps, with bulk 1, the first end of each value of the key, read from the
    // key's column, and drops the ends without the key, as the plain dedup() does. A small integer
    // and a float of equal value are distinct keys, NaN equals NaN and -0.0 equals 0.0; a text
    // is its code. False where the column is not kept or holds a slot's value in the slot alone
    // (the plain run then answers).
    bool key_dedup(const step_dedup::StepDedup& d) {
        if (const VertexWalkStep* w = counted_walk_of(&d.bys().front())) return count_dedup(*w);
        const value::ResolvedKey key(d.bys().front().as<By::Property>()->key);
        if (key.id() == value::kNoKeyId) return false;
        const auto column = column_of(key);
        if (!column) return false;
        DistinctColumnValues values(*column);
        const std::size_t n = cur_.size();
        bulk_.clear();
        return keep_if(
            [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], true);
                return values.insert(slot);
            },
            false);
    }

    // dedup().by(__.<walk>().count()): keeps, with bulk 1, the first slot of each count of the
    // ends the walk makes from it, read as a by() child of that walk then count() gives it
    // (each_count()). The child's walk and count() sample the deadline once a slot each.
    bool count_dedup(const VertexWalkStep& w) {
        const std::size_t n = cur_.size();
        if (!sample(2 * std::uint64_t(n))) return false;
        EdgeLabelTest test(g_, w);
        std::vector<std::uint64_t> counts(n);
        if (!each_count(w, test, [&](std::size_t i, std::uint64_t ends) { return counts[i] = ends, true; })) {
            return false;
        }
        absl::flat_hash_set<std::uint64_t> seen;
        bulk_.clear();
        return keep_if([&](std::uint32_t, std::size_t i) -> std::optional<bool> { return seen.insert(counts[i]).second; },
                       false);
    }

    // Keeps, with bulk 1, the slots not yet marked in `seen`, marking them.
    [[gnu::noinline, gnu::aligned(64)]] bool dedup_into(std::vector<std::uint64_t>& seen) {
        bulk_.clear();
        // Reads only the marks: fetching the slots ahead would only crowd the memory reads.
        return keep_if(
            [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                std::uint64_t& word = seen[slot >> 6];
                const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
                if (word & bit) return false;
                word |= bit;
                return true;
            },
            false);
    }

    // What a loop has put out so far, with each slot's bulk, and where runs are counted, the
    // runs it had made.
    struct LoopOutput {
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        std::vector<std::uint32_t> runs;  // only where runs are counted
        bool counts_runs = false;
        bool bulked = false;  // a bulk other than 1 is among them

        void put(std::uint32_t slot, std::uint64_t bulk, std::uint32_t loops) {
            slots.push_back(slot);
            bulks.push_back(bulk);
            if (counts_runs) runs.push_back(loops);
            bulked |= bulk != 1;
        }
    };

    // The driver's check of every body result, made on one: for vertices with the
    // run's first sack and no path it gives every one the same answer.
    bool loop_checked() const {
        const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(cur_[0])), PathRef::none(), 1,
                              ctx_.initial_sack);
        return ctx_.check_loop_traverser(probe).has_value();
    }

    // The driver's merge between iterations: equal vertices become the first of them with the
    // summed bulk, and a merge that found too few equal ones among the first it looked at
    // ends merging for the loop. The answer whether to go on; none where the driver fails.
    std::optional<bool> merge_loop(bool lazy = true) {
        const std::size_t n = cur_.size();
        if (!ctx_.merge_enabled || n < 2) return true;
        // A batch that is large beside the graph finds its firsts in a table over every slot.
        if (n >= kDenseMergeFrom && n >= g_.vertex_slot_count() / 16) {
            if (first_at_.empty()) first_at_.assign(g_.vertex_slot_count(), kNoFirst);
            return merge_loop_with(lazy, [&](std::uint32_t slot, std::uint32_t next) {
                std::uint32_t& at = first_at_[slot];
                if (at == kNoFirst) {
                    at = next;
                    return std::pair{next, true};
                }
                return std::pair{at, false};
            }, [&](const std::vector<std::uint32_t>& firsts) {
                for (const std::uint32_t slot : firsts) first_at_[slot] = kNoFirst;
            });
        }
        absl::flat_hash_map<std::uint32_t, std::uint32_t> first_of;
        first_of.reserve(std::min(n, bulk::kLazyLook));
        return merge_loop_with(lazy, [&](std::uint32_t slot, std::uint32_t next) {
            const auto [it, fresh] = first_of.try_emplace(slot, next);
            return std::pair{it->second, fresh};
        }, [](const std::vector<std::uint32_t>&) {});
    }

    // `first(slot, next)`: the position of the slot's first among the merged ones, and whether
    // that is `next`, a first now seen; `forget(firsts)` clears what `first` kept of them.
    template <class First, class Forget>
    std::optional<bool> merge_loop_with(bool lazy, First first, Forget forget) {
        const std::size_t n = cur_.size();
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        slots.reserve(std::min(n, bulk::kLazyLook));
        bulks.reserve(std::min(n, bulk::kLazyLook));
        std::uint64_t merged = 0;
        const auto done = [&](std::optional<bool> answer) {
            forget(slots);
            return answer;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (lazy && i == bulk::kLazyLook && merged < bulk::kLazyMinMerged) {
                if (!sample(i)) return done(std::nullopt);
                return done(false);
            }
            const auto [at, fresh] = first(cur_[i], std::uint32_t(slots.size()));
            if (fresh) {
                slots.push_back(cur_[i]);
                bulks.push_back(bulk_at(i));
                continue;
            }
            if (__builtin_add_overflow(bulks[at], bulk_at(i), &bulks[at])) return done(std::nullopt);
            ++merged;
        }
        forget(slots);
        if (!sample(n)) return std::nullopt;
        if (merged == 0) return true;
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        merged_ = true;
        return true;
    }

    // barrier(): every slot merged into the first equal one, in order of first occurrence, with
    // their bulks summed, as the plain merge keys vertices that keep no path and hold the run's
    // first sack. False where the plain step merges otherwise (a sack operator or bulk.one) or
    // fails (a bulk past 2^64, the deadline).
    bool merge_all() {
        if (ctx_.sack_operator || ctx_.bulk_one || !sacks_initial_) return false;
        return merge_loop(false).has_value();
    }

    // One filter stage over the slots, without the checks of a step's output.
    bool filter(const Stage& stage, StepsAt at) {
        switch (stage.kind) {
            case StageKind::Labels: return labels(at.filter(stage));
            case StageKind::Number: return numbers(at.filter(stage));
            case StageKind::Filter: return general(at.filter(stage));
            case StageKind::Exists: return existence(at.filter(stage));
            default: return false;
        }
    }

    // For each slot, whether the loop condition holds at loop count `loops`: '\1' where it
    // does; none when a filter cannot answer.
    std::optional<std::vector<char>> holds(const LoopTest& test, StepsAt at, std::uint32_t loops) {
        const std::size_t n = cur_.size();
        if (test.form == LoopTest::Form::Times) return std::vector<char>(n, char(loops >= test.times));
        if (test.form == LoopTest::Form::Count) {
            const auto verdict = count_holds(at.filter(test.filters.front()), loops);
            if (!verdict) return std::nullopt;
            return std::vector<char>(n, char(*verdict));
        }
        if (test.form == LoopTest::Form::Either) {
            // The or() holds for every slot at a count its count test passes, else where the
            // filters pass; neither child can fail on a vertex otherwise than the filters do.
            const auto connective = at[0].filter().existence_test();
            if (!connective || connective->children.size() != 2) return std::nullopt;
            const StepsAt count_at{connective->children[1 - test.filter_child]->steps};
            const auto verdict = count_holds(count_at.filter(test.count), loops);
            if (!verdict) return std::nullopt;
            if (*verdict) return std::vector<char>(n, 1);
            return filters_hold(test.filters, StepsAt{connective->children[test.filter_child]->steps});
        }
        if (test.form != LoopTest::Form::Filters || test.filters.empty()) return std::vector<char>(n, 1);
        return filters_hold(test.filters, at);
    }

    // The verdict of a loops() count test `is` at the count `loops`: none where it fails.
    std::optional<bool> count_holds(const GraphStepFilter& is, std::uint32_t loops) {
        // loops() reads the count as the plain run's frame holds it.
        const std::int64_t count = std::int64_t(std::min<std::uint64_t>(loops, INT64_MAX));
        const Traverser t(TraverserValue::computed(value::ElementProperty::integer(count)), PathRef::none(), 1,
                          SackRef::none());
        auto verdict = is.process(ctx_, t);
        if (!verdict) return std::nullopt;
        return *verdict;
    }

    // Whether the filter stages `filters` keep each slot: none where one fails.
    std::optional<std::vector<char>> filters_hold(std::span<const Stage> filters, StepsAt at) {
        const std::size_t n = cur_.size();
        // The filters keep slots with their positions in the bulks' place.
        std::vector<std::uint32_t> slots = cur_;
        std::vector<std::uint64_t> bulks(n);
        for (std::size_t i = 0; i < n; ++i) bulks[i] = i;
        bulk_.swap(bulks);
        bool ok = true;
        for (const Stage& stage : filters) {
            if (cur_.empty()) break;
            if (!filter(stage, at)) {
                ok = false;
                break;
            }
        }
        std::vector<char> verdicts(n, 0);
        if (ok) {
            for (std::size_t i = 0; i < cur_.size(); ++i) verdicts[bulk_[i]] = 1;
        }
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        if (!ok) return std::nullopt;
        return verdicts;
    }

    // The until and emit tests of one side of the body on every slot, in order: a slot the
    // until slot lets out leaves, one the emit slot lets out goes out as a copy and stays.
    bool test_all(const RepeatPlan& plan, const LoopSteps& at, std::uint32_t loops, bool before, LoopOutput& out) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        const bool until = plan.until.tested(before);
        const bool emit = plan.emit.tested(before);
        if (!until && !emit) return true;
        std::optional<std::vector<char>> leaves, copies;
        if (until && !(leaves = holds(plan.until, at.until, loops))) return false;
        if (emit && !(copies = holds(plan.emit, at.emit, loops))) return false;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t b = bulk_at(i);
            if (leaves && (*leaves)[i]) {
                out.put(cur_[i], b, loops);
                continue;
            }
            if (copies && (*copies)[i]) out.put(cur_[i], b, loops);
            if (!bulk_.empty()) bulk_[kept] = bulk_[i];
            cur_[kept++] = cur_[i];
        }
        cur_.resize(kept);
        if (!bulk_.empty()) bulk_.resize(kept);
        return true;
    }

    static constexpr std::size_t kKeptSlots = std::size_t{1} << 16;
    static std::array<std::vector<std::uint32_t>, 2>& spare_slots() {
        thread_local std::array<std::vector<std::uint32_t>, 2> spares;
        return spares;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const TraversalGraph::Slots& slots_;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    bool degrees_asked_ = false;
    std::shared_ptr<const graph::EdgeLabelDegrees> label_degrees_;
    bool label_degrees_asked_ = false;
    std::vector<std::uint32_t> cur_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint32_t> from_;  // any_end()'s slots, while `cur_` holds its ends
    std::vector<std::uint32_t> counted_ends_;  // one start's child ends, made to be counted
    std::vector<std::uint32_t> walked_from_;   // the ends a child's later walk walks from
    std::vector<std::uint64_t> seen_;
    // Each slot's bulk once a lazy barrier merged; empty while every bulk is 1.
    std::vector<std::uint64_t> bulk_;
    std::vector<std::uint64_t> next_bulk_;
    // A child run's ends read since the deadline was last sampled.
    std::uint64_t unsampled_ = 0;
    // The option picks of a choose() tail (picks_for()), and its branches' counts.
    std::optional<physical::OptionPicks> picks_;
    std::vector<std::uint64_t> counts_;
    bool merged_ = false;
    bool scanned_once_ = false;  // the slots are a scan's, each vertex once (start_scan)
    // How many loop bodies the stages now run in.
    std::uint32_t loop_bodies_ = 0;
    struct InBody {
        explicit InBody(std::uint32_t& depth) : depth_(depth) { ++depth_; }
        InBody(const InBody&) = delete;
        InBody& operator=(const InBody&) = delete;
        ~InBody() { --depth_; }
        std::uint32_t& depth_;
    };
    // Every start traverser holds the run's first sack.
    bool sacks_initial_ = true;
    // listed_slots() of the filter last asked.
    const GraphStepFilter* listed_for_ = nullptr;
    std::vector<std::uint64_t> listed_;
    // existence() of the filter last asked.
    std::unique_ptr<LearntExists> learnt_;
    // While a walk hands its ends on share by share: how many starts it walks from, a hint of
    // the frontier the filters after it will meet in all.
    std::uint64_t frontier_hint_ = 0;
    // A loop's runs per slot put out (count_runs()), and the walks its body made.
    bool counts_runs_ = false;
    std::vector<std::uint32_t> runs_;
    std::uint64_t walked_ = 0;
    // Per vertex slot, the position of its first in a loop's merge; kNoFirst between merges.
    static constexpr std::uint32_t kNoFirst = UINT32_MAX;
    static constexpr std::size_t kDenseMergeFrom = 1u << 16;
    std::vector<std::uint32_t> first_at_;
    std::vector<std::uint64_t> summed_;  // each_child_count()'s sums of several walks' counts
};

}  // namespace

// The folds the entry points hand a batch to (walk_fold_sums.cpp, walk_fold_starts.cpp), each
// with a folder of its own.

std::optional<executor::StreamOutcome> path_sum_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                     const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                     const std::vector<Traverser>& batch);

[[gnu::noinline]] std::optional<executor::StreamOutcome> path_length_fold(TraverserContext& ctx,
                                                                          const TraversalGraph& g,
                                                                          const WalkFoldStart& start, StepsAt at,
                                                                          std::size_t head,
                                                                          const std::vector<Traverser>& batch);

[[gnu::noinline]] std::optional<executor::StreamOutcome> select_sum_fold(TraverserContext& ctx,
                                                                         const TraversalGraph& g,
                                                                         const WalkFoldStart& start, StepsAt at,
                                                                         std::size_t head,
                                                                         const std::vector<Traverser>& batch);

[[gnu::noinline]] std::optional<executor::StreamOutcome> labelled_math_fold(TraverserContext& ctx,
                                                                            const TraversalGraph& g,
                                                                            const executor::StepCall& call,
                                                                            const WalkFoldStart& start, StepsAt at,
                                                                            std::size_t head,
                                                                            const std::vector<Traverser>& batch);

[[gnu::noinline]] std::optional<executor::StreamOutcome> sack_sum_fold(TraverserContext& ctx,
                                                                       const TraversalGraph& g,
                                                                       const WalkFoldStart& start, StepsAt at,
                                                                       std::size_t head,
                                                                       const std::vector<Traverser>& batch);

[[gnu::noinline]] std::optional<executor::StreamOutcome> start_read_fold(TraverserContext& ctx,
                                                                         const TraversalGraph& g,
                                                                         const WalkFoldStart& start, StepsAt at,
                                                                         std::size_t head,
                                                                         const std::vector<Traverser>& batch);

std::optional<executor::StreamOutcome> exists_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                   const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                   const std::vector<Traverser>& batch);

}  // namespace walk_fold_run
}  // namespace marrowvine::traversal::step::navigation
