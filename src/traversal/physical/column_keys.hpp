// The column key read: a by(key) that project(), path(), select() or sack() applies to a
// vertex reads the value from the store's vertex column of the key (a few bytes
// by slot, graph/vertex_columns.hpp) instead of the vertex's slot and property
// map, which lie anywhere in memory. It answers only where the column holds the
// value itself (a small integer, a float or a plain text of a live vertex, with
// the column made for the graph as it stands); everywhere else, and for every
// other value, the plain read answers, so results and errors stay its own.
//
// The plan marks the steps whose by()s may be read so (kColumnKeysAt); the
// executor loop running a marked step opens the reader for it, when the guard
// allows. A column is asked of the store only once the run has read enough
// keys to pay for one (the store makes it on its second ask), so a small query
// on a large graph never makes one.
//
// values() of one key before such a dedup(), before an order() of the values by themselves or
// before a group_count() keyed by them, tells from the column which vertices hold it, so that it
// yields their references without reading their maps; that group_count() reads the numbers the
// references stand for from the column (step/barrier_steps/step_group.cpp).
//
// dedup() and order() with a by(key), and a plain dedup() or an order() by the values
// themselves of what values() yields,
// read the key of a whole batch at once
// (step/support/stored_key.hpp, whose column_held() is the one rule of what a
// column says of a vertex): the plan marks them too, and the scope opened for
// the batch is what lets them take the key's column; without it they read each
// vertex's property map in place.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::graph {
class TraversalGraph;
struct VertexColumn;
}  // namespace marrowvine::graph

namespace marrowvine::traversal::step::support {
struct HeldKey;
}  // namespace marrowvine::traversal::step::support

namespace marrowvine::traversal::physical {

// Whether `step` applies a by(key) to what it is given: project(), path(), select() of the last
// labelled objects or a sack value step,
// or reads a key of the vertices it is given: dedup() or order() with a by(key), a plain
// dedup(), an order() of the values by themselves or a group_count() keyed by them or by one key
// of an edge's end (physical/end_keys.hpp).
bool column_keys_at(const GraphStep& step);
// Whether steps[i] is a values() of one key whose references a plain dedup() or an order() of
// the values by themselves right after it keys by their values, which it reads from the key's
// column: the values() then tells from the column which vertices hold the key. Elsewhere the reader of the references reads their maps,
// which the values() read of the maps brings in ahead.
bool held_keys_at(std::span<const GraphStep> steps, std::size_t i);
// The one key of a values() step; none for any other step.
std::optional<std::string_view> held_key_read(const GraphStep& step);

// How many reads of one key a run makes before it asks the store for the key's column.
std::uint64_t reads_before_ask(const graph::TraversalGraph& store);
// Whether `column` was made for the store's slots as they stand.
bool column_stands(const graph::TraversalGraph& store, const graph::VertexColumn& column);

class ColumnKeys {
 public:
    explicit ColumnKeys(const graph::TraversalGraph& store) : store_(store) {}

    // The value `key` holds for the vertex `v`, when its column says; none
    // where the plain read must answer.
    std::optional<TraverserValue> read(const value::tv::Vertex& v, std::string_view key);
    // What read() answers from, before any value is built: an integer, a float or a text
    // where the column holds it; any other kind leaves the answer to the plain read.
    step::support::HeldKey read_held(const value::tv::Vertex& v, std::string_view key);
    // The value read() makes of `held`.
    static std::optional<TraverserValue> value_of(const step::support::HeldKey& held);
    // Whether a row takes `held` as it is (direct_run::RowCell): an integer, a float or a plain
    // text, which read() would make the value of that number or text.
    static bool plain(const step::support::HeldKey& held);
    // Whether the vertex `v` holds `key`, when its column says; none where the plain read must
    // answer.
    std::optional<bool> holds(const value::tv::Vertex& v, std::string_view key);
    // Asks for what a read of the vertex in `slot` will touch of the columns held.
    void prefetch(std::uint32_t slot) const;
    // The column of `key` held now, if any, for a reader that asks ahead for what it will read
    // of it (step::support::prefetch_column_held): it may not stand for the graph as it is. A
    // share of it, as a later read may let the one held here go.
    std::shared_ptr<const graph::VertexColumn> held_column(std::string_view key) const;
    // Whether every by(key) of `step` has its column held for the graph as it stands.
    bool covers(const GraphStep& step);

 private:
    struct Held {
        std::string key;
        std::uint32_t id = 0;  // the key's number; value::kNoKeyId while it has none
        std::shared_ptr<const graph::VertexColumn> column;
        std::uint64_t since_ask = 0;  // reads since the store was last asked
    };
    Held* held(std::string_view key);
    // The column of `key` for the graph as it stands, asked of the store once the run has read
    // enough keys to pay for one; null while none serves.
    const graph::VertexColumn* column_of(std::string_view key);
    bool current(const Held& h) const;

    const graph::TraversalGraph& store_;
    // Few keys are read at once; the oldest gives way.
    static constexpr std::size_t kKeys = 4;
    std::array<Held, kKeys> held_;
    std::size_t used_ = 0;
    std::size_t next_ = 0;
};

// Opens the column key read for the step an executor loop runs, when the plan
// marked it and the guard allows, and closes it when the loop ends.
class ColumnKeysScope {
 public:
    ColumnKeysScope(TraverserContext& ctx, const GraphStep& step);
    ~ColumnKeysScope();
    // Whether the step's by(key)s are read from columns held now.
    bool covers(const GraphStep& step) const { return ctx_.column_keys && ctx_.column_keys->covers(step); }
    const ColumnKeys* keys() const { return ctx_.column_keys; }
    ColumnKeysScope(const ColumnKeysScope&) = delete;
    ColumnKeysScope& operator=(const ColumnKeysScope&) = delete;

 private:
    TraverserContext& ctx_;
    ColumnKeys* saved_;
};

}  // namespace marrowvine::traversal::physical
