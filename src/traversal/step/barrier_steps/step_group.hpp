// group() and group_count(): drain the batch into one map keyed by the first
// by(), valued by counts or by what the second by() makes of each key's
// traversers. The key and value functions serve the side-effect forms too.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"
#include "value/hash.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal::step::support {
class SlotKeep;
}  // namespace marrowvine::traversal::step::support

namespace marrowvine::traversal::step_group {

// How each key's value is made.
enum class GroupForm : std::uint8_t { Counting, Listing, IdentityListing, Assigning, Reducing };

// True when a value traversal reduces: a barrier or count step, or one of the
// slicing and ordering flat barriers, at its top level.
bool has_barrier(const std::vector<GraphStep>& steps);
// The refusal of an Order, a vertex-label list or a Column as value by(), at position 2.
std::optional<BoxedError> check_value_by(const By& value_by, std::string_view step);
// The label of an element read in place: none for another kind of value (and
// for what the graph's label reads answer none).
std::optional<std::optional<std::string_view>> element_label(TraverserContext& ctx, const TraverserValue& v);
// The key of a traverser; a property reference becomes its plain value.
value::Fetched group_key(TraverserContext& ctx, const Traverser& t, const By& key_by);
// Group keys that are a vertex's stored property: the value is read in place
// and found among the keys made so far by its hash, so that no key value is
// made, hashed and dropped for every traverser. Only plain scalars (null,
// booleans, numbers, strings, uuids) are taken, whose key is the stored value
// itself; anything else, and a traverser that is not a vertex, goes the
// general way (group_key()).
class StoredKeys {
 public:
    explicit StoredKeys(const By& key_by);
    // Whether the key by() is a property key at all.
    bool active() const { return key_.has_value(); }
    // The stored scalar under the key: none when this traverser goes the
    // general way; a null pointer when it has no key.
    std::optional<const value::ElementProperty*> stored(TraverserContext& ctx, const Traverser& t) const;
    // The position in `map` (an insertion-ordered map keyed by group keys) of
    // the key that is `p`, added with `fresh` when new.
    template <class Map, class V>
    std::size_t find_or_add(Map& map, const value::ElementProperty& p, V fresh) {
        value::FnvHasher h;
        p.hash(h);
        auto at = index_.find(h.state);
        if (at != index_.end()) {
            const auto* c = (map.begin() + std::ptrdiff_t(at->second))->first.template as<value::tv::Computed>();
            if (c && c->value.eq(p)) return at->second;
            // Another key with the same hash: the map itself tells.
            return position(map, map.try_emplace(TraverserValue::computed(p), fresh).first);
        }
        const std::size_t i = position(map, map.try_emplace(TraverserValue::computed(p), fresh).first);
        index_.emplace(h.state, i);
        return i;
    }

 private:
    // begin() is read only after the insert: an insert may move the map's storage, and an
    // iterator taken before it would give a wild position.
    template <class Map>
    static std::size_t position(Map& map, typename Map::iterator inserted) {
        return std::size_t(inserted - map.begin());
    }
    std::optional<value::ResolvedKey> key_;
    absl::flat_hash_map<std::uint64_t, std::size_t> index_;
};
// The listed value of one traverser value under the value by().
value::Fetched group_list_value(TraverserContext& ctx, const TraverserValue& v, const By& value_by);
// Runs a value traversal once over a bucket of traversers; the value of its first result.
TResult<std::optional<TraverserValue>> reduce_bucket(TraverserContext& ctx, const AnonymousTraversal& level,
                                                     std::vector<Traverser> bucket);
// The Reducing form done in place: each traverser's value-traversal results
// are folded into its key's answer as it is met. False, with `batch` and `out`
// untouched, where that could differ from running the traversal per key (the
// caller then does that).
bool group_run_folding(TraverserContext& ctx, const std::vector<Traverser>& batch, const By& key_by,
                       const AnonymousTraversal& level, value::StreamMap& out);
// The same folding a traverser at a time, for a caller that makes the
// traversers one by one (a streamed scan). Every false is a give-up: the
// caller then runs the plain group over the whole batch.
class GroupFolding {
 public:
    // None where folding could differ from the per-key runs.
    static std::optional<GroupFolding> start(TraverserContext& ctx, const By& key_by, const AnonymousTraversal& level);
    GroupFolding(GroupFolding&&) noexcept;
    GroupFolding& operator=(GroupFolding&&) noexcept;
    ~GroupFolding();
    // Under a None path mode.
    bool push(TraverserContext& ctx, const Traverser& t);
    // push() of a fresh traverser at the vertex, read from its slot where it can be.
    bool push_vertex(TraverserContext& ctx, value::VertexHandle h);
    // Asks for what push_vertex() will read of the vertex in a slot, some vertices ahead of it.
    void prefetch(std::uint32_t slot) const;
    // Whether the key is a child's count read from the ends of each vertex's slot, and asking
    // for what reading it touches of the vertex in a slot.
    bool counts_keys() const;
    void prefetch_key(std::uint32_t slot) const;
    // Counts a read of about `reads` traversers ahead, for the key's and the value's columns.
    void expect(std::uint64_t reads);
    // Whether the key and the one value key are both read from the store's columns.
    bool reads_columns() const;
    // push() of a fresh traverser at each live vertex slot in turn, with its bulk (all 1
    // when `bulks` is empty), read from the store's vertex column where it can be; only for
    // a folding that reads_slots(). False on a give-up.
    bool push_slots(TraverserContext& ctx, std::span<const std::uint32_t> slots, std::span<const std::uint64_t> bulks);
    // Whether each traverser's key and value are read from its vertex alone, with no
    // child traversal run: keyed by label or a property key, folding values(key), perhaps
    // deduplicated.
    bool reads_slots() const;
    // push_vertex() of every vertex of the store in slot order, each read from
    // the store's vertex column where it can be, with the scan's deadline
    // samples; `found` is the number of vertices. None when the store keeps no
    // column for the fold (nothing is folded then), false on a give-up. With `keep`,
    // only the vertices it keeps, told by slot (none from it is a give-up).
    using KeepTest = step::support::SlotKeep;
    std::optional<bool> push_all_vertices(TraverserContext& ctx, std::uint64_t& found, const KeepTest* keep = nullptr);
    bool finish(TraverserContext& ctx, value::StreamMap& out);

 private:
    bool push_to(TraverserContext& ctx, const Traverser& t, std::size_t slot);
    // push_to() of a value traversal of values(key).dedup() and its reduction.
    bool push_deduped(TraverserContext& ctx, const Traverser& t, std::size_t slot);
    // push() where no column decides the key: the key found the general way.
    bool push_general(TraverserContext& ctx, const Traverser& t);
    // push() of `t` (or, where null, of a fresh traverser) at the vertex `h`, grouping by a
    // property key: a text or small integer the key's column holds is keyed by its code or itself.
    bool push_keyed(TraverserContext& ctx, const Traverser* t, value::VertexHandle h);
    // push_slots() of a folding keyed by a property key, or deduplicating: each slot through
    // push_vertex(), or push() where its bulk is more than 1.
    bool push_each_slot(TraverserContext& ctx, std::span<const std::uint32_t> slots,
                        std::span<const std::uint64_t> bulks);
    // What the vertex `h` holds under the value traversal's one key, read from the key's
    // column (`stored`, null where it holds none; a number is made in `number`); false where
    // the column cannot say and the vertex's map is read instead.
    bool held_value(value::VertexHandle h, value::ElementProperty& number, const value::ElementProperty*& stored);
    // The count of the hop from the vertex in `slot`, read from the kept degrees.
    std::uint64_t kept_degree(std::uint32_t slot) const;
    // push_all_vertices() of a count of one hop keyed by a property key (the kept degrees and
    // the key's column both taken).
    std::optional<bool> push_all_keyed_degrees(TraverserContext& ctx, std::uint64_t& found, const KeepTest* keep);
    struct State;
    explicit GroupFolding(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
// The form a value by() asks for (group_count: always counting).
GroupForm form_of(const By& value_by, bool group_count);
// The refusal a by() gets from the group steps, or null.
const char* by_refusal(const By& by, bool group_count, bool has_earlier);

class StepGroup final : public GraphStepBarrier {
 public:
    const StepGroup* as_group() const override { return this; }
    explicit StepGroup(bool group_count) : group_count_(group_count) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool is_group_by_label_count() const override;
    bool always_emits() const override { return true; }
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    bool produces_unknown_keys() const override { return !group_count_; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepGroup>(*this); }

    const By& key_by() const;
    const By& value_by() const;
    // The folding that takes this step's traversers one at a time, when the
    // step would fold them in place; none when it would do anything else
    // (collect, count, refuse a by()).
    std::optional<GroupFolding> streamed_folding(TraverserContext& ctx) const;
    // The form this step makes its values in; none when it refuses its by() modulators.
    std::optional<GroupForm> accepted_form() const;

 private:
    std::string_view name() const { return group_count_ ? "group_count" : "group"; }
    std::optional<std::vector<By>> by_modulators_;
    ByModulatorCheck by_check_;
    bool group_count_;
};

GraphStep group_step(bool group_count);

}  // namespace marrowvine::traversal::step_group
