// Reading one property key of many elements, as a by(key) over a large stream
// does: the key is numbered once, and where the store keeps the key's vertex
// column (graph/vertex_columns.hpp) a vertex's value is read from its dense
// arrays instead of its slot and property map; an edge's from its map. What the
// read yields is what a by(key) of the element yields: nothing for a removed
// element or a missing key, else the stored value. StoredLabel reads what a
// by(T.label) yields, as the label's number.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/handle.hpp"
#include "value/number.hpp"
#include "value/property_map.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::graph {
class TraversalGraph;
struct VertexColumn;
}  // namespace marrowvine::graph

namespace marrowvine::traversal::step::support {

// What a vertex holds under the key.
struct HeldKey {
    enum Kind : std::uint8_t {
        kMissing,  // no value: the vertex is gone or lacks the key
        kInteger,  // `integer`
        kFloat,    // `floating`
        kText,     // a plain text: `stored`, and its code in the column when read from one
        kOther,    // any other value: `stored`
    };
    Kind kind = kMissing;
    std::int64_t integer = 0;
    double floating = 0;
    const value::ElementProperty* stored = nullptr;
    std::int32_t code = -1;

    // The number held, none for a missing key or a value that is no plain number.
    std::optional<value::Number> number() const {
        if (kind == kInteger) return value::Number::integer(integer);
        if (kind == kFloat) return value::Number::floating(floating);
        return std::nullopt;
    }
};

// Whether a by(key) of a vertex holding `v` yields a key that is `v` itself in its logical
// form (a compressed text read out): a text, a boolean or a UUID. Null, lists and maps go
// through the general key, which converts them.
inline bool keys_as_itself(const value::ElementProperty& v) { return v.is_text() || v.is_bool() || v.is_uuid(); }

// The sort key of an element's value under a by(key), as the general key would be: none
// where the general key is taken instead (null, a list or a map); an empty key where the
// element holds nothing under the key, which drops it.
inline std::optional<std::optional<value::ElementProperty>> stored_sort_key(const HeldKey& held) {
    switch (held.kind) {
        case HeldKey::kMissing: return std::optional<value::ElementProperty>();
        case HeldKey::kInteger: return std::optional(value::ElementProperty::integer(held.integer));
        case HeldKey::kFloat: return std::optional(value::ElementProperty::floating(held.floating));
        case HeldKey::kText:
        case HeldKey::kOther: break;
    }
    if (!keys_as_itself(*held.stored)) return std::nullopt;
    return std::optional(held.stored->to_logical());
}

// What `props` holds under `key`, read as a by(key) of its element reads it.
HeldKey held_in_map(const value::PropertyMap* props, const value::ResolvedKey& key);

class StoredKey {
 public:
    StoredKey(const graph::TraversalGraph& store, std::string_view key);
    ~StoredKey();
    StoredKey(const StoredKey&) = delete;
    StoredKey& operator=(const StoredKey&) = delete;

    // Takes the key's column for a read of about `reads` vertices, where the store keeps
    // one; a read of few vertices takes only a column made already, since asking may make
    // one. Reading the column is the column key read: a caller takes one only where that
    // is allowed.
    void take_column(std::uint64_t reads);
    // Counts a read of `n` vertices by a caller that takes the column as it goes: the first read
    // takes a column the store keeps already, and the read that reaches the share of the slots
    // take_column() asks at asks for one (which the store makes on its second ask).
    void count_read(std::uint64_t n = 1) {
        if (reads_ == 0) take_column(1);
        if (!asked_ && (reads_ += n) >= asked_at()) {
            asked_ = true;
            take_column(reads_);
        }
    }
    bool has_column() const { return column_ != nullptr; }
    const graph::VertexColumn* column() const { return column_.get(); }
    const value::ResolvedKey& key() const { return key_; }

    // Asks for what read() of the vertex in `slot` touches in the column; nothing without one.
    void prefetch_held(std::uint32_t slot) const;
    HeldKey read(graph::VertexHandle h) const;
    HeldKey read(graph::EdgeHandle h) const;
    // Asks for what read() of the edge in `slot` touches: its slot and its property map.
    void prefetch_edge(std::uint32_t slot) const;

 private:
    HeldKey from_map(const value::PropertyMap* props) const;
    std::uint64_t asked_at() const;

    const graph::TraversalGraph& store_;
    value::ResolvedKey key_;
    std::shared_ptr<const graph::VertexColumn> column_;
    std::uint64_t reads_ = 0;
    bool asked_ = false;
};

// The lazy references values() yields of the store's vertices, read in place under the first
// few keys met, each by a StoredKey of its own: taken for a read of `reads` vertices where the
// column key read is open (`columns`), else reading their maps. An element's own attributes
// (its label, its id) are no key of its map: their references are not taken.
class ReferencedKey {
 public:
    ReferencedKey(const graph::TraversalGraph* store, bool columns, std::uint64_t reads)
        : store_(store), columns_(columns), reads_(reads) {}

    // What the vertex of the reference `v` holds under its key, and the key's place among those
    // met (a text's code is one of its key's column alone); none where `v` is no such
    // reference, or one under a key past the few read.
    std::optional<std::pair<HeldKey, std::size_t>> read(const value::TraverserValue& v);
    // Asks for what read() of `v` touches, where its key's column is taken.
    void prefetch(const value::TraverserValue& v);

 private:
    // Keys past these are left to the general key.
    static constexpr std::size_t kKeys = 4;
    struct Keyed {
        Keyed(const graph::TraversalGraph& store, std::string_view k) : key(k), stored(store, key) {}
        std::string key;  // owned: the references move as the traversers do
        StoredKey stored;
    };
    // The reference `v` is and the reader of its key, where both are.
    std::pair<const value::tv::VertexProperty*, std::size_t> reference(const value::TraverserValue& v);

    const graph::TraversalGraph* store_;
    bool columns_;
    std::uint64_t reads_;
    std::vector<std::unique_ptr<Keyed>> keys_;
};

// What a by(T.label) of a vertex or an edge reads: its first label's number.
struct HeldLabel {
    enum Kind : std::uint8_t {
        kGone,    // a removed element (whose label read fails) or a handle past the slots
        kNone,    // an element without labels: the by() yields nothing
        kNumber,  // the label numbered `number`
    };
    Kind kind = kGone;
    std::uint32_t number = 0;
};

// Labels read by number: a vertex's from the store's label bytes (its slot only for a
// vertex of several labels or a wide number), an edge's from its label byte (its slot
// only for a wide number), so that a key by label is told by a number instead of a text
// made and hashed per element.
class StoredLabel {
 public:
    explicit StoredLabel(const graph::TraversalGraph& store) : store_(store) {}
    HeldLabel read(graph::VertexHandle h) const;
    HeldLabel read(graph::EdgeHandle h) const;
    // The label of a vertex or an edge; kGone for any other value.
    HeldLabel read(const value::TraverserValue& v) const;
    std::string_view text(std::uint32_t number) const;
    // Asks for what read() of the vertex (edge) in `slot` touches.
    void prefetch_vertex(std::uint32_t slot) const;
    void prefetch_edge(std::uint32_t slot) const;
    // The same for the element a traverser value holds, if any.
    void prefetch(const value::TraverserValue& v) const;

 private:
    const graph::TraversalGraph& store_;
};

}  // namespace marrowvine::traversal::step::support
