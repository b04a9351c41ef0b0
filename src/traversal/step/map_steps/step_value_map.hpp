// value_map() and element_map(): records of an element's properties, as
// one-element value lists or as plain values with the id and label first.
#pragma once

#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/map_steps/stored_map_shape.hpp"
#include "traversal/step/support/prop_path.hpp"

namespace marrowvine::traversal::map_steps {

class StepValueMap final : public GraphStepMap {
 public:
    static constexpr std::uint8_t kIds = 1;
    static constexpr std::uint8_t kLabels = 2;

    StepValueMap(std::optional<std::vector<std::string>> keys, std::optional<support::PathKeys> path_keys,
                 std::uint8_t tokens);

    void precompute_keys();

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::optional<std::string> push_with_option(WithOption option) override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepValueMap>(*this); }

    std::uint8_t tokens() const { return tokens_; }
    const SharedKeys& shared_keys() const { return shared_keys_; }
    // None when a by() traversal or path keys make the map.
    std::optional<StoredMapShape> stored_map_shape() const;

 private:
    struct Collected {
        std::vector<value::SmallString> keys;
        std::vector<TraverserValue> values;
        std::size_t token_count = 0;
        // The values are the properties' values themselves, not their one-element lists: the
        // by() child reads each list's first item (first_item), which is that value.
        bool bare = false;
        // The keys are the step's shared keys, in full: `keys` is left empty.
        bool shared = false;
    };
    struct TokenFacts {
        std::string_view id;
        std::optional<std::string_view> label;
    };
    Collected collect(const std::optional<TokenFacts>& facts, const value::PropertyMap* props, bool bare) const;
    TResult<TraverserValue> build(TraverserContext& ctx, const Traverser& t, Collected c) const;

    std::vector<By> by_modulators_;
    std::optional<std::vector<std::string>> keys_;
    std::optional<support::PathKeys> path_keys_;
    SharedKeys shared_keys_;
    // The number of the one key named, where it had one when the keys were set.
    value::KeyId single_key_id_ = value::kNoKeyId;
    support::ByModulatorCheck by_check_;
    std::uint8_t tokens_;
};

class StepElementMap final : public GraphStepMap {
 public:
    explicit StepElementMap(value::PropKeys keys);

    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepElementMap>(*this); }

    const SharedKeys& precomputed_keys() const { return precomputed_keys_; }
    // None when path keys make the map.
    std::optional<StoredMapShape> stored_map_shape() const;

 private:
    bool wanted(std::string_view key) const;
    TResult<TraverserValue> element(const value::GraphReader& g, std::string_view id,
                                    std::optional<std::string_view> label, const value::PropertyMap* props) const;
    TraverserValue narrow_record(const value::GraphReader& g, const TraverserValue& v) const;
    TraverserValue narrow_object(const value::GraphReader& g, const TraverserValue& v) const;

    std::optional<std::vector<std::string>> names_;
    std::optional<support::PathKeys> path_keys_;
    SharedKeys precomputed_keys_;
};

}  // namespace marrowvine::traversal::map_steps
