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
    return ~0u;
}

bool allowed(const TraverserContext& ctx, Operator op) {
    const unsigned n = needs(op);
    if (!ctx.options.shortcuts) return false;
    if ((n & kNoProfile) && ctx.profiling()) return false;
    if ((n & kNoMemoryProfile) && ctx.profiling() && ctx.profile_type.has_memory()) return false;
    if ((n & kUnbulked) && ctx.bulked) return false;
    if ((n & kOutsideRepeat) && ctx.in_repeat) return false;
    if ((n & kUncharged) && executor::charges_buffers(ctx)) return false;
    if (n & kRoomForOne) {
        if (ctx.options.max_traversers < 1 || !executor::memory_check(ctx, 1)) return false;
    }
    return true;
}

}  // namespace marrowvine::traversal::physical
