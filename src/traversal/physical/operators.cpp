/*
 * Decides whether a shortcut operator may run and keeps the profile row and deadline ticks of one
 * that does. The operator list is expanded into lookups for names and need bits, and allowed()
 * tests those bits against the run's state. An OperatorNode then spans the work: close() or
 * take_back() keeps the ticks, while destruction without either rewinds them.
 */
#include "traversal/physical/operators.hpp"

#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::physical {

std::string_view name(Operator op) {
    switch (op) {
#define MV_SHORTCUT_NAME(o, n, needs) \
    case Operator::o: return n;
        MV_SHORTCUT_OPERATORS(MV_SHORTCUT_NAME)
#undef MV_SHORTCUT_NAME
    }
    return "";
}

unsigned needs(Operator op) {
    switch (op) {
#define MV_SHORTCUT_NEEDS(o, n, needs) \
    case Operator::o: return needs;
        MV_SHORTCUT_OPERATORS(MV_SHORTCUT_NEEDS)
#undef MV_SHORTCUT_NEEDS
    }
    // A value outside the list gets every need bit, so allowed() puts it through all the tests.
    return ~0u;
}

bool switched_on(bool shortcuts, Operator) { return shortcuts; }

bool allowed(const TraverserContext& ctx, Operator op, unsigned planned) {
    // Planned needs can only tighten the guard: a StreamedRun (8) planned with kPassMergeNeeds
    // (66) is tested for 74.
    const unsigned n = needs(op) | planned;
    if (!switched_on(ctx.options.shortcuts, op)) return false;
    if ((n & kCountPushdown) && !executor::folds_enabled(ctx)) return false;
    if ((n & kUnbulked) && ctx.bulked) return false;
    if ((n & kNoStepRows) && ctx.profiling() && !ctx.profile_type.has_memory()) return false;
    if ((n & kOutsideRepeat) && ctx.in_repeat) return false;
    if ((n & kUncharged) && executor::charges_buffers(ctx)) return false;
    if (n & kRoomForOne) {
        if (ctx.options.max_traversers < 1 || !executor::memory_check(ctx, 1)) return false;
    }
    return true;
}

namespace {
std::pair<std::string, std::optional<std::string>> operator_label(Operator op) {
    return {std::string(name(op)), std::nullopt};
}
}  // namespace

OperatorNode::OperatorNode(TraverserContext& ctx, Operator op, ProfileKey key, Opens opens)
    : ticks_(ctx), op_(op), key_(key) {
    // Unprofiled, ctx_ stays null and the profile work is skipped, yet ticks_ is already counting.
    if (!ctx.profiling()) return;
    ctx_ = &ctx;
    if (opens == Opens::Now) {
        made_ = ctx.profile.enter_step(key, [op] { return operator_label(op); });
        open_ = true;
    }
    memory_base_ = GraphTraversalSource::step_memory_snapshot(ctx);
    started_ = std::chrono::steady_clock::now();
}

OperatorNode::~OperatorNode() {
    // Not through take_back(): a node nobody closed gives its ticks back.
    if (!ctx_) return;
    if (open_) ctx_->profile.take_back_step(made_);
}

void OperatorNode::close(std::uint64_t in, std::uint64_t out, std::uint64_t extra_bulk) {
    // Comes before the null check because unprofiled runs hold ticks too.
    ticks_.keep();
    if (!ctx_) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started_);
    auto memory = GraphTraversalSource::step_memory_metrics(memory_base_);
    // A node opened AtClose is entered only here, so it takes whatever op_ name_as() last set.
    if (!open_) ctx_->profile.enter_step(key_, [op = op_] { return operator_label(op); });
    ctx_->profile.exit_step(elapsed, in, out, extra_bulk, std::move(memory));
    ctx_ = nullptr;
}

void OperatorNode::name_as(Operator op) {
    op_ = op;
    if (ctx_ && open_) ctx_->profile.relabel_step(std::string(name(op)));
}

void OperatorNode::take_back() {
    ticks_.keep();
    if (!ctx_) return;
    if (open_) ctx_->profile.take_back_step(made_);
    ctx_ = nullptr;
}

}  // namespace marrowvine::traversal::physical
