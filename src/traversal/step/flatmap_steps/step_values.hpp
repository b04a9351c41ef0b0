// values(): the values of an element's properties, of what a property
// reference stands for, of a record's fields and of a map's entries.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/element_property.hpp"
#include "value/key_table.hpp"
#include "value/prop_key.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step_values {

// On a vertex or an edge the step emits property references marked as values
// rather than copies: the stored value is read only where it is used.
class StepValues final : public GraphStepFlatMap {
 public:
    const StepValues* as_values() const override { return this; }
    // No list: every property. A present list is never empty.
    explicit StepValues(std::optional<std::vector<std::string>> keys = std::nullopt);

    bool reads_properties() const override { return true; }
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    // Of one key, every input gives at most one output: an element its reference, a map or a
    // record the key's value (a key named twice is read once).
    bool updates_in_place() const override { return keys_ && keys_->size() == 1; }
    TResult<bool> process_in_place(TraverserContext& ctx, Traverser& t) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepValues>(*this); }
    bool keeps_no_run_state() const override { return true; }

    const std::optional<std::vector<std::string>>& keys() const { return keys_; }
    // The key of a step naming exactly one, numbered as it is now; none otherwise.
    std::optional<value::ResolvedKey> single_key() const;
    // The named keys in the step's order, each numbered as it is now; empty with no list.
    std::vector<value::ResolvedKey> resolved_keys() const;

 private:
    Status element_values(TraverserContext& ctx, Traverser& t, std::vector<Traverser>& out) const;
    // The one key's reference on the element `t` holds, made in its place (true), or nothing.
    TResult<bool> element_value(TraverserContext& ctx, Traverser& t) const;
    Status reference_values(TraverserContext& ctx, Traverser& t, std::vector<Traverser>& out) const;
    void record_values(Traverser& t, std::vector<Traverser>& out) const;

    std::optional<std::vector<std::string>> keys_;
    // The keys' numbers where they had one when the step was made, so that an
    // element's map is searched by number (a key numbered later is searched by
    // its text).
    std::vector<value::KeyId> key_ids_;
    // The one key's text, for the references a one-key step makes.
    value::SmallString single_text_;
};

// `keys` each numbered as it is now: by `ids` (their numbers when the step was made, kNoKeyId
// for one not numbered then) or else by looking the text up.
std::vector<value::ResolvedKey> resolve_named_keys(const std::vector<std::string>& keys,
                                                   const std::vector<value::KeyId>& ids);
// The numbers `keys` have now, kNoKeyId for one not numbered yet: the `ids` above.
std::vector<value::KeyId> named_key_ids(const std::vector<std::string>& keys);

// The "values" step for the keys of a values(...) call: StepValues for plain
// names (no keys: every property).
GraphStep values_step(value::PropKeys keys);

// Emits what a stored value (already in logical form) yields: nothing for none,
// a map's values, or the value itself when the step has no keys; a non-map
// value read with keys is a cast error.
Status resolve_nested_property_values(std::optional<value::ElementProperty> value, const StepValues& step,
                                      PathRef path, std::uint64_t bulk, SackRef sack, std::vector<Traverser>& out);

// Emits a map's values (all of them, or those named by the step's keys, each
// entry at most once), moving them out of the map.
void drain_object_values(value::StreamMap map, const StepValues& step, PathRef path, std::uint64_t bulk,
                         SackRef sack, std::vector<Traverser>& out);

}  // namespace marrowvine::traversal::step_values
