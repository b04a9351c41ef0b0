// tree() and tree(key): the paths of the traversers folded into nested maps,
// one level per path position, keys in first-arrival order. tree() answers the
// tree; tree(key) merges into the side effect under the key and passes the
// batch on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step_tree {

// What both forms share: their by() list and its check.
struct TreeModulators {
    std::vector<By> by_modulators;
    ByModulatorCheck by_check;
    bool by_needs_path = false;

    void push(By by);
    void fmt_by(std::string& out) const;
    std::vector<AnonymousTraversal*> children();
    PathRequirement analyze(PathAnalysis& analysis);
};

// Merges one path (root first) into the tree.
void merge_tree_path(value::StreamMap& tree, std::vector<TraverserValue> path);
// Folds the batch's paths into the tree, projecting objects by the by() modulators in turn by depth.
Status fold_paths(TraverserContext& ctx, value::StreamMap& tree, const std::vector<Traverser>& batch,
                  const TreeModulators& mods);

class StepTree final : public GraphStepBarrier {
 public:
    explicit StepTree(bool several_keys = false) : several_keys_(several_keys) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool always_emits() const override { return true; }
    bool push_modulator_by(By by, std::string_view) override {
        mods_.push(std::move(by));
        return false;
    }
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return mods_.children(); }
    PathRequirement path_requirement() const override { return PathRequirement::full(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) override {
        return mods_.analyze(analysis);
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepTree>(*this); }
    // No by() and no refusal: each path's objects are its tree's keys as they are.
    bool plain() const { return mods_.by_modulators.empty() && !several_keys_; }

 private:
    TreeModulators mods_;
    bool several_keys_;
};

class StepTreeSideEffect final : public GraphStepFlatBarrier {
 public:
    explicit StepTreeSideEffect(std::string key) : key_(std::move(key)) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool push_modulator_by(By by, std::string_view) override {
        mods_.push(std::move(by));
        return false;
    }
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return mods_.children(); }
    PathRequirement path_requirement() const override { return PathRequirement::full(); }
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement&) override {
        return mods_.analyze(analysis);
    }
    std::optional<std::string> declares_side_effect_key() const override { return key_; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepTreeSideEffect>(*this); }

 private:
    TreeModulators mods_;
    std::string key_;
};

// No key: tree(); one key: tree(key); several: a tree() that refuses to run.
GraphStep tree_step(const std::vector<std::string>& keys);

}  // namespace marrowvine::traversal::step_tree
