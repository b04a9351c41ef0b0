#include "traversal/physical/end_order.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/prefetch.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/step/support/column_held.hpp"
#include "value/compare.hpp"

namespace marrowvine::traversal::physical {

namespace {

// How far ahead of the end it reads the key of an end is asked for: the ends lie anywhere in
// the store, and their reads overlap only when asked for early.
constexpr std::size_t kReadAhead = 16;

// The most leading ends kept in a sorted run as they are read (each one's place found and the
// later ones moved up): past this many, a list of every end's key is sorted.
constexpr std::uint64_t kFewLeading = 256;

// Leaves the `keep` first of `keys` by `before` (a total order), in that order: a pass for
// one, a partial sort for a few, else a sort of them all.
template <class Key, class Before>
void select_leading(std::vector<Key>& keys, std::uint64_t keep, Before before) {
    if (keep == 0) {
        keys.clear();
    } else if (keep == 1 && keys.size() > 1) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < keys.size(); ++i) best = before(keys[i], keys[best]) ? i : best;
        std::swap(keys[0], keys[best]);
        keys.resize(1);
    } else if (keep < keys.size()) {
        std::partial_sort(keys.begin(), keys.begin() + std::ptrdiff_t(keep), keys.end(), before);
        keys.resize(std::size_t(keep));
    } else {
        std::sort(keys.begin(), keys.end(), before);
    }
}

}  // namespace

EndOrder::EndOrder(const graph::TraversalGraph::Slots& slots, value::ResolvedKey key,
                   std::shared_ptr<const graph::VertexColumn> column, bool descending)
    : slots_(slots), key_(std::move(key)), column_(std::move(column)), descending_(descending) {}

// What the end in `slot` holds under the key, from the column where it says (the ends are
// live occupants of their slots, which the column describes as they stand), else from the
// vertex's map. The column's answer is made in line: it is read once per end of every start.
[[gnu::always_inline]] inline step::support::HeldKey EndOrder::read(std::uint32_t slot) const {
    if (column_) {
        const step::support::HeldKey held = step::support::column_held_at(*column_, slot);
        if (held.kind != step::support::HeldKey::kOther || held.stored) return held;
    }
    return read_map(slot);
}

step::support::HeldKey EndOrder::read_map(std::uint32_t slot) const {
    return step::support::held_in_map(slots_.vertex(slot).properties.get(), key_);
}

void EndOrder::prefetch(std::uint32_t slot) const {
    if (column_ && slot < column_->size()) {
        base::prefetch(column_->value_address(slot));
        // Past a small integer the column reads the kind, then the float or the text's code.
        if (!column_->floats.empty() || !column_->codes.empty()) base::prefetch(&column_->kinds[slot]);
        if (!column_->floats.empty()) base::prefetch(&column_->floats[slot]);
        if (!column_->codes.empty()) base::prefetch(&column_->codes[slot]);
        return;
    }
    slots_.prefetch_vertex_slot(slot);
}

// Hands `take` the integer (or, for kFloat, float) key of each end from `from` on that holds
// the key, with its place, in order; false at the first end holding another value. Always in
// line: each caller is its own instantiation, and out of line its take() reached its state
// through memory on every end (10% slower).
template <step::support::HeldKey::Kind kKind, class Take>
[[gnu::always_inline]] inline bool EndOrder::each_of_kind(const std::vector<std::uint32_t>& ends, std::size_t from, const Take& take) const {
    using step::support::HeldKey;
    const auto key_of = [](const HeldKey& held) {
        if constexpr (kKind == HeldKey::kFloat) {
            return held.floating;
        } else {
            return held.integer;
        }
    };
    // One end read as the column says, else from its map; false where it holds another value.
    const auto one = [&](std::size_t i) {
        const std::uint32_t slot = ends[i];
        // The column's answer is taken apart where it is made: merged with the map's answer
        // into one key, it went through memory on every end.
        if (column_) {
            const HeldKey held = step::support::column_held_at(*column_, slot);
            if (held.kind == kKind) {
                take(key_of(held), i);
                return true;
            }
            if (held.kind == HeldKey::kMissing) return true;
            if (held.kind != HeldKey::kOther || held.stored) return false;
        }
        const HeldKey held = read_map(slot);
        if (held.kind == HeldKey::kMissing) return true;
        if (held.kind != kKind) return false;
        take(key_of(held), i);
        return true;
    };
    // Where the column keeps the kind in one array of values (small integers, or floats alone),
    // an end holding one is a load and a compare; any other end goes the whole way. Ahead only
    // that array is asked for: ends in slot order find it in cache anyway.
    const auto in_array = [&](const auto* array, auto held, auto value_of) {
        const std::uint32_t size = column_->size();
        const std::uint32_t* at = ends.data();
        const std::size_t n = ends.size();
        for (std::size_t i = from; i < n; ++i) {
            if (i + kReadAhead < n && at[i + kReadAhead] < size) base::prefetch(array + at[i + kReadAhead]);
            const std::uint32_t slot = at[i];
            if (slot < size && held(array[slot])) {
                take(value_of(array[slot]), i);
            } else if (!one(i)) {
                return false;
            }
        }
        return true;
    };
    if (column_) {
        using graph::VertexColumn;
        if constexpr (kKind == HeldKey::kFloat) {
            if (column_->floats_only) {
                return in_array(
                    column_->floats.data(),
                    [](double f) { return std::bit_cast<std::uint64_t>(f) != VertexColumn::kNoFloat; },
                    [](double f) { return f; });
            }
        } else {
            const auto as_integer = [](auto v) { return std::int64_t{v}; };
            if (!column_->floats_only && column_->values.empty()) {
                return in_array(
                    column_->bytes.data(), [](std::int8_t v) { return v != VertexColumn::kNotHeldByte; }, as_integer);
            }
            if (!column_->floats_only) {
                return in_array(
                    column_->values.data(), [](std::int32_t v) { return v != VertexColumn::kNotHeld; }, as_integer);
            }
        }
    }
    for (std::size_t i = from; i < ends.size(); ++i) {
        if (i + kReadAhead < ends.size()) prefetch(ends[i + kReadAhead]);
        if (!one(i)) return false;
    }
    return true;
}

// The keys when every end holding the key holds an integer, the commonest key, compared as
// numbers alone; false at the first other value.
bool EndOrder::integers(const std::vector<std::uint32_t>& ends, std::size_t from) {
    ints_.clear();
    return each_of_kind<step::support::HeldKey::kInteger>(ends, from, [&](std::int64_t key, std::size_t i) {
        ints_.push_back({key, std::uint32_t(i - from), ends[i]});
    });
}

// integers() where only the leading end is kept: one pass keeps the first end of the best
// key, as the stable sort's first would be, with no list of keys made.
bool EndOrder::leading_integer(const std::vector<std::uint32_t>& ends, std::size_t from) {
    ints_.clear();
    IntKey best{0, 0, 0};
    bool found = false;
    const bool desc = descending_;
    const bool ok = each_of_kind<step::support::HeldKey::kInteger>(ends, from, [&](std::int64_t key, std::size_t i) {
        if (found && (desc ? key <= best.key : key >= best.key)) return;
        best = {key, std::uint32_t(i - from), ends[i]};
        found = true;
    });
    if (!ok) return false;
    if (found) ints_.push_back(best);
    return true;
}

// The keys as the order step makes them of a vertex's stored value: a number itself, a text
// read out; false for any other value.
bool EndOrder::values(const std::vector<std::uint32_t>& ends, std::size_t from) {
    using step::support::HeldKey;
    values_.clear();
    for (std::size_t i = from; i < ends.size(); ++i) {
        if (i + kReadAhead < ends.size()) prefetch(ends[i + kReadAhead]);
        const HeldKey held = read(ends[i]);
        const auto at = std::uint32_t(i - from);
        switch (held.kind) {
            case HeldKey::kMissing: continue;
            case HeldKey::kInteger:
                values_.push_back({value::ElementProperty::integer(held.integer), at, ends[i]});
                continue;
            case HeldKey::kFloat:
                values_.push_back({value::ElementProperty::floating(held.floating), at, ends[i]});
                continue;
            case HeldKey::kText:
            case HeldKey::kOther:
                if (!step::support::keys_as_itself(*held.stored)) return false;
                values_.push_back({held.stored->to_logical(), at, ends[i]});
                continue;
        }
    }
    return true;
}

// Puts `key` into `run`, the leading `keep` keys met so far in their order by `before`, where it
// belongs among them: after the keys it ties with, which were met first, as the stable sort has
// it.
template <class Key, class Before>
void keep_leading(std::vector<Key>& run, Key key, std::uint64_t keep, Before before) {
    const auto at = std::upper_bound(run.begin(), run.end(), key, before);
    const auto place = at - run.begin();
    if (run.size() == keep) run.pop_back();
    run.insert(run.begin() + place, std::move(key));
}

// integers() where only the leading `keep` of many ends are kept: a sorted run of at most `keep`.
bool EndOrder::leading_integers(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep) {
    ints_.clear();
    const bool desc = descending_;
    const auto before = [desc](const IntKey& a, const IntKey& b) {
        if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
        return a.at < b.at;
    };
    // The last kept key, held apart once `keep` are kept: most ends are turned away by it alone.
    bool full = false;
    std::int64_t last = 0;
    return each_of_kind<step::support::HeldKey::kInteger>(ends, from, [&](std::int64_t key, std::size_t i) __attribute__((always_inline)) {
        if (full && (desc ? key <= last : key >= last)) return;
        keep_leading(ints_, IntKey{key, std::uint32_t(i - from), ends[i]}, keep, before);
        full = ints_.size() == keep;
        last = ints_.back().key;
    });
}

// The leading `keep` of many ends when every end holding the key holds a float: a sorted run
// of at most `keep`, compared as compare_numbers() compares two floats (NaN after every number,
// the zeros equal). Made into values_ for the caller.
bool EndOrder::leading_floats(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep) {
    struct FloatKey {
        double key;
        std::uint32_t at;
        std::uint32_t slot;
    };
    const bool desc = descending_;
    const auto before = [desc](const FloatKey& a, const FloatKey& b) {
        const bool na = std::isnan(a.key), nb = std::isnan(b.key);
        const int ord = na || nb ? (na && nb ? 0 : na ? 1 : -1) : a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
        if (ord != 0) return desc ? ord > 0 : ord < 0;
        return a.at < b.at;
    };
    std::vector<FloatKey> run;
    // As in leading_integers(): the last kept key held apart once the run is full.
    bool full = false;
    FloatKey last{};
    const bool ok = each_of_kind<step::support::HeldKey::kFloat>(ends, from, [&](double key, std::size_t i) __attribute__((always_inline)) {
        const FloatKey k{key, std::uint32_t(i - from), ends[i]};
        if (full && !before(k, last)) return;
        keep_leading(run, k, keep, before);
        full = run.size() == keep;
        last = run.back();
    });
    if (!ok) return false;
    values_.clear();
    for (const FloatKey& k : run) values_.push_back({value::ElementProperty::floating(k.key), k.at, k.slot});
    return true;
}

// values() where only the leading `keep` of many ends are kept: a sorted run of at most `keep`
// keys, each end compared with the last of them where it is read (a number as a number, a text
// where it is stored), and its key made only when it goes in. Every end is read, so it declines
// where values() does.
bool EndOrder::leading_values(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep) {
    using step::support::HeldKey;
    values_.clear();
    const bool desc = descending_;
    const auto ordered = [desc](std::weak_ordering ord) { return desc ? ord > 0 : ord < 0; };
    const auto before = [&](const ValueKey& a, const ValueKey& b) {
        const auto ord = value::compare_element_property(a.key, b.key);
        return ord != 0 ? ordered(ord) : a.at < b.at;
    };
    for (std::size_t i = from; i < ends.size(); ++i) {
        if (i + kReadAhead < ends.size()) prefetch(ends[i + kReadAhead]);
        const HeldKey held = read(ends[i]);
        if (held.kind == HeldKey::kMissing) continue;
        const std::optional<value::Number> number = held.number();
        if (!number && !step::support::keys_as_itself(*held.stored)) return false;
        // An end tied with the last kept comes after it.
        if (values_.size() == keep) {
            const value::ElementProperty& last = values_.back().key;
            const std::weak_ordering ord = !number         ? value::compare_element_property(*held.stored, last)
                                           : last.is_number() ? value::compare_numbers(*number, last.number())
                                                              : value::compare_element_property(value::ElementProperty(*number), last);
            if (!ordered(ord)) continue;
        }
        value::ElementProperty key = number ? value::ElementProperty(*number) : held.stored->to_logical();
        keep_leading(values_, ValueKey{std::move(key), std::uint32_t(i - from), ends[i]}, keep, before);
    }
    return true;
}

std::optional<bool> EndOrder::select(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep) {
    const bool desc = descending_;
    if (keep == 1 && leading_integer(ends, from)) return true;
    // A few of many: no key kept of the ends that never go in.
    const bool few = keep > 0 && keep <= kFewLeading && keep < (ends.size() - from) / 4;
    if (few && leading_integers(ends, from, keep)) return true;
    if (!few && integers(ends, from)) {
        select_leading(ints_, keep, [desc](const IntKey& a, const IntKey& b) {
            if (a.key != b.key) return desc ? a.key > b.key : a.key < b.key;
            return a.at < b.at;
        });
        return true;
    }
    if (few) {
        if (!leading_floats(ends, from, keep) && !leading_values(ends, from, keep)) return std::nullopt;
        return false;
    }
    if (!values(ends, from)) return std::nullopt;
    select_leading(values_, keep, [desc](const ValueKey& a, const ValueKey& b) {
        const auto ord = value::compare_element_property(a.key, b.key);
        if (ord != 0) return desc ? ord > 0 : ord < 0;
        return a.at < b.at;
    });
    return false;
}

bool EndOrder::sort(std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep) {
    const auto ints = select(ends, from, keep);
    if (!ints) return false;
    ends.resize(from);
    if (*ints) {
        for (const IntKey& k : ints_) ends.push_back(k.slot);
    } else {
        for (const ValueKey& k : values_) ends.push_back(k.slot);
    }
    return true;
}

bool EndOrder::leading(const std::vector<std::uint32_t>& ends, std::uint64_t keep, std::vector<std::uint32_t>& places) {
    const auto ints = select(ends, 0, keep);
    if (!ints) return false;
    places.clear();
    if (*ints) {
        for (const IntKey& k : ints_) places.push_back(k.at);
    } else {
        for (const ValueKey& k : values_) places.push_back(k.at);
    }
    return true;
}

}  // namespace marrowvine::traversal::physical
