#include "script/nesting.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "lang/map.hpp"
#include "script/eval_access.hpp"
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
    // Only an object (or a cell holding one) can be a traversal: a long list of ids or texts is
    // passed over without reading each item as one.
    const auto plain = [](const lang::ScriptValue& item) {
        return !item.is_shared() && item.kind() != lang::ValueKind::Custom;
    };
    std::uint64_t deepest = 0;
    // A list its maker vouches for (a terminal's result) holds no traversal.
    if (v->plain_depth() != 0) return 0;
    if (v->is_array()) {
        for (const auto& item : v->as_array()) {
            if (!plain(item)) deepest = std::max(deepest, child_levels(item, false));
        }
    } else if (v->is_map()) {
        for (const auto& [key, item] : v->as_map()) {
            if (!plain(item)) deepest = std::max(deepest, child_levels(item, false));
        }
    }
    return deepest;
}

}  // namespace

void Kept::take_child(const lang::ScriptValue& arg) {
    std::uint64_t levels = child_levels(arg);
    if (levels > 0) any_ = true;
    children_ = std::max(children_, levels);
}

bool Kept::within_bound(lang::ScriptCallContext& ctx, std::uint64_t nesting, lang::NativeResult& out) {
    std::uint64_t bound = access::value_depth_of(ctx);
    if (nesting <= bound) return true;
    out = std::unexpected(dynamic::value_too_deep_error(bound));
    return false;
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
