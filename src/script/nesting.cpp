#include "script/nesting.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "lang/map.hpp"
#include "script/access.hpp"
#include "script/cells.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/tokens/by.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::nesting {

namespace {

using source::ScriptGraphTraversalSource;

// The levels a child argument brings: its nesting plus its own level; 0 for a
// value that holds no traversal. Arrays and maps are looked into one level (the
// variadic forms and the entry maps pass their traversals so).
std::uint64_t child_levels(const lang::ScriptValue& value, bool look_inside = true) {
    const lang::ScriptValue* v = readable(value);
    if (!v) return 0;
    if (const auto* t = v->try_cast<ScriptGraphTraversalSource>()) return std::uint64_t{t->nesting} + 1;
    if (const auto* by = v->try_cast<tokens::by::ArgBy>()) {
        if (const auto* inner = by->as<tokens::by::ArgBy::Traversal>()) return child_levels(inner->traversal, false);
        return 0;
    }
    if (!look_inside) return 0;
    std::uint64_t deepest = 0;
    if (v->is_array()) {
        for (const auto& item : v->as_array()) deepest = std::max(deepest, child_levels(item, false));
    } else if (v->is_map()) {
        for (const auto& [key, item] : v->as_map()) deepest = std::max(deepest, child_levels(item, false));
    }
    return deepest;
}

// Values of these kinds bring no level, so most arguments are passed over at a glance.
bool never_holds_traversal(const lang::ScriptValue& value) {
    switch (value.kind()) {
        case lang::ValueKind::Custom:
        case lang::ValueKind::Cell:
        case lang::ValueKind::Array:
        case lang::ValueKind::Map: return false;
        default: return true;
    }
}

// True when `result` holds the receiver's steps (`count` of them, the last
// being `last`) followed by its own.
bool extends(const ScriptGraphTraversalSource& result, std::size_t count, const source::StepPtr& last) {
    if (count == 0) return true;
    return result.steps.size() >= count && result.steps[count - 1] == last;
}

}  // namespace

Kept::Kept(std::span<const lang::ScriptValue> args, const ScriptGraphTraversalSource* receiver)
    : receiver_(receiver), receiver_nesting_(receiver ? receiver->nesting : 0), any_(receiver != nullptr) {
    // What the arguments hold is read before the call, which may consume them.
    for (std::size_t i = receiver ? 1 : 0; i < args.size(); ++i) {
        if (never_holds_traversal(args[i])) continue;
        std::uint64_t levels = child_levels(args[i]);
        if (levels > 0) any_ = true;
        children_ = std::max(children_, levels);
    }
    // The receiver is told apart from a child by the steps it shares with the result.
    if (receiver && !receiver->steps.empty()) {
        receiver_count_ = receiver->steps.size();
        receiver_last_ = receiver->steps.back();
    }
}

void Kept::finish(lang::ScriptCallContext& ctx, lang::NativeResult& out) const {
    if (!any_ || !out || out->is_shared()) return;
    auto* result = out->try_cast_mut<ScriptGraphTraversalSource>();
    if (!result) return;
    std::uint64_t nesting = children_;
    if (receiver_) {
        if (extends(*result, receiver_count_, receiver_last_)) {
            nesting = std::max(nesting, receiver_nesting_);
        } else {
            nesting = std::max(nesting, receiver_nesting_ + 1);
        }
    }
    // A value nesting nothing is within any bound.
    if (nesting > 0) {
        std::uint64_t bound = access::value_depth_of(ctx);
        if (nesting > bound) {
            out = std::unexpected(dynamic::value_too_deep_error(bound));
            return;
        }
    }
    if (result->nesting != nesting) result->nesting = static_cast<std::uint32_t>(nesting);
}

lang::NativeResult keep(lang::ScriptCallContext& ctx, std::span<lang::ScriptValue> args, RawCall call,
                        const void* state) {
    const Kept kept(args, args.empty() ? nullptr : readable_as<ScriptGraphTraversalSource>(args[0]));
    // One result object on every path: it is built in place and never moved.
    lang::NativeResult out = call(state, ctx, args);
    kept.finish(ctx, out);
    return out;
}

lang::NativeCallable bounded(lang::NativeCallable call) {
    return [call = std::move(call)](lang::ScriptCallContext& ctx,
                                    std::span<lang::ScriptValue> args) -> lang::NativeResult {
        return keep(ctx, args, [](const void* state, lang::ScriptCallContext& c, std::span<lang::ScriptValue> a) {
            return (*static_cast<const lang::NativeCallable*>(state))(c, a);
        }, &call);
    };
}

}  // namespace marrowvine::script::nesting
