// Folds headed by an as() on the walks' starts whose tail reads that label back.

#include "traversal/physical/walk_folder.hpp"

namespace marrowvine::traversal::step::navigation {
namespace walk_fold_run {

namespace {

// The verdicts of a where() that compares the start's read value with an end's and reads
// nothing else, learnt from the real steps and kept per pair of read values over every start
// of a run. A start's value is looked up once (its row); each end's then costs a compare in
// the row's small table, indexed by the value's low bits. A value kept out by another in its
// place is asked of the real steps again.
class PairVerdicts {
 public:
    // What a by(key) reads of a vertex, as far as a verdict goes: nothing, an integer, a float
    // by its bits (each pattern learnt apart, so NaNs and the zeros stay apart too), or a text
    // by its code in the key's column (the column keeps each distinct text once, so equal codes
    // are equal texts; codes are not compared otherwise).
    struct Read {
        enum Kind : std::uint8_t { Missing, Integer, Float, Text };
        Kind kind = Missing;
        std::int64_t v = 0;
        static Read integer(std::int64_t v) { return {Integer, v}; }
        static Read floating(double f) { return {Float, std::bit_cast<std::int64_t>(f)}; }
        static Read text(std::uint16_t code) { return {Text, code}; }
        friend bool operator==(const Read&, const Read&) = default;
        template <class H>
        friend H AbslHashValue(H h, const Read& r) {
            return H::combine(std::move(h), r.kind, r.v);
        }
    };
    struct Row {
        static constexpr std::size_t kWays = 32;
        // Texts of codes below this have a verdict place by code; a key of more texts puts the
        // rest in the ways, so a row stays small.
        static constexpr std::size_t kCodedTexts = 4096;
        struct Entry {
            Read read;
            std::int8_t kept = -1;  // -1: nothing learnt here
        };
        std::array<Entry, kWays> entries{};
        // The verdicts on the values a byte holds, by the byte: what a column of bytes gives
        // is looked up with no compare (-1: nothing learnt; the byte INT8_MIN stays so, as no
        // column holds it).
        std::array<std::int8_t, 256> bytes = filled_bytes();
        // The verdicts on texts by code (-1: nothing learnt), grown as codes are learnt.
        std::vector<std::int8_t> texts;
        std::int8_t missing = -1;  // the verdict on an end without the value
        std::optional<bool> find(const Read& end) const {
            std::int8_t k = -1;
            switch (end.kind) {
                case Read::Missing: k = missing; break;
                case Read::Integer:
                    if (byte_sized(end.v)) {
                        k = bytes[std::uint8_t(end.v)];
                        break;
                    }
                    [[fallthrough]];
                case Read::Float:
                case Read::Text:
                    if (end.kind == Read::Text && std::size_t(end.v) < kCodedTexts) {
                        k = std::size_t(end.v) < texts.size() ? texts[std::size_t(end.v)] : -1;
                        break;
                    }
                    if (const Entry* e = at(end)) k = e->kept;
                    break;
            }
            if (k < 0) return std::nullopt;
            return k != 0;
        }
        void learn(const Read& end, bool kept) {
            switch (end.kind) {
                case Read::Missing: missing = kept; return;
                case Read::Integer:
                    if (byte_sized(end.v)) {
                        bytes[std::uint8_t(end.v)] = kept;
                        return;
                    }
                    break;
                case Read::Float: break;
                case Read::Text:
                    if (std::size_t(end.v) < kCodedTexts) {
                        if (texts.size() <= std::size_t(end.v)) texts.resize(std::size_t(end.v) + 1, -1);
                        texts[std::size_t(end.v)] = kept;
                        return;
                    }
                    break;
            }
            // The value's own way or the first free one of a few after it, else its own again.
            Entry* e = &entries[slot_of(end)];
            for (std::size_t p = 0; p < kProbes; ++p) {
                Entry& next = entries[(slot_of(end) + p) % kWays];
                if (next.kept < 0 || next.read == end) {
                    e = &next;
                    break;
                }
            }
            e->read = end;
            e->kept = kept;
        }

     private:
        static constexpr bool byte_sized(std::int64_t v) { return v > INT8_MIN && v <= INT8_MAX; }
        static std::array<std::int8_t, 256> filled_bytes() {
            std::array<std::int8_t, 256> unknown;
            unknown.fill(-1);
            return unknown;
        }
        // A float's low bits are mostly zero, and near values differ in few bits: the ways are
        // picked by a mix of them all.
        static std::size_t slot_of(const Read& r) {
            std::uint64_t x = static_cast<std::uint64_t>(r.v);
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            return std::size_t((x ^ (x >> 31)) % kWays);
        }
        static constexpr std::size_t kProbes = 4;
        // The way holding a verdict on `r`; null for none.
        const Entry* at(const Read& r) const {
            for (std::size_t p = 0; p < kProbes; ++p) {
                const Entry& e = entries[(slot_of(r) + p) % kWays];
                if (e.kept >= 0 && e.read == r) return &e;
            }
            return nullptr;
        }
    };
    // The row of a start's value; null once as many rows are kept as the run allows. A byte's
    // row is found by the byte, with no hash.
    Row* row(const Read& start) {
        const bool byte = start.kind == Read::Integer && start.v >= INT8_MIN && start.v <= INT8_MAX;
        if (byte && by_byte_[std::uint8_t(start.v)]) return by_byte_[std::uint8_t(start.v)];
        Row* found = nullptr;
        if (const auto at = index_.find(start); at != index_.end()) {
            found = &rows_[at->second];
        } else if (rows_.size() < kRows) {
            index_.emplace(start, rows_.size());
            found = &rows_.emplace_back();
        }
        if (byte) by_byte_[std::uint8_t(start.v)] = found;
        return found;
    }

 private:
    static constexpr std::size_t kRows = 256;
    std::array<Row*, 256> by_byte_{};
    absl::flat_hash_map<Read, std::size_t> index_;
    std::deque<Row> rows_;  // a row stays where it is while others are added
};

// The slot of the start vertex at place `j` of a fold's batch; kNoIndex for any other value.
std::uint32_t start_slot_at(const TraversalGraph& g, const std::vector<Traverser>& batch, std::size_t j) {
    const auto* v = batch[j].value.as<value::tv::Vertex>();
    return v && v->handle.index < g.vertex_slot_count() ? v->handle.index : graph::kNoIndex;
}

// A fold that reads each start's slot, then its arrays (and its value in `column`, where
// given), then through `ends` what it reads of the start's ends, each found through the one
// before: at the start at place `j`, later starts' are asked for, each a shorter way ahead
// than the one it is found through. Only the starts `walked` keeps are asked for.
template <class Ends, class Walked>
void fetch_starts_ahead(const TraversalGraph& g, const std::vector<Traverser>& batch, std::size_t j,
                        std::uint8_t walk_code, const graph::VertexColumn* column, Ends&& ends, Walked&& walked) {
    if (j + kSlotAhead < batch.size()) {
        if (const std::uint32_t ahead = start_slot_at(g, batch, j + kSlotAhead);
            ahead != graph::kNoIndex && walked(ahead)) {
            g.slots().prefetch_vertex_slot(ahead);
        }
    }
    if (j + kArrayAhead < batch.size()) {
        if (const std::uint32_t ahead = start_slot_at(g, batch, j + kArrayAhead);
            ahead != graph::kNoIndex && walked(ahead)) {
            property_prefetch::fetch_edges(g, ahead, walk_code);
            if (column) base::prefetch(column->value_address(ahead));
        }
    }
    if (j + kEndsAhead < batch.size()) {
        if (const std::uint32_t ahead = start_slot_at(g, batch, j + kEndsAhead);
            ahead != graph::kNoIndex && walked(ahead)) {
            ends(ahead);
        }
    }
}

}  // namespace

// A StartRead fold over the batch at its head as(): each start's walks run by a folder of
// their own, the start's labelled value read once by the plain steps, and the ends counted
// (or, for a sum, the start's value taken once per end); none where it does not answer. Out of
// line: inlined into walk_fold(), it moved the code of the other folds there and slowed them.
[[gnu::noinline]] std::optional<executor::StreamOutcome> start_read_fold(TraverserContext& ctx,
                                                                         const TraversalGraph& g,
                                                                         const WalkFoldStart& start, StepsAt at,
                                                                         std::size_t head,
                                                                         const std::vector<Traverser>& batch) {
    const StretchPlan& plan = *start.stretch;
    const StartRead& r = *start.reads;
    PathModeGuard mode_guard(ctx);
    std::unique_ptr<BarrierFold> barrier;
    if (r.sums && !(barrier = at[r.closer].barrier().fold())) return std::nullopt;
    std::optional<value::ResolvedKey> key;
    // Form::Where with no by(): the verdicts on an end that is the start and on one that is not.
    std::int8_t identity_verdicts[2] = {-1, -1};
    if (r.form == StartRead::Form::Where) {
        const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&at[r.read].filter());
        if (!where) return std::nullopt;
        if (!r.by_label) key.emplace(by_key_of(where->by_modulators()));
        if (r.identity && !ctx.side_effects.empty() &&
            (ctx.side_effects.find(r.label) != ctx.side_effects.end() ||
             ctx.side_effects.find(r.end_label) != ctx.side_effects.end())) {
            return std::nullopt;
        }
    }
    // The plain run checks each step's whole output, every start's ends together.
    std::vector<std::uint64_t> lengths(plan.stages.size(), 0);
    std::uint64_t count = 0;
    // The magnitudes of a sum's integers so far (see `bounded` below).
    unsigned __int128 magnitude = 0;
    // Per start, the where() verdict of each integer an end holds and of an end without the
    // key: the by(key) reads nothing else of the end.
    struct Seen {
        std::int64_t v;
        bool kept;
    };
    std::vector<Seen> seen;
    // Where the verdict hangs on the two read values alone: the verdict of each pair of
    // integers (or of a missing value, as none), over every start.
    using Read = PairVerdicts::Read;
    PairVerdicts pairs;
    const auto read_of = [](const value::ElementProperty* stored, Read& out) {
        if (!stored) return out = Read{}, true;
        const value::Number* number = stored->number_if();
        if (!number) return false;
        if (number->is_int()) return out = Read::integer(number->as_int()), true;
        if (number->is_float()) return out = Read::floating(number->as_float()), true;
        return false;
    };
    const auto stored_of = [&](std::uint32_t slot) -> const value::ElementProperty* {
        const value::PropertyMap* props = g.slots().vertex(slot).properties.get();
        return props ? props->get(*key) : nullptr;
    };
    // The key's column, where the store keeps one: what a where() reads of the start and of
    // the ends is read there first.
    const std::shared_ptr<const graph::VertexColumn> column =
        key && key->id() != value::kNoKeyId ? physical::held_vertex_column(ctx, g, *key) : nullptr;
    // The start's read value as read_of() gives it, from the column where it holds the value.
    const auto start_value = [&](std::uint32_t slot, Read& out) {
        if (column) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return out = Read::integer(v), true;
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return out = Read{}, true;
            if (kind == graph::VertexColumn::kText) return out = Read::text(column->codes[slot]), true;
            if (kind == graph::VertexColumn::kFloat) return out = Read::floating(column->float_at(slot)), true;
        }
        return read_of(stored_of(slot), out);
    };
    // A one-label vertex's label as its number: two numbers of one text only learn apart. A
    // vertex of no label or several has none, and each such end goes through the plain steps.
    const auto label_read = [&](std::uint32_t slot, Read& out) {
        const std::uint32_t tag = g.vertex_tag_at(slot);
        if (tag >= graph::kTagReadSlot) return false;
        out = Read::integer(tag);
        return true;
    };
    // What the where() reads of the start, as a row's key.
    const auto start_read_of = [&](std::uint32_t slot, Read& out) {
        return r.by_label ? label_read(slot, out) : start_value(slot, out);
    };
    // select(label).by(key) reads the head's labelled start, the last place of the label on a
    // path where no side effect of that name comes first: the start's value of the key, read
    // from the key's column where it holds it, once one start has been read the plain way (so
    // the step's own checks ran). The as() each start skips would only add a path node: the
    // arena must have room for every start's, as the plain run makes them.
    std::shared_ptr<const graph::VertexColumn> select_column;
    if (r.form == StartRead::Form::Select) {
        const auto* select = dynamic_cast<const map_steps::StepSelect*>(&at[r.read].map());
        if (select && select->pop() == value::Pop::last && select->keys() && select->keys()->size() == 1 &&
            select->by_modulators() && (ctx.side_effects.empty() ||
                                        ctx.side_effects.find(select->keys()->front()) == ctx.side_effects.end()) &&
            std::uint64_t{ctx.paths.size()} + batch.size() <= ctx.paths.capacity()) {
            const value::ResolvedKey by(by_key_of(*select->by_modulators()));
            if (by.id() != value::kNoKeyId) select_column = physical::held_vertex_column(ctx, g, by);
        }
    }
    // One walk from each start with a where() over a column of bytes: a start whose value has
    // a row of verdicts is counted straight from its arrays, each end's verdict looked up by
    // its byte, with no slot list made; a start meeting a value with no verdict yet goes the
    // folder's way, which learns it.
    const VertexWalkStep* only_walk = r.form == StartRead::Form::Where && r.pairwise && plan.stages.size() == 1 &&
                                              plan.stages[0].kind == StageKind::Walk
                                          ? &at.walk(plan.stages[0])
                                          : nullptr;
    // A label number below 128 is its byte, which a row's bytes answer for; a wider one, or
    // none, is a byte no row learns.
    const std::int8_t* end_bytes =
        r.by_label ? (g.vertex_slot_count() ? reinterpret_cast<const std::int8_t*>(g.slots().vertex_label_bytes_from(0))
                                            : nullptr)
        : column && column->values.empty() ? column->bytes.data()
                                           : nullptr;
    std::optional<EdgeLabelTest> only_test;
    if (only_walk && end_bytes) only_test.emplace(g, *only_walk);
    const auto direct_count = [&](const Traverser& t) -> std::optional<bool> {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (t.bulk == 0 || !v || !g.is_live(v->handle)) return false;
        if (map_steps::StepSelect::last_labelled(ctx, t.path, r.label) ||
            map_steps::StepSelect::last_labelled(ctx, t.path, r.end_label)) {
            return false;
        }
        Read start_read;
        if (!start_read_of(v->handle.index, start_read)) return false;
        const PairVerdicts::Row* row = pairs.row(start_read);
        if (!row) return false;
        std::uint64_t ends = 0, kept = 0;
        bool known = true;
        each_walked_entry(g, *only_walk, *only_test, v->handle.index, [&](const graph::AdjEntry& e) {
            const std::int8_t k = row->bytes[std::uint8_t(end_bytes[e.other])];
            ++ends;
            known &= k >= 0;
            kept += k > 0;
        });
        if (!known) return false;
        std::uint64_t weighted = 0;
        // The folder's way samples the deadline once a slot and once an end for the walk, and
        // once an end for the where().
        if (__builtin_add_overflow(lengths[0], ends, &lengths[0]) || !executor::sample_many(ctx, 1 + 2 * ends) ||
            __builtin_mul_overflow(kept, t.bulk, &weighted) || __builtin_add_overflow(count, weighted, &count)) {
            return std::nullopt;
        }
        return true;
    };
    bool read_plainly = false;
    bool merged = false;
    // Form::Where of a middle: the ends of the walk past each middle, in the folder's order.
    std::vector<std::uint64_t> middle_ends;
    Folder folder(ctx, g);
    // A select() reads nothing of the ends: a last walk is counted, not made.
    const bool counted_select =
        r.form == StartRead::Form::Select && plan.stages[plan.stages.size() - 1].kind == StageKind::Walk;
    // One or two walks (with the optimizer's lazy barriers between them), the last along every
    // entry, under a select(): each start's ends are counted straight from its arrays and the
    // kept degrees of the first walk's ends, with no slot list made per start.
    const graph::VertexDegrees* degrees = nullptr;
    std::optional<EdgeLabelTest> first_test;
    const VertexWalkStep* first_walk = nullptr;
    const VertexWalkStep* last_walk = nullptr;
    const std::size_t stage_count = plan.stages.size();
    const bool two_walks =
        stage_count >= 2 && plan.stages[0].kind == StageKind::Walk &&
        std::all_of(plan.stages.begin() + 1, plan.stages.end() - 1,
                    [](const Stage& s) { return s.kind == StageKind::Pass; });
    if (counted_select && (stage_count == 1 || two_walks)) {
        last_walk = &at.walk(plan.stages.back());
        if (EdgeLabelTest(g, *last_walk).all()) degrees = folder.kept_degrees();
        if (degrees && stage_count > 1) {
            first_walk = &at.walk(plan.stages[0]);
            first_test.emplace(g, *first_walk);
        }
    }
    const bool walks_counted = degrees != nullptr;
    // The ends of the walks from `t`, counted with the plain run's lengths and deadline samples
    // as the folder's way takes them; none where the fold declines.
    const auto counted_walks = [&](const Traverser& t) -> std::optional<std::uint64_t> {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (t.bulk == 0 || !v || !g.is_live(v->handle)) return std::nullopt;
        const std::uint32_t start_slot = v->handle.index;
        const bool last_outs = last_walk->walk() != Walk::In;
        const bool last_ins = last_walk->walk() != Walk::Out;
        const auto degree = [&](std::uint32_t slot) { return degree_of(*degrees, slot, last_outs, last_ins); };
        if (!first_walk) {
            const auto ends = degree(start_slot);
            if (!ends || __builtin_add_overflow(lengths[0], *ends, &lengths[0]) ||
                !executor::sample_many(ctx, 1 + *ends)) {
                return std::nullopt;
            }
            return ends;
        }
        std::uint64_t middles = 0, ends = 0;
        bool vacant = false;
        each_walked_entry(g, *first_walk, *first_test, start_slot, [&](const graph::AdjEntry& e) {
            ++middles;
            const auto d = degree(e.other);
            vacant |= !d;
            ends += d.value_or(0);
        });
        // The folder's way samples once a slot and once an end of each walk; a lazy barrier
        // passes the first walk's ends on as they are, bulking the run where there are some.
        if (vacant || !executor::sample_many(ctx, 1 + 2 * middles + ends)) return std::nullopt;
        for (std::size_t k = 0; k + 1 < stage_count; ++k) {
            if (__builtin_add_overflow(lengths[k], middles, &lengths[k])) return std::nullopt;
        }
        if (__builtin_add_overflow(lengths[stage_count - 1], ends, &lengths[stage_count - 1])) return std::nullopt;
        merged = merged || (stage_count > 2 && middles > 0);
        return ends;
    };
    // A start counted straight from its arrays reads its slot, then its arrays, then what the
    // count reads of its ends, each found through the one before: later starts' are asked
    // for ahead, each a shorter way ahead than the one it is found through.
    const bool straight = only_test || walks_counted;
    // Both ways of counting straight start with a walk.
    const std::uint8_t walk_code = straight ? property_prefetch::walk_code(at.walk(plan.stages[0])) : 0;
    const graph::VertexColumn* read_column = only_test ? column.get() : select_column.get();
    const auto fetch_end_reads = [&](std::uint32_t slot) {
        const auto each = [&](AdjRange range) {
            for (std::size_t k = 0; k < range.size() && k < 2 * kSlotAhead; ++k) {
                const std::uint32_t end = range[k].other;
                if (only_test) {
                    base::prefetch(&end_bytes[end]);
                } else if (first_walk) {
                    if (last_walk->walk() != Walk::In) base::prefetch(&degrees->out[end]);
                    if (last_walk->walk() != Walk::Out) base::prefetch(&degrees->in[end]);
                }
            }
        };
        if (walk_code & 1) each(g.out_edges_at(slot));
        if (walk_code & 2) each(g.in_edges_at(slot));
    };
    for (std::size_t j = 0; j < batch.size(); ++j) {
        const Traverser& t = batch[j];
        if (straight) {
            fetch_starts_ahead(g, batch, j, walk_code, read_column, fetch_end_reads, [](std::uint32_t) { return true; });
        }
        if (only_test) {
            const std::optional<bool> counted = direct_count(t);
            if (!counted) return std::nullopt;
            if (*counted) continue;
        }
        std::optional<std::uint64_t> ends;
        if (walks_counted) {
            ends = counted_walks(t);
            if (!ends) return std::nullopt;
        } else {
            folder.restart();
            if (t.bulk == 0 || !folder.start_one(t)) return std::nullopt;
            const std::size_t last = plan.stages.size() - 1;
            for (std::size_t k = 0; k < plan.stages.size() - (counted_select || r.of_middle ? 1 : 0); ++k) {
                // A lazy barrier's merge changes no count and no value the tail reads, only how
                // many copies stand for them: the copies go on unmerged (at least as many as the
                // plain run's, for its limit checks), and the run is bulked from here on as it
                // would be after the merge.
                if (plan.stages[k].kind == StageKind::Pass) {
                    if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
                    merged = merged || folder.size() > 0;
                    continue;
                }
                if (!folder.run(plan.stages[k], at)) return std::nullopt;
                if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
            }
            if (r.of_middle) {
                // The walk past the middles counted, each middle's ends its weight.
                const VertexWalkStep& w = at.walk(plan.stages[last]);
                EdgeLabelTest test(g, w);
                std::uint64_t length = 0;
                middle_ends.clear();
                const bool ok = test.none() ? (middle_ends.assign(folder.size(), 0), true)
                                            : folder.each_count(w, test, [&](std::size_t, std::uint64_t k) {
                                                  middle_ends.push_back(k);
                                                  return !__builtin_add_overflow(length, k, &length);
                                              });
                // As count_walk() samples the walk.
                if (!ok || !executor::sample_many(ctx, folder.size() + length) ||
                    __builtin_add_overflow(lengths[last], length, &lengths[last]) || !folder.weigh(middle_ends)) {
                    return std::nullopt;
                }
                ends = length;
            } else if (counted_select) {
                const auto walked = folder.count_walk(at.walk(plan.stages[last]));
                if (!walked || __builtin_add_overflow(lengths[last], walked->first, &lengths[last])) {
                    return std::nullopt;
                }
                ends = walked->second;
            } else {
                ends = folder.units();
            }
            if (!ends) return std::nullopt;
            merged = merged || folder.merged();
        }
        if (*ends == 0) continue;
        // The start as the head as() labels it, made once it is read: a where() whose verdicts
        // on this start's values are known already reads nothing of it.
        std::optional<Traverser> labelled;
        const auto labelled_start = [&]() -> const Traverser* {
            if (!labelled) {
                Traverser made = t;
                ctx.path_mode = r.head_mode;
                if (!at[0].as().process(ctx, made)) return nullptr;
                labelled.emplace(std::move(made));
            }
            return &*labelled;
        };
        if (r.form == StartRead::Form::Select) {
            std::uint64_t weight = 0;
            if (__builtin_mul_overflow(*ends, t.bulk, &weight)) return std::nullopt;
            // A sum of integers whose magnitudes add up to at most the largest int64 meets no
            // overflow in any order: past that the plain run's order decides, and it runs.
            const auto bounded = [&](std::int64_t v) {
                const unsigned __int128 size =
                    v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
                magnitude += size * weight;
                return magnitude <= static_cast<unsigned __int128>(INT64_MAX);
            };
            if (select_column && read_plainly) {
                const std::uint32_t slot = t.value.as<value::tv::Vertex>()->handle.index;
                if (const std::int32_t v = select_column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                    if (!r.sums) {
                        if (__builtin_add_overflow(count, weight, &count)) return std::nullopt;
                        continue;
                    }
                    if (!bounded(v)) return std::nullopt;
                    const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(v), weight);
                    if (!pushed || !*pushed) return std::nullopt;
                    continue;
                }
                // Nothing to select: the step keeps no traverser.
                if (select_column->kinds[slot] == graph::VertexColumn::kAbsent) continue;
            }
            if (!labelled_start()) return std::nullopt;
            read_plainly = true;
            ctx.path_mode = r.read_mode;
            auto read = at[r.read].map().process_filter(ctx, std::move(*labelled));
            if (!read) return std::nullopt;
            if (!*read) continue;
            if (!r.sums) {
                if (__builtin_add_overflow(count, weight, &count)) return std::nullopt;
                continue;
            }
            // Floats add up differently taken once per start than once per end.
            const auto* computed = (*read)->value.as<value::tv::Computed>();
            const value::Number* number = computed ? computed->value.number_if() : nullptr;
            if (!number || !number->is_int()) return std::nullopt;
            if (!bounded(number->as_int())) return std::nullopt;
            Traverser item = std::move(**read);
            item.bulk = weight;
            if (!barrier->push(ctx, std::move(item))) return std::nullopt;
            continue;
        }
        // The where() on the end in `slot` as the plain steps decide it.
        const auto plain_verdict = [&](std::uint32_t slot) -> std::optional<bool> {
            const Traverser* start_labelled = labelled_start();
            if (!start_labelled) return std::nullopt;
            Traverser probe = *start_labelled;
            probe.value = TraverserValue::vertex(g.vertex_handle_at(slot));
            ctx.path_mode = r.end_mode;
            // (A where() on the ends themselves has no as() before it.)
            if (r.end_as && !at[r.end_as].as().process(ctx, probe)) return std::nullopt;
            ctx.path_mode = r.read_mode;
            const TResult<bool> kept = at[r.read].filter().process(ctx, probe);
            if (!kept) return std::nullopt;
            return *kept;
        };
        if (r.identity) {
            // The verdicts on the start itself and on any other end, learnt from the plain steps
            // once for the run: with both labels new to the start's path and no side effect of
            // either name, the where() compares the start with the end and nothing else.
            if (map_steps::StepSelect::last_labelled(ctx, t.path, r.label) ||
                map_steps::StepSelect::last_labelled(ctx, t.path, r.end_label)) {
                return std::nullopt;
            }
            const std::uint32_t slot = t.value.as<value::tv::Vertex>()->handle.index;
            const auto split = folder.split_at(slot);
            if (!split) return std::nullopt;
            const auto [same, other, another] = *split;
            const auto learnt = [&](std::int8_t& verdict, std::uint32_t end) {
                if (verdict < 0) {
                    const auto kept = plain_verdict(end);
                    if (!kept) return false;
                    verdict = *kept;
                }
                return true;
            };
            std::uint64_t kept = 0, weighted = 0;
            if ((same && !learnt(identity_verdicts[0], slot)) || (other && !learnt(identity_verdicts[1], another)) ||
                __builtin_add_overflow(identity_verdicts[0] > 0 ? same : 0, identity_verdicts[1] > 0 ? other : 0,
                                       &kept) ||
                __builtin_mul_overflow(kept, t.bulk, &weighted) || __builtin_add_overflow(count, weighted, &count)) {
                return std::nullopt;
            }
            continue;
        }
        seen.clear();
        std::optional<bool> missing;
        // The start's own read, where both labels are new to its path (else the where() may
        // read a list of every place holding one).
        Read start_read;
        const bool paired =
            r.pairwise && !map_steps::StepSelect::last_labelled(ctx, t.path, r.label) &&
            !map_steps::StepSelect::last_labelled(ctx, t.path, r.end_label) &&
            start_read_of(t.value.as<value::tv::Vertex>()->handle.index, start_read);
        PairVerdicts::Row* row = paired ? pairs.row(start_read) : nullptr;
        if (r.by_label) {
            const auto label_verdict = [&](std::uint32_t slot) -> std::optional<bool> {
                Read end_read;
                const bool pair = row && label_read(slot, end_read);
                if (pair) {
                    if (const auto found = row->find(end_read)) return *found;
                }
                const std::optional<bool> kept = plain_verdict(slot);
                if (kept && pair) row->learn(end_read, *kept);
                return kept;
            };
            const std::optional<std::uint64_t> kept =
                folder.count_kept_by_label(row ? row->bytes.data() : nullptr, label_verdict);
            std::uint64_t weighted = 0;
            if (!kept || __builtin_mul_overflow(*kept, t.bulk, &weighted) ||
                __builtin_add_overflow(count, weighted, &count)) {
                return std::nullopt;
            }
            continue;
        }
        // `code`: the end's text's code where the column holds it, which is all a row needs of it.
        const auto decide = [&](std::uint32_t slot, const value::ElementProperty* stored,
                                std::optional<std::uint16_t> code) -> std::optional<bool> {
            Read end_read;
            const bool pair = row && (code ? (end_read = Read::text(*code), true) : read_of(stored, end_read));
            if (pair) {
                if (const auto found = row->find(end_read)) return *found;
            }
            const value::Number* number = stored ? stored->number_if() : nullptr;
            const bool integer = number && number->is_int();
            if (!stored && missing) return missing;
            if (integer) {
                for (const Seen& s : seen) {
                    if (s.v == number->as_int()) return s.kept;
                }
            }
            // The plain steps on one end that stands for all ends holding the same.
            const std::optional<bool> kept = plain_verdict(slot);
            if (!kept) return std::nullopt;
            if (pair) row->learn(end_read, *kept);
            if (!stored) {
                missing = *kept;
            } else if (integer && seen.size() < 64) {
                seen.push_back({number->as_int(), *kept});
            }
            return *kept;
        };
        const auto verdict = [&](std::uint32_t slot, const value::ElementProperty* stored) {
            return decide(slot, stored, std::nullopt);
        };
        const auto small = [&](std::uint32_t slot, std::int32_t v) -> std::optional<bool> {
            if (row) {
                if (const auto found = row->find(Read::integer(v))) return *found;
            }
            const auto stored = value::ElementProperty::integer(v);
            return verdict(slot, &stored);
        };
        const auto text = [&](std::uint32_t slot, std::uint16_t code) -> std::optional<bool> {
            if (row) {
                if (const auto found = row->find(Read::text(code))) return *found;
            }
            return decide(slot, &column->texts[code], code);
        };
        const std::optional<std::uint64_t> kept =
            folder.count_kept(*key, column.get(), small, text, verdict, row ? row->bytes.data() : nullptr);
        std::uint64_t weighted = 0;
        if (!kept || __builtin_mul_overflow(*kept, t.bulk, &weighted) ||
            __builtin_add_overflow(count, weighted, &count)) {
            return std::nullopt;
        }
    }
    for (const std::uint64_t length : lengths) {
        if (!within_limits(ctx, length)) return std::nullopt;
    }
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    if (merged) ctx.bulked = true;
    if (barrier) {
        if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
        return outcome;
    }
    if (!fuse_count(ctx, count, outcome)) return std::nullopt;
    return outcome;
}
namespace {


// A StartRead fold's count as the outcome of the steps it stands for, once the plain run's
// checks on them have passed (`merged`: a lazy barrier among them merged, so the run is bulked
// from there on); none where the count fails.
std::optional<executor::StreamOutcome> counted_outcome(TraverserContext& ctx, const WalkFoldStart& start, StepsAt at,
                                                       std::size_t head, bool merged, std::uint64_t count) {
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    if (merged) ctx.bulked = true;
    if (!fuse_count(ctx, count, outcome)) return std::nullopt;
    return outcome;
}

// A StartRead fold of Form::Exists counting the distinct ends the where() keeps over the batch
// at its head as(): every stage runs by the folder for each start, with the plain run's whole
// outputs counted, and each start's ends that are (or are not) the start are marked; none where
// it does not answer.
std::optional<executor::StreamOutcome> distinct_ends_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                          const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                          const std::vector<Traverser>& batch) {
    const std::span<const Stage> stages(start.stretch->stages);
    const StartRead& r = *start.reads;
    std::vector<std::uint64_t> lengths(stages.size(), 0);
    std::vector<std::uint64_t> seen((std::size_t(g.vertex_slot_count()) + 63) / 64, 0);
    std::uint64_t count = 0;
    bool merged = false;
    Folder folder(ctx, g);
    for (const Traverser& t : batch) {
        folder.restart();
        if (t.bulk == 0 || !folder.start_one(t)) return std::nullopt;
        for (std::size_t k = 0; k < stages.size(); ++k) {
            // A lazy barrier's merge changes no end, only how many copies stand for them: the
            // copies go on unmerged, at least as many as the plain run's for its limit checks.
            if (stages[k].kind == StageKind::Pass) {
                merged = merged || folder.size() > 0;
            } else if (!folder.run(stages[k], at)) {
                return std::nullopt;
            }
            if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
        }
        const auto fresh = folder.mark_new(t.value.as<value::tv::Vertex>()->handle.index, r.keep_equal, seen);
        if (!fresh) return std::nullopt;
        count += *fresh;
    }
    // The where()'s output and the dedup()'s are no longer than the last stage's.
    if (!std::all_of(lengths.begin(), lengths.end(), [&](std::uint64_t n) { return within_limits(ctx, n); })) {
        return std::nullopt;
    }
    return counted_outcome(ctx, start, at, head, merged, count);
}

// A StartRead fold of Form::Exists over the batch at its head as(): the stages before the last
// walk run by the folder for each start, the last walk only up to the first end that passes
// the filters after it and the where(), and each start that has one counted once, as dedup()
// keeps the first select() of it; none where it does not answer. The plain run checks each
// step's whole output: the stages before the last walk are counted as they run, and from the
// last walk on the most it would make (its arrays' lengths) is checked, which holds wherever
// the plain run's own output does.
//
// A start that adds nothing to the count of values (its value counted already) is not walked
// where `bounded` and the kept degrees' longest arrays bound its outputs: it adds those bounds
// to the outputs checked. Where the bounds do not pass the checks, the fold runs again walking
// every start. One loop per kind of count, each with no test of the others'.
template <StartRead::Counts kCounts>
[[gnu::noinline]] std::optional<executor::StreamOutcome> start_exists_fold(TraverserContext& ctx,
                                                                           const TraversalGraph& g,
                                                                           const WalkFoldStart& start, StepsAt at,
                                                                           std::size_t head,
                                                                           const std::vector<Traverser>& batch,
                                                                           bool bounded = true) {
    const std::span<const Stage> stages(start.stretch->stages);
    const StartRead& r = *start.reads;
    std::size_t last = stages.size() - 1;
    while (stages[last].kind != StageKind::Walk) --last;
    std::vector<std::uint64_t> lengths(last, 0);
    // What the last walk, the filters after it, the where() and the select() make at most.
    std::uint64_t ends = 0;
    std::uint64_t count = 0;
    bool merged = false;
    Folder folder(ctx, g);
    const graph::VertexDegrees* degrees = folder.kept_degrees();
    // The slots counted (the starts', or the middles'), or the values the select() reads.
    absl::flat_hash_set<std::uint32_t> counted;
    counted.reserve(batch.size());
    std::shared_ptr<const graph::VertexColumn> column;
    std::optional<DistinctColumnValues> values;
    if constexpr (kCounts == StartRead::Counts::Values) {
        const value::ResolvedKey key(r.select_key);
        if (key.id() == value::kNoKeyId || !(column = physical::held_vertex_column(ctx, g, key))) return std::nullopt;
        values.emplace(*column);
    }
    // The middles, each start's in turn, and a mark per slot for those counted: there are many
    // more of them than starts.
    std::vector<std::uint32_t> middles;
    std::vector<std::uint64_t> counted_middles;
    if constexpr (kCounts == StartRead::Counts::Middles) {
        counted_middles.assign((std::size_t(g.vertex_slot_count()) + 63) / 64, 0);
    }
    // The most each stage up to the last walk gives one start, by the longest arrays; none
    // counted so far. A lazy barrier's merge is noted by the first start that reaches it.
    std::vector<std::uint64_t> most_of_one;
    bool bounds_taken = false;
    // Starts given again are few where the starts themselves are counted: asking the count
    // before each costs more than it saves there.
    if (kCounts == StartRead::Counts::Values && bounded && degrees) {
        std::uint64_t most = 1;
        for (std::size_t k = 0; k <= last; ++k) {
            if (stages[k].kind == StageKind::Walk) {
                const VertexWalkStep& w = at.walk(stages[k]);
                most = base::sat_mul(most, degrees->longest.of(w.walk() != Walk::In, w.walk() != Walk::Out));
            }
            most_of_one.push_back(most);
        }
    }
    const bool passes_before_last = std::any_of(stages.begin(), stages.begin() + std::ptrdiff_t(last),
                                                [](const Stage& s) { return s.kind == StageKind::Pass; });
    const VertexWalkStep& first_walk = at.walk(stages[0]);
    const VertexWalkStep& last_walk = at.walk(stages[last]);
    EdgeLabelTest first_test(g, first_walk);
    EdgeLabelTest last_test(g, last_walk);
    const std::uint8_t walk_code = property_prefetch::walk_code(first_walk);
    const std::uint8_t last_code = property_prefetch::walk_code(last_walk);
    // The first end of a start's first walk, where it has one: with walks alone between, the
    // last walk's arrays are read from there first.
    const auto first_end = [&](std::uint32_t slot) -> std::uint32_t {
        if (first_test.none()) return graph::kNoIndex;
        for (const AdjRange range : {walk_code & 1 ? g.out_edges_at(slot) : AdjRange(),
                                     walk_code & 2 ? g.in_edges_at(slot) : AdjRange()}) {
            for (const graph::AdjEntry& e : range) {
                if (first_test.all() || first_test.pass(e)) return e.other;
            }
        }
        return graph::kNoIndex;
    };
    // What the bound reads of a start's first walk's ends: their kept degrees, or their slots.
    const auto fetch_ends = [&](std::uint32_t slot) {
        for (const AdjRange range : {walk_code & 1 ? g.out_edges_at(slot) : AdjRange(),
                                     walk_code & 2 ? g.in_edges_at(slot) : AdjRange()}) {
            for (std::size_t k = 0; k < range.size() && k < 2 * kSlotAhead; ++k) {
                const std::uint32_t end = range[k].other;
                // Each middle vertex's arrays are read from its slot.
                if (!degrees || kCounts == StartRead::Counts::Middles) g.slots().prefetch_vertex_slot(end);
                if (!degrees) continue;
                if (last_code & 1) base::prefetch(&degrees->out[end]);
                if (last_code & 2) base::prefetch(&degrees->in[end]);
            }
        }
        if (degrees) {
            if (const std::uint32_t end = first_end(slot); end != graph::kNoIndex) g.slots().prefetch_vertex_slot(end);
        }
    };
    // Whether the start in `slot` is walked, as far as the count so far tells: one it holds
    // already is not, where bounded.
    const auto walked = [&](std::uint32_t slot) {
        if (kCounts != StartRead::Counts::Values || most_of_one.empty()) return true;
        const std::optional<bool> held = values->holds(slot);
        return !held || !*held;
    };
    for (std::size_t j = 0; j < batch.size(); ++j) {
        // What walked() reads of a start, before any of the fetches ahead ask it.
        if (values && j + 2 * kSlotAhead < batch.size()) {
            if (const std::uint32_t ahead = start_slot_at(g, batch, j + 2 * kSlotAhead); ahead != graph::kNoIndex) {
                prefetch_held(*column, ahead, true);
            }
        }
        fetch_starts_ahead(g, batch, j, walk_code, nullptr, fetch_ends, walked);
        // The last walk's first arrays, once the first end's slot has come in.
        if (j + kEndsAhead / 2 < batch.size()) {
            if (const std::uint32_t ahead = start_slot_at(g, batch, j + kEndsAhead / 2);
                ahead != graph::kNoIndex && walked(ahead)) {
                if (const std::uint32_t end = first_end(ahead); end != graph::kNoIndex) {
                    property_prefetch::fetch_edges(g, end, last_code);
                }
            }
        }
        const Traverser& t = batch[j];
        folder.restart();
        if (t.bulk == 0 || !folder.start_one(t)) return std::nullopt;
        const std::uint32_t slot = t.value.as<value::tv::Vertex>()->handle.index;
        if (kCounts == StartRead::Counts::Values && !most_of_one.empty() && (merged || !passes_before_last)) {
            const std::optional<bool> adds_nothing = values->holds(slot);
            if (!adds_nothing) return std::nullopt;
            if (*adds_nothing) {
                for (std::size_t k = 0; k < last; ++k) lengths[k] = base::sat_add(lengths[k], most_of_one[k]);
                ends = base::sat_add(ends, most_of_one[last]);
                bounds_taken = true;
                continue;
            }
        }
        for (std::size_t k = 0; k < last; ++k) {
            // A lazy barrier's merge changes no end, only how many copies stand for them: the
            // copies go on unmerged, at least as many as the plain run's for its limit checks.
            if (stages[k].kind == StageKind::Pass) {
                merged = merged || folder.size() > 0;
            } else if (!folder.run(stages[k], at)) {
                return std::nullopt;
            }
            if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
        }
        const auto most = folder.ends_at_most(at.walk(stages[last]), degrees);
        if (!most || __builtin_add_overflow(ends, *most, &ends)) return std::nullopt;
        if constexpr (kCounts == StartRead::Counts::Middles) {
            // Each middle vertex goes on alone, tested against its own start or itself.
            folder.copy_slots(middles);
            for (std::size_t k = 0; k < middles.size(); ++k) {
                if (k + 2 < middles.size()) property_prefetch::fetch_edges(g, middles[k + 2], last_code);
                const std::uint32_t middle = middles[k];
                std::uint64_t& word = counted_middles[middle >> 6];
                const std::uint64_t bit = std::uint64_t{1} << (middle & 63);
                if (word & bit) continue;
                const std::uint32_t against = r.tests_middle ? middle : slot;
                folder.restart();
                folder.start_slot(middle);
                const auto found = folder.any_end(stages.subspan(last), at, last_test, [&](std::uint32_t end) {
                    return r.end_test == 0 || (end == against) == r.keep_equal;
                });
                if (!found) return std::nullopt;
                if (*found) {
                    word |= bit;
                    ++count;
                }
            }
            continue;
        }
        if constexpr (kCounts == StartRead::Counts::Values) {
            // A start without the key gives the select() nothing.
            const auto held = values->holds(slot);
            if (!held) return std::nullopt;
            if (*held) continue;
        } else if (counted.contains(slot)) {
            continue;
        }
        const auto found = folder.any_end(stages.subspan(last), at, last_test, [&](std::uint32_t end) {
            return r.end_test == 0 || (end == slot) == r.keep_equal;
        });
        if (!found) return std::nullopt;
        if (*found) {
            if constexpr (kCounts == StartRead::Counts::Values) {
                values->insert(slot);
            } else {
                counted.insert(slot);
            }
            ++count;
        }
    }
    const bool fits = std::all_of(lengths.begin(), lengths.end(), [&](std::uint64_t n) { return within_limits(ctx, n); });
    if (!fits || !within_limits(ctx, ends)) {
        if (bounds_taken) return start_exists_fold<kCounts>(ctx, g, start, at, head, batch, false);
        return std::nullopt;
    }
    return counted_outcome(ctx, start, at, head, merged, count);
}

}  // namespace

// A StartRead fold of Form::Exists, by what it counts.
std::optional<executor::StreamOutcome> exists_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                   const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                   const std::vector<Traverser>& batch) {
    const StartRead& r = *start.reads;
    // select() reads a side effect of the label's name before the path.
    if (!ctx.side_effects.empty() && (ctx.side_effects.find(r.label) != ctx.side_effects.end() ||
                                      (!r.middle.empty() && ctx.side_effects.find(r.middle) != ctx.side_effects.end()))) {
        return std::nullopt;
    }
    using C = StartRead::Counts;
    switch (r.counts) {
        case C::Starts: return start_exists_fold<C::Starts>(ctx, g, start, at, head, batch);
        case C::Values: return start_exists_fold<C::Values>(ctx, g, start, at, head, batch);
        case C::Middles: return start_exists_fold<C::Middles>(ctx, g, start, at, head, batch);
        case C::Ends: return distinct_ends_fold(ctx, g, start, at, head, batch);
    }
    return std::nullopt;
}

}  // namespace walk_fold_run
}  // namespace marrowvine::traversal::step::navigation
