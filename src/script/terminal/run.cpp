#include "script/terminal/run.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "base/after_answer.hpp"
#include "base/prefetch.hpp"
#include "base/internal_fault.hpp"
#include "base/thread_owned.hpp"
#include "graph/hooks.hpp"
#include "graph/schema/render.hpp"
#include "graph/shared/graph.hpp"
#include "lang/map.hpp"
#include "value/depth.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"
#include "script/eval_access.hpp"
#include "script/builder/step.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/terminal/elements.hpp"
#include "script/terminal/result_rows.hpp"
#include "script/terminal/row_parts.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/kept_plan.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"

namespace marrowvine::script::terminal {

lang::ScriptValue list_of_items(ScriptItems items) {
    lang::ScriptValue list = items.rows ? lang::ScriptValue::deferred_array(std::move(items.rows))
                                        : lang::ScriptValue::array(std::move(items.values));
    const std::optional<std::uint8_t> nesting = items.plain_nesting;
    if (nesting && *nesting < UINT8_MAX) list.set_plain_depth(static_cast<std::uint8_t>(*nesting + 1));
    return list;
}

namespace {

using traversal::GraphStep;
using traversal::GraphTraversalSource;
using traversal::SideEffectValue;
using traversal::StepKind;
using traversal::Traverser;
using value::TraverserValue;


BoxedTraverserError boxed(error::TraverserError e) { return std::make_unique<error::TraverserError>(std::move(e)); }

BoxedTraverserError not_implemented(std::string_view feature) {
    return boxed(error::TraverserError(error::TraverserError::NotImplemented{feature}));
}

template <class T>
using Result = std::expected<T, BoxedTraverserError>;

// The undo unit around a terminal's work on an exclusive reference; nothing on a shared one.
class Unit {
 public:
    explicit Unit(graph::TraversalGraph* g) : graph_(g) {
        if (graph_) start_ = graph_->begin_undo_unit();
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    // A panic (anything thrown) passing through rolls the unit back and continues.
    ~Unit() {
        if (graph_ && open_) graph_->rollback_undo_unit(start_, graph::RollbackReason::panic());
    }
    void rollback(const error::TraverserError& e) { rollback_with(e.message()); }
    void rollback(const error::GraphError& e) { rollback_with(e.message()); }
    // A failed commit has already undone the unit.
    Result<void> commit() {
        if (!graph_ || !open_) return {};
        open_ = false;
        if (auto committed = graph_->commit_undo_unit(start_); !committed) {
            return std::unexpected(boxed(error::TraverserError(std::move(committed.error()))));
        }
        return {};
    }
    graph::UndoUnitChanges changes() const {
        if (!graph_) return {};
        return graph_->undo_unit_changes(start_);
    }

 private:
    void rollback_with(std::string reason) {
        if (!graph_ || !open_) return;
        open_ = false;
        graph_->rollback_undo_unit(start_, graph::RollbackReason::failed(std::move(reason)));
    }

    graph::TraversalGraph* graph_;
    std::uint64_t start_ = 0;
    bool open_ = true;
};

// Ends the unit by the outcome of the work: rollback on failure, commit on success (a failed
// commit becomes the work's error). In place: a result handed on is not moved to be finished.
template <class T>
void finish(Unit& unit, Result<T>& work) {
    if (!work) {
        unit.rollback(*work.error());
        return;
    }
    if (auto committed = unit.commit(); !committed) work = std::unexpected(std::move(committed.error()));
}

// A graph-valued result as the shared handle it is, when it is one.
std::shared_ptr<graph::shared::Graph> shared_graph_of(const value::SubgraphRef& ref) {
    return std::dynamic_pointer_cast<graph::shared::Graph>(ref);
}

Result<std::vector<ListItem>> to_list_items(const GraphTraversalSource& source, std::vector<Traverser> values) {
    std::vector<ListItem> items;
    items.reserve(values.size());
    for (auto& t : values) {
        if (const auto* g = std::get_if<value::tv::Graph>(&t.value.variant())) {
            if (auto handle = shared_graph_of(g->graph)) {
                items.push_back(ListItem::graph(std::shared_ptr<graph::shared::AnyGraph>(std::move(handle))));
                continue;
            }
        }
        auto converted = t.value.into_node_property(source.graph->reader());
        if (!converted) return std::unexpected(source.locate_result_error(std::move(converted.error())));
        items.push_back(ListItem::property(std::move(*converted)));
    }
    return items;
}

// A result value read without its general conversion: (), a boolean, a number, or
// a text read in place, whose string is made afterwards together with the run's
// other texts (one block of strings for many results instead of an allocation
// each). A row takes it as the cell it is, with no script value made on the way.
struct Plain {
    using Kind = ResultRows::CellKind;
    Kind kind = Kind::Unit;
    std::int64_t i = 0;  // Bool (0 or 1), Int
    double f = 0;        // Float
    std::string_view text;

    static Plain of_text(std::string_view t) { return Plain{Kind::Text, 0, 0, t}; }
    bool is_text() const { return kind == Kind::Text; }
    // The script value of one that is no text.
    lang::ScriptValue value() const {
        switch (kind) {
            case Kind::Bool: return lang::ScriptValue::boolean(i != 0);
            case Kind::Int: return lang::ScriptValue::integer(i);
            case Kind::Float: return lang::ScriptValue::floating(f);
            default: return lang::ScriptValue::unit();
        }
    }
};

// Reads results straight into script values where they are stored or computed
// scalars: a property reference reads its stored value by its key, resolved
// once for a run of results with the same key, and a number, text, boolean or
// null becomes its script value without an intermediate property value. The
// reads are those into_node_property makes; a vertex's id and first label are
// read from its slot. Any other case (the labels key, edges' id and label keys,
// removed elements, compressed text, containers) answers none and goes the
// general way, which gives its value or error.
class ScalarReader {
 public:
    explicit ScalarReader(const value::GraphReader& g) : g_(g) {}

    // The value `v` reads into `out`; false for any other case. Each writes its answer in place:
    // a row's values are read by the million.
    bool read(const TraverserValue& v, Plain& out) {
        switch (v.kind()) {
            case value::TvKind::Computed: return scalar(v.as<value::tv::Computed>()->value, out);
            case value::TvKind::VertexProperty: {
                const auto* p = v.as<value::tv::VertexProperty>();
                if (value::is_element_key(p->key.view())) return element_key(p->key.view(), p->owner, out);
                const value::PropertyMap* props = g_.vertex_property_map(p->owner);
                if (!props) return false;
                return stored(props->get(resolved(p->key.view())), out);
            }
            case value::TvKind::EdgeProperty: {
                const auto* p = v.as<value::tv::EdgeProperty>();
                if (value::is_element_key(p->key.view())) return false;
                auto slot = g_.edge(p->owner);
                if (!slot) return false;
                return stored(slot->properties ? slot->properties->get(resolved(p->key.view())) : nullptr, out);
            }
            default: return false;
        }
    }

    // What scalar_to_dynamic makes of a null, boolean, number or text; a text read in place: it
    // lives in the graph or in the result list.
    static bool scalar(const value::ElementProperty& v, Plain& out) {
        switch (v.kind()) {
            case value::PropertyKind::String: out = Plain::of_text(v.str().view()); return true;
            case value::PropertyKind::Number: {
                const value::Number& n = v.number();
                out.kind = n.is_int() ? Plain::Kind::Int : Plain::Kind::Float;
                if (n.is_int()) {
                    out.i = n.as_int();
                } else {
                    out.f = n.as_float();
                }
                return true;
            }
            case value::PropertyKind::Boolean:
                out.kind = Plain::Kind::Bool;
                out.i = v.boolean_value() ? 1 : 0;
                return true;
            case value::PropertyKind::Null: out.kind = Plain::Kind::Unit; return true;
            default: return false;
        }
    }

 private:
    static bool stored(const value::ElementProperty* v, Plain& out) {
        if (!v) {
            out.kind = Plain::Kind::Unit;
            return true;
        }
        return scalar(*v, out);
    }

    // The id or label of a live vertex; false for a removed one, one without an id, or the labels key.
    bool element_key(std::string_view key, value::VertexHandle owner, Plain& out) const {
        if (key != "id" && key != "label") return false;
        const auto slot = g_.vertex(owner);
        if (!slot) return false;
        if (key == "id") {
            if (!slot->id) return false;
            out = Plain::of_text(*slot->id);
            return true;
        }
        if (slot->label_count == 0) {
            out.kind = Plain::Kind::Unit;
            return true;
        }
        out = Plain::of_text(g_.vertex_label(owner, 0));
        return true;
    }

    // Nothing writes while the results are read, so a key's number cannot change in between.
    const value::ResolvedKey& resolved(std::string_view key) {
        if (!key_ || key != key_text_.view()) {
            key_text_ = value::SmallString(key);
            key_.emplace(key_text_.view());
        }
        return *key_;
    }

    const value::GraphReader& g_;
    value::SmallString key_text_;
    std::optional<value::ResolvedKey> key_;
};

// The texts of a run's results, each noted with the place its string goes to
// once the results are built; then the strings are made together, a block at a
// time: the short texts of one block share one allocation. A place is in the
// result list, in a map made whole (its entries no longer move) or in a list's
// items, all of which stay put until the texts are made. A short text is copied
// when noted, while it is still in the cache from being read; a long one is
// kept where it lies (in the graph or in the results, unchanged meanwhile) and
// gets a string of its own. A block lives while any of its strings does, so it
// holds a bounded number of texts and characters (a script keeping one result
// keeps at most that much).
class PendingTexts {
 public:
    void note(lang::ScriptValue* place, std::string_view text) {
        if (text.size() > kLongText) {
            longs_.push_back(text);
            texts_.push_back(Noted{place, kLong, longs_.size() - 1});
            return;
        }
        texts_.push_back(Noted{place, chars_.size(), text.size()});
        chars_.append(text);
    }

    void make() {
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::size_t at = 0;
        while (at < texts_.size()) {
            if (texts_[at].offset == kLong) {
                *texts_[at].place = lang::ScriptValue::string(std::string(longs_[texts_[at].size]));
                ++at;
                continue;
            }
            const std::size_t first = at;
            const std::size_t start = texts_[at].offset;
            ranges.clear();
            while (at < texts_.size() && texts_[at].offset != kLong && ranges.size() < kBlockTexts &&
                   texts_[at].offset + texts_[at].size - start <= kBlockChars) {
                ranges.emplace_back(texts_[at].offset - start, texts_[at].size);
                ++at;
            }
            const std::size_t end = texts_[at - 1].offset + texts_[at - 1].size;
            lang::ScriptValue block =
                lang::ScriptValue::string_pieces(std::string_view(chars_).substr(start, end - start), ranges);
            // The block's only holder: its strings are moved to their places, not copied.
            std::vector<lang::ScriptValue>& pieces = block.as_array_mut();
            for (std::size_t i = 0; i < pieces.size(); ++i) *texts_[first + i].place = std::move(pieces[i]);
        }
    }

 private:
    static constexpr std::size_t kLongText = 256;
    static constexpr std::size_t kBlockTexts = 4096;
    static constexpr std::size_t kBlockChars = 64 * 1024;
    static constexpr std::size_t kLong = SIZE_MAX;  // the offset of a long text, whose size is its index in longs_
    struct Noted {
        lang::ScriptValue* place;
        std::size_t offset;
        std::size_t size;
    };
    std::vector<Noted> texts_;
    std::string chars_;
    std::vector<std::string_view> longs_;
};

}  // namespace

std::uint32_t ResultRows::key(std::string_view text, std::size_t position) {
    if (position < kRecent && recent_set_[position] && keys_[recent_[position]] == text) return recent_[position];
    std::uint32_t index;
    if (auto it = key_index_.find(lang::key_of(text)); it != key_index_.end()) {
        index = it->second;
    } else {
        index = static_cast<std::uint32_t>(keys_.size());
        keys_.emplace_back(text);
        key_index_.emplace(keys_.back(), index);
    }
    if (position < kRecent) {
        recent_[position] = index;
        recent_set_[position] = true;
    }
    return index;
}

void ResultRows::spill() {
    bare_ = false;
    row_ends_.reserve(std::max(expected_, text_ends_.size() + 1));
    if (!text_ends_.empty()) cells_.reserve(std::max(expected_, text_ends_.size() + 1));
    std::size_t start = 0;
    for (std::size_t i = 0; i < text_ends_.size(); ++i) {
        Cell& c = cells_.emplace_back();
        c.key = kItem;
        if (text_ends_[i] - start > UINT32_MAX) {
            other(c, lang::ScriptValue::string(std::string(std::string_view(chars_).substr(start, text_ends_[i] - start))));
        } else {
            c.at = start;
            c.size = static_cast<std::uint32_t>(text_ends_[i] - start);
            c.kind = CellKind::Text;
        }
        start = text_ends_[i];
        // The open row's text is its first cell; its row ends later.
        if (i + 1 < text_ends_.size() || !bare_open_) row_ends_.push_back(cells_.size());
    }
    bare_open_ = false;
    std::vector<std::size_t>().swap(text_ends_);
}

// Each row's map as to_script_items makes one: the entries put in whole, then the texts noted
// at their places (which no longer move) and made together, a block at a time.
template <class Place>
void ResultRows::make_maps(Place place) const {
    std::size_t before = 0;
    for (const std::shared_ptr<const ResultRows>& part : parts_) {
        part->make_own_maps(place, before, 0, part->own_rows());
        before += part->own_rows();
    }
    make_own_maps(place, before, 0, own_rows());
}

template <class Place>
void ResultRows::make_own_maps(Place& place, std::size_t before, std::size_t lo, std::size_t hi,
                               const std::vector<std::string>* only_keys) const {
    const auto own = [&](std::size_t r) -> lang::ScriptValue& { return place(before + r); };
    PendingTexts texts;
    if (bare_) {
        for (std::size_t r = lo; r < hi; ++r) texts.note(&own(r), bare_text(r));  // the caller's list stays put
        texts.make();
        return;
    }
    // Each value is made whole first (lists and maps as deep as they nest), then its texts are
    // noted at their places, which no longer move: a map's entries move while it fills.
    struct Maker {
        const ResultRows& rows;
        PendingTexts& texts;
        const char* wanted;  // by key index, the entries a row's map keeps; null: all

        // The value of the cell cells[i] and the cells that are its own, made at `at`; texts not yet.
        void make(std::span<const Cell> cells, std::size_t i, lang::ScriptValue& at) const {
            const Cell& c = cells[i];
            const std::span<const Cell> own = cells.subspan(i + 1, owned(c));
            if (c.kind == CellKind::List) {
                at = lang::ScriptValue::array_of_units(items_in(own));
                std::vector<lang::ScriptValue>& items = at.as_array_mut();  // its only holder: not copied
                for (std::size_t k = 0, j = 0; k < own.size(); k += 1 + owned(own[k]), ++j) make(own, k, items[j]);
            } else if (c.kind == CellKind::Map) {
                make_map(own, at);
            } else if (c.kind != CellKind::Text) {
                at = rows.value_of(c);
            }
        }
        // A row that is a flat list without texts (path().by(key) of numbers), made in one pass: it
        // has nothing to note. False, with nothing made, for any other row.
        bool plain_list(std::span<const Cell> cells, lang::ScriptValue& at) const {
            const std::span<const Cell> own = cells.subspan(1);
            for (const Cell& c : own)
                if (c.kind == CellKind::Text || c.kind == CellKind::List || c.kind == CellKind::Map) return false;
            at = lang::ScriptValue::array_of_units(own.size());
            lang::ScriptValue* items = at.as_array_mut().data();  // its only holder: not copied
            for (std::size_t k = 0; k < own.size(); ++k) items[k] = rows.value_of(own[k]);
            return true;
        }
        void make_map(std::span<const Cell> entries, lang::ScriptValue& at) const {
            at = lang::ScriptValue::map_with_room(items_in(entries));  // one block for them all
            lang::MapEntries& made = at.as_map_mut();                   // its only holder: not copied
            // In ascending key order, each key once: appended without a search.
            for (std::size_t i = 0; i < entries.size(); i += 1 + owned(entries[i]))
                make(entries, i, made.append(rows.keys_[entries[i].key]));
        }
        // The texts of the value make() made at `at` of cells[i].
        void note(std::span<const Cell> cells, std::size_t i, lang::ScriptValue& at) const {
            const Cell& c = cells[i];
            const std::span<const Cell> own = cells.subspan(i + 1, owned(c));
            if (c.kind == CellKind::List) {
                std::vector<lang::ScriptValue>& items = at.as_array_mut();  // its only holder: not copied
                for (std::size_t k = 0, j = 0; k < own.size(); k += 1 + owned(own[k]), ++j) note(own, k, items[j]);
            } else if (c.kind == CellKind::Map) {
                note_map(own, at);
            } else if (c.kind == CellKind::Text) {
                texts.note(&at, rows.text_of(c));
            }
        }
        void note_map(std::span<const Cell> entries, lang::ScriptValue& at) const {
            auto placed = at.as_map_mut().begin();  // in key order, as the entries are
            for (std::size_t i = 0; i < entries.size(); i += 1 + owned(entries[i]), ++placed) note(entries, i, placed->second);
        }
        // A row's own map, of the wanted entries alone.
        void make_row_map(std::span<const Cell> entries, lang::ScriptValue& at) const {
            std::size_t kept = 0;
            for (std::size_t i = 0; i < entries.size(); i += 1 + owned(entries[i])) kept += wanted[entries[i].key];
            at = lang::ScriptValue::map_with_room(kept);
            lang::MapEntries& made = at.as_map_mut();  // its only holder: not copied
            for (std::size_t i = 0; i < entries.size(); i += 1 + owned(entries[i]))
                if (wanted[entries[i].key]) make(entries, i, made.append(rows.keys_[entries[i].key]));
        }
        void note_row_map(std::span<const Cell> entries, lang::ScriptValue& at) const {
            auto placed = at.as_map_mut().begin();
            for (std::size_t i = 0; i < entries.size(); i += 1 + owned(entries[i]))
                if (wanted[entries[i].key]) note(entries, i, (placed++)->second);
        }
    };
    std::vector<char> wanted;
    if (only_keys != nullptr) {
        wanted.resize(keys_.size());
        for (std::size_t k = 0; k < keys_.size(); ++k)
            wanted[k] = std::find(only_keys->begin(), only_keys->end(), keys_[k]) != only_keys->end();
    }
    const Maker maker{*this, texts, only_keys != nullptr ? wanted.data() : nullptr};
    for (std::size_t r = lo; r < hi; ++r) {
        const std::span<const Cell> cells = row(r);
        lang::ScriptValue& at = own(r);  // in the caller's list, which stays put
        if (is_list(cells) && maker.plain_list(cells, at)) continue;
        if (is_list(cells) || is_item(cells)) {
            maker.make(cells, 0, at);
            maker.note(cells, 0, at);
            continue;
        }
        if (maker.wanted != nullptr) {
            maker.make_row_map(cells, at);
            maker.note_row_map(cells, at);
            continue;
        }
        maker.make_map(cells, at);
        maker.note_map(cells, at);
    }
    texts.make();
}

namespace {
thread_local RowPartSink* t_row_part_sink = nullptr;
std::atomic<std::uint64_t> row_lists{0};
}  // namespace

std::uint64_t new_row_list() noexcept { return row_lists.fetch_add(1, std::memory_order_relaxed) + 1; }

RowPartSink* row_part_sink() noexcept { return t_row_part_sink; }

RowPartSinkScope::RowPartSinkScope(RowPartSink* sink) noexcept : previous_(t_row_part_sink) { t_row_part_sink = sink; }

RowPartSinkScope::~RowPartSinkScope() { t_row_part_sink = previous_; }

namespace {
thread_local const std::vector<std::string>* t_item_members = nullptr;
}  // namespace

const std::vector<std::string>* item_members() noexcept { return t_item_members; }

ItemMembersScope::ItemMembersScope(const std::vector<std::string>* members) noexcept : previous_(t_item_members) {
    t_item_members = members;
}

ItemMembersScope::~ItemMembersScope() { t_item_members = previous_; }

std::unique_ptr<ResultRows> ResultRows::next_part(std::unique_ptr<ResultRows> head, std::size_t expected,
                                                  std::shared_ptr<const ResultRows>& ended) {
    auto next = std::make_unique<ResultRows>();
    next->expect(expected);
    next->parts_ = std::move(head->parts_);
    next->parts_rows_ = head->parts_rows_ + head->own_rows();
    next->parts_simple_ = head->parts_simple_ && head->others_.empty();
    head->parts_.clear();
    head->parts_rows_ = 0;
    head->parts_simple_ = true;
    ended = std::shared_ptr<const ResultRows>(std::move(head));
    next->parts_.push_back(ended);
    return next;
}

void ResultRows::fill(std::vector<lang::ScriptValue>& items) const {
    items.resize(rows());
    make_maps([&](std::size_t r) -> lang::ScriptValue& { return items[r]; });
}

bool ResultRows::fill_range(std::size_t first, std::size_t n, lang::ScriptValue* out,
                            const std::vector<std::string>* only_keys) const {
    const std::size_t end = first + n;
    auto place = [&](std::size_t r) -> lang::ScriptValue& { return out[r - first]; };
    std::size_t before = 0;
    const auto part_rows = [&](const ResultRows& part) {
        const std::size_t rows = part.own_rows();
        const std::size_t lo = std::max(first, before), hi = std::min(end, before + rows);
        if (lo < hi) part.make_own_maps(place, before, lo - before, hi - before, only_keys);
        before += rows;
    };
    for (const std::shared_ptr<const ResultRows>& part : parts_) {
        if (before >= end) return true;
        part_rows(*part);
    }
    part_rows(*this);
    return true;
}

bool ResultRows::refill(std::size_t i, lang::ScriptValue& at, const std::vector<std::string>* only_keys) const {
    if (!parts_.empty() || bare_ || i >= own_rows() || !at.is_heap() || at.heap()->piece ||
        at.heap()->rc.load(std::memory_order_acquire) != 1)
        return false;
    // A cell whose value is made whole here: no text (made with the others of its batch), list or map.
    const auto plain = [](const Cell& c) {
        return c.kind == CellKind::Unit || c.kind == CellKind::Bool || c.kind == CellKind::Int ||
               c.kind == CellKind::Float;
    };
    const std::span<const Cell> cells = row(i);
    if (is_list(cells)) {
        const std::span<const Cell> own = cells.subspan(1);
        const std::vector<lang::ScriptValue>* made = at.made_items();
        if (made == nullptr || made->size() != own.size() || !std::all_of(own.begin(), own.end(), plain)) return false;
        lang::ScriptValue* items = at.sole_made_items()->data();  // its only holder: not copied
        for (std::size_t k = 0; k < own.size(); ++k) items[k] = value_of(own[k]);
        return true;
    }
    if (is_item(cells) || !at.is_map()) return false;
    if (only_keys != refill_only_ || refill_wanted_.size() != keys_.size()) {
        refill_wanted_.assign(keys_.size(), 1);
        if (only_keys != nullptr) {
            for (std::size_t k = 0; k < keys_.size(); ++k)
                refill_wanted_[k] = std::find(only_keys->begin(), only_keys->end(), keys_[k]) != only_keys->end();
        }
        refill_only_ = only_keys;
    }
    // The entries kept, in key order as the map's are, each with its key: checked whole before
    // any value is written. A text is written here alone, one value at a time.
    const lang::MapEntries& held = at.as_map();
    auto entry = held.begin();
    std::size_t kept = 0;
    for (std::size_t k = 0; k < cells.size(); k += 1 + owned(cells[k])) {
        const Cell& c = cells[k];
        if (!refill_wanted_[c.key]) continue;
        if ((!plain(c) && c.kind != CellKind::Text) || kept == held.size() || entry->first != keys_[c.key])
            return false;
        ++entry;
        ++kept;
    }
    if (kept != held.size()) return false;
    auto place = at.as_map_mut().begin();  // its only holder: not copied
    for (std::size_t k = 0; k < cells.size(); k += 1 + owned(cells[k])) {
        const Cell& c = cells[k];
        if (!refill_wanted_[c.key]) continue;
        lang::ScriptValue& value = (place++)->second;
        if (c.kind != CellKind::Text) {
            value = value_of(c);
            continue;
        }
        // A string of its own that nothing else holds is written over: no one can tell it from a
        // new one. Any other (a piece of a block of texts, one the script kept) is left to its
        // holders and a new string made.
        lang::HeapObj* const h = value.is_string() ? value.heap() : nullptr;
        if (h != nullptr && !h->piece && h->rc.load(std::memory_order_acquire) == 1) {
            const std::string_view text = text_of(c);
            static_cast<lang::StringObj*>(h)->text.assign(text.data(), text.size());
        } else {
            value = lang::ScriptValue::string(std::string(text_of(c)));
        }
    }
    return true;
}

void ResultRows::fill_at(std::vector<lang::ScriptValue>& out, std::span<const std::size_t> places) const {
    make_maps([&](std::size_t r) -> lang::ScriptValue& { return out[places[r]]; });
}

namespace {

// The cells of one path position or record entry, read ahead of the row they go to: a value the
// reader takes whole, or a list of such values (value_map's one-element lists) when `items` is set.
struct RowValue {
    Plain plain;
    std::uint32_t first = 0;  // with `items`: where its items start in the row's values
    std::uint32_t items = 0;
    bool list = false;
};
using RowValues = absl::InlinedVector<RowValue, 8>;

// Adds `v` to `out` (its list items after it); false for any other value, which goes the general way.
bool read_row_value(const TraverserValue& v, ScalarReader& scalars, RowValues& out) {
    const std::size_t at = out.size();
    if (scalars.read(v, out.emplace_back().plain)) return true;
    if (const auto* a = v.as<value::tv::Array>()) {
        for (const auto& item : a->items) {
            if (!scalars.read(item, out.emplace_back().plain)) return false;
        }
    } else if (const auto* c = v.as<value::tv::Computed>(); c && c->value.is_array()) {
        for (const auto& item : c->value.items()) {
            if (!ScalarReader::scalar(item, out.emplace_back().plain)) return false;
        }
    } else {
        return false;
    }
    out[at].list = true;
    out[at].first = static_cast<std::uint32_t>(at + 1);
    out[at].items = static_cast<std::uint32_t>(out.size() - at - 1);
    return true;
}

// `p` as the cell `c` of `rows`, whose key is set.
void set_plain(ResultRows& rows, ResultRows::Cell& c, const Plain& p) {
    c.kind = p.kind;
    switch (p.kind) {
        case Plain::Kind::Text: return rows.set_text(c, p.text);
        case Plain::Kind::Float: c.f = p.f; return;
        default: c.i = p.i; return;  // Int, Bool (0 or 1), Unit
    }
}

void put_plain(ResultRows& rows, std::uint32_t key, const Plain& p) {
    switch (p.kind) {
        case Plain::Kind::Text: return rows.text(key, p.text);
        case Plain::Kind::Int: return rows.integer(key, p.i);
        case Plain::Kind::Float: return rows.floating(key, p.f);
        case Plain::Kind::Bool: return rows.boolean(key, p.i != 0);
        default: return rows.unit(key);
    }
}

// The value read by read_row_value() at `values[at]` as the cells of an entry keyed `key`.
void put_row_value(ResultRows& rows, std::uint32_t key, RowValues& values, std::size_t at) {
    RowValue& v = values[at];
    if (!v.list) return put_plain(rows, key, v.plain);
    rows.list(key, v.items);
    for (std::uint32_t j = 0; j < v.items; ++j) put_plain(rows, key, values[v.first + j].plain);
}

// The key order of a row's entries, kept from one row to the next: the maps of one result mostly
// have the same keys in the same stored order, so their sort, duplicate test and key lookups are made
// once for a run of such rows. Rows are told apart by their entries' key numbers in stored order (a
// number names one text for the life of the process); a row with an unnumbered key is ordered afresh.
class RowOrder {
public:
    // The numbers of the "id" and "label" entries a row adds to its properties (no key's number).
    static constexpr std::uint32_t kIdEntry = value::kNoKeyId - 1;
    static constexpr std::uint32_t kLabelEntry = value::kNoKeyId - 2;
    // Those of the "_from" and "_to" entries of an edge's map.
    static constexpr std::uint32_t kFromEntry = value::kNoKeyId - 3;
    static constexpr std::uint32_t kToEntry = value::kNoKeyId - 4;
    struct Placed {
        std::uint32_t at;   // the entry's stored position
        std::uint32_t key;  // its index among the rows' keys
    };

    // The entries in key order; none when two of them have one key. `ids` are their key numbers
    // in stored order and text(i) is entry i's key.
    template <class Text>
    const std::vector<Placed>* order(ResultRows& rows, std::span<const std::uint32_t> ids, Text text) {
        if (kept_ && same_ids(ids)) return &placed_;
        kept_ = false;
        if (!place(rows, ids.size(), text)) return nullptr;
        kept_ = std::find(ids.begin(), ids.end(), value::kNoKeyId) == ids.end();
        if (kept_) ids_.assign(ids.begin(), ids.end());
        return &placed_;
    }
    // The same for the entries of records, which are told apart by their shared list of keys (the
    // records of one step share one). An instance orders either vertices' entries or records'.
    const std::vector<Placed>* order(ResultRows& rows, const value::SharedLabels& keys) {
        if (keys != record_keys_) {
            record_keys_ = keys;
            kept_ = place(rows, keys->size(), [&](std::uint32_t i) { return (*keys)[i].view(); });
        }
        return kept_ ? &placed_ : nullptr;
    }

private:
    // A few numbers compared in place (std::equal would call memcmp for them).
    bool same_ids(std::span<const std::uint32_t> ids) const {
        if (ids.size() != ids_.size()) return false;
        std::uint32_t differ = 0;
        for (std::size_t i = 0; i < ids.size(); ++i) differ |= ids[i] ^ ids_[i];
        return differ == 0;
    }
    template <class Text>
    bool place(ResultRows& rows, std::size_t n, Text text) {
        placed_.clear();
        for (std::uint32_t i = 0; i < n; ++i) placed_.push_back(Placed{i, 0});
        std::sort(placed_.begin(), placed_.end(), [&](const Placed& a, const Placed& b) { return text(a.at) < text(b.at); });
        for (std::size_t i = 1; i < placed_.size(); ++i) {
            if (text(placed_[i].at) == text(placed_[i - 1].at)) return false;
        }
        for (std::size_t i = 0; i < placed_.size(); ++i) placed_[i].key = rows.key(text(placed_[i].at), i);
        return true;
    }

    std::vector<std::uint32_t> ids_;
    value::SharedLabels record_keys_;
    std::vector<Placed> placed_;
    bool kept_ = false;
};

// A live vertex as the map materialize_vertex and element_property_to_dynamic make of it (its
// properties, its first label and its id), read straight from its slot into the entries of a row
// or list item of `rows`; false, adding nothing, for anything that way could answer otherwise or
// fail on (a removed vertex, one without an id, a property keyed id or label, a value other than a
// plain scalar), which goes the general way. Inline in each caller: flat rows are made by the million.
// The members a loop reads of each item (item_members()), or all of them.
struct ReadMembers {
    const std::vector<std::string>* names = nullptr;  // null: every member
    // Each name's key number, none where its text has none yet (a number names one text).
    std::vector<value::KeyId> key_ids;
    bool id = true;
    bool label = true;

    ReadMembers() = default;
    explicit ReadMembers(const std::vector<std::string>* read) : names(read) {
        if (names == nullptr) return;
        for (const std::string& name : *names) key_ids.push_back(value::key_table::find(name));
        id = reads("id");
        label = reads("label");
    }
    bool reads(std::string_view key) const {
        return names == nullptr || std::find(names->begin(), names->end(), key) != names->end();
    }
    // The same for a property's key and its number: numbers compared where both have one, the
    // texts otherwise.
    bool reads(std::string_view key, value::KeyId key_id) const {
        if (names == nullptr) return true;
        const std::size_t n = key_ids.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (key_id != value::kNoKeyId && key_ids[i] != value::kNoKeyId) {
                if (key_id == key_ids[i]) return true;
            } else if ((*names)[i] == key) {
                return true;
            }
        }
        return false;
    }
};

[[gnu::always_inline]] inline bool vertex_entries(const value::GraphReader& g, value::VertexHandle h, ResultRows& rows,
                                                  RowOrder& kept, const ReadMembers& members = {}) {
    const auto slot = g.vertex(h);
    if (!slot || !slot->id) return false;
    absl::InlinedVector<std::pair<std::string_view, Plain>, 8> entries;
    absl::InlinedVector<std::uint32_t, 8> ids;
    if (slot->properties) {
        for (const auto& e : *slot->properties) {
            const std::string_view key = e.key.view();
            if (key == "id" || key == "label") return false;
            // A member the loop never reads is not made, whatever it holds.
            if (!members.reads(key, e.key_id)) continue;
            if (!ScalarReader::scalar(e.value, entries.emplace_back(key, Plain{}).second)) return false;
            ids.push_back(e.key_id);
        }
    }
    if (slot->label_count > 0 && members.label) {
        entries.emplace_back("label", Plain::of_text(g.vertex_label(h, 0)));
        ids.push_back(RowOrder::kLabelEntry);
    }
    if (members.id) {
        entries.emplace_back("id", Plain::of_text(*slot->id));
        ids.push_back(RowOrder::kIdEntry);
    }
    const auto* order = kept.order(rows, ids, [&](std::uint32_t i) { return entries[i].first; });
    if (!order) return false;
    for (const RowOrder::Placed& p : *order) {
        put_plain(rows, p.key, entries[p.at].second);
    }
    return true;
}

// A live edge as the map materialize_edge makes of it (its properties, id, "_from", "_to" and
// label), as vertex_entries() reads a vertex: false, adding nothing, for a removed edge, a missing
// id, a property with one of those keys or a value other than a plain scalar.
bool edge_entries(const value::GraphReader& g, value::EdgeHandle h, ResultRows& rows, RowOrder& kept,
                  const ReadMembers& members = {}) {
    const auto slot = g.edge(h);
    if (!slot || !slot->id) return false;
    const auto from = g.vertex(slot->source);
    const auto to = g.vertex(slot->target);
    if (!from || !from->id || !to || !to->id) return false;
    absl::InlinedVector<std::pair<std::string_view, Plain>, 8> entries;
    absl::InlinedVector<std::uint32_t, 8> ids;
    if (slot->properties) {
        for (const auto& e : *slot->properties) {
            const std::string_view key = e.key.view();
            if (key == "id" || key == "label" || key == "_from" || key == "_to") return false;
            if (!members.reads(key, e.key_id)) continue;
            if (!ScalarReader::scalar(e.value, entries.emplace_back(key, Plain{}).second)) return false;
            ids.push_back(e.key_id);
        }
    }
    const auto entry = [&](std::string_view key, Plain value, std::uint32_t id) {
        if (!members.reads(key)) return;
        entries.emplace_back(key, value);
        ids.push_back(id);
    };
    entry("id", Plain::of_text(*slot->id), RowOrder::kIdEntry);
    entry("_from", Plain::of_text(*from->id), RowOrder::kFromEntry);
    entry("_to", Plain::of_text(*to->id), RowOrder::kToEntry);
    entry("label", slot->label ? Plain::of_text(*slot->label) : Plain{}, RowOrder::kLabelEntry);
    const auto* order = kept.order(rows, ids, [&](std::uint32_t i) { return entries[i].first; });
    if (!order) return false;
    for (const RowOrder::Placed& p : *order) put_plain(rows, p.key, entries[p.at].second);
    return true;
}

// The entries of a vertex or an edge; false for any other value and as the two above.
bool element_entries(const value::GraphReader& g, const TraverserValue& v, ResultRows& rows, RowOrder& kept,
                     const ReadMembers& members = {}) {
    if (const auto* x = v.as<value::tv::Vertex>()) return vertex_entries(g, x->handle, rows, kept, members);
    if (const auto* e = v.as<value::tv::Edge>()) return edge_entries(g, e->handle, rows, kept, members);
    return false;
}

// A record (the maps of element_map, value_map, project, select) of plain values and lists of
// them as a row of `rows`, without the property map into_node_property makes of it first; false,
// adding nothing, for any other record, which goes the general way. Inline in each caller, as vertex_entries().
[[gnu::always_inline]] inline bool record_entries(const value::tv::Record& r, ScalarReader& scalars, ResultRows& rows,
                                                  RowOrder& kept) {
    if (!r.keys || r.keys->size() != r.values.size()) return false;
    RowValues values;
    absl::InlinedVector<std::uint32_t, 8> entry_at;
    for (const TraverserValue& v : r.values) {
        entry_at.push_back(static_cast<std::uint32_t>(values.size()));
        if (!read_row_value(v, scalars, values)) return false;
    }
    const auto* order = kept.order(rows, r.keys);
    if (!order) return false;
    for (const RowOrder::Placed& p : *order) put_row_value(rows, p.key, values, entry_at[p.at]);
    return true;
}

bool record_row(const value::tv::Record& r, ScalarReader& scalars, ResultRows& rows, RowOrder& kept) {
    if (!record_entries(r, scalars, rows, kept)) return false;
    rows.end_row();
    return true;
}

// The orders kept for the maps of one part's rows.
struct RowOrders {
    RowOrder elements;  // vertices' and edges'
    RowOrder records;
};

// How deep lists and maps inside one result are written as cells; a value nesting deeper goes the
// general way (which also gives the depth limit's error).
constexpr std::uint8_t kDeepestCells = 32;

// Writes results that are lists and maps (folds, groups, projections) as the cells of `rows`, with
// the value the general conversion gives of each, maps in key order. Any value the cells cannot
// hold gives the whole row up: the row goes the general way, which gives its value or error.
class CellWriter {
public:
    CellWriter(const traversal::RunGraph& graph, ScalarReader& scalars, RowOrders& orders)
        : g_(graph.reader()), ahead_(graph), scalars_(scalars), orders_(orders) {}

    // A list (a fold()'s) as a row that is a list of its own, its maps and lists items of it;
    // `nesting` is then how deep it nests (a list of scalars is 1). False, adding nothing, for a
    // list holding a value value() does not take.
    bool list_row(std::span<const TraverserValue> list, ResultRows& rows, std::uint8_t& nesting) {
        const ResultRows::Mark mark = rows.mark();
        if (!items(list, ResultRows::kItem, rows, kDeepestCells, nesting)) {
            rows.undo(mark);
            return false;
        }
        rows.end_row();
        return true;
    }
    // A record or an object of text keys as a row of its own, maps and lists among its values;
    // `nesting` is then how deep it nests. False, adding nothing, for any other value.
    bool map_row(const TraverserValue& v, ResultRows& rows, std::uint8_t& nesting) {
        const ResultRows::Mark mark = rows.mark();
        if (!entries(v, rows, kDeepestCells, nesting)) {
            rows.undo(mark);
            return false;
        }
        rows.end_row();
        return true;
    }

private:
    // `v` as the cells of an entry keyed `key` (kItem for a list's item): a plain value as its
    // cell, a list (a fold's, or a list of plain values computed) as a List cell and its items, a
    // vertex, an edge, a record or an object of text keys as a Map cell and its entries; `depth`
    // is then how deep it nests (0 for a plain value). False for any other value or past `room`
    // levels, with cells left for the caller to undo.
    bool value(const TraverserValue& v, std::uint32_t key, ResultRows& rows, std::uint8_t room, std::uint8_t& depth) {
        depth = 0;
        if (Plain p; scalars_.read(v, p)) {
            put_plain(rows, key, p);
            return true;
        }
        if (room == 0) return false;
        switch (v.kind()) {
            case value::TvKind::Vertex:
            case value::TvKind::Edge: {
                const std::size_t map = rows.open(ResultRows::CellKind::Map, key);
                if (!element_entries(g_, v, rows, orders_.elements)) return false;
                rows.close(map);
                depth = 1;
                return true;
            }
            case value::TvKind::Record:
            case value::TvKind::Object: {
                const std::size_t map = rows.open(ResultRows::CellKind::Map, key);
                if (!entries(v, rows, room, depth)) return false;
                rows.close(map);
                return true;
            }
            case value::TvKind::Array: return items(v.as<value::tv::Array>()->items, key, rows, room, depth);
            case value::TvKind::Computed: {
                const value::ElementProperty& stored = v.as<value::tv::Computed>()->value;
                if (!stored.is_array()) return false;
                const std::size_t list = rows.open(ResultRows::CellKind::List, key);
                for (const value::ElementProperty& item : stored.items()) {
                    Plain p;
                    if (!ScalarReader::scalar(item, p)) return false;
                    put_plain(rows, ResultRows::kItem, p);
                }
                rows.close(list);
                depth = 1;
                return true;
            }
            default: return false;
        }
    }

    // The List cell keyed `key` of `list` and its items; `depth` as value() gives it.
    bool items(std::span<const TraverserValue> list, std::uint32_t key, ResultRows& rows, std::uint8_t room,
               std::uint8_t& depth) {
        const std::size_t opened = rows.open(ResultRows::CellKind::List, key);
        std::uint8_t deepest = 0;
        // The vertices and edges a list holds (a fold's items are mostly of one kind) lie anywhere
        // in the store: what each read touches is asked for a few items ahead.
        const bool elements = list.size() > 1 && (list.front().kind() == value::TvKind::Vertex ||
                                                  list.front().kind() == value::TvKind::Edge);
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (elements) ahead_.at_values(list, i);
            const TraverserValue& item = list[i];
            if (Plain p; scalars_.read(item, p)) {
                put_plain(rows, ResultRows::kItem, p);
                continue;
            }
            // Vertices, edges and records of plain values (most lists' items) read straight.
            const ResultRows::Mark before = rows.mark();
            const std::size_t map = rows.open(ResultRows::CellKind::Map);
            bool made = element_entries(g_, item, rows, orders_.elements);
            std::uint8_t d = 1;
            if (const auto* r = item.as<value::tv::Record>()) {
                made = record_entries(*r, scalars_, rows, orders_.records);
                d = 2;  // its entries may be lists
            }
            if (made) {
                rows.close(map);
            } else {
                rows.undo(before);
                if (!value(item, ResultRows::kItem, rows, room - 1, d)) return false;
            }
            deepest = std::max(deepest, d);
        }
        rows.close(opened);
        depth = static_cast<std::uint8_t>(deepest + 1);
        return true;
    }

    // The entries of a record, or of an object whose keys are all texts, as the cells of a map:
    // entries in key order, each value as value() makes it; `depth` is then how deep the map nests
    // (1 for one of plain values). False for any other value and for two keys of one text.
    bool entries(const TraverserValue& v, ResultRows& rows, std::uint8_t room, std::uint8_t& depth) {
        std::uint8_t deepest = 0;
        const auto entry = [&](const TraverserValue& item, std::uint32_t key) {
            std::uint8_t d = 0;
            if (!value(item, key, rows, room - 1, d)) return false;
            deepest = std::max(deepest, d);
            return true;
        };
        if (const auto* r = v.as<value::tv::Record>()) {
            if (!r->keys || r->keys->size() != r->values.size()) return false;
            const auto* order = orders_.records.order(rows, r->keys);
            if (!order) return false;
            // A record among the values orders its own entries with the same instance.
            const absl::InlinedVector<RowOrder::Placed, 8> placed(order->begin(), order->end());
            for (const RowOrder::Placed& p : placed) {
                if (!entry(r->values[p.at], p.key)) return false;
            }
        } else if (const auto* o = v.as<value::tv::Object>()) {
            absl::InlinedVector<std::pair<std::string_view, const TraverserValue*>, 8> texts;
            for (const value::StreamEntry& e : *o->map) {
                Plain k;
                if (!scalars_.read(e.key, k) || !k.is_text()) return false;  // a map of other keys is another kind
                texts.emplace_back(k.text, &e.value);
            }
            std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (std::size_t i = 0; i < texts.size(); ++i) {
                if (i > 0 && texts[i].first == texts[i - 1].first) return false;
                if (!entry(*texts[i].second, rows.key(texts[i].first, i))) return false;
            }
        } else {
            return false;
        }
        depth = static_cast<std::uint8_t>(deepest + 1);
        return true;
    }

    const value::GraphReader& g_;
    const traversal::property_prefetch::Ahead ahead_;
    ScalarReader& scalars_;
    RowOrders& orders_;
};

using PlainItems = absl::InlinedVector<Plain, 8>;

// The cell of what a key's column holds of a vertex (an integer, a float or a plain text:
// traversal::physical::ColumnKeys::plain), as set_plain() makes it of the value read from it.
void set_held(ResultRows& rows, ResultRows::Cell& c, const traversal::step::support::HeldKey& held) {
    using traversal::step::support::HeldKey;
    switch (held.kind) {
        case HeldKey::kInteger: c.kind = ResultRows::CellKind::Int; c.i = held.integer; return;
        case HeldKey::kFloat: c.kind = ResultRows::CellKind::Float; c.f = held.floating; return;
        default: rows.set_text(c, held.stored->str().view()); return;
    }
}

// The cells of a row that is a list of its own, before its end.
void put_list(ResultRows& rows, std::span<const Plain> items) {
    const std::span<ResultRows::Cell> cells = rows.add_cells(items.size() + 1);
    for (ResultRows::Cell& c : cells) c.key = ResultRows::kItem;
    cells[0].kind = ResultRows::CellKind::List;
    cells[0].size = static_cast<std::uint32_t>(items.size());
    for (std::size_t j = 0; j < items.size(); ++j) set_plain(rows, cells[j + 1], items[j]);
}

// A path of plain values (a path().by() of keys) as a row that is a list of its own; false, adding
// nothing, for a path holding any other value.
bool path_row(const value::TraverserPath& path, ScalarReader& scalars, ResultRows& rows) {
    PlainItems items(path.steps.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!scalars.read(path.steps[i].value(), items[i])) return false;
    }
    put_list(rows, items);
    rows.end_row();
    return true;
}

// The rows of a long result go to a host converting them meanwhile a part at a time, the first
// part small so that the host starts soon.
constexpr std::size_t kFirstPartRows = 256;
constexpr std::size_t kPartRows = 1024;

std::unique_ptr<ResultRows> make_rows(std::size_t expected) {
    auto rows = std::make_unique<ResultRows>();
    rows->expect(expected);
    return rows;
}

// The maps made as rows, handed over as they are when they are the whole result, else each put at its place.
void place_rows(ScriptItems& items, std::unique_ptr<ResultRows> rows, const std::vector<std::size_t>& places) {
    if (!rows || rows->rows() == 0) return;
    if (rows->rows() == items.values.size() && items.graphs.empty()) {
        items.values.clear();
        items.rows = std::move(rows);
        return;
    }
    rows->fill_at(items.values, places);
}

// The script items of `count` results, the value of result i read by value_at(i): numbers and
// the like as the script values they are, texts, maps and vertices as rows, any other value the
// general way. With `result_list`, the number the sink knows the parts by is that one (the lists
// of one result share one, made by the first that hands a part on). A result that is a vertex or an
// edge holds only the entries of `members`, which a loop reads of it alone.
template <class ValueAt>
Result<ScriptItems> items_of(const GraphTraversalSource& source, std::size_t count, ValueAt value_at,
                             std::uint64_t* result_list = nullptr, const ReadMembers& members = {}) {
    ScriptItems items;
    items.values.resize(count);
    std::unique_ptr<ResultRows> rows;
    std::vector<std::size_t> row_places;
    RowOrders orders;
    // While every result so far is a row, a host converting them meanwhile gets each part as it fills.
    RowPartSink* const sink = row_part_sink();
    std::uint64_t own_list = 0;
    std::uint64_t& list = result_list ? *result_list : own_list;  // this list's number for the sink, once it has one
    const std::size_t first_rows = sink ? std::min(count, kFirstPartRows) : count;
    const auto row_made = [&](std::size_t slot) {
        row_places.push_back(slot);
        if (!sink || row_places.size() != slot + 1 || rows->own_rows() < (list == 0 ? kFirstPartRows : kPartRows)) return;
        std::shared_ptr<const ResultRows> ended;
        rows = ResultRows::next_part(std::move(rows), std::min(count - slot - 1, kPartRows), ended);
        // Their key indices are those of the part ended.
        orders = RowOrders();
        if (list == 0) list = new_row_list();
        sink->take(std::move(ended), list);
    };
    const value::GraphReader& reader = source.graph->reader();
    ScalarReader scalars(reader);
    CellWriter cells(*source.graph, scalars, orders);
    PendingTexts texts;
    // Texts that the general conversion made, kept where they stay put until their strings are made.
    // Made at the first such text: an empty deque still allocates, and most runs have none.
    std::optional<std::deque<value::ElementProperty>> general_texts;
    // The slots of the vertices whose properties are read are asked for ahead of their reads, then
    // their property maps and then the maps' first entries, each a stage after what points to it:
    // the misses overlap instead of coming one after another. The reads run through the results
    // and through the items of the lists among them (a fold per start, mostly a few values each),
    // so the stages run ahead over both: a list's first items are asked for while the lists
    // before it are read.
    const graph::TraversalGraph* store = source.graph->store();
    constexpr std::size_t kSlotAhead = 16;
    // The items result `at` holds when it is a list; null for any other result.
    const auto list_at = [&](std::size_t at) -> const std::vector<TraverserValue>* {
        const auto* a = value_at(at).template as<value::tv::Array>();
        return a ? &a->items : nullptr;
    };
    // The reads as one sequence: a result that is a list stands for its items, any other for itself.
    struct Reads {
        std::size_t slot = 0;
        std::size_t item = 0;
        std::uint64_t at = 0;  // how many reads lie before (slot, item)
    };
    // Walks `r` on to `until` reads, giving each read's value to `each`.
    const auto read_on = [&](Reads& r, std::uint64_t until, auto&& each) {
        while (r.at < until && r.slot < count) {
            const std::vector<TraverserValue>* list = list_at(r.slot);
            if (!list) {
                each(value_at(r.slot));
                ++r.slot;
                ++r.at;
                continue;
            }
            if (r.item < list->size()) {
                each((*list)[r.item]);
                ++r.item;
                ++r.at;
            }
            if (r.item >= list->size()) {
                ++r.slot;
                r.item = 0;
            }
        }
    };
    // The slot of the vertex value `v` reads, if any; with `properties`, only when it reads the
    // vertex's property map too (an id or label is read from the slot alone).
    const auto vertex_of = [&](const TraverserValue& v, bool properties) -> std::optional<std::uint32_t> {
        std::optional<std::uint32_t> index;
        if (const auto* p = v.as<value::tv::VertexProperty>()) {
            if (!properties || !value::is_element_key(p->key.view())) index = p->owner.index;
        }
        if (const auto* x = v.as<value::tv::Vertex>()) index = x->handle.index;
        if (index && *index >= store->vertex_slot_count()) return std::nullopt;
        return index;
    };
    Reads slots_ahead, maps_ahead, entries_ahead;
    std::uint64_t read = 0;  // the reads up to the end of the result in hand
    for (std::size_t slot = 0; slot < count; ++slot) {
        if (store) {
            const std::vector<TraverserValue>* list = list_at(slot);
            read += list ? list->size() : 1;
            read_on(slots_ahead, read + 3 * kSlotAhead, [&](const TraverserValue& v) {
                if (auto index = vertex_of(v, false)) {
                    store->slots().prefetch_vertex_slot(*index);
                    store->prefetch_vertex_generation(*index);
                }
            });
            read_on(maps_ahead, read + 2 * kSlotAhead, [&](const TraverserValue& v) {
                if (auto index = vertex_of(v, true)) {
                    if (const value::PropertyMap* props = store->slots().vertex(*index).properties.get()) base::prefetch(props);
                }
            });
            read_on(entries_ahead, read + kSlotAhead, [&](const TraverserValue& v) {
                if (auto index = vertex_of(v, true)) {
                    const value::PropertyMap* props = store->slots().vertex(*index).properties.get();
                    if (props && !props->empty()) {
                        const char* entries = reinterpret_cast<const char*>(&*props->begin());
                        base::prefetch(entries);
                        base::prefetch(entries + 64);
                        base::prefetch(entries + 128);
                    }
                }
            });
        }
        const TraverserValue& value = value_at(slot);
        lang::ScriptValue& place = items.values[slot];
        if (Plain direct; scalars.read(value, direct)) {
            // A number or the like costs less as the script value it is; a text goes to the rows' buffer.
            if (!direct.is_text()) {
                place = direct.value();
                continue;
            }
            if (!rows) rows = make_rows(first_rows);
            rows->text(ResultRows::kItem, direct.text);
            rows->end_row();
            row_made(slot);
            continue;
        }
        if (const auto* r = value.as<value::tv::Record>()) {
            if (!rows) rows = make_rows(first_rows);
            if (record_row(*r, scalars, *rows, orders.records)) {
                row_made(slot);
                items.note_nesting(2);  // a map of scalars and lists of scalars
                continue;
            }
        }
        if (const auto* p = value.as<value::tv::Path>()) {
            if (!rows) rows = make_rows(first_rows);
            if (path_row(p->path, scalars, *rows)) {
                row_made(slot);
                items.note_nesting(1);
                continue;
            }
        }
        if (value.kind() == value::TvKind::Vertex || value.kind() == value::TvKind::Edge) {
            if (!rows) rows = make_rows(first_rows);
            if (element_entries(reader, value, *rows, orders.elements, members)) {
                rows->end_row();
                row_made(slot);
                items.note_nesting(1);
                continue;
            }
        }
        if (const auto* a = value.as<value::tv::Array>()) {
            if (!rows) rows = make_rows(first_rows);
            if (std::uint8_t nesting = 0; cells.list_row(a->items, *rows, nesting)) {
                row_made(slot);
                items.note_nesting(nesting);
                continue;
            }
        }
        if (value.kind() == value::TvKind::Object || value.kind() == value::TvKind::Record) {
            if (!rows) rows = make_rows(first_rows);
            if (std::uint8_t nesting = 0; cells.map_row(value, *rows, nesting)) {
                row_made(slot);
                items.note_nesting(nesting);
                continue;
            }
        }
        items.plain_nesting.reset();  // made the general way: not vouched for
        if (const auto* g = std::get_if<value::tv::Graph>(&value.variant())) {
            if (auto handle = shared_graph_of(g->graph)) {
                items.graphs.emplace_back(slot, std::shared_ptr<graph::shared::AnyGraph>(std::move(handle)));
                continue;
            }
        }
        auto converted = value.into_node_property(reader);
        if (!converted) return std::unexpected(source.locate_result_error(std::move(converted.error())));
        if (converted->is_string()) {
            if (!general_texts) general_texts.emplace();
            texts.note(&place, general_texts->emplace_back(std::move(*converted)).str().view());
            continue;
        }
        place = dynamic::element_property_to_dynamic(std::move(*converted));
    }
    texts.make();
    place_rows(items, std::move(rows), row_places);
    return items;
}

// A fold()'s list, the one result of a run, made as a result list is: its items go the way the
// results of a run go (rows, texts read in place) instead of through the list's general
// conversion, which makes a map of each vertex and then a script map of that. None for a list
// holding a graph, which a result list hands on as a graph of its own but the general conversion
// makes a value of.
std::optional<Result<lang::ScriptValue>> folded_list(const GraphTraversalSource& source, const value::tv::Array& list,
                                                     std::uint64_t* result_list = nullptr) {
    for (const TraverserValue& item : list.items) {
        if (item.kind() == value::TvKind::Graph) return std::nullopt;
    }
    // The items convert one level down, as the list's own conversion takes them (its depth limit).
    const value::depth::WalkGuard guard;
    auto items = items_of(
        source, list.items.size(), [&](std::size_t i) -> const TraverserValue& { return list.items[i]; }, result_list);
    if (!items) return std::unexpected(std::move(items.error()));
    return list_of_items(std::move(*items));
}

// The keys of `map` when they are all texts, each once, and no list in it (nor in a map among its
// values) holds a graph: a map folded_map() makes whole.
std::optional<absl::InlinedVector<std::string_view, 8>> foldable_keys(const value::StreamMap& map, ScalarReader& scalars) {
    absl::InlinedVector<std::string_view, 8> keys;
    for (const value::StreamEntry& e : map) {
        Plain k;
        if (!scalars.read(e.key, k) || !k.is_text()) return std::nullopt;  // a map of other keys is another kind
        keys.push_back(k.text);
        if (const auto* list = e.value.as<value::tv::Array>()) {
            const auto graph = [](const TraverserValue& item) { return item.kind() == value::TvKind::Graph; };
            if (std::any_of(list->items.begin(), list->items.end(), graph)) return std::nullopt;
        } else if (const auto* inner = e.value.as<value::tv::Object>()) {
            if (!foldable_keys(*inner->map, scalars)) return std::nullopt;
        }
    }
    absl::InlinedVector<std::string_view, 8> sorted(keys.begin(), keys.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return std::nullopt;
    return keys;
}

// An object of foldable_keys() (a group()'s or group_count()'s map), the one result of a run, made as
// the general conversion makes it, but for its lists (and those of maps among its values), each made
// as folded_list() makes the one result of a run: its items go the way a run's results go, not a
// script map each; a host converting parts meanwhile gets the parts of all of them as one result's.
// The entries convert in the object's order, as the general conversion meets them (its first error).
Result<lang::ScriptValue> folded_map(const GraphTraversalSource& source, const value::StreamMap& map,
                                     std::span<const std::string_view> keys, ScalarReader& scalars,
                                     std::uint64_t& result_list) {
    // The values convert one level down, as the map's own conversion takes them (its depth limit).
    const value::depth::WalkGuard guard;
    auto* obj = new lang::MapObj();
    lang::ScriptValue made = lang::ScriptValue::from_heap(obj);
    std::size_t at = 0;
    for (const value::StreamEntry& e : map) {
        lang::ScriptValue item;
        if (const auto* list = e.value.as<value::tv::Array>()) {
            auto folded = folded_list(source, *list, &result_list);
            if (!folded) throw InternalFault("a folded map's list holds a graph");  // foldable_keys() said it holds none
            if (!*folded) return std::unexpected(std::move(folded->error()));
            item = std::move(**folded);
        } else if (const auto* inner = e.value.as<value::tv::Object>()) {
            const auto inner_keys = foldable_keys(*inner->map, scalars);
            auto folded = folded_map(source, *inner->map, *inner_keys, scalars, result_list);
            if (!folded) return std::unexpected(std::move(folded.error()));
            item = std::move(*folded);
        } else {
            auto converted = e.value.into_node_property(source.graph->reader());
            if (!converted) return std::unexpected(source.locate_result_error(std::move(converted.error())));
            item = dynamic::element_property_to_dynamic(std::move(*converted));
        }
        obj->entries.insert_or_assign(std::string(keys[at++]), std::move(item));
    }
    return made;
}

// A run whose one result is the list or map `list` (a fold()'s, a group()'s).
ScriptItems lone_list(lang::ScriptValue list) {
    ScriptItems items;
    items.values.push_back(std::move(list));
    if (const std::uint8_t depth = items.values.front().plain_depth(); depth > 0) {
        items.note_nesting(depth);
    } else {
        items.plain_nesting.reset();
    }
    return items;
}

// Only the leading `wanted` results are made (next() reads one): the run went whole, its side
// effects and errors are all in, and a result nobody reads is not converted.
Result<ScriptItems> to_script_items(const GraphTraversalSource& source, std::vector<Traverser> values,
                                    std::uint64_t wanted, const ReadMembers& members = {}) {
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(values.size(), wanted));
    // A lone number or the like (a count, a sum: most runs a script loop makes) is the script value
    // it is, as below; none of the rows, texts and reads ahead has anything to do.
    if (count == 1) {
        ScriptItems items;
        if (Plain direct; ScalarReader(source.graph->reader()).read(values.front().value, direct) && !direct.is_text()) {
            items.values = take_one_value_list();
            items.values.push_back(direct.value());
            // A lone scalar traverser's list is kept for the thread's next count: holding it for
            // after the answer costs a block of its own, and a script loop's runs would pile up
            // one each until the job ends.
            if (values.size() != 1) {
                base::after_answer::release(std::move(values));
            } else {
                traversal::give_back_one_traverser_list(std::move(values));
            }
            return items;
        }
        if (const auto* list = values.front().value.as<value::tv::Array>()) {
            if (auto made = folded_list(source, *list)) {
                if (!*made) return std::unexpected(std::move(made->error()));
                base::after_answer::release(std::move(values));
                return lone_list(std::move(**made));
            }
        }
        if (const auto* object = values.front().value.as<value::tv::Object>()) {
            ScalarReader scalars(source.graph->reader());
            if (const auto keys = foldable_keys(*object->map, scalars)) {
                std::uint64_t result_list = 0;
                auto made = folded_map(source, *object->map, *keys, scalars, result_list);
                if (!made) return std::unexpected(std::move(made.error()));
                base::after_answer::release(std::move(values));
                return lone_list(std::move(*made));
            }
        }
    }
    auto items = items_of(
        source, count, [&](std::size_t i) -> const TraverserValue& { return values[i].value; }, nullptr, members);
    // The traversers are done with: freed after the answer, not while the caller waits for it.
    base::after_answer::release(std::move(values));
    return items;
}

std::chrono::nanoseconds since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
}

// ---- the kinds ----

OutputKind run_items(GraphTraversalSource& source, Unit& unit) {
    auto work = [&]() -> Result<std::vector<ListItem>> {
        auto values = source.internal_to_list_expanded("to_list");
        if (!values) return std::unexpected(std::move(values.error()));
        return to_list_items(source, std::move(*values));
    }();
    finish(unit, work);
    return OutputKind{OutputKind::Items{std::move(work)}};
}

// The stored values a run hands over straight from the store, as the script
// values to_script_items makes of the property references the plain run yields:
// maps and texts as rows (a map a row, a text an item of its own, its bytes in
// the rows' one buffer), any other value as the script value it is.
class ScriptValueList final : public traversal::direct_run::ValueReceiver {
 public:
    void reserve(std::size_t n) override {
        values_.reserve(n);
        expected_ = n;
    }
    void take(std::span<const value::ElementProperty* const> stored) override {
        // One look at each value, while it is in the cache: its kind, and a text's place.
        texts_.resize(stored.size());
        std::size_t texts = 0;
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (!stored[i]->is_string()) continue;
            texts_[i] = stored[i]->str().view();
            ++texts;
        }
        if (texts == 0) {
            // No text: the values in one go, as script values.
            if (!mixed_ && rows_ && rows_->rows() != 0) mix();
            std::size_t at = values_.size();
            values_.resize(at + stored.size());
            for (const value::ElementProperty* v : stored) set(values_[at++], *v);
            return;
        }
        if (texts == stored.size() && !mixed_ && values_.empty()) {
            // Texts alone, and rows alone so far: each a row of its own, in one go.
            row()->bare_texts(stored.size(), [&](std::size_t i) { return texts_[i]; });
            hand_on();
            return;
        }
        for (std::size_t i = 0; i < stored.size(); ++i) {
            if (stored[i]->is_string()) {
                row()->text(ResultRows::kItem, texts_[i]);
                row_done();
            } else {
                set(value_place(), *stored[i]);
            }
        }
    }
    void take_numbers(std::span<const traversal::step::support::HeldKey> held) override {
        using traversal::step::support::HeldKey;
        // As take() sets the numbers made of them: room for the batch made at once, each value
        // then written in its place.
        if (!mixed_ && rows_ && rows_->rows() != 0) mix();
        // A lone number (a count a script loop asks for at each turn) goes in the thread's spare
        // list, which next() gives back.
        if (values_.empty() && held.size() == 1) {
            if (values_.capacity() == 0) values_ = take_one_value_list();
            const HeldKey& h = held.front();
            values_.push_back(h.kind == HeldKey::kInteger ? lang::ScriptValue::integer(h.integer)
                                                          : lang::ScriptValue::floating(h.floating));
            return;
        }
        const std::size_t at = values_.size();
        values_.resize(at + held.size());
        lang::ScriptValue* place = values_.data() + at;
        for (const HeldKey& h : held) {
            *place++ = h.kind == HeldKey::kInteger ? lang::ScriptValue::integer(h.integer)
                                                   : lang::ScriptValue::floating(h.floating);
        }
    }
    // The maps as record_row makes them of the plain step's records.
    void take_ids(std::span<const std::string_view> ids) override {
        ResultRows& rows = *row();
        if (!mixed_ && values_.empty()) {
            rows.bare_texts(ids.size(), [&](std::size_t i) { return ids[i]; });
            hand_on();
            return;
        }
        for (const std::string_view id : ids) {
            rows.text(ResultRows::kItem, id);
            row_done();
        }
    }
    // Each item a map is made of is read by a loop for the members `members` alone (none: whole),
    // unless `offer`'s read folds its items into one list, which the loop reads whole.
    void read_members(const std::vector<std::string>* members, const traversal::direct_run::ValueReadOffer& offer) {
        members_ = members;
        offer_ = &offer;
    }
    bool take_maps(const value::GraphReader& g, const traversal::map_steps::StoredMapShape& whole,
                   std::span<const value::VertexHandle> vertices) override {
        traversal::direct_run::StoredMapEntries& entries = map_entries_;
        std::vector<std::uint32_t>& ids = map_ids_;
        const traversal::map_steps::StoredMapShape& shape = members_ && !offer_->folded() ? narrowed(whole) : whole;
        const traversal::direct_run::ListedKeyIds listed = traversal::direct_run::listed_key_ids(shape);
        for (const value::VertexHandle h : vertices) {
            if (!traversal::direct_run::stored_map_entries(g, h, shape, entries, &listed)) return false;
            ids.clear();
            // An entry with no stored value is the id or the label.
            for (const auto& e : entries) {
                ids.push_back(e.stored ? e.key_id : e.key.size() == 2 ? RowOrder::kIdEntry : RowOrder::kLabelEntry);
            }
            ResultRows& rows = *row();
            const auto* order = row_order_.order(rows, ids, [&](std::uint32_t i) { return entries[i].key; });
            // Two entries of one key: the plain run decides what that gives.
            if (!order) return false;
            if (plain_entries(entries)) {
                put_entries(rows, *order, entries, shape.listed);
            } else {
                for (const RowOrder::Placed& p : *order) {
                    const traversal::direct_run::StoredMapEntry& e = entries[p.at];
                    const std::uint32_t key = p.key;
                    if (shape.listed && e.stored) {
                        rows.list(key, 1);
                        add(0, e);
                    } else {
                        add(key, e);
                    }
                }
            }
            row_done();
        }
        if (plain_nesting_) plain_nesting_ = std::max<std::uint8_t>(*plain_nesting_, shape.listed ? 2 : 1);
        hand_on();
        return true;
    }

    bool take_row(const value::GraphReader& g, const value::SharedLabels& keys,
                  std::span<const traversal::direct_run::RowCell> values) override {
        if (!scalars_) scalars_.emplace(g);
        // The values are read before any cell is added (a value no row holds declines, adding
        // nothing); what a column holds goes into its cell as it is.
        if (row_plains_.size() < values.size()) row_plains_.resize(values.size());
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (values[i].value && !scalars_->read(*values[i].value, row_plains_[i])) return false;
        }
        ResultRows& rows = *row();
        const auto put = [&](ResultRows::Cell& c, std::size_t i) {
            if (values[i].value) {
                set_plain(rows, c, row_plains_[i]);
            } else {
                set_held(rows, c, *values[i].held);
            }
        };
        if (!keys) {
            const std::span<ResultRows::Cell> cells = rows.add_cells(values.size() + 1);
            for (ResultRows::Cell& c : cells) c.key = ResultRows::kItem;
            cells[0].kind = ResultRows::CellKind::List;
            cells[0].size = static_cast<std::uint32_t>(values.size());
            for (std::size_t j = 0; j < values.size(); ++j) put(cells[j + 1], j);
        } else {
            const auto* order = record_order_.order(rows, keys);
            if (!order) return false;
            const std::span<ResultRows::Cell> cells = rows.add_cells(order->size());
            for (std::size_t j = 0; j < cells.size(); ++j) {
                cells[j].key = (*order)[j].key;
                put(cells[j], (*order)[j].at);
            }
        }
        row_done();
        if (plain_nesting_) plain_nesting_ = std::max<std::uint8_t>(*plain_nesting_, 1);
        hand_on();
        return true;
    }

    // What the run took, as ScriptItems.
    ScriptItems finish() {
        ScriptItems items{std::move(values_), {}, {}, plain_nesting_};
        if (!mixed_ && rows_ && rows_->rows() != 0) {
            items.rows = std::move(rows_);  // rows alone: no script value was taken
            return items;
        }
        place_rows(items, std::move(rows_), places_);
        return items;
    }

    void clear() override {
        std::vector<lang::ScriptValue>().swap(values_);
        rows_.reset();
        row_order_ = RowOrder();  // its key indices are those of the rows dropped
        record_order_ = RowOrder();
        list_ = 0;  // the parts handed on are no part of what comes
        places_.clear();
        mixed_ = false;
        plain_nesting_ = 0;
    }

 private:
    void set(lang::ScriptValue& place, const value::ElementProperty& v) {
        if (v.kind() == value::PropertyKind::Number) {
            place = dynamic::number_to_dynamic(v.number());
        } else if (auto scalar = dynamic::scalar_to_dynamic(v)) {
            place = std::move(*scalar);
        } else {
            place = dynamic::element_property_to_dynamic(v.to_logical());
            plain_nesting_.reset();
        }
    }
    ResultRows* row() {
        if (!rows_) rows_ = make_rows(std::min(expected_, sink_ ? kFirstPartRows : expected_));
        return rows_.get();
    }
    // While the rows are the whole result, a host converting them meanwhile gets each part as it
    // fills, the first one small so that the host starts soon; the rows of a part are complete
    // when a batch ends.
    void hand_on() {
        if (!sink_ || mixed_ || !rows_ || rows_->own_rows() < (list_ == 0 ? kFirstPartRows : kPartRows)) return;
        std::shared_ptr<const ResultRows> ended;
        const std::size_t left = expected_ > rows_->rows() ? expected_ - rows_->rows() : 0;
        rows_ = ResultRows::next_part(std::move(rows_), std::min(left, kPartRows), ended);
        row_order_ = RowOrder();  // its key indices are those of the part ended
        record_order_ = RowOrder();
        if (list_ == 0) list_ = new_row_list();
        sink_->take(std::move(ended), list_);
    }
    // The row ends. While the results are rows alone they are in row order; once script values
    // are taken too, each row's place among them is held.
    void row_done() {
        rows_->end_row();
        if (!mixed_ && !values_.empty()) mixed_ = true;
        if (mixed_) {
            places_.push_back(values_.size());
            values_.emplace_back();
        }
    }
    // The place of the next script value.
    lang::ScriptValue& value_place() {
        if (!mixed_ && rows_ && rows_->rows() != 0) mix();
        return values_.emplace_back();
    }
    // The rows so far were the first results: their places are held from here on.
    void mix() {
        const std::size_t n = rows_->rows();
        places_.resize(n);
        for (std::size_t i = 0; i < n; ++i) places_[i] = i;
        values_.resize(n);
        mixed_ = true;
    }
    // Whether every entry is plain: what add() makes a cell of, as ScalarReader::scalar reads it.
    static bool plain_entries(const traversal::direct_run::StoredMapEntries& entries) {
        for (const traversal::direct_run::StoredMapEntry& e : entries) {
            if (e.stored && !plain_kind(e.stored->kind())) return false;
        }
        return true;
    }
    static bool plain_kind(value::PropertyKind kind) {
        switch (kind) {
            case value::PropertyKind::String:
            case value::PropertyKind::Number:
            case value::PropertyKind::Boolean:
            case value::PropertyKind::Null: return true;
            default: return false;
        }
    }
    // The cells add() makes of plain entries, in key order, added at once: with `listed`, each
    // stored value is a list of one. Each cell is written from the stored value itself.
    static void put_entries(ResultRows& rows, const std::vector<RowOrder::Placed>& order,
                            const traversal::direct_run::StoredMapEntries& entries, bool listed) {
        std::size_t n = order.size();
        if (listed) {
            for (const RowOrder::Placed& p : order) n += entries[p.at].stored ? 1 : 0;
        }
        const std::span<ResultRows::Cell> cells = rows.add_cells(n);
        std::size_t c = 0;
        for (const RowOrder::Placed& p : order) {
            const traversal::direct_run::StoredMapEntry& e = entries[p.at];
            cells[c].key = p.key;
            if (!e.stored) {
                rows.set_text(cells[c++], e.text);
                continue;
            }
            if (listed) {
                cells[c].kind = ResultRows::CellKind::List;
                cells[c].size = 1;
                ++c;  // the item's key is unused
            }
            set_stored(rows, cells[c++], *e.stored);
        }
    }
    // The cell of a plain stored value (plain_kind).
    static void set_stored(ResultRows& rows, ResultRows::Cell& c, const value::ElementProperty& v) {
        switch (v.kind()) {
            case value::PropertyKind::String: return rows.set_text(c, v.str().view());
            case value::PropertyKind::Number: {
                const value::Number& n = v.number();
                if (n.is_int()) {
                    c.kind = ResultRows::CellKind::Int;
                    c.i = n.as_int();
                } else {
                    c.kind = ResultRows::CellKind::Float;
                    c.f = n.as_float();
                }
                return;
            }
            case value::PropertyKind::Boolean:
                c.kind = ResultRows::CellKind::Bool;
                c.i = v.boolean_value() ? 1 : 0;
                return;
            default: return;  // Null: the cell's () as it was made
        }
    }
    void add(std::uint32_t key, const traversal::direct_run::StoredMapEntry& e) {
        if (!e.stored) return rows_->text(key, e.text);
        const value::ElementProperty& v = *e.stored;
        if (v.is_string()) return rows_->text(key, v.str().view());
        if (v.kind() == value::PropertyKind::Number) {
            const value::Number& n = v.number();
            return n.is_int() ? rows_->integer(key, n.as_int()) : rows_->floating(key, n.as_float());
        }
        if (auto scalar = dynamic::scalar_to_dynamic(v)) return rows_->value(key, std::move(*scalar));
        rows_->value(key, dynamic::element_property_to_dynamic(v.to_logical()));
        plain_nesting_.reset();
    }

    // The entries of `whole` that the members read: the map a loop reading those members alone
    // cannot tell from the whole one (two entries of one key stay two, as both are kept or
    // neither is). The element must still have an id where the whole map lists it.
    const traversal::map_steps::StoredMapShape& narrowed(const traversal::map_steps::StoredMapShape& whole) {
        if (narrowed_for_ && same_shape(*narrowed_for_, whole)) return narrowed_;
        const auto read = [&](std::string_view key) {
            return std::find(members_->begin(), members_->end(), key) != members_->end();
        };
        narrowed_keys_.clear();
        for (const std::string& m : *members_) {
            if (!whole.keys || std::find(whole.keys->begin(), whole.keys->end(), m) != whole.keys->end())
                narrowed_keys_.push_back(m);
        }
        narrowed_ = whole;
        narrowed_.id = whole.id && read("id");
        narrowed_.label = whole.label && read("label");
        narrowed_.needs_id = whole.id || whole.needs_id;
        narrowed_.keys = &narrowed_keys_;
        narrowed_for_ = whole;
        return narrowed_;
    }
    static bool same_shape(const traversal::map_steps::StoredMapShape& a, const traversal::map_steps::StoredMapShape& b) {
        return a.id == b.id && a.label == b.label && a.listed == b.listed && a.needs_id == b.needs_id && a.keys == b.keys;
    }

    std::vector<lang::ScriptValue> values_;
    const std::vector<std::string>* members_ = nullptr;  // read_members()
    const traversal::direct_run::ValueReadOffer* offer_ = nullptr;
    traversal::map_steps::StoredMapShape narrowed_;  // narrowed() of `narrowed_for_`
    std::optional<traversal::map_steps::StoredMapShape> narrowed_for_;
    std::vector<std::string> narrowed_keys_;
    std::vector<std::string_view> texts_;  // the texts of the values take() is given, by place
    traversal::direct_run::StoredMapEntries map_entries_;  // the entries of the map take_maps() makes
    std::vector<std::uint32_t> map_ids_;                    // and their key numbers
    std::unique_ptr<ResultRows> rows_;
    RowPartSink* const sink_ = row_part_sink();
    std::uint64_t list_ = 0;  // this list's number for the sink, once it has one
    RowOrder row_order_;
    RowOrder record_order_;  // of the rows take_row() makes maps
    std::optional<ScalarReader> scalars_;
    std::vector<Plain> row_plains_;  // the values take_row() reads, by place
    std::vector<std::size_t> places_;  // where each row's value goes among `values_`
    std::size_t expected_ = 0;
    bool mixed_ = false;  // script values and rows both taken
    std::optional<std::uint8_t> plain_nesting_ = 0;  // as ScriptItems's
};

// The Values terminal's results, finished in the unit.
Result<ScriptItems> value_items(GraphTraversalSource& source, Unit& unit) {
    const std::uint64_t wanted = source.results_wanted;
    auto work = [&]() -> Result<ScriptItems> {
        // The members a loop reads of the items are this list's alone: a run the traversal
        // makes meanwhile (a child's, a script function's) makes its items whole.
        const std::vector<std::string>* const members = item_members();
        const ItemMembersScope whole(nullptr);
        ScriptValueList list;
        traversal::direct_run::ValueReadOffer offer(source.steps, list);
        list.read_members(members, offer);
        source.value_offer = &offer;
        auto values = source.internal_to_list_expanded("to_list");
        if (!values) return std::unexpected(std::move(values.error()));
        if (offer.taken()) return offer.folded() ? lone_list(list_of_items(list.finish())) : list.finish();
        return to_script_items(source, std::move(*values), wanted, ReadMembers{members});
    }();
    finish(unit, work);
    return work;
}

OutputKind run_values(GraphTraversalSource& source, Unit& unit) {
    return OutputKind{OutputKind::Values{value_items(source, unit)}};
}

OutputKind run_profile(GraphTraversalSource& source, ProfileType profile_type, graph::TraversalGraph* unit_graph) {
    source.flags |= traversal::TraverserContext::kProfileFlag;
    source.profile_type = profile_type;
    const auto start = std::chrono::steady_clock::now();
    Unit unit(unit_graph);
    traversal::RunOutput out = source.run();
    Result<void> work;
    if (!out.result) {
        work = std::unexpected(std::move(out.result.error()));
    } else {
        auto expanded = traversal::bulk::expand(std::move(*out.result), out.expansion.limits, out.expansion.deadline,
                                                "execute");
        if (!expanded) work = std::unexpected(std::move(expanded.error()));
    }
    const auto elapsed = since(start);
    const bool profiled = !out.profile.empty();
    TraversalMetrics metrics = std::move(out.profile).into_metrics(elapsed);
    finish(unit, work);
    if (!work) {
        return OutputKind{OutputKind::Profile{std::unexpected(std::move(work.error()))}};
    }
    if (!profiled) {
        return OutputKind{OutputKind::Profile{std::unexpected(not_implemented("a profile for a run without profiling"))}};
    }
    return OutputKind{OutputKind::Profile{std::move(metrics)}};
}

OutputKind run_execute(GraphTraversalSource& source, const std::optional<ProfileType>& profile_type,
                       const graph::TraversalGraph& graph, graph::TraversalGraph* unit_graph) {
    if (profile_type) {
        source.flags |= traversal::TraverserContext::kProfileFlag;
        source.profile_type = *profile_type;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t seq_before = graph.undo_log().commit_seq;
    Unit unit(unit_graph);
    traversal::RunOutput out = source.run();
    Result<std::vector<Traverser>> values = std::move(out.result);
    if (values) {
        values = traversal::bulk::expand(std::move(*values), out.expansion.limits, out.expansion.deadline, "execute");
    }
    const auto elapsed = since(start);
    std::optional<TraversalMetrics> metrics;
    if (profile_type) metrics = std::move(out.profile).into_metrics(elapsed);

    OutputKind::Execution result;
    result.profile = std::move(metrics);
    Result<std::vector<ListItem>> items =
        values ? to_list_items(source, std::move(*values)) : std::unexpected(std::move(values.error()));
    if (!items) {
        unit.rollback(*items.error());
        result.error = std::move(items.error());
        return OutputKind{std::move(result)};
    }
    const graph::UndoUnitChanges changes = unit.changes();
    if (auto committed = unit.commit(); !committed) {
        result.error = std::move(committed.error());
        return OutputKind{std::move(result)};
    }
    result.results = std::move(*items);
    if (changes.data || changes.schema || changes.definitions) {
        result.mutated = true;
        result.data_changed = changes.data;
        result.schema_changed = changes.schema;
        result.definitions_changed = changes.definitions;
    } else if (graph.undo_log().commit_seq > seq_before) {
        result.mutated = true;
        result.data_changed = unit_graph != nullptr;
    }
    return OutputKind{std::move(result)};
}

// Appends the display-only limit that asks the run for one row more than is shown.
void push_display_limit(GraphTraversalSource& source, const TerminalKind::Render& render) {
    if (!render.read_only || !render.options.max_rows) return;
    for (const auto& s : source.steps) {
        if (s.mutates()) return;
    }
    const GraphStep* last = nullptr;
    for (const auto& s : source.steps) {
        if (!s.is(StepKind::Modulator)) last = &s;
    }
    if (last && (last->is(StepKind::Barrier) || last->is(StepKind::Count))) return;
    const std::uint64_t n = *render.options.max_rows;
    const std::uint64_t limit = n == std::numeric_limits<std::uint64_t>::max() ? n : n + 1;
    traversal::push_step_into(source.steps, GraphStep::make<traversal::step_slicing::StepLimit>("limit", limit, true),
                              "g");
}

}  // namespace

std::expected<std::string, BoxedTraverserError> render_schemas(const std::vector<Traverser>& list,
                                                              VisualizeFormat format) {
    std::string out;
    bool first = true;
    for (const auto& t : list) {
        const auto* held = t.value.as<value::tv::Schema>();
        if (!held) continue;
        auto schema = graph::schema::GraphSchema::from_property(held->schema->to_value());
        if (!schema) return std::unexpected(boxed(error::TraverserError(std::move(schema.error()))));
        if (!first) out += "\n\n";
        first = false;
        out += graph::schema::visualize::visualize(*schema, format);
    }
    return out;
}

namespace {

OutputKind run_render(GraphTraversalSource& source, const TerminalKind::Render& render, Unit& unit) {
    push_display_limit(source, render);
    auto work = [&]() -> Result<std::string> {
        auto values = source.internal_to_list_expanded("display");
        if (!values) return std::unexpected(std::move(values.error()));
        std::vector<Traverser>& list = *values;
        bool has_schema = false;
        for (const auto& t : list) has_schema = has_schema || t.value.kind() == value::TvKind::Schema;
        if (has_schema) return render_schemas(list, render.format);
        const std::uint64_t total = list.size();
        bool cut = false;
        if (render.options.max_rows && total > *render.options.max_rows) {
            list.resize(*render.options.max_rows);
            cut = true;
        }
        const bool tabular = render.format == VisualizeFormat::Auto || render.format == VisualizeFormat::Table ||
                             render.format == VisualizeFormat::Markdown;
        bool all_paths = tabular && !list.empty();
        for (const auto& t : list) all_paths = all_paths && t.value.kind() == value::TvKind::Path;
        std::vector<value::ElementProperty> converted;
        converted.reserve(list.size());
        for (const auto& t : list) {
            auto p = t.value.into_node_property(source.graph->reader());
            if (!p) return std::unexpected(source.locate_result_error(std::move(p.error())));
            if (all_paths) {
                value::PropertyMap map;
                map.insert(value::SmallString("path"), std::move(*p));
                converted.push_back(value::ElementProperty::property_map(std::move(map)));
            } else {
                converted.push_back(std::move(*p));
            }
        }
        const std::uint64_t rows = converted.size();
        auto rendered = render_elements(converted, render.format, render.options, rows, cut);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        return std::move(rendered->text);
    }();
    finish(unit, work);
    if (!work) return OutputKind{OutputKind::Rendered{std::unexpected(std::move(work.error()))}};
    return OutputKind{OutputKind::Rendered{std::move(*work)}};
}

OutputKind run_iterate(GraphTraversalSource& source, Unit& unit) {
    traversal::RunOutput out = source.run();
    Result<void> work;
    if (!out.result) work = std::unexpected(std::move(out.result.error()));
    finish(unit, work);
    return OutputKind{OutputKind::Iterated{std::move(work)}};
}

Result<std::shared_ptr<graph::shared::Graph>> build_graph(GraphTraversalSource& source) {
    traversal::RunOutput out = source.run();
    if (!out.result) return std::unexpected(std::move(out.result.error()));
    const std::vector<Traverser>& results = *out.result;
    std::vector<graph::EdgeHandle> edges;
    tsl::ordered_set<graph::EdgeHandle, graph::HandleHash> seen;
    const value::SubgraphRef* kept = nullptr;
    for (const auto& t : results) {
        const auto& v = t.value.variant();
        if (const auto* e = std::get_if<value::tv::Edge>(&v)) {
            if (seen.insert(e->handle).second) edges.push_back(e->handle);
            continue;
        }
        if (const auto* g = std::get_if<value::tv::Graph>(&v); g && !kept) {
            kept = &g->graph;
            continue;
        }
        const auto index = static_cast<std::size_t>(t.value.kind());
        const std::string_view word =
            index < std::size(error::kValueKindNames) ? error::kValueKindNames[index] : error::kValueKindNames[0];
        return std::unexpected(boxed(error::TraverserError(error::TraverserError::QueryExecution{
            "to_graph", "to_graph() needs edges, but the traversal yields a " + std::string(word)})));
    }
    if (kept) {
        if (edges.empty() && results.size() == 1) {
            if (auto handle = shared_graph_of(*kept)) return handle;
            return std::unexpected(not_implemented("to_graph() of a graph value that is not a shared graph"));
        }
        return std::unexpected(boxed(error::TraverserError(error::TraverserError::QueryExecution{
            "to_graph", "to_graph() needs either edges or exactly one graph value, not a mix"})));
    }
    auto built = source.graph->build_subgraph(edges);
    if (!built) return std::unexpected(std::move(built.error()));
    auto handle = shared_graph_of(*built);
    if (!handle) throw InternalFault("a built subgraph is not a shared graph handle");
    return handle;
}

OutputKind run_to_graph(GraphTraversalSource& source, Unit& unit) {
    Result<std::shared_ptr<graph::shared::Graph>> built = build_graph(source);
    finish(unit, built);
    return OutputKind{OutputKind::Graph{std::move(built)}};
}

bool level_mutates(const std::vector<GraphStep>& steps);

bool step_mutates(const GraphStep& step) {
    if (step.mutates()) return true;
    // Only the step's own child list is read; the walk changes nothing.
    for (traversal::AnonymousTraversal* child : const_cast<GraphStep&>(step).child_traversals_mut()) {
        if (child && level_mutates(child->steps)) return true;
    }
    return false;
}

bool level_mutates(const std::vector<GraphStep>& steps) {
    for (const auto& s : steps) {
        if (step_mutates(s)) return true;
    }
    return false;
}

}  // namespace

bool plan_mutates(const std::vector<GraphStep>& steps) { return level_mutates(steps); }

OutputKind error_output(const Terminal& terminal, BoxedTraverserError error) {
    struct Visit {
        BoxedTraverserError& e;
        OutputKind operator()(const TerminalKind::Items&) const {
            return OutputKind{OutputKind::Items{std::unexpected(std::move(e))}};
        }
        OutputKind operator()(const TerminalKind::Profile&) const {
            return OutputKind{OutputKind::Profile{std::unexpected(std::move(e))}};
        }
        OutputKind operator()(const TerminalKind::Execute&) const {
            OutputKind::Execution out;
            out.error = std::move(e);
            return OutputKind{std::move(out)};
        }
        OutputKind operator()(const TerminalKind::Render&) const {
            return OutputKind{OutputKind::Rendered{std::unexpected(std::move(e))}};
        }
        OutputKind operator()(const TerminalKind::Iterate&) const {
            return OutputKind{OutputKind::Iterated{std::unexpected(std::move(e))}};
        }
        OutputKind operator()(const TerminalKind::ToGraph&) const {
            return OutputKind{OutputKind::Graph{std::unexpected(std::move(e))}};
        }
        OutputKind operator()(const TerminalKind::Values&) const {
            return OutputKind{OutputKind::Values{std::unexpected(std::move(e))}};
        }
    };
    return std::visit(Visit{error}, terminal.kind);
}

void apply_source_options(const source::ScriptGraphTraversalSource& traversal, GraphTraversalSource& target) {
    using source::SourceStep;
    for (const auto& step : traversal.steps) {
        if (!step) continue;
        const auto* recorded = step->as<source::step::Source>();
        if (!recorded) continue;
        std::visit(
            [&](const auto& form) {
                using F = std::decay_t<decltype(form)>;
                if constexpr (std::is_same_v<F, SourceStep::WithSack>) {
                    target.sack = form.initial;
                    target.sack_operator.reset();
                } else if constexpr (std::is_same_v<F, SourceStep::WithSackMerge>) {
                    target.sack = form.initial;
                    target.sack_operator = form.operator_;
                } else if constexpr (std::is_same_v<F, SourceStep::WithSideEffect>) {
                    std::string key(form.key.view());
                    if (form.value.is_array()) {
                        SideEffectValue::List list;
                        for (const auto& item : form.value.items()) list.values.push_back(TraverserValue::from(item));
                        target.side_effects.insert_or_assign(std::move(key), SideEffectValue(std::move(list)));
                    } else {
                        target.side_effects.insert_or_assign(
                            std::move(key), SideEffectValue(SideEffectValue::SingleValue{TraverserValue::from(form.value)}));
                    }
                } else if constexpr (std::is_same_v<F, SourceStep::WithSideEffectReduced>) {
                    target.side_effects.insert_or_assign(
                        std::string(form.key.view()),
                        SideEffectValue(SideEffectValue::ReducedValue{
                            form.operator_, form.initial, {}}));
                } else if constexpr (std::is_same_v<F, SourceStep::WithSideEffectSet>) {
                    SideEffectValue::Set set;
                    for (const auto& item : form.values) set.values.insert(TraverserValue::from(item));
                    target.side_effects.insert_or_assign(std::string(form.key.view()), SideEffectValue(std::move(set)));
                } else if constexpr (std::is_same_v<F, SourceStep::WithSideEffectGraph>) {
                    SideEffectValue::Subgraph sub;
                    if (form.graph) {
                        if (graph::shared::Graph* g = form.graph->as_graph()) {
                            sub.graph = std::shared_ptr<graph::shared::Graph>(form.graph, g);
                        }
                    }
                    target.side_effects.insert_or_assign(std::string(form.key.view()), SideEffectValue(std::move(sub)));
                }
            },
            recorded->source.form);
    }
}

OutputKind run_terminal(GraphTraversalSource source, const Terminal& terminal, const graph::TraversalGraph& graph,
                        graph::TraversalGraph* unit_graph) {
    struct Visit {
        GraphTraversalSource& source;
        const graph::TraversalGraph& graph;
        graph::TraversalGraph* unit_graph;
        OutputKind operator()(const TerminalKind::Items& items) const {
            source.results_wanted = items.wanted;
            Unit unit(unit_graph);
            return run_items(source, unit);
        }
        OutputKind operator()(const TerminalKind::Values& values) const {
            source.results_wanted = values.wanted;
            Unit unit(unit_graph);
            return run_values(source, unit);
        }
        OutputKind operator()(const TerminalKind::Profile& p) const {
            return run_profile(source, p.profile_type, unit_graph);
        }
        OutputKind operator()(const TerminalKind::Execute& e) const {
            return run_execute(source, e.profile_type, graph, unit_graph);
        }
        OutputKind operator()(const TerminalKind::Render& r) const {
            Unit unit(unit_graph);
            return run_render(source, r, unit);
        }
        OutputKind operator()(const TerminalKind::Iterate&) const {
            Unit unit(unit_graph);
            return run_iterate(source, unit);
        }
        OutputKind operator()(const TerminalKind::ToGraph&) const {
            Unit unit(unit_graph);
            return run_to_graph(source, unit);
        }
    };
    OutputKind out = std::visit(Visit{source, graph, unit_graph}, terminal.kind);
    traversal::give_back_step_list(std::move(source.steps));
    return out;
}

OutputKind run_plan_on(graph::shared::AnyGraph& handle, const source::ScriptGraphTraversalSource& traversal,
                       bool mutates, Terminal terminal) {
    return run_lowered_on(handle, traversal, mutates, std::move(terminal), traversal.lower(true));
}

namespace {

// The run's permission state; a call site's kept one while it is the one this run would make.
std::shared_ptr<const traversal::Restrictions> restrictions_of(const source::ScriptGraphTraversalSource& traversal,
                                                               traversal::KeptPlan* kept) {
    if (!kept) return std::make_shared<const traversal::Restrictions>(traversal.restrictions());
    std::shared_ptr<const traversal::Restrictions>& held = kept->restrictions();
    // Requests declared for side-effect graphs are rebuilt each time: the plain case, none, is the loop's.
    const bool same = held && held->declared.empty() && held->authorizer == traversal.access->authorizer &&
                      held->options_in_force == traversal.access->preset_options &&
                      held->waiver == traversal.private_graph && traversal.host_side_effect_graphs().empty();
    if (!same) held = std::make_shared<const traversal::Restrictions>(traversal.restrictions());
    return held;
}

// What a run of `traversal` takes from it and its access context but its steps: the options,
// the permission state, the seeds of the source steps and the shortcut switch.
void fill_source(GraphTraversalSource& source, const source::ScriptGraphTraversalSource& traversal,
                 traversal::KeptPlan* kept) {
    if (traversal.access && traversal.access->preset_options && !traversal.access->preset_options->empty())
        source.options = *traversal.access->preset_options;
    for (const auto& [name, value] : traversal.options) source.options.insert_or_assign(name, value);
    // An authorizer that allows everything refuses nothing: the run skips the walk over its steps.
    const Authorizer* authorizer = traversal.access ? traversal.access->authorizer.get() : nullptr;
    if (authorizer && !authorizer->allows_everything()) source.restrictions = restrictions_of(traversal, kept);
    apply_source_options(traversal, source);
    if (traversal.access && !traversal.access->shortcuts) source.shortcuts = false;
    source.kept_plan = kept;
}

}  // namespace

// The source and the graph it runs on, kept by a prepared run between its runs.
struct PreparedRun::Kept {
    explicit Kept(const graph::TraversalGraph& graph) : run_graph(graph), source(run_graph) {}
    traversal::TraversalGraphRun run_graph;
    GraphTraversalSource source;
};

PreparedRun::PreparedRun() = default;
PreparedRun::~PreparedRun() = default;

void PreparedRun::forget() {
    kept_.reset();
    made_for_ = nullptr;
}

void PreparedRun::park() {
    if (kept_ && kept_->source.restrictions) forget();
}

std::expected<ScriptItems, BoxedTraverserError> PreparedRun::run(const source::ScriptGraphTraversalSource& traversal,
                                                                 traversal::KeptPlan& kept, std::uint64_t wanted) {
    if (!traversal.graph) throw InternalFault("a prepared run of a traversal without a graph");
    graph::shared::AnyGraph& handle = *traversal.graph;
    // As run_lowered_on() takes the lock for a read-only run.
    if (auto* shared = handle.as_graph()) shared->compact_before_reads();
    auto lock = handle.read();
    if (!lock) return std::unexpected(boxed(error::TraverserError(std::move(lock.error()))));
    const graph::TraversalGraph& graph = lock->graph();
    if (!kept_ || made_for_ != &traversal || kept_->run_graph.store() != &graph) {
        kept_ = std::make_unique<Kept>(graph);
        fill_source(kept_->source, traversal, &kept);
        made_for_ = &traversal;
    }
    // What a run sets of its source, put back however it ends: the caller's offer and the steps
    // it took from the plan (with none, the next run takes the plan's again).
    struct Lent {
        GraphTraversalSource& source;
        ~Lent() {
            // A run of the plan's steps in place took no list.
            if (source.steps.capacity() != 0) traversal::give_back_step_list(std::move(source.steps));
            source.steps = {};
            source.value_offer = nullptr;
        }
    } lent{kept_->source};
    lent.source.results_wanted = wanted;
    Unit unit(nullptr);
    return value_items(lent.source, unit);
}

OutputKind run_lowered_on(graph::shared::AnyGraph& handle, const source::ScriptGraphTraversalSource& traversal,
                          bool mutates, Terminal terminal, traversal::AnonymousTraversal level,
                          traversal::KeptPlan* kept) {
    // The lock is not reentrant: a script that reaches the graph whose lock its
    // own run or unit holds gets the refusal as its error instead of a deadlock.
    auto run_locked = [&](const graph::TraversalGraph& graph, graph::TraversalGraph* exclusive) -> OutputKind {
        std::optional<traversal::TraversalGraphRun> run_graph;
        if (exclusive) {
            run_graph.emplace(*exclusive);
        } else {
            run_graph.emplace(graph);
        }
        GraphTraversalSource source(*run_graph);
        fill_source(source, traversal, kept);
        source.steps = std::move(level.steps);
        for (auto& s : source.steps) {
            if (s.is(StepKind::Modulator)) s.modulator().rename_root("g");
        }
        return run_terminal(std::move(source), terminal, graph, exclusive);
    };
    if (mutates) {
        auto lock = handle.write();
        if (!lock) return error_output(terminal, boxed(error::TraverserError(std::move(lock.error()))));
        return run_locked(lock->graph(), &lock->graph());
    }
    if (auto* shared = handle.as_graph()) shared->compact_before_reads();
    auto lock = handle.read();
    if (!lock) return error_output(terminal, boxed(error::TraverserError(std::move(lock.error()))));
    return run_locked(lock->graph(), nullptr);
}

namespace scratch_graph {

std::shared_ptr<graph::shared::Graph> scratch_graph() {
    // Never freed: runs on other threads may still hold it at exit.
    static std::once_flag once;
    static std::shared_ptr<graph::shared::Graph>* empty = nullptr;
    std::call_once(once, [] { empty = new std::shared_ptr<graph::shared::Graph>(graph::shared::Graph::new_(graph::TraversalGraph())); });
    return *empty;
}

}  // namespace scratch_graph

namespace {
constinit thread_local std::vector<lang::ScriptValue>* t_spare_one_value_list = nullptr;
}  // namespace

std::vector<lang::ScriptValue> take_one_value_list() {
    std::vector<lang::ScriptValue>* spare = t_spare_one_value_list;
    return spare != nullptr ? std::move(*spare) : std::vector<lang::ScriptValue>();
}

void give_back_one_value_list(std::vector<lang::ScriptValue>&& used) {
    if (used.capacity() != 1) return;
    std::vector<lang::ScriptValue>& spare = base::thread_owned(t_spare_one_value_list);
    if (spare.capacity() != 0) return;
    used.clear();
    spare = std::move(used);
}

}  // namespace marrowvine::script::terminal
