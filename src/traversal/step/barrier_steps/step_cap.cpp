#include "traversal/step/barrier_steps/step_cap.hpp"

#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step_cap {
namespace {

TResult<const SideEffectValue*> find_side_effect(const TraverserContext& ctx, const std::string& key) {
    const auto found = ctx.side_effects.find(key);
    if (found == ctx.side_effects.end()) {
        return fail(TraverserError::ValueError{error::ValueError::PropertyNotFound{key, "side_effect"}});
    }
    return &found->second;
}

TResult<TraverserValue> read_side_effect(const TraverserContext& ctx, const std::string& key) {
    auto found = find_side_effect(ctx, key);
    if (!found) return std::unexpected(std::move(found.error()));
    return (*found)->read(ctx.graph);
}

// Whether every key names a side effect whose read cannot fail, with the error of the first
// that names none before any that might fail (a subgraph is built when read): the keys are
// read in order, so where this answers true the whole read would have succeeded.
TResult<bool> reads_plainly(const TraverserContext& ctx, const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
        auto found = find_side_effect(ctx, key);
        if (!found) return std::unexpected(std::move(found.error()));
        if (std::holds_alternative<SideEffectValue::Subgraph>((*found)->kind)) return false;
    }
    return true;
}

}  // namespace

void StepCap::fmt(std::string& out) const {
    out += "cap(";
    if (keys_) {
        std::vector<std::string> shown;
        for (std::size_t i = 0; i < keys_->size() && i < value::literal::LIST_CUT; ++i) {
            shown.push_back(value::literal::script_string((*keys_)[i]));
        }
        out += value::literal::join_cut(shown, keys_->size());
    }
    out += ')';
}

TResult<std::vector<Traverser>> StepCap::process(TraverserContext& ctx, std::vector<Traverser> batch) const {
    // The input is never read: what cap() answers depends only on the store.
    batch.clear();
    if (!keys_) return fail(TraverserError::QueryExecution{"cap", "args can't be empty for cap() step"});
    std::vector<Traverser> out;
    if (ctx.unread_cap == this) {
        // Nothing reads the value: the side effects are looked up, for the error a missing one
        // gives, and none is copied (a cap() per traverser of a list that grows would copy the
        // list each time).
        auto plain = reads_plainly(ctx, *keys_);
        if (!plain) return std::unexpected(std::move(plain.error()));
        if (*plain) {
            out.push_back(Traverser::fresh(TraverserValue(), ctx.initial_sack));
            return out;
        }
    }
    if (keys_->size() == 1) {
        auto value = read_side_effect(ctx, keys_->front());
        if (!value) return std::unexpected(std::move(value.error()));
        out.push_back(Traverser::fresh(std::move(*value), ctx.initial_sack));
        return out;
    }
    value::StreamMap map;
    for (const auto& key : *keys_) {
        auto value = read_side_effect(ctx, key);
        if (!value) return std::unexpected(std::move(value.error()));
        // A key written twice keeps its first place and the value read last.
        map.insert(TraverserValue::computed_string(key), std::move(*value));
    }
    out.push_back(Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack));
    return out;
}

}  // namespace marrowvine::traversal::step_cap
