#include "traversal/step/flatbarrier_steps/step_dedup.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include <absl/container/flat_hash_set.h>

#include "base/internal_fault.hpp"
#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/optimizer/path_analysis.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/literal_values.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/slot_keep.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {
namespace step_dedup {

using step::support::by_traversal;
using step::support::fetch_by;

void StepDedup::fmt(std::string& out) const {
    out += "dedup(";
    if (!labels_.empty()) out += literal::join_cut(labels_);
    out += ')';
    for (const auto& by : by_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

bool StepDedup::push_modulator_by(By by, std::string_view) {
    const bool had_one = !by_.empty();
    ++by_check_.by_count;
    if (const char* reason = projection_refusal(by, "an order or Count is not a projection dedup() can key by")) {
        by_check_.reject(reason);
    } else if (had_one) {
        by_check_.reject("dedup() takes a single by()");
    }
    by_.push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepDedup::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : by_) {
        if (AnonymousTraversal* child = by_traversal(by)) out.push_back(child);
    }
    return out;
}

PathRequirement StepDedup::path_requirement() const {
    if (labels_.empty()) return PathRequirement::none();
    return PathRequirement::with_labels(SmallLabelSet::make(labels_));
}

PathRequirement StepDedup::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) {
    PathRequirement need = PathRequirement::none();
    for (AnonymousTraversal* child : child_traversals_mut()) {
        need = PathRequirement::union_(need, child->analyze_paths(analysis, PathRequirement::none()));
    }
    return need;
}

namespace {

// The most recent value of the path labelled `label`, or null.
const TraverserValue* labelled_value(const TraverserContext& ctx, PathRef path, std::string_view label) {
    const auto& arena = ctx.paths;
    for (PathRef ref = path; !ref.is_none() && ref.index < arena.size(); ref = arena.node(ref).parent) {
        const auto& node = arena.node(ref);
        if (!node.labels) continue;
        for (const auto& l : *node.labels) {
            if (l.view() == label) return &node.value;
        }
    }
    return nullptr;
}

}  // namespace

TResult<std::optional<DedupKey>> StepDedup::key_of(TraverserContext& ctx, const Traverser& t) const {
    const auto& g = ctx.reader();
    const By* by1 = by_.empty() ? nullptr : &by_.front();
    const auto key_for = [&](const Traverser& subject) -> TResult<std::optional<DedupKey>> {
        if (!by1) {
            auto k = DedupKey::of(g, subject.value);
            if (!k) return std::unexpected(std::move(k.error()));
            return std::optional<DedupKey>(std::move(*k));
        }
        auto projected = fetch_by(ctx, subject, *by1);
        if (!projected) return std::unexpected(std::move(projected.error()));
        if (!*projected) return std::optional<DedupKey>();
        auto k = DedupKey::of(g, **projected);
        if (!k) return std::unexpected(std::move(k.error()));
        return std::optional<DedupKey>(std::move(*k));
    };
    if (labels_.empty()) return key_for(t);
    if (t.path.is_none()) return std::optional<DedupKey>();
    std::vector<DedupKey> parts;
    parts.reserve(labels_.size());
    for (const auto& label : labels_) {
        const TraverserValue* v = labelled_value(ctx, t.path, label);
        if (!v) return std::optional<DedupKey>();
        auto part = key_for(Traverser::fresh(*v, ctx.initial_sack));
        if (!part) return part;
        if (!*part) return std::optional<DedupKey>();
        parts.push_back(std::move(**part));
    }
    return std::optional<DedupKey>(DedupKey::tuple(std::move(parts)));
}

namespace {

// Batch-mode seen keys. Elements are looked up by slot index in dense tables of
// the first generation seen there, which costs far less than hashing when a
// large batch revisits the same elements; every other key, and an element whose
// index lies beyond the tables' bound or whose generation differs from the one
// recorded, goes to the hash set. A table spans the store's slots when the batch
// is large enough to pay for it, else a few times the batch.
class BatchSeen {
 public:
    BatchSeen(std::size_t batch, const graph::TraversalGraph* store)
        : vertex_bound_(bound(batch, store ? store->vertex_slot_count() : 0)),
          edge_bound_(bound(batch, store ? store->edge_slot_count() : 0)) {}

    // True when the key was not seen before.
    bool insert(DedupKey key) {
        const auto tag = key.tag();
        if (tag == DedupKey::Tag::Vertex || tag == DedupKey::Tag::Edge) {
            const auto [index, generation] = key.handle();
            if (const auto fresh = element(tag == DedupKey::Tag::Vertex, index, generation)) return *fresh;
        }
        if (others_.empty()) others_.reserve(64);
        return others_.insert(std::move(key)).second;
    }

    // The same for an element handle, without building its key.
    bool insert_vertex(value::VertexHandle h) {
        if (const auto fresh = element(true, h.index, h.generation)) return *fresh;
        return insert(DedupKey::vertex(h));
    }
    // Fetches ahead the table entry a later insert_vertex(h) reads.
    void prefetch_vertex(value::VertexHandle h) const {
        if (h.index < vertices_.size()) base::prefetch(&vertices_[h.index]);
    }
    bool insert_edge(value::EdgeHandle h) {
        if (const auto fresh = element(false, h.index, h.generation)) return *fresh;
        return insert(DedupKey::edge(h));
    }

 private:
    static std::size_t bound(std::size_t batch, std::size_t slots) {
        const std::size_t small = 4 * batch + 1024;
        return std::max(small, std::min(slots, 16 * batch));
    }

    // Whether the element is new, by the dense table; none when the table cannot tell.
    std::optional<bool> element(bool is_vertex, std::uint32_t index, std::uint32_t generation) {
        auto& gens = is_vertex ? vertices_ : edges_;
        const std::size_t limit = is_vertex ? vertex_bound_ : edge_bound_;
        if (generation == 0 || index >= limit) return std::nullopt;
        // Made whole at first use: its size is bounded by the batch's.
        if (gens.empty()) gens.assign(limit, 0);
        std::uint32_t& seen = gens[index];
        if (seen == 0) {
            seen = generation;
            return true;
        }
        if (seen == generation) return false;
        return std::nullopt;
    }

    std::size_t vertex_bound_;
    std::size_t edge_bound_;
    std::vector<std::uint32_t> vertices_;
    std::vector<std::uint32_t> edges_;
    DedupKeySet others_;
};

}  // namespace

// The integers, floats and texts of a by(key) whose keys the seen set already
// holds, as met in one call: a value met again is told from these without
// building its key or hashing it into the set. The set alone decides the first
// meeting, so a value another traverser keyed the general way counts there.
class KnownValues {
 public:
    // Whether the held value is new to `seen`, whose insert(DedupKey) says so.
    template <class Seen>
    bool insert(Seen& seen, const step::support::HeldKey& held) {
        using step::support::HeldKey;
        switch (held.kind) {
            case HeldKey::kInteger:
                if (!ints_.insert(held.integer).second) return false;
                return seen.insert(DedupKey::of_value(value::ElementProperty::integer(held.integer)));
            case HeldKey::kFloat: {
                // Equal floats share one entry: every NaN one, and -0.0 with 0.0.
                const double x = std::isnan(held.floating) ? std::nan("") : held.floating == 0 ? 0.0 : held.floating;
                if (!floats_.insert(std::bit_cast<std::uint64_t>(x)).second) return false;
                return seen.insert(DedupKey::of_value(value::ElementProperty::floating(held.floating)));
            }
            case HeldKey::kText:
                if (held.code >= 0) {
                    if (codes_.size() <= std::size_t(held.code)) codes_.resize(std::size_t(held.code) + 1, 0);
                    if (codes_[std::size_t(held.code)]) return false;
                    codes_[std::size_t(held.code)] = 1;
                } else if (!texts_.insert(held.stored->str().view()).second) {
                    return false;
                }
                return seen.insert(DedupKey::of_value(*held.stored));
            default: break;
        }
        throw InternalFault("a held key without a value of its own");
    }

 private:
    absl::flat_hash_set<std::int64_t> ints_;
    absl::flat_hash_set<std::uint64_t> floats_;
    // Views of texts in the store or its column, which stay put through the call.
    absl::flat_hash_set<std::string_view> texts_;
    std::vector<std::uint8_t> codes_;
};

namespace {

// The stored values values() yields of the store's vertices (lazy property references),
// read in place under the first few keys met: told new or seen by KnownValues.
class ValueReads {
 public:
    ValueReads(const TraverserContext& ctx, std::size_t batch)
        : refs_(ctx.graph.store(), ctx.column_keys != nullptr, batch) {}

    // Whether the value is new to `seen`; none where the general key must tell.
    template <class Seen>
    std::optional<bool> insert(Seen& seen, const TraverserValue& v) {
        using step::support::HeldKey;
        auto held = refs_.read(v);
        if (!held || held->first.kind == HeldKey::kMissing || held->first.kind == HeldKey::kOther) return std::nullopt;
        // The codes told apart are the first key's column's: another key's text is told by itself.
        if (held->second != 0) held->first.code = -1;
        return known_.insert(seen, held->first);
    }
    void prefetch(const TraverserValue& v) { refs_.prefetch(v); }

 private:
    step::support::ReferencedKey refs_;
    KnownValues known_;
};

// The labels met in one call, by number: a label met before is told by its number alone; its
// first meeting puts the label's text, the general key, into the seen keys, so that a text
// another traverser keyed the general way counts.
class LabelsMet {
 public:
    // Whether the label numbered `number` is new to `seen`, whose insert(DedupKey) says so.
    template <class Seen>
    bool insert(Seen& seen, const step::support::StoredLabel& labels, std::uint32_t number) {
        bool first;
        if (number < kDense) {
            if (met_.size() <= number) met_.resize(std::size_t(number) + 1, 0);
            first = met_[number] == 0;
            met_[number] = 1;
        } else {
            first = met_wide_.insert(number).second;
        }
        return first && seen.insert(DedupKey::of_value(value::ElementProperty::string(labels.text(number))));
    }

 private:
    // Label numbers are dense; a number past this bound is kept in the set.
    static constexpr std::uint32_t kDense = 1u << 16;
    std::vector<std::uint8_t> met_;
    absl::flat_hash_set<std::uint32_t> met_wide_;
};

// The labels label() yields of the store's elements (lazy references to their "label"), told
// by number as dedup().by(T.label) tells them. None where the general key must tell: a removed
// element (which it refuses), one without labels, or any other value.
class LabelReads {
 public:
    explicit LabelReads(const graph::TraversalGraph* store) {
        if (store) labels_.emplace(*store);
    }

    template <class Seen>
    std::optional<bool> insert(Seen& seen, const TraverserValue& v) {
        const step::support::HeldLabel held = read(v);
        if (held.kind != step::support::HeldLabel::kNumber) return std::nullopt;
        return met_.insert(seen, *labels_, held.number);
    }
    void prefetch(const TraverserValue& v) const {
        if (const auto* p = v.as<value::tv::VertexProperty>(); p && labels_ && is_label(*p)) {
            labels_->prefetch_vertex(p->owner.index);
        }
    }

 private:
    template <class P>
    static bool is_label(const P& p) {
        return p.lazy_value && p.key.view() == "label";
    }
    step::support::HeldLabel read(const TraverserValue& v) const {
        if (labels_) {
            if (const auto* p = v.as<value::tv::VertexProperty>(); p && is_label(*p)) return labels_->read(p->owner);
            if (const auto* p = v.as<value::tv::EdgeProperty>(); p && is_label(*p)) return labels_->read(p->owner);
        }
        return {};
    }

    std::optional<step::support::StoredLabel> labels_;
    LabelsMet met_;
};

// The traversers a pass keeps, each of bulk 1, closing up in the batch they came in.
class KeptInPlace {
 public:
    explicit KeptInPlace(std::vector<Traverser>& batch) : batch_(batch) {}
    void keep(std::size_t i) {
        Traverser& t = batch_[i];
        t.bulk = 1;
        if (kept_ != i) batch_[kept_] = std::move(t);
        ++kept_;
    }
    std::vector<Traverser> finish() {
        batch_.erase(batch_.begin() + std::ptrdiff_t(kept_), batch_.end());
        return std::move(batch_);
    }

 private:
    std::vector<Traverser>& batch_;
    std::size_t kept_ = 0;
};

// How far ahead of the traverser keyed a by(key) asks for what its key reads.
constexpr std::size_t kKeyAhead = 16;

}  // namespace

namespace {

// What an in-place read tells of one traverser's key.
enum class InPlace : std::uint8_t {
    kDrop,     // it has none
    kFresh,    // one not seen before
    kRepeat,   // one seen before
    kGeneral,  // the read cannot tell: key_of keys it
};

// The traversers whose keys are new, each told by `read(batch, i)` where it can be and
// keyed as key_of keys it where not, in the batch they came in.
template <class Seen, class Read, class KeyOf>
TResult<std::vector<Traverser>> keep_new_keys(std::vector<Traverser>& batch, Seen& seen, Read read, KeyOf key_of) {
    KeptInPlace kept(batch);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        InPlace told = read(batch, i);
        if (told == InPlace::kGeneral) {
            auto k = key_of(batch[i]);
            if (!k) return std::unexpected(std::move(k.error()));
            if (!*k) continue;
            told = seen.insert(std::move(**k)) ? InPlace::kFresh : InPlace::kRepeat;
        }
        if (told == InPlace::kFresh) kept.keep(i);
    }
    return kept.finish();
}

}  // namespace

// dedup().by(key) over the store's elements: each vertex's or edge's value is read in
// place (a vertex's from the key's column when the store keeps one and the column key
// read is open for the step), and a repeated integer, float or text is told without a
// key; any other traverser or value is keyed as key_of keys it. Answers as the plain
// pass does, in the same order.
template <class Seen>
TResult<std::vector<Traverser>> StepDedup::keyed_by_stored(TraverserContext& ctx, std::vector<Traverser> batch,
                                                           Seen& seen) const {
    using step::support::HeldKey;
    const auto& key = *by_.front().as<By::Property>();
    step::support::StoredKey stored(*ctx.graph.store(), key.key);
    if (ctx.column_keys) stored.take_column(batch.size());
    const auto ahead = stored.has_column() ? std::optional<property_prefetch::Ahead>()
                                           : property_prefetch::Ahead::for_by(ctx.graph, by_.front());
    KnownValues known;
    const auto read = [&](const std::vector<Traverser>& b, std::size_t i) {
        if (i + kKeyAhead < b.size()) {
            const TraverserValue& next = b[i + kKeyAhead].value;
            if (const auto* e = next.as<value::tv::Edge>()) {
                stored.prefetch_edge(e->handle.index);
            } else if (!ahead) {
                if (const auto* v = next.as<value::tv::Vertex>()) stored.prefetch_held(v->handle.index);
            }
        }
        if (ahead) ahead->at(b, i);
        const TraverserValue& value = b[i].value;
        HeldKey held;
        if (const auto* v = value.as<value::tv::Vertex>()) {
            held = stored.read(v->handle);
        } else if (const auto* e = value.as<value::tv::Edge>()) {
            held = stored.read(e->handle);
        } else {
            return InPlace::kGeneral;
        }
        if (held.kind == HeldKey::kMissing) return InPlace::kDrop;
        if (held.kind == HeldKey::kOther) return InPlace::kGeneral;
        return known.insert(seen, held) ? InPlace::kFresh : InPlace::kRepeat;
    };
    return keep_new_keys(batch, seen, read, [&](const Traverser& t) { return key_of(ctx, t); });
}

// dedup().by(T.label) over the store's elements: each element's first label is read by
// number (a vertex's from the label bytes), and a label met before is told by its number
// alone; its first meeting puts the label's text into the seen keys, so that a text
// another traverser keyed the general way counts. A removed element, and any other
// value, is keyed as key_of keys it (which refuses the removed one).
template <class Seen>
TResult<std::vector<Traverser>> StepDedup::keyed_by_label(TraverserContext& ctx, std::vector<Traverser> batch,
                                                          Seen& seen) const {
    using step::support::HeldLabel;
    const step::support::StoredLabel labels(*ctx.graph.store());
    LabelsMet met;
    const auto read = [&](const std::vector<Traverser>& b, std::size_t i) {
        if (i + kKeyAhead < b.size()) labels.prefetch(b[i + kKeyAhead].value);
        const HeldLabel held = labels.read(b[i].value);
        if (held.kind == HeldLabel::kNone) return InPlace::kDrop;
        if (held.kind == HeldLabel::kGone) return InPlace::kGeneral;
        return met.insert(seen, labels, held.number) ? InPlace::kFresh : InPlace::kRepeat;
    };
    return keep_new_keys(batch, seen, read, [&](const Traverser& t) { return key_of(ctx, t); });
}

TResult<std::vector<Traverser>> StepDedup::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    if (auto e = by_check_.check("dedup")) return std::unexpected(std::move(*e));
    const bool loop_mode = ctx.in_repeat && !ctx.loop_frames.empty();
    if (by_.empty() && labels_.empty() && !loop_mode) {
        // Keyed by the value itself: elements by handle, straight from the
        // traverser; the kept traversers close up in the batch they came in.
        BatchSeen seen(batch.size(), ctx.graph.store());
        const auto& g = ctx.reader();
        KeptInPlace kept(batch);
        // The values values() yields of the store's vertices, read where they lie under the
        // first few keys met (from their columns where the column key read is open for the
        // step): a repeated integer, float or text is told by its raw value alone.
        ValueReads values(ctx, batch.size());
        // The labels label() yields, told by number.
        LabelReads labels(ctx.graph.store());
        constexpr std::size_t kAhead = 16;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (i + kAhead < batch.size()) {
                const TraverserValue& next = batch[i + kAhead].value;
                if (const auto* v = next.as<value::tv::Vertex>()) seen.prefetch_vertex(v->handle);
                values.prefetch(next);
                labels.prefetch(next);
            }
            Traverser& t = batch[i];
            bool fresh;
            if (const auto* v = t.value.as<value::tv::Vertex>()) {
                fresh = seen.insert_vertex(v->handle);
            } else if (const auto* e = t.value.as<value::tv::Edge>()) {
                fresh = seen.insert_edge(e->handle);
            } else if (const auto told = values.insert(seen, t.value)) {
                fresh = *told;
            } else if (const auto label = labels.insert(seen, t.value)) {
                fresh = *label;
            } else {
                auto k = DedupKey::of(g, t.value);
                if (!k) return std::unexpected(std::move(k.error()));
                fresh = seen.insert(std::move(*k));
            }
            if (fresh) kept.keep(i);
        }
        return kept.finish();
    }
    const bool by_stored_key = labels_.empty() && by_.size() == 1 && by_.front().as<By::Property>() &&
                               ctx.graph.store();
    const bool by_stored_label = labels_.empty() && by_.size() == 1 && by_.front().as<By::Label>() &&
                                 ctx.graph.store();
    std::vector<Traverser> out;
    out.reserve(batch.size());
    const auto pass = [&](auto& seen) -> Status {
        for (auto& t : batch) {
            auto k = key_of(ctx, t);
            if (!k) return std::unexpected(std::move(k.error()));
            if (!*k) continue;
            if (!seen.insert(std::move(**k))) continue;
            t.bulk = 1;
            out.push_back(std::move(t));
        }
        return {};
    };
    if (loop_mode) {
        // Loop mode: the innermost frame remembers every key passed in this loop run.
        struct FrameSet {
            DedupKeySet& set;
            bool insert(DedupKey key) { return set.insert(std::move(key)).second; }
        } seen{ctx.loop_frames.back().dedup_sets[static_cast<const void*>(this)]};
        if (by_stored_key) return keyed_by_stored(ctx, std::move(batch), seen);
        if (by_stored_label) return keyed_by_label(ctx, std::move(batch), seen);
        if (auto s = pass(seen); !s) return std::unexpected(std::move(s.error()));
        return out;
    }
    BatchSeen seen(batch.size(), ctx.graph.store());
    if (by_stored_key) return keyed_by_stored(ctx, std::move(batch), seen);
    if (by_stored_label) return keyed_by_label(ctx, std::move(batch), seen);
    if (auto s = pass(seen); !s) return std::unexpected(std::move(s.error()));
    return out;
}

struct ValuesDedup::Reads {
    Reads(const graph::TraversalGraph& s, std::string_view key) : store(s), stored(s, key) {}
    struct Seen {
        DedupKeySet set;
        bool insert(DedupKey key) { return set.insert(std::move(key)).second; }
    };
    const graph::TraversalGraph& store;
    step::support::StoredKey stored;
    KnownValues known;
    Seen seen;
};

ValuesDedup::ValuesDedup(const graph::TraversalGraph& store, std::string_view key)
    : reads_(std::make_unique<Reads>(store, key)), key_(key) {}

ValuesDedup::~ValuesDedup() = default;

void ValuesDedup::prefetch(std::uint32_t slot) const {
    if (reads_->stored.has_column()) {
        reads_->stored.prefetch_held(slot);
    } else if (const value::PropertyMap* map = reads_->store.slots().vertex(slot).properties.get()) {
        value::prefetch_map(map);
    }
}

template <class Handle>
bool ValuesDedup::take(TraverserContext& ctx, const Handle& handle, const step::support::HeldKey& held) {
    using step::support::HeldKey;
    Reads& r = *reads_;
    if (held.kind == HeldKey::kMissing) return true;  // values() yields nothing
    ++made_;
    const auto make = [&] {
        Traverser t = Traverser::fresh(TraverserValue::vertex_property(key_, handle(), true), ctx.initial_sack);
        t.bulk = 1;
        return t;
    };
    if (held.kind != HeldKey::kOther) {
        if (r.known.insert(r.seen, held)) kept_.push_back(make());
        return true;
    }
    Traverser t = make();
    auto k = DedupKey::of(ctx.reader(), t.value);
    if (!k) return false;
    if (r.seen.insert(std::move(*k))) kept_.push_back(std::move(t));
    return true;
}

bool ValuesDedup::push(TraverserContext& ctx, value::VertexHandle h) {
    Reads& r = *reads_;
    r.stored.count_read();
    return take(ctx, [h] { return h; }, r.stored.read(h));
}

[[gnu::aligned(64)]] std::optional<bool> ValuesDedup::push_all_vertices(TraverserContext& ctx, std::uint64_t& found,
                                                   const step::support::SlotKeep* keep) {
    using graph::VertexColumn;
    using step::support::HeldKey;
    Reads& r = *reads_;
    found = 0;
    r.stored.take_column(r.store.vertex_slot_count());
    const VertexColumn* column = r.stored.column();
    if (!column) return std::nullopt;
    constexpr std::uint32_t kAhead = 32;
    const std::uint32_t n = column->size();
    std::vector<std::uint8_t> met;
    for (std::uint32_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            base::prefetch(&column->labels[i + kAhead]);
            base::prefetch(&column->kinds[i + kAhead]);
            base::prefetch(column->value_address(i + kAhead));
            if (!column->codes.empty()) base::prefetch(&column->codes[i + kAhead]);
            if (!column->floats.empty()) base::prefetch(&column->floats[i + kAhead]);
        }
        // The column holds for the slots as they stand: its vacant slots are the scan's.
        if (column->labels[i] == VertexColumn::kVacant) continue;
        ++found;
        if (!ctx.tick()) return false;
        if (keep) {
            const auto kept = (*keep)(ctx, i);
            if (!kept) return false;
            if (!*kept) continue;
        }
        // A text met before is a repeat, told by its code alone.
        if (column->kinds[i] == VertexColumn::kText && column->value_at(i) == VertexColumn::kNotHeld) {
            const std::uint16_t code = column->codes[i];
            if (code < met.size() && met[code]) {
                ++made_;
                continue;
            }
            if (met.size() <= code) met.resize(std::size_t(code) + 1, 0);
            met[code] = 1;
        }
        const HeldKey held = step::support::column_held_at(*column, i);
        if (held.kind == HeldKey::kMissing) continue;
        // The handle only for a traverser made or a value read from the vertex's map.
        const auto handle = [&] { return r.store.vertex_handle_at(i); };
        const bool taken = held.kind == HeldKey::kOther && !held.stored ? take(ctx, handle, r.stored.read(handle()))
                                                                         : take(ctx, handle, held);
        if (!taken) return false;
    }
    return true;
}

GraphStep dedup_step() { return GraphStep::make<StepDedup>("dedup"); }

}  // namespace step_dedup

AnonymousTraversal AnonymousTraversal::dedup() && {
    push_step(step_dedup::dedup_step());
    return std::move(*this);
}

}  // namespace marrowvine::traversal
