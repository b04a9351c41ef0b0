// select(): values read back by key from the current map or record, the run's
// side effects or the traverser's path, by a child traversal's first result,
// or the keys or values of a map, record, entry or path (select(Column)).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/step.hpp"
#include "traversal/step/support/path_window.hpp"
#include "traversal/traverser.hpp"
#include "value/key_table.hpp"
#include "value/prop_key.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::traversal::step::support {
struct HeldKey;
}

namespace marrowvine::traversal::map_steps {

namespace support = step::support;
using value::Column;
using value::Pop;
using SharedKeys = value::SharedLabels;

// The optional key list as script text: quoted keys, cut after sixteen.
std::string display_option_vec_string(const std::optional<std::vector<std::string>>& keys);

class StepSelect final : public GraphStepMap {
 public:
    StepSelect(std::optional<std::vector<std::string>> keys, Pop pop);

    // The lookup of one key: the current map or record, then the side effects,
    // then the path labels as `pop` says. A missing key is no value.
    static value::Fetched scope_value(const TraverserContext& ctx, PathRef path, const TraverserValue& current,
                                      std::string_view key, Pop pop);
    // The stored value behind a vertex or edge property reference, if any.
    static std::optional<TraverserValue> resolve_lazy(const value::GraphReader& g, const TraverserValue& v);
    // The value of the last path position labelled `key`, where the path keeps it; none without one.
    static const TraverserValue* last_labelled(const TraverserContext& ctx, PathRef path, std::string_view key);
    // One by() applied to a selected value; the value itself without one. `key_id` is the number
    // of a by(key) taken when the by() was given, or kNoKeyId to look the key up now.
    static value::Fetched project(TraverserContext& ctx, TraverserValue value, const By* by, bool by_needs_path,
                                  value::KeyId key_id = value::kNoKeyId);

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    TResult<bool> process_in_place(TraverserContext& ctx, Traverser& t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool may_filter() const override { return keys_ && !keys_->empty(); }
    std::optional<LabelList> required_labels() const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSelect>(*this); }

    bool by_needs_path() const { return by_needs_path_; }
    // The error the step gives every traverser for its by()s, if any.
    std::optional<BoxedError> by_error() const { return by_check_.check("select"); }
    // For two keys or more: the value of each distinct key (distinct_keys() order) read back
    // for `t` into `slots`, as the step's record holds them; false where one is missing or its
    // by() makes nothing of it (the step drops the traverser). With `held`, a slot's value that a
    // key's column holds as a number or a plain text is left there instead (ColumnKeys::plain();
    // a slot not so read holds HeldKey::kMissing).
    TResult<bool> read_keys(TraverserContext& ctx, const Traverser& t, std::vector<TraverserValue>& slots,
                            std::vector<support::HeldKey>* held = nullptr) const;
    // The keys read back and the by()s given.
    const std::optional<std::vector<std::string>>& keys() const { return keys_; }
    const std::optional<std::vector<By>>& by_modulators() const { return by_modulators_; }
    const SharedKeys& distinct_keys() const { return distinct_keys_; }
    Pop pop() const { return pop_; }

 private:
    // Key number `j` of the step read back for a traverser and projected by its by(), into
    // `into` (or `held`, as read_keys() says); false when nothing holds it or its by() makes
    // nothing of it.
    TResult<bool> read_key(TraverserContext& ctx, PathRef path, const TraverserValue& current,
                           const std::string& key, std::size_t j, TraverserValue& into,
                           support::HeldKey* held = nullptr) const;

    std::optional<std::vector<std::string>> keys_;
    std::optional<std::vector<std::uint64_t>> key_slots_;
    SharedKeys distinct_keys_;
    std::optional<std::vector<By>> by_modulators_;
    // The number of each by(key)'s key when the by() was given (kNoKeyId for other by()s and
    // for keys not yet numbered then), so each traverser skips the key table.
    std::vector<value::KeyId> by_key_ids_;
    support::ByModulatorCheck by_check_;
    bool by_needs_path_ = false;
    Pop pop_;
};

class StepSelectColumn final : public GraphStepMap {
 public:
    explicit StepSelectColumn(Column column) : column_(column) {}

    // The picked half (`picked` true), or the value handed back when its kind has neither.
    struct Pick {
        bool picked;
        TraverserValue value;
    };
    static Pick pick_from_map(Column column, TraverserValue value);

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSelectColumn>(*this); }
    Column column() const { return column_; }

 private:
    Column column_;
};

class StepSelectTraversal final : public GraphStepMap {
 public:
    StepSelectTraversal(AnonymousTraversal key_traversal, Pop pop)
        : key_traversal_(std::move(key_traversal)), pop_(pop) {}

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override { return PathRequirement::full(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool may_filter() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSelectTraversal>(*this); }

 private:
    AnonymousTraversal key_traversal_;
    std::optional<std::vector<By>> by_modulators_;
    support::ByModulatorCheck by_check_;
    bool by_needs_path_ = false;
    Pop pop_;
};

// The select argument: the keys, or a Column.
using SelectArg = std::variant<value::ArgStrings, Column>;

// The "select" step for every form but a child traversal.
GraphStep select_step(SelectArg arg, Pop pop);

}  // namespace marrowvine::traversal::map_steps
