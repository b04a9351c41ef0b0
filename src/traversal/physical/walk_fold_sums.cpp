// Folds that add up what the walks' positions hold: path() projections, sacks, the select() of
// labelled positions and math() over them.

#include "traversal/physical/walk_folder.hpp"

namespace marrowvine::traversal::step::navigation {
namespace walk_fold_run {

namespace {

// An end of the last walk of a PathSummer or SackMerger, and the walk so far it ends. The values
// such ends hold are read this far ahead of the one taken.
struct WalkEnd {
    std::uint32_t slot;
    std::uint32_t from;
};
constexpr std::size_t kValueAhead = 16;

// Calls visit(i) for each item of `items` in turn (each holding the `slot` a walk leaves from),
// the slots and the arrays (out, in or both) of items a little ahead fetched first; stops at
// the first visit that gives false, and says whether none did.
template <class Items, class Visit>
bool walk_items_ahead(const TraversalGraph& g, const Items& items, bool outs, bool ins, Visit&& visit) {
    const std::size_t n = items.size();
    const auto fetch = [](AdjRange range) {
        if (!range.empty()) base::prefetch(&range[0]);
    };
    const auto& slots = g.slots();
    for (std::size_t i = 0; i < std::min(n, kSlotAhead); ++i) slots.prefetch_vertex_slot(items[i].slot);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kSlotAhead < n) slots.prefetch_vertex_slot(items[i + kSlotAhead].slot);
        if (i + kArrayAhead < n) {
            const std::uint32_t ahead = items[i + kArrayAhead].slot;
            if (outs) fetch(g.out_edges_at(ahead));
            if (ins) fetch(g.in_edges_at(ahead));
        }
        if (!visit(i)) return false;
    }
    return true;
}

// A PathSum or SackSum fold over the batch at its first walk: the walks run breadth first over
// the edge arrays, each end holding what its walk's positions so far hold between them, the
// values of each position read once where it is reached; none where it does not answer. A
// path's positions each read one key, its by()s taken in turn; a sack's read the keys of the
// sack steps after the walk that reached them, none or several.
class PathSummer {
 public:
    // What a walk's positions so far hold between them: their total and the total of their
    // magnitudes, which bounds every partial sum of adding them one by one in any order.
    struct Held {
        __int128 total = 0;
        unsigned __int128 size = 0;
        void add(std::int64_t v) {
            total += v;
            size += v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
        }
        void add(const Held& h) {
            total += h.total;
            size += h.size;
        }
    };

    // The path() of a PathSum: position p reads the key of by() p, taken in turn.
    PathSummer(TraverserContext& ctx, const TraversalGraph& g, const map_steps::StepPath& path, StepsAt at,
               std::span<const std::uint32_t> walks)
        : ctx_(ctx), g_(g) {
        take_walks(at, walks);
        for (const By& by : path.bys()) take_key(by.as<By::Property>()->key);
    }

    // A SackSum: the position walk k reaches reads keys[reads[k]] up to keys[reads[k + 1]];
    // the start's, at place 0, reads none.
    PathSummer(TraverserContext& ctx, const TraversalGraph& g, const SackSum& sacks, StepsAt at)
        : ctx_(ctx), g_(g), cycles_(false), drops_(true) {
        take_walks(at, sacks.walks);
        for (const std::string& key : sacks.keys) take_key(key);
        reads_.push_back(0);
        reads_.insert(reads_.end(), sacks.reads.begin(), sacks.reads.end());
    }

    // A SelectSum: place p reads keys[reads[p]] up to keys[reads[p + 1]], the start's (place 0)
    // too; a walk whose place holds nothing is walked on and dropped at the end.
    PathSummer(TraverserContext& ctx, const TraversalGraph& g, const SelectSum& select, StepsAt at)
        : ctx_(ctx), g_(g), cycles_(false) {
        take_walks(at, select.walks);
        for (const std::string& key : select.keys) take_key(key);
        reads_.assign(select.reads.begin(), select.reads.end());
    }

    // A start in `slot`, its path's positions (the last the start itself, at place `at`)
    // holding `held`; one not `kept` is walked on and counted, and adds nothing.
    void start(std::uint32_t slot, std::uint32_t at, Held held, std::uint64_t bulk, bool kept = true) {
        cur_.push_back({slot, at, kept, bulk, held});
    }

    // An integer from a value the path() projected; none where it is no integer.
    static std::optional<std::int64_t> integer(const TraverserValue& v) {
        const auto* computed = v.as<value::tv::Computed>();
        const value::Number* number = computed ? computed->value.number_if() : nullptr;
        if (!number || !number->is_int()) return std::nullopt;
        return number->as_int();
    }

    // Every walk from the starts; false where the fold cannot answer, the plain run's checks
    // on each walk's output and its deadline samples taken as it takes them.
    bool run() {
        for (std::size_t k = 0; k < walks_.size(); ++k) {
            const bool last = k + 1 == walks_.size();
            std::uint64_t length = 0;
            if (!walk(walks_[k], last, length) || !within_limits(ctx_, length)) return false;
            if (!executor::sample_many(ctx_, length)) return false;
            walked_ += length;
            if (!last) {
                if (!read_values()) return false;
                std::swap(cur_, next_);
            }
        }
        return true;
    }

    std::uint64_t kept() const { return kept_; }
    std::uint64_t positions() const { return positions_; }
    // Every walk's output, summed over the walks.
    std::uint64_t walked() const { return walked_; }
    std::int64_t sum() const { return std::int64_t(sum_); }
    // The magnitudes' bound of the total (at most INT64_MAX), the kept walks' bulks, and the
    // least and greatest total of one kept walk (where kept() is not 0 and they are tracked).
    unsigned __int128 magnitude() const { return magnitude_; }
    unsigned __int128 kept_bulk() const { return kept_bulk_; }
    std::int64_t lowest() const { return std::int64_t(lowest_); }
    std::int64_t highest() const { return std::int64_t(highest_); }

    // What the position at `place` holds under its keys on the vertex in `slot`: the outer
    // none where the fold cannot take it, the inner none where a key holds nothing.
    std::optional<std::optional<Held>> value_at(std::size_t place, std::uint32_t slot) const {
        Held held;
        const auto [from, to] = keys_at(place);
        for (std::size_t k = from; k < to; ++k) {
            const auto v = key_value(k, slot);
            if (!v) return std::nullopt;
            if (!*v) return std::optional<Held>();
            held.add(**v);
        }
        return std::optional<Held>(held);
    }

    // min() and max() read the least and the greatest walk's total.
    void track_extremes() { extremes_ = true; }

 private:
    struct WalkRead {
        EdgeLabelTest test;
        bool outs;
        bool ins;
    };
    // A walk so far: where it stands, the place of its last position, whether every position
    // held a value (else the path() drops it, and it is only counted on), and what they hold.
    struct Item {
        std::uint32_t slot;
        std::uint32_t place;
        bool kept;
        std::uint64_t bulk;
        Held held;
    };
    using End = WalkEnd;

    void take_walks(StepsAt at, std::span<const std::uint32_t> walks) {
        walks_.reserve(walks.size());
        for (const std::uint32_t k : walks) {
            const VertexWalkStep& w = *at[k].flat_map().as_vertex_walk();
            walks_.push_back({EdgeLabelTest(g_, w), w.walk() != Walk::In, w.walk() != Walk::Out});
        }
    }

    void take_key(std::string_view name) {
        const value::ResolvedKey key(name);
        keys_.push_back(key);
        columns_.push_back(key.id() != value::kNoKeyId ? physical::held_vertex_column(ctx_, g_, key) : nullptr);
    }

    // The keys the position at `place` reads: [first, second) of keys_.
    std::pair<std::size_t, std::size_t> keys_at(std::size_t place) const {
        if (cycles_) {
            const std::size_t k = place % keys_.size();
            return {k, k + 1};
        }
        return {reads_[place], reads_[place + 1]};
    }

    // What the key keys_[k] holds on the vertex in `slot`: the outer none where the fold
    // cannot take it (no integer), the inner none where it holds nothing.
    [[gnu::always_inline]] std::optional<std::optional<std::int64_t>> key_value(std::size_t k,
                                                                              std::uint32_t slot) const {
        if (const graph::VertexColumn* column = columns_[k].get()) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return std::optional<std::int64_t>(v);
            }
            if (column->kinds[slot] == graph::VertexColumn::kAbsent) return std::optional<std::int64_t>();
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(keys_[k]) : nullptr;
        if (!stored) return std::optional<std::int64_t>();
        const value::Number* number = stored->number_if();
        if (!number || !number->is_int()) return std::nullopt;
        return std::optional<std::int64_t>(number->as_int());
    }

    static __int128 total_of(std::int64_t v) { return v; }
    static __int128 total_of(const Held& h) { return h.total; }

    void fetch_value(std::size_t place, std::uint32_t slot) const {
        const auto [from, to] = keys_at(place);
        if (from == to) return;
        if (const graph::VertexColumn* column = columns_[from].get()) base::prefetch(column->value_address(slot));
    }

    // The walk `w` from every walk so far: into next_, or for the last walk into the total.
    bool walk(WalkRead& w, bool last, std::uint64_t& length) {
        next_.clear();
        ends_.clear();
        if (w.test.none()) return true;
        const bool walked = walk_items_ahead(g_, cur_, w.outs, w.ins, [&](std::size_t i) {
            const Item& item = cur_[i];
            const auto each = [&](AdjRange range) {
                for (const graph::AdjEntry& e : range) {
                    if (!w.test.all() && !w.test.pass(e)) continue;
                    ++length;
                    if (!last) {
                        next_.push_back({e.other, item.place + 1, item.kept, item.bulk, item.held});
                    } else if (item.kept) {
                        ends_.push_back({e.other, std::uint32_t(i)});
                    }
                }
            };
            if (w.outs) each(g_.out_edges_at(item.slot));
            if (w.ins) each(g_.in_edges_at(item.slot));
            return !last || ends_.size() < kEndsAtOnce || add_ends();
        });
        return walked && (!last || add_ends());
    }

    // The values the walks so far reached hold at their new positions.
    bool read_values() {
        const std::size_t n = next_.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (j + kValueAhead < n) fetch_value(next_[j + kValueAhead].place, next_[j + kValueAhead].slot);
            Item& item = next_[j];
            if (!item.kept) continue;
            // A position of one key (every path's) reads it alone.
            const auto [from, to] = keys_at(item.place);
            const auto take = [&](const auto& value) {
                if (!value) return false;
                // A position holding nothing drops the walk at the path(): only its length counts on.
                if (!*value) {
                    item.kept = false;
                } else {
                    item.held.add(**value);
                }
                return true;
            };
            if (!(to - from == 1 ? take(key_value(from, item.slot)) : take(value_at(item.place, item.slot)))) return false;
            if (item.held.size > static_cast<unsigned __int128>(INT64_MAX)) return false;
        }
        // A sack step drops a traverser whose key holds nothing: its walk goes no further.
        if (drops_) std::erase_if(next_, [](const Item& item) { return !item.kept; });
        return true;
    }

    // The walks ending at the ends gathered, each adding what its positions hold: the ends of
    // one walk so far (they lie together) add their values, and the walk's own total once per
    // end that holds one.
    bool add_ends() {
        const std::size_t n = ends_.size();
        for (std::size_t j = 0; j < n;) {
            const Item& from = cur_[ends_[j].from];
            const std::uint32_t place = from.place + 1;
            Held ends;
            std::uint64_t kept = 0;
            // The least and greatest value one end adds.
            __int128 ends_low = INT64_MAX;
            __int128 ends_high = INT64_MIN;
            // The ends of one walk so far, each read by `read`: one key alone, or the place's keys.
            const auto each_end = [&](auto read) {
                for (; j < n && &cur_[ends_[j].from] == &from; ++j) {
                    if (j + kValueAhead < n) {
                        const End& ahead = ends_[j + kValueAhead];
                        fetch_value(cur_[ahead.from].place + 1, ahead.slot);
                    }
                    const auto value = read(ends_[j].slot);
                    if (!value) return false;
                    if (!*value) continue;
                    ends.add(**value);
                    if (extremes_) {
                        ends_low = std::min(ends_low, total_of(**value));
                        ends_high = std::max(ends_high, total_of(**value));
                    }
                    ++kept;
                }
                return true;
            };
            const auto [first_key, last_key] = keys_at(place);
            const bool read = last_key - first_key == 1
                                  ? each_end([&](std::uint32_t slot) { return key_value(first_key, slot); })
                                  : each_end([&](std::uint32_t slot) { return value_at(place, slot); });
            if (!read) return false;
            // Past the integers in some order of adding, the plain run's order decides.
            const unsigned __int128 walks = from.held.size * kept + ends.size;
            if (walks > static_cast<unsigned __int128>(INT64_MAX)) return false;
            magnitude_ += walks * from.bulk;
            if (magnitude_ > static_cast<unsigned __int128>(INT64_MAX)) return false;
            sum_ += (from.held.total * __int128(kept) + ends.total) * __int128(from.bulk);
            kept_bulk_ += static_cast<unsigned __int128>(kept) * from.bulk;
            if (extremes_ && kept != 0) {
                lowest_ = std::min(lowest_, from.held.total + ends_low);
                highest_ = std::max(highest_, from.held.total + ends_high);
            }
            kept_ += kept;
            positions_ += std::uint64_t(place + 1) * kept;
        }
        ends_.clear();
        return true;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const bool cycles_ = true;
    const bool drops_ = false;  // a walk whose place holds nothing goes no further
    bool extremes_ = false;
    std::vector<std::size_t> reads_;  // !cycles_: where each place's keys begin, then the end
    std::vector<WalkRead> walks_;
    std::vector<value::ResolvedKey> keys_;
    std::vector<std::shared_ptr<const graph::VertexColumn>> columns_;
    std::vector<Item> cur_;
    std::vector<Item> next_;
    std::vector<End> ends_;
    std::uint64_t walked_ = 0;
    std::uint64_t kept_ = 0;       // the path()'s outputs
    std::uint64_t positions_ = 0;  // the unfold()'s
    __int128 sum_ = 0;
    unsigned __int128 magnitude_ = 0;
    unsigned __int128 kept_bulk_ = 0;
    __int128 lowest_ = INT64_MAX;
    __int128 highest_ = INT64_MIN;
};

// A folding barrier's answer as the outcome of the steps a fold starting at `head` covers; none
// where the plain run's checks on the answer fail.
std::optional<executor::StreamOutcome> folded_outcome(TraverserContext& ctx, BarrierFold& barrier,
                                                      const WalkFoldStart& start, StepsAt at, std::size_t head) {
    executor::StreamOutcome outcome;
    if (!finish_fold(ctx, barrier, outcome.batch)) return std::nullopt;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    return outcome;
}

// The sum() of a PathSum or SelectSum fold: the walks' total (none where none was kept) as the
// barrier's answer, the outcome of the steps the fold covers. The path() or select() and the
// step after it each hand on the walks kept, the unfold() `unfolded` values: their checks and
// samples come first.
std::optional<executor::StreamOutcome> summed(TraverserContext& ctx, const PathSummer& summer, BarrierFold& barrier,
                                              const WalkFoldStart& start, StepsAt at, std::size_t head,
                                              std::uint64_t unfolded) {
    if (!within_limits(ctx, summer.kept()) || !within_limits(ctx, unfolded)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    if (!executor::sample_many(ctx, summer.kept()) || !executor::sample_many(ctx, summer.kept()) ||
        !executor::sample_many(ctx, unfolded)) {
        return std::nullopt;
    }
    if (summer.kept() != 0) {
        const auto pushed = barrier.push_stored(ctx, value::ElementProperty::integer(summer.sum()), 1);
        if (!pushed || !pushed->has_value()) return std::nullopt;
    }
    return folded_outcome(ctx, barrier, start, at, head);
}

}  // namespace

std::optional<executor::StreamOutcome> path_sum_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                     const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                     const std::vector<Traverser>& batch) {
    const PathSum& plan = *start.path_sums;
    const auto& path = dynamic_cast<const map_steps::StepPath&>(at[plan.path].map());
    if (path.plan_check()) return std::nullopt;
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    PathSummer summer(ctx, g, path, at, plan.walks);
    std::vector<TraverserValue> before;
    std::vector<std::uint32_t> chain;
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        // The positions the start's path holds already: vertices read as the walks' ends are,
        // else projected as the path() projects them. One holding nothing is left to the plain run.
        chain.clear();
        for (PathRef r = t.path; !r.is_none(); r = ctx.paths.node(r).parent) {
            const auto* at_node = ctx.paths.node(r).value.as<value::tv::Vertex>();
            if (!at_node || !g.is_live(at_node->handle)) {
                chain.clear();
                break;
            }
            chain.push_back(at_node->handle.index);
        }
        PathSummer::Held held;
        std::size_t places = chain.size();
        if (places != 0) {
            for (std::size_t k = 0; k < places; ++k) {
                const auto n = summer.value_at(k, chain[places - 1 - k]);
                if (!n || !*n) return std::nullopt;
                held.add(**n);
            }
        } else {
            before.clear();
            const auto all = path.project_positions(ctx, t.path, before);
            if (!all || !*all || before.empty()) return std::nullopt;
            for (const TraverserValue& p : before) {
                const auto n = PathSummer::integer(p);
                if (!n) return std::nullopt;
                held.add(*n);
            }
            places = before.size();
        }
        if (held.size > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
        summer.start(v->handle.index, std::uint32_t(places - 1), held, t.bulk);
    }
    if (!summer.run()) return std::nullopt;
    // The path() and unfold() outputs, then their samples: one per traverser the path() takes,
    // one per traverser the unfold() takes and one per output of the unfold().
    return summed(ctx, summer, *barrier, start, at, head, summer.positions());
}

// A PathLengths fold over the batch at its loop: the loop and the filters after it run over
// slots with no path, and the lengths the path() would count are summed from each slot's runs;
// none where it does not answer.
[[gnu::noinline]] std::optional<executor::StreamOutcome> path_length_fold(TraverserContext& ctx,
                                                                          const TraversalGraph& g,
                                                                          const WalkFoldStart& start, StepsAt at,
                                                                          std::size_t head,
                                                                          const std::vector<Traverser>& batch) {
    const PathLengths& plan = *start.path_lengths;
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    // Every start's path has one length (the nodes it holds), which its walks add to.
    std::optional<std::uint64_t> first;
    for (const Traverser& t : batch) {
        std::uint64_t nodes = 0;
        for (PathRef r = t.path; !r.is_none(); r = ctx.paths.node(r).parent) ++nodes;
        if (first && *first != nodes) return std::nullopt;
        first = nodes;
    }
    if (!first) return std::nullopt;
    Folder folder(ctx, g);
    if (!folder.start(batch)) return std::nullopt;
    folder.count_runs();
    if (!folder.run(Stage{StageKind::Repeat, 0, plan.repeat.get()}, at)) return std::nullopt;
    for (const Stage& stage : plan.filters) {
        if (!folder.run(stage, at)) return std::nullopt;
    }
    const auto runs = folder.runs();
    const auto walks = folder.units();
    if (!runs || !walks) return std::nullopt;
    unsigned __int128 total = 0;
    for (std::size_t i = 0; i < runs->size(); ++i) {
        total += static_cast<unsigned __int128>(folder.bulk_of(i)) *
                 (*first + static_cast<unsigned __int128>((*runs)[i]) * plan.per_run);
    }
    if (total > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    // The filters' outputs, the path()'s and its count's, each a traverser per walk, and their
    // samples.
    if (!folder.checked(*walks) || !executor::sample_many(ctx, 2 * *walks)) return std::nullopt;
    // The plain run's path nodes, one per walk's end: they must fit the arena, and its bytes the
    // loop's checks.
    const std::uint64_t each = value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0}));
    const unsigned __int128 bytes = static_cast<unsigned __int128>(folder.body_walks()) * each + ctx.paths.bytes();
    if (folder.body_walks() > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size() ||
        bytes > ctx.options.max_materialized_bytes) {
        return std::nullopt;
    }
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    if (*walks != 0) {
        const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(std::int64_t(total)), 1);
        if (!pushed || !pushed->has_value()) return std::nullopt;
    }
    executor::StreamOutcome outcome;
    if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
    ctx.paths.add_bytes(folder.body_walks() * each);
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    return outcome;
}

// A SelectSum fold over the batch at its head: every walk adds what its labelled positions hold
// under their keys, walked breadth first as PathSum walks; none where it does not answer.
[[gnu::noinline]] std::optional<executor::StreamOutcome> select_sum_fold(TraverserContext& ctx,
                                                                         const TraversalGraph& g,
                                                                         const WalkFoldStart& start, StepsAt at,
                                                                         std::size_t head,
                                                                         const std::vector<Traverser>& batch) {
    const SelectSum& plan = *start.select_sums;
    // The select() reads a side effect of a label's name before the path.
    for (const std::string& label : plan.labels) {
        if (!ctx.side_effects.empty() && ctx.side_effects.find(label) != ctx.side_effects.end()) return std::nullopt;
    }
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    PathSummer summer(ctx, g, plan, at);
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        const auto held = summer.value_at(0, v->handle.index);
        if (!held) return std::nullopt;
        summer.start(v->handle.index, 0, held->value_or(PathSummer::Held{}), t.bulk, held->has_value());
    }
    if (!summer.run()) return std::nullopt;
    // The plain run keeps a path node for each start and each walk's end at most once per
    // step it takes: past the arena's room it fails where the fold would not.
    const unsigned __int128 nodes =
        static_cast<unsigned __int128>(batch.size() + summer.walked()) * (plan.select + 1);
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    // The select() keeps a map per walk it keeps, of one entry per label, which the unfold() hands on.
    const unsigned __int128 values = static_cast<unsigned __int128>(summer.kept()) * plan.labels.size();
    if (values > ctx.options.max_traversers) return std::nullopt;
    return summed(ctx, summer, *barrier, start, at, head, std::uint64_t(values));
}

// A labelled math over the batch at its head (physical/labelled_math.hpp): each walk's result
// folded into the barrier in the plain run's order; none where it does not answer.
[[gnu::noinline]] std::optional<executor::StreamOutcome> labelled_math_fold(TraverserContext& ctx,
                                                                            const TraversalGraph& g,
                                                                            const executor::StepCall& call,
                                                                            const WalkFoldStart& start, StepsAt at,
                                                                            std::size_t head,
                                                                            const std::vector<Traverser>& batch) {
    const physical::LabelledMath& plan = *start.labelled_math;
    // The math() reads a side effect of a label's name before the path.
    for (const std::string& label : plan.labels) {
        if (!ctx.side_effects.empty() && ctx.side_effects.find(label) != ctx.side_effects.end()) return std::nullopt;
    }
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    // The starts: the scan's vertices as it finds them (a scan seeded by a batch is the plain
    // run's), or the batch's, each a live vertex of bulk 1.
    Folder folder(ctx, g);
    std::vector<std::uint32_t> slots;
    std::span<const std::uint32_t> starts;
    if (start.scan) {
        if (head != 0 || !batch.empty()) return std::nullopt;
        if (!folder.start_scan(call, start.whole_scan) || !folder.checked(folder.size())) return std::nullopt;
        starts = folder.slots();
    } else {
        slots.reserve(batch.size());
        for (const Traverser& t : batch) {
            const auto* v = t.value.as<value::tv::Vertex>();
            if (!v || t.bulk != 1 || !g.is_live(v->handle)) return std::nullopt;
            slots.push_back(v->handle.index);
        }
        starts = slots;
    }
    const auto run = physical::run_labelled_math(ctx, g, plan, at.list.subspan(head), starts, *barrier,
                                                 [&](std::uint64_t n) { return within_limits(ctx, n); });
    if (!run) return std::nullopt;
    // The plain run keeps a path node for each start and each walk's end at most once per
    // step it takes: past the arena's room it fails where the fold would not.
    const unsigned __int128 nodes = static_cast<unsigned __int128>(starts.size() + run->walked) * (plan.math + 1);
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    if (!within_limits(ctx, run->kept) || !executor::sample_many(ctx, run->kept)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    return folded_outcome(ctx, *barrier, start, at, head);
}


namespace {

// A SackSum fold's sacks merged one walk at a time, where they are not integer sums alone (a
// float sack or value, or a minus, mult or div step): every walk's sack is merged by the sack
// steps after each of its walks, in their order and by the operator's own rules, and the last
// walk's sacks go to the reduction's fold in walk order, the order the plain steps hand them on
// in, each with its walk's bulk: the fold adds or compares them as it would the sack()'s values.
class SackMerger {
 public:
    using Number = numeric::StreamNumber;

    SackMerger(TraverserContext& ctx, const TraversalGraph& g, const SackSum& plan, StepsAt at, BarrierFold& fold)
        : ctx_(ctx), g_(g), plan_(plan), at_(at), fold_(fold) {
        for (const std::uint32_t k : plan.walks) walks_.push_back(at[k].flat_map().as_vertex_walk());
        for (const std::string& name : plan.keys) {
            const value::ResolvedKey key(name);
            keys_.push_back(key);
            columns_.push_back(key.id() != value::kNoKeyId ? physical::held_vertex_column(ctx_, g_, key) : nullptr);
        }
    }

    // A start in `slot` holding the sack `ref`; false where the fold cannot take it.
    bool start(std::uint32_t slot, SackRef ref, std::uint64_t bulk) {
        const auto number = numeric::stored_number(ctx_.sacks.get(ref));
        if (!number || std::isnan(number->as_double())) return false;
        cur_.push_back({slot, ref, bulk, *number});
        return true;
    }

    // Every walk from the starts, the plain run's checks on each walk's output and its deadline
    // samples taken as it takes them; false where the fold cannot answer.
    bool run() {
        if (!merge_after(walks_.size() - 1, true)) return false;
        for (std::size_t k = 0; k < walks_.size(); ++k) {
            const bool last = k + 1 == walks_.size();
            std::uint64_t length = 0;
            if (!walk(k, last, length) || !within_limits(ctx_, length)) return false;
            if (!executor::sample_many(ctx_, length)) return false;
            walked_ += length;
            if (!last) std::swap(cur_, next_);
        }
        return hand_on_block();
    }

    std::uint64_t walked() const { return walked_; }
    std::uint64_t kept() const { return kept_; }
    // Whether a lazy barrier merged: the plain run is bulked from there on.
    bool merged() const { return merged_; }

 private:
    // A walk so far: where it stands, its bulk, its sack and, until a sack step of the fold
    // merges it, the sack's place in the run's sacks (a lazy barrier merges by it).
    struct Item {
        std::uint32_t slot;
        SackRef ref;
        std::uint64_t bulk;
        Number sack;
    };
    using End = WalkEnd;

    // The lazy barriers after walk `k`, over next_ before the walk's sack steps merge it; false
    // where the fold cannot answer (a barrier that may merge walks whose sacks the fold merged
    // already, or the last walk's ends).
    bool merge_after(std::size_t k, bool last) {
        for (const SackSum::Merge& m : plan_.merges) {
            if (m.after != k) continue;
            if (m.sacks_before || last) {
                if (step_barrier::StepLazyBarrier::may_merge(ctx_)) return false;
                continue;
            }
            LazyMerge merged;
            if (!merged.run(ctx_, g_, static_cast<const step_barrier::StepLazyBarrier&>(at_[m.step].flat_barrier()),
                            next_.size(), false, [&](std::size_t i) { return next_[i].slot; },
                            [&](std::size_t i) { return next_[i].bulk; }, [&](std::size_t i) { return next_[i].ref; })) {
                return false;
            }
            if (!merged.firsts.empty()) {
                for (std::size_t j = 0; j < merged.firsts.size(); ++j) {
                    next_[j] = next_[merged.firsts[j]];
                    next_[j].bulk = merged.bulks[j];
                }
                next_.resize(merged.firsts.size());
                merged_ = true;
            }
            if (!within_limits(ctx_, next_.size())) return false;
        }
        return true;
    }

    // What keys_[k] holds on the vertex in `slot`, as the sack step's by() reads it: the outer
    // none where the fold cannot take it (no number), the inner none where it holds nothing.
    std::optional<std::optional<Number>> number_at(std::size_t k, std::uint32_t slot) const {
        if (const graph::VertexColumn* column = columns_[k].get()) {
            const step::support::HeldKey held = step::support::column_held_at(*column, slot);
            switch (held.kind) {
                case step::support::HeldKey::kMissing: return std::optional<Number>();
                case step::support::HeldKey::kInteger: return std::optional<Number>(Number::integer(held.integer));
                case step::support::HeldKey::kFloat: return std::optional<Number>(Number::floating(held.floating));
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(keys_[k]) : nullptr;
        if (!stored) return std::optional<Number>();
        const auto number = numeric::stored_number(*stored);
        if (!number) return std::nullopt;
        return std::optional<Number>(*number);
    }

    void fetch_value(std::size_t k, std::uint32_t slot) const {
        const graph::VertexColumn* column = columns_[k].get();
        if (!column || slot >= column->size()) return;
        base::prefetch(column->floats_only ? static_cast<const void*>(&column->floats[slot]) : column->value_address(slot));
    }

    // The sack steps after walk `k` merging what `slot` holds into `sack`: false where the fold
    // cannot take it (an integer overflow or a division by zero, which fail there; a value no
    // number; a NaN, as the run's sacks hold every NaN with the bits of the first one stored),
    // `kept` false where a key holds nothing (the step drops the walk).
    bool merge(std::size_t k, std::uint32_t slot, Number& sack, bool& kept) const {
        kept = true;
        for (std::size_t j = plan_.reads[k]; j < plan_.reads[k + 1]; ++j) {
            const auto value = number_at(j, slot);
            if (!value) return false;
            if (!*value) {
                kept = false;
                return true;
            }
            const Number& v = **value;
            if (!sack.is_float && !v.is_float) {
                const auto r = value::operator_::integer_result(plan_.ops[j], sack.i, v.i);
                if (!r) return false;
                sack = Number::integer(*r);
            } else {
                const double r = value::operator_::float_result(plan_.ops[j], sack.as_double(), v.as_double());
                if (std::isnan(r)) return false;
                sack = Number::floating(r);
            }
        }
        return true;
    }

    // The walk `k` from every walk so far: into next_, its sacks merged, or for the last walk
    // to the reduction.
    bool walk(std::size_t k, bool last, std::uint64_t& length) {
        next_.clear();
        ends_.clear();
        const VertexWalkStep& w = *walks_[k];
        EdgeLabelTest test(g_, w);
        if (test.none()) return true;
        const bool walked = walk_items_ahead(g_, cur_, w.walk() != Walk::In, w.walk() != Walk::Out, [&](std::size_t i) {
            const Item& item = cur_[i];
            each_walked_entry(g_, w, test, item.slot, [&](const graph::AdjEntry& e) {
                ++length;
                if (last) {
                    ends_.push_back({e.other, std::uint32_t(i)});
                } else {
                    next_.push_back({e.other, item.ref, item.bulk, item.sack});
                }
            });
            return !last || ends_.size() < kEndsAtOnce || take_ends(k);
        });
        if (!walked) return false;
        if (last) return take_ends(k);
        if (!merge_after(k, false)) return false;
        // The sacks of the walks so far at their new ends; a walk dropped goes no further.
        const std::size_t reads = plan_.reads[k];
        const bool fetches = reads != plan_.reads[k + 1];
        std::size_t kept_at = 0;
        for (std::size_t j = 0; j < next_.size(); ++j) {
            if (fetches && j + kValueAhead < next_.size()) fetch_value(reads, next_[j + kValueAhead].slot);
            Item item = next_[j];
            bool kept = false;
            if (!merge(k, item.slot, item.sack, kept)) return false;
            if (kept) next_[kept_at++] = item;
        }
        next_.resize(kept_at);
        return true;
    }

    // The ends gathered, each walk's sack merged and handed to the reduction.
    bool take_ends(std::size_t k) {
        const std::size_t reads = plan_.reads[k];
        const bool fetches = reads != plan_.reads[k + 1];
        const std::size_t n = ends_.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (fetches && j + kValueAhead < n) fetch_value(reads, ends_[j + kValueAhead].slot);
            const Item& from = cur_[ends_[j].from];
            Number sack = from.sack;
            bool kept = false;
            if (!merge(k, ends_[j].slot, sack, kept)) return false;
            if (kept && !hand_on(sack, from.bulk)) return false;
        }
        ends_.clear();
        return true;
    }

    // One sack to the reduction, as the sack fold hands it on: floats of bulk 1 a block at a
    // time where the fold takes them so, each in its place.
    bool hand_on(const Number& sack, std::uint64_t bulk) {
        ++kept_;
        if (sack.is_float && bulk == 1 && (held_ != 0 || fold_.takes_floats())) {
            block_[held_++] = sack.f;
            return held_ < block_.size() || hand_on_block();
        }
        if (!hand_on_block()) return false;
        const auto pushed = fold_.push_stored(
            ctx_, sack.is_float ? value::ElementProperty::floating(sack.f) : value::ElementProperty::integer(sack.i), bulk);
        return pushed && pushed->has_value();
    }

    bool hand_on_block() {
        return held_ == 0 || fold_.push_floats(std::span<const double>(block_.data(), std::exchange(held_, 0)));
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const SackSum& plan_;
    const StepsAt at_;
    BarrierFold& fold_;
    std::vector<const VertexWalkStep*> walks_;
    std::vector<value::ResolvedKey> keys_;
    std::vector<std::shared_ptr<const graph::VertexColumn>> columns_;
    std::vector<Item> cur_;
    std::vector<Item> next_;
    std::vector<End> ends_;
    std::array<double, 512> block_;
    std::size_t held_ = 0;
    std::uint64_t walked_ = 0;
    std::uint64_t kept_ = 0;  // the sack()'s outputs
    bool merged_ = false;
};

// A SackSum fold's checks on what the walks gave (`walked` outputs of the walks in all, `kept`
// of the sack()), then the reduction's answer; none where the plain run could end otherwise.
std::optional<executor::StreamOutcome> sack_fold_outcome(TraverserContext& ctx, BarrierFold& barrier,
                                                         const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                         std::uint64_t walked, std::uint64_t kept) {
    // Each sack step's merges store at most one new sack per traverser it takes; past the room
    // left in the run's sacks the plain run may fail where the fold would not.
    const unsigned __int128 stored = static_cast<unsigned __int128>(walked) * start.sack_sums->keys.size();
    if (stored > ctx.sacks.capacity() - ctx.sacks.size()) return std::nullopt;
    // The sack() output, as long as the walks kept, and its samples.
    if (!within_limits(ctx, kept) || !executor::sample_many(ctx, kept)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    return folded_outcome(ctx, barrier, start, at, head);
}

// A SackSum fold of integer sums over the batch at its first walk: every walk's sack is its
// start's plus the values its positions hold under the sack steps' keys, summed breadth first
// as PathSum sums its paths; none where it does not answer.
std::optional<executor::StreamOutcome> integer_sack_sums(TraverserContext& ctx, const TraversalGraph& g,
                                                         const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                         const std::vector<Traverser>& batch,
                                                         const step_reduce::StepReduce& reduce) {
    const SackSum& plan = *start.sack_sums;
    const std::unique_ptr<BarrierFold> barrier = reduce.fold();
    if (!barrier) return std::nullopt;
    PathSummer summer(ctx, g, plan, at);
    if (reduce.reduction() == step_reduce::Reduction::Min || reduce.reduction() == step_reduce::Reduction::Max) {
        summer.track_extremes();
    }
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        // Integer sacks only; a null sack (no with_sack()) stays null through every sum.
        const value::ElementProperty& sack = ctx.sacks.get(t.sack);
        if (!sack.is_number() || !sack.number().is_int()) return std::nullopt;
        PathSummer::Held held;
        held.add(sack.number().as_int());
        summer.start(v->handle.index, 0, held, t.bulk);
    }
    if (!summer.run()) return std::nullopt;
    if (summer.kept() != 0) {
        const auto push = [&](std::int64_t v, std::uint64_t bulk) {
            const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(v), bulk);
            return pushed && pushed->has_value();
        };
        bool pushed = false;
        switch (reduce.reduction()) {
            case step_reduce::Reduction::Sum: pushed = push(summer.sum(), 1); break;
            case step_reduce::Reduction::Min: pushed = push(summer.lowest(), 1); break;
            case step_reduce::Reduction::Max: pushed = push(summer.highest(), 1); break;
            case step_reduce::Reduction::Mean:
                // The mean adds floats: every partial total stays an exact integer within 2^53, and
                // the rest of the count comes as zeros.
                if (summer.magnitude() > (static_cast<unsigned __int128>(1) << 53) ||
                    summer.kept_bulk() > static_cast<unsigned __int128>(INT64_MAX)) {
                    return std::nullopt;
                }
                pushed = push(summer.sum(), 1) &&
                         (summer.kept_bulk() == 1 || push(0, std::uint64_t(summer.kept_bulk() - 1)));
                break;
            case step_reduce::Reduction::Median: break;
        }
        if (!pushed) return std::nullopt;
    }
    return sack_fold_outcome(ctx, *barrier, start, at, head, summer.walked(), summer.kept());
}

}  // namespace

// A SackSum fold over the batch at its first walk: integer sums added up by walk so far, any
// other sacks merged one walk at a time; none where it does not answer. Out of line, as
// start_read_fold() is.
[[gnu::noinline]] std::optional<executor::StreamOutcome> sack_sum_fold(TraverserContext& ctx,
                                                                       const TraversalGraph& g,
                                                                       const WalkFoldStart& start, StepsAt at,
                                                                       std::size_t head,
                                                                       const std::vector<Traverser>& batch) {
    // A merge operator combines the sacks of traversers a barrier merges; without one only
    // traversers with equal sacks merge, which leaves every integer total as it is.
    if (ctx.sack_operator) return std::nullopt;
    const SackSum& plan = *start.sack_sums;
    const auto* reduce = dynamic_cast<const step_reduce::StepReduce*>(&at[plan.reduce].barrier());
    if (!reduce) return std::nullopt;
    if (plan.sums_only()) {
        // Where a sack or a value is no integer, the sacks are merged one walk at a time instead.
        physical::TicksBack ticks(ctx);
        if (auto folded = integer_sack_sums(ctx, g, start, at, head, batch, *reduce)) {
            ticks.keep();
            return folded;
        }
    }
    const std::unique_ptr<BarrierFold> barrier = reduce->fold();
    if (!barrier) return std::nullopt;
    SackMerger merger(ctx, g, plan, at, *barrier);
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        if (!merger.start(v->handle.index, t.sack, t.bulk)) return std::nullopt;
    }
    if (!merger.run()) return std::nullopt;
    auto folded = sack_fold_outcome(ctx, *barrier, start, at, head, merger.walked(), merger.kept());
    if (folded && merger.merged()) ctx.bulked = true;
    return folded;
}

}  // namespace walk_fold_run
}  // namespace marrowvine::traversal::step::navigation
