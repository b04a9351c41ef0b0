/*
 * Labels the current position of a traverser's path, as far as ctx.path_mode asks for it. The
 * constructors freeze the labels into one shared list, which process() hands to the path arena as
 * it stands or merges with labels already there. Existing path nodes are not edited: process()
 * pushes another node and points t.path at it, and a failed push leaves t.path as it was.
 */
#include "traversal/step/as_step.hpp"

#include "traversal/step/literal_values.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {

StepAs::StepAs(std::string label)
    : labels_(std::make_shared<const std::vector<value::SmallString>>(
          std::vector<value::SmallString>{value::SmallString(label)})) {}

StepAs::StepAs(std::vector<std::string> labels) {
    std::vector<value::SmallString> list;
    list.reserve(labels.size());
    for (auto& l : labels) list.emplace_back(l);
    labels_ = std::make_shared<const std::vector<value::SmallString>>(std::move(list));
}

void StepAs::fmt(std::string& out) const {
    out += "as(";
    if (labels_) {
        std::vector<std::string> texts;
        texts.reserve(labels_->size());
        for (const auto& l : *labels_) texts.emplace_back(l.view());
        out += literal::join_cut(texts);
    }
    out += ')';
}

Status StepAs::process(TraverserContext& ctx, Traverser& t) const {
    const PathRequirement& req = ctx.path_mode;
    if (req.is_none()) {
        t.path = PathRef::none();
        return {};
    }
    if (!labels_) return {};
    // One match is enough to push, and the node then carries the whole list: with only b required,
    // as(a, b) still stores both.
    if (req.kind == PathRequirement::Kind::Labels) {
        bool wanted = false;
        for (const auto& l : *labels_) wanted |= req.set && req.set->contains(l.view());
        if (!wanted) return {};
        auto pushed = ctx.paths.push(t.path, t.value, labels_);
        if (!pushed) return std::unexpected(std::move(pushed.error()));
        t.path = *pushed;
        return {};
    }
    const value::PathNode* node = t.path.is_none() ? nullptr : ctx.paths.node_if(t.path);
    std::expected<PathRef, BoxedError> pushed;
    if (!node) {
        pushed = ctx.paths.push(PathRef::none(), t.value, labels_);
    } else if (!node->labels) {
        // The replacement hangs from the old node's parent, so labelling does not lengthen the
        // path.
        pushed = ctx.paths.push(node->parent, node->value, labels_);
    } else {
        std::vector<value::SmallString> merged = *node->labels;
        // Comparing against the growing list drops repeats: {a, b} met by b, c, c becomes {a, b,
        // c}.
        for (const auto& l : *labels_) {
            bool present = false;
            for (const auto& m : merged) present |= m.view() == l.view();
            if (!present) merged.push_back(l);
        }
        auto labels = std::make_shared<const std::vector<value::SmallString>>(std::move(merged));
        const value::PathRef parent = node->parent;
        value::TraverserValue v = node->value;
        pushed = ctx.paths.push(parent, std::move(v), std::move(labels));
    }
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    t.path = *pushed;
    return {};
}

}  // namespace marrowvine::traversal
